// What every controller information reader shares: the replies it is given,
// the presence tests on the identify reply, the feature-record or identify
// rule and the publishing helpers.
//
// Replies are zero-filled buffers owned by the read; a field a reply does
// not cover reads as 0. A feature-page value counts only when its record
// exists, its wPageLength covers the byte (byte 4 + k needs a length above
// k) and the byte lies inside the 512-byte list; otherwise it is false.
#pragma once

#include "core/attributes/attribute_source.h"
#include "dictionary/received_record.h"
#include "dictionary/records.h"
#include "foundation/copy_ptr.h"
#include "platform/types.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Operations {
namespace ControllerInfo {

typedef Common::copy_ptr<Dictionary::IDENTIFY_CONTROLLER> IdentifyReply;
typedef Common::copy_ptr<Dictionary::SENSE_FEATURE> FeaturePages;
typedef Common::copy_ptr<Dictionary::CACHE_CONFIG_STATUS> CacheReply;
typedef Common::copy_ptr<Dictionary::SUBSYSTEM_PARAMETERS> SubsystemReply;

// A field of a reply, 0 when the reply does not cover it.
template <class Record, class T>
T FieldOf(const Common::copy_ptr<Record>& reply, const Dictionary::FieldAt<Record, T>& field) {
    Dictionary::ReceivedRecord<Record> record(reply.Bytes(),
                                              static_cast<std::size_t>(reply.ByteSize()));
    return record.ValueOr(field, T(0));
}

// Bit `bit` of a flag field.
inline bool BitOf(std::uint32_t value, unsigned bit) {
    return (value >> bit & 1u) != 0;
}

// The identify byte at an offset (0 past the reply).
Platform::BYTE IdentifyByte(const IdentifyReply& identify, std::size_t offset);

// dwEvenMoreControllerFlags when EvenMoreControllerFlagsPresent, else 0;
// dwExtraControllerFlags when ExtraControllerFlagsPresent, else 0.
std::uint32_t EvenMoreFlags(const IdentifyReply& identify);
std::uint32_t ExtraFlags(const IdentifyReply& identify);

// bConfiguredLogicalDrives, or wExtendedLogicalUnitCount when that is 255.
Platform::WORD ConfiguredLogicalDriveCount(const IdentifyReply& identify);

// One record of the feature-page list.
class FeatureRecord {
public:
    FeatureRecord(const FeaturePages& pages, Platform::BYTE page, Platform::BYTE subPage);

    // Found with a non-zero wPageLength.
    bool Usable() const { return found && length != 0; }
    bool Found() const { return found; }
    Platform::WORD Length() const { return length; }
    // Data byte k (record offset 4 + k): false when not covered.
    bool DataByte(std::size_t k, Platform::BYTE& value) const;
    // Bit `bit` of data byte k; false when the byte is not covered.
    bool Bit(std::size_t k, unsigned bit) const;

private:
    const FeaturePages& pages;
    bool found;
    std::size_t offset;
    Platform::WORD length;
};

// The identify flags a feature was told by before the feature pages: the
// double words (EvenMore and Extra count only where present), the byte
// bControllerFlags, or the bytes of pbFeaturesSupported (bit n is bit n % 8
// of byte n / 8). None: the feature has no such flag and reads false.
enum class LegacyFlags { None, YetMore, EvenMore, Extra, ControllerFlags, FeaturesSupported };

// One yes/no feature: bit `bit` of data byte `byte` of the feature record
// (page, subPage) on a controller with feature pages, else bit `legacyBit`
// of the legacy flags.
struct FeatureBit {
    const char* attribute;
    Platform::BYTE page, subPage;
    unsigned byte, bit;
    LegacyFlags legacy;
    unsigned legacyBit;
};

// The feature's value by its row.
bool FeatureBitValue(const FeatureBit& row, const IdentifyReply& identify, const FeaturePages& pages,
                     bool pagesSupported);
// PublishBoolean of each row's value, in row order.
void PublishFeatureBits(Core::AttributeSource& source, const IdentifyReply& identify,
                        const FeaturePages& pages, bool pagesSupported, const FeatureBit* rows,
                        std::size_t count);
template <std::size_t N>
void PublishFeatureBits(Core::AttributeSource& source, const IdentifyReply& identify,
                        const FeaturePages& pages, bool pagesSupported, const FeatureBit (&rows)[N]) {
    PublishFeatureBits(source, identify, pages, pagesSupported, rows, N);
}

// The boolean value text: ATTR_NAME_X gives ATTR_VALUE_X_TRUE or _FALSE.
std::string BooleanValueText(const std::string& name, bool value);
// Sets the attribute to its TRUE or FALSE value text.
void PublishBoolean(Core::AttributeSource& source, const std::string& name, bool value);
// Sets the attribute unless the text is empty (an empty text leaves it).
void PublishIfNotEmpty(Core::AttributeSource& source, const std::string& name,
                       const Core::AttributeValue& value);

// A decimal floating-point text held in single precision (0 when none).
float ParseSingleVersion(const std::string& text);

} // namespace ControllerInfo
} // namespace Operations

// Bit 20 of dwYetMoreControllerFlags and dwFixedStructureLength above 268.
bool EvenMoreControllerFlagsPresent(Operations::ControllerInfo::IdentifyReply identify);
// Bit 20 of dwYetMoreControllerFlags and dwFixedStructureLength above 286.
bool ExtraControllerFlagsPresent(Operations::ControllerInfo::IdentifyReply identify);
// EvenMoreControllerFlagsPresent and bit 31 of dwEvenMoreControllerFlags.
bool FeaturePagesSupported(Operations::ControllerInfo::IdentifyReply identify);

// Sets the attribute to the text, replacing an earlier value.
void PublishTextAttribute(Core::AttributeSource& source, const std::string& name,
                          const std::string& text);
