/*
 * Turns values into attribute text, prints a finished element tree, and reads numbers back from
 * such text. The value setters all end in Set, which stores the text raw; escaping happens only
 * when WriteXml prints it, so callers must not escape beforehand. The parsers are free functions
 * that share no state with the tree and report bad text by returning false. The single-number
 * parsers write their result only on success, while the list and version parsers may leave part of
 * a result behind.
 */
#include "platform/sim/description/xml_element.h"
#include "platform/sim/description/struct_fields.h"

#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace Platform {
namespace Sim {

namespace {

// Tabs and line ends become character references because an XML parser turns literal ones inside
// an attribute value into spaces.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

// Appends without looking for an earlier attribute of that name, so set each name once per
// element: XML forbids repeats.
XmlElement& XmlElement::Set(const std::string& attribute, const std::string& value) {
    attributes.emplace_back(attribute, value);
    return *this;
}

XmlElement& XmlElement::Number(const std::string& attribute, uint64_t value) {
    return Set(attribute, std::to_string(static_cast<unsigned long long>(value)));
}

XmlElement& XmlElement::Hex(const std::string& attribute, uint64_t value) {
    // The longest result is "0x", 16 digits and the terminator, 19 characters.
    char text[24];
    std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
    return Set(attribute, text);
}

XmlElement& XmlElement::HexBytes(const std::string& attribute, const Bytes& value) {
    return Set(attribute, ToHex(value));
}

XmlElement& XmlElement::Flag(const std::string& attribute, bool value) {
    return Set(attribute, value ? "yes" : "no");
}

XmlElement& XmlElement::SparseBytes(const Bytes& bytes) {
    Number("length", bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] == 0) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        size_t lastNonZero = i;
        // Looks at most 8 bytes past the last non-zero one. With non-zero bytes at 0 and 8, the 7
        // zeros between stay in one run; at 0 and 9, the 8 zeros split it in two.
        while (end < bytes.size() && end - lastNonZero <= 8) {
            if (bytes[end] != 0) {
                lastNonZero = end;
            }
            ++end;
        }
        XmlElement run("at");
        run.Number("offset", i);
        run.HexBytes("data", Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(lastNonZero + 1)));
        Add(run);
        // Zeros scanned after the run are left out of its data and skipped again by the outer
        // loop.
        i = lastNonZero + 1;
    }
    return *this;
}

bool ParseDescriptionNumber(const std::string& text, bool negative, long long min,
                            unsigned long long max, long long& value) {
    // strtoll and strtoull skip leading blanks, so these are refused here, which also makes
    // text[0] a reliable place to find the sign.
    if (text.empty() || (text[0] == '-' && !negative) || std::isspace(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    if (text[0] == '-') {
        long long number = std::strtoll(text.c_str(), &end, 0);
        if (errno != 0 || *end != '\0' || number < min) {
            return false;
        }
        value = number;
        return true;
    }
    // Base 0 takes the base from the prefix: "0x10" is 16 and "010" is octal 8. `min` plays no
    // part for text without a minus.
    unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || number > max ||
        number > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
        return false;
    }
    value = static_cast<long long>(number);
    return true;
}

bool ParsePlainNumber(const std::string& text, unsigned long long max, unsigned long long& value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    // strtoull accepts a minus and wraps the value: "-18446744073709551615" would come out as 1
    // without the test of text[0].
    if (errno != 0 || *end != '\0' || text[0] == '-' || number > max) {
        return false;
    }
    value = number;
    return true;
}

// `limit` is exclusive. Empty text gives an empty list and true; "1,,2" fails on its empty item,
// with 1 already in `numbers`.
bool ParseDriveNumbers(const std::string& text, unsigned long limit, std::vector<unsigned>& numbers) {
    numbers.clear();
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        unsigned long long value = 0;
        if (item.empty() || !ParsePlainNumber(item, limit - 1, value)) {
            return false;
        }
        numbers.push_back(static_cast<unsigned>(value));
    }
    return true;
}

bool ParseVersion(const std::string& text, uint16_t* parts, int count) {
    std::istringstream in(text);
    for (int i = 0; i < count; ++i) {
        unsigned long value = 0;
        char dot = 0;
        // A dot is required after each part but the last: with count 3, "1.2" fails for want of
        // the second dot.
        if (!(in >> value) || value > 0xFFFF || (i + 1 < count && !(in >> dot)) ||
            (i + 1 < count && dot != '.')) {
            return false;
        }
        parts[i] = static_cast<uint16_t>(value);
    }
    return in.peek() == EOF;
}

void WriteXml(std::ostream& out, const XmlElement& element, int level) {
    const std::string indent(static_cast<size_t>(level) * 2, ' ');
    out << indent << "<" << element.name;
    for (const auto& attribute : element.attributes) {
        out << " " << attribute.first << "=\"" << Escaped(attribute.second) << "\"";
    }
    if (element.children.empty()) {
        out << "/>\n";
        return;
    }
    out << ">\n";
    for (const XmlElement& child : element.children) {
        WriteXml(out, child, level + 1);
    }
    out << indent << "</" << element.name << ">\n";
}

} // namespace Sim
} // namespace Platform
