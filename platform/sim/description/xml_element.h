// The elements of a machine description as the simulator writes them
// (docs/simulator.md): a small tree written out as indented XML text, with
// the value forms the description reads (decimal and "0x" numbers, hex byte
// strings, comma lists).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/bytes.h"

namespace Platform {
namespace Sim {

struct XmlElement {
    explicit XmlElement(std::string elementName = std::string()) : name(std::move(elementName)) {}

    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<XmlElement> children;

    XmlElement& Set(const std::string& attribute, const std::string& value);
    XmlElement& Number(const std::string& attribute, uint64_t value);
    // "0x" and upper-case hex digits.
    XmlElement& Hex(const std::string& attribute, uint64_t value);
    XmlElement& HexBytes(const std::string& attribute, const Bytes& value);
    XmlElement& Flag(const std::string& attribute, bool value);
    // Only when the value differs from the one the reader assumes.
    XmlElement& NumberIf(const std::string& attribute, uint64_t value, uint64_t fallback) {
        return value == fallback ? *this : Number(attribute, value);
    }
    XmlElement& HexIf(const std::string& attribute, uint64_t value, uint64_t fallback) {
        return value == fallback ? *this : Hex(attribute, value);
    }
    XmlElement& SetIf(const std::string& attribute, const std::string& value,
                      const std::string& fallback = std::string()) {
        return value == fallback ? *this : Set(attribute, value);
    }
    XmlElement& Add(XmlElement child) {
        children.push_back(std::move(child));
        return children.back();
    }
    // `length` and one <at offset="n" data="..."/> child per run of bytes
    // that are not zero (runs closer than 8 zero bytes are joined).
    XmlElement& SparseBytes(const Bytes& bytes);
};

// "1,2,3".
template <class T> std::string NumberList(const std::vector<T>& values) {
    std::string text;
    for (const T& value : values) {
        text += (text.empty() ? "" : ",") + std::to_string(static_cast<unsigned long long>(value));
    }
    return text;
}

// The element and its children, two blanks of indent per level.
void WriteXml(std::ostream& out, const XmlElement& element, int level = 0);

} // namespace Sim
} // namespace Platform
