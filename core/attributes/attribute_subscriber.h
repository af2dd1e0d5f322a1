// Receiver of attributes: set (insert or replace) and remove by name.
#pragma once

#include "core/attributes/attribute_value.h"
#include "foundation/pair.h"

#include <string>

namespace Core {

class AttributeSubscriber {
public:
    virtual ~AttributeSubscriber() = default;
    virtual void SetAttribute(const Common::pair<std::string, AttributeValue>& attribute) = 0;
    // True when the attribute existed.
    virtual bool RemoveAttribute(const std::string& name) = 0;
};

} // namespace Core
