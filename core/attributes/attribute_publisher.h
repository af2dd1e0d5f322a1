// Marks the classes that produce attributes (results, filter verdicts,
// capabilities, devices, operations). Nothing is published through it.
#pragma once

namespace Core {

class AttributePublisher {
public:
    virtual ~AttributePublisher() = default;
};

} // namespace Core
