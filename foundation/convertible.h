// Base of every printable value.
#pragma once

#include <string>

namespace Common {

class Convertible {
public:
    virtual ~Convertible() = default;
    // The value's text form; empty unless a subclass says otherwise.
    virtual std::string ToString() const { return std::string(); }
};

} // namespace Common
