// The attributes of a description element that fill one structure, named
// once for both directions: Write puts each field that differs from the
// structure's defaults on an element; Read fills the structure from the
// attributes it names (docs/simulator.md lists the elements).
#pragma once

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/sim/description/xml_element.h"

namespace Platform {
namespace Sim {

// A decimal or "0x" hex number (a leading '-' only where `negative`).
bool ParseDescriptionNumber(const std::string& text, bool negative, long long min,
                            unsigned long long max, long long& value);
// The plainer number most elements read: decimal, "0x" hex or "0" octal, no
// '-', at most `max` (an empty text is no number).
bool ParsePlainNumber(const std::string& text, unsigned long long max, unsigned long long& value);
// "a,b,c": numbers each below `limit` (no item empty; an empty text is no
// numbers).
bool ParseDriveNumbers(const std::string& text, unsigned long limit, std::vector<unsigned>& numbers);
// "a.b.c.d": `count` numbers of 16 bits joined by dots.
bool ParseVersion(const std::string& text, uint16_t* parts, int count);

// How a structure's numbers, flags and versions read: Strict refuses an
// empty value and takes a '-' where the field is signed; Plain, as most
// elements read, takes an empty value for one not given and numbers of no
// sign (decimal, "0x" hex, "0" octal). Texts read the same in both.
enum class FieldReading { Strict, Plain };

// The bytes of a part's child element under their keys (a disk's log page
// by its code, stored blocks by their first block, ...): the key, a second
// key or a length, and the bytes.
struct KeyedBytes {
    uint64_t key = 0;
    uint16_t second = 0;
    Bytes data;
};

template <class T> class StructFields {
public:
    typedef std::map<std::string, std::string> Attributes;
    // Writes the field's attribute when `value` differs from `fallback` (or
    // always, when it is null).
    typedef std::function<void(const T& value, const T* fallback, XmlElement&, const char*)> Writer;
    // Reads the attribute's text into `value`; false with `error` set.
    typedef std::function<bool(const std::string&, T& value, std::string& error, const char*)> Reader;

    explicit StructFields(FieldReading reading = FieldReading::Strict) : reading_(reading) {}

    template <class U> StructFields& Number(const char* name, U T::*member) {
        return Integer(name, member, false, static_cast<unsigned long long>(std::numeric_limits<U>::max()));
    }
    // A number of at most `max` (below its type's own).
    template <class U> StructFields& Number(const char* name, U T::*member, unsigned long long max) {
        return Integer(name, member, false, max);
    }
    // A number written as "0x" and upper-case hex digits.
    template <class U> StructFields& HexNumber(const char* name, U T::*member) {
        return Integer(name, member, true, static_cast<unsigned long long>(std::numeric_limits<U>::max()));
    }
    template <class U> StructFields& HexNumber(const char* name, U T::*member, unsigned long long max) {
        return Integer(name, member, true, max);
    }

    // `count` numbers of 16 bits written "a.b.c".
    template <size_t N> StructFields& Version(const char* name, uint16_t (T::*member)[N]) {
        fields_.push_back({name, plain(),
                           [member](const T& value, const T* fallback, XmlElement& element,
                                    const char* attribute) {
                               if (fallback == nullptr || !std::equal(value.*member, value.*member + N, fallback->*member)) {
                                   std::string text;
                                   for (size_t i = 0; i < N; ++i) {
                                       text += (i == 0 ? "" : ".") + std::to_string((value.*member)[i]);
                                   }
                                   element.Set(attribute, text);
                               }
                           },
                           [member](const std::string& text, T& value, std::string& error,
                                    const char* attribute) {
                               if (!ParseVersion(text, value.*member, static_cast<int>(N))) {
                                   error = "bad version '" + text + "' in '" + attribute + "'";
                                   return false;
                               }
                               return true;
                           }});
        return *this;
    }

    // The field declared last is written whatever its value.
    StructFields& Always() {
        fields_.back().always = true;
        return *this;
    }

    // The field declared last is read only beside the attribute `other`
    // given a value (without it, its own attribute is one no field reads).
    StructFields& Needs(const char* other) {
        fields_.back().needs = other;
        return *this;
    }

    // The field declared last must be given ("missing attribute 'a'").
    StructFields& Required() {
        fields_.back().required = true;
        return *this;
    }

    // A field of its own form, written and read by the two functions.
    StructFields& Custom(const char* name, Writer write, Reader read) {
        fields_.push_back({name, false, std::move(write), std::move(read)});
        return *this;
    }

    StructFields& Text(const char* name, std::string T::*member) {
        fields_.push_back({name, false,
                           [member](const T& value, const T* fallback, XmlElement& element,
                                    const char* attribute) {
                               if (fallback == nullptr || value.*member != fallback->*member) {
                                   element.Set(attribute, value.*member);
                               }
                           },
                           [member](const std::string& text, T& value, std::string&, const char*) {
                               value.*member = text;
                               return true;
                           }});
        return *this;
    }

    // Bytes as hex digits (blanks allowed; an empty value is no bytes).
    StructFields& HexData(const char* name, Bytes T::*member) {
        fields_.push_back({name, false,
                           [member](const T& value, const T* fallback, XmlElement& element,
                                    const char* attribute) {
                               if (fallback == nullptr || value.*member != fallback->*member) {
                                   element.HexBytes(attribute, value.*member);
                               }
                           },
                           [member](const std::string& text, T& value, std::string& error,
                                    const char* attribute) {
                               Bytes bytes;
                               if (!ParseHex(text, bytes)) {
                                   error = std::string("bad hex bytes in '") + attribute + "'";
                                   return false;
                               }
                               value.*member = bytes;
                               return true;
                           }});
        return *this;
    }

    // "a,b,c" numbers, at most `limit` of them.
    template <class U> StructFields& List(const char* name, std::vector<U> T::*member, size_t limit = 256) {
        fields_.push_back({name, false,
                           [member](const T& value, const T* fallback, XmlElement& element,
                                    const char* attribute) {
                               if (fallback == nullptr || value.*member != fallback->*member) {
                                   element.Set(attribute, NumberList(value.*member));
                               }
                           },
                           [member, limit](const std::string& text, T& value, std::string& error,
                                           const char* attribute) {
                               std::vector<U> numbers;
                               if (!ParseList(text, attribute, limit, numbers, error)) {
                                   return false;
                               }
                               value.*member = numbers;
                               return true;
                           }});
        return *this;
    }

    // "a,b,c" numbers into a fixed array (the rest zero).
    template <size_t N> StructFields& Array(const char* name, std::array<uint8_t, N> T::*member) {
        fields_.push_back({name, false,
                           [member](const T& value, const T* fallback, XmlElement& element,
                                    const char* attribute) {
                               if (fallback == nullptr || value.*member != fallback->*member) {
                                   std::vector<uint8_t> numbers((value.*member).begin(), (value.*member).end());
                                   while (!numbers.empty() && numbers.back() == 0) {
                                       numbers.pop_back();
                                   }
                                   element.Set(attribute, NumberList(numbers));
                               }
                           },
                           [member](const std::string& text, T& value, std::string& error,
                                    const char* attribute) {
                               std::vector<uint8_t> numbers;
                               if (!ParseList(text, attribute, N, numbers, error)) {
                                   return false;
                               }
                               (value.*member).fill(0);
                               for (size_t i = 0; i < numbers.size(); ++i) {
                                   (value.*member)[i] = numbers[i];
                               }
                               return true;
                           }});
        return *this;
    }

    // N bytes as 2N hex digits.
    // (Read Plain, hex that is no hex is refused as such.)
    template <size_t N> StructFields& Address(const char* name, std::array<uint8_t, N> T::*member) {
        const bool plainHex = reading_ == FieldReading::Plain;
        fields_.push_back({name, false,
                           [member](const T& value, const T* fallback, XmlElement& element,
                                    const char* attribute) {
                               if (fallback == nullptr || value.*member != fallback->*member) {
                                   element.HexBytes(attribute, Bytes((value.*member).begin(), (value.*member).end()));
                               }
                           },
                           [member, plainHex](const std::string& text, T& value, std::string& error,
                                              const char* attribute) {
                               Bytes bytes;
                               const bool hex = ParseHex(text, bytes);
                               if (!hex && plainHex) {
                                   error = std::string("bad hex bytes in '") + attribute + "'";
                                   return false;
                               }
                               if (!hex || bytes.size() != N) {
                                   error = std::string("'") + attribute + "' must be " + std::to_string(N) +
                                           " bytes (" + std::to_string(2 * N) + " hex digits)";
                                   return false;
                               }
                               std::copy(bytes.begin(), bytes.end(), (value.*member).begin());
                               return true;
                           }});
        return *this;
    }

    // "a,b": texts (none holding a comma).
    StructFields& TextList(const char* name, std::vector<std::string> T::*member, size_t limit) {
        fields_.push_back({name, false,
                           [member](const T& value, const T* fallback, XmlElement& element,
                                    const char* attribute) {
                               if (fallback == nullptr || value.*member != fallback->*member) {
                                   std::string text;
                                   for (const std::string& item : value.*member) {
                                       text += (text.empty() ? "" : ",") + item;
                                   }
                                   element.Set(attribute, text);
                               }
                           },
                           [member, limit](const std::string& text, T& value, std::string& error,
                                           const char* attribute) {
                               std::vector<std::string> items;
                               std::istringstream in(text);
                               std::string item;
                               while (std::getline(in, item, ',')) {
                                   items.push_back(item);
                               }
                               if (items.size() > limit) {
                                   error = std::string("more than ") + std::to_string(limit) +
                                           " entries in '" + attribute + "'";
                                   return false;
                               }
                               value.*member = items;
                               return true;
                           }});
        return *this;
    }

    StructFields& Flag(const char* name, bool T::*member) {
        fields_.push_back({name, plain(),
                           [member](const T& value, const T* fallback, XmlElement& element,
                                    const char* attribute) {
                               if (fallback == nullptr || value.*member != fallback->*member) {
                                   element.Flag(attribute, value.*member);
                               }
                           },
                           [member](const std::string& text, T& value, std::string& error,
                                    const char* attribute) {
                               if (text != "yes" && text != "no") {
                                   error = std::string("'") + attribute + "' must be yes or no";
                                   return false;
                               }
                               value.*member = text == "yes";
                               return true;
                           }});
        return *this;
    }

    // The fields that differ from a default-made T.
    void Write(const T& value, XmlElement& element) const { Write(value, T{}, element); }
    // The fields that differ from `fallback`.
    void Write(const T& value, const T& fallback, XmlElement& element) const {
        for (const Field& field : fields_) {
            field.write(value, field.always ? nullptr : &fallback, element, field.name);
        }
    }

    // The fields named among the attributes, each marked used; false with
    // `error` at the first bad value.
    bool Read(const Attributes& attributes, T& value, std::set<std::string>& used,
              std::string& error) const {
        for (const Field& field : fields_) {
            auto found = attributes.find(field.name);
            if (found == attributes.end() && field.required) {
                error = std::string("missing attribute '") + field.name + "'";
                return false;
            }
            if (found == attributes.end()) {
                continue;
            }
            if (field.needs != nullptr) {
                auto other = attributes.find(field.needs);
                if (other == attributes.end() || other->second.empty()) {
                    continue;
                }
            }
            used.insert(field.name);
            if (field.emptyIsAbsent && found->second.empty()) {
                continue;
            }
            if (!field.read(found->second, value, error, field.name)) {
                return false;
            }
        }
        return true;
    }

private:
    struct Field {
        const char* name;
        bool emptyIsAbsent; // an empty value leaves the field as it is
        Writer write;
        Reader read;
        bool always = false; // written whatever its value
        const char* needs = nullptr; // read only beside this attribute
        bool required = false;       // refused when absent
    };

    bool plain() const { return reading_ == FieldReading::Plain; }

    template <class U>
    StructFields& Integer(const char* name, U T::*member, bool hex, unsigned long long max) {
        static_assert(std::is_integral<U>::value, "a number field");
        const bool plainNumber = plain();
        fields_.push_back({name, plainNumber,
                           [member, hex](const T& value, const T* fallback, XmlElement& element,
                                         const char* attribute) {
                               if (fallback != nullptr && value.*member == fallback->*member) {
                               } else if (hex) {
                                   element.Hex(attribute, static_cast<uint64_t>(value.*member));
                               } else if (std::is_signed<U>::value) {
                                   element.Set(attribute, std::to_string(static_cast<long long>(value.*member)));
                               } else {
                                   element.Number(attribute, static_cast<uint64_t>(value.*member));
                               }
                           },
                           [member, plainNumber, max](const std::string& text, T& value, std::string& error,
                                                      const char* attribute) {
                               long long number = 0;
                               unsigned long long unsignedNumber = 0;
                               if (plainNumber ? !ParsePlainNumber(text, max, unsignedNumber)
                                               : !ParseDescriptionNumber(
                                                     text, std::is_signed<U>::value,
                                                     static_cast<long long>(std::numeric_limits<U>::min()), max,
                                                     number)) {
                                   error = BadNumber(text, attribute);
                                   return false;
                               }
                               value.*member = plainNumber ? static_cast<U>(unsignedNumber) : static_cast<U>(number);
                               return true;
                           }});
        return *this;
    }

    static std::string BadNumber(const std::string& text, const char* attribute) {
        return "bad number '" + text + "' in '" + attribute + "'";
    }

    template <class U>
    static bool ParseList(const std::string& text, const char* attribute, size_t limit,
                          std::vector<U>& numbers, std::string& error) {
        std::istringstream in(text);
        std::string item;
        while (std::getline(in, item, ',')) {
            long long number = 0;
            if (!ParseDescriptionNumber(item, false, 0,
                                        static_cast<unsigned long long>(std::numeric_limits<U>::max()),
                                        number)) {
                error = "bad list '" + text + "' in '" + attribute + "'";
                return false;
            }
            numbers.push_back(static_cast<U>(number));
        }
        if (numbers.size() > limit) {
            error = "more than " + std::to_string(limit) + " entries in '" + attribute + "'";
            return false;
        }
        return true;
    }

    FieldReading reading_;
    std::vector<Field> fields_;
};

} // namespace Sim
} // namespace Platform
