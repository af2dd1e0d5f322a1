/*
 * Turns raw controller replies into yes/no values and publishes them as attribute texts. A feature
 * row is answered by FeatureBitValue, either from a FeatureRecord located in the page list or from
 * a legacy identify flag, and PublishFeatureBits passes the result through PublishBoolean to
 * PublishTextAttribute. Legacy flags in the extended part of the identify reply are read behind a
 * presence test, so a short or older reply gives 0 and the feature reads false.
 */
#include "operations/controllers/info/controller_info_inputs.h"

#include "foundation/pair.h"
#include "schema/controller_value_texts.h"

#include <cstdlib>

namespace {

namespace F = Dictionary::Fields::IDENTIFY_CONTROLLER;
using Operations::ControllerInfo::FieldOf;
using Operations::ControllerInfo::IdentifyReply;

constexpr std::uint32_t EXTENDED_REPLY_VALID = 0x00100000u;

// Both fields read as 0 when the reply does not cover them, so a short reply fails the test. The
// comparison is strict: a length of 268 does not reach past offset 268, while 280 makes the
// EvenMore flags present but not the Extra ones.
bool ExtendedPartLongerThan(const IdentifyReply& identify, std::uint32_t offset) {
    return (FieldOf(identify, F::dwYetMoreControllerFlags) & EXTENDED_REPLY_VALID) != 0 &&
           FieldOf(identify, F::dwFixedStructureLength) > offset;
}

} // namespace

bool EvenMoreControllerFlagsPresent(IdentifyReply identify) {
    return ExtendedPartLongerThan(identify, 268);
}

bool ExtraControllerFlagsPresent(IdentifyReply identify) {
    return ExtendedPartLongerThan(identify, 286);
}

bool FeaturePagesSupported(IdentifyReply identify) {
    return EvenMoreControllerFlagsPresent(identify) &&
           (FieldOf(identify, F::dwEvenMoreControllerFlags) & 0x80000000u) != 0;
}

void PublishTextAttribute(Core::AttributeSource& source, const std::string& name,
                          const std::string& text) {
    source.SetAttribute(Common::pair<std::string, Core::AttributeValue>(name, text));
}

namespace Operations {
namespace ControllerInfo {

Platform::BYTE IdentifyByte(const IdentifyReply& identify, std::size_t offset) {
    Platform::BYTE value = 0;
    Dictionary::ReadReceivedBytes(identify.Bytes(), static_cast<std::size_t>(identify.ByteSize()),
                                  offset, 1, &value);
    return value;
}

std::uint32_t EvenMoreFlags(const IdentifyReply& identify) {
    return EvenMoreControllerFlagsPresent(identify) ? FieldOf(identify, F::dwEvenMoreControllerFlags)
                                                    : 0u;
}

std::uint32_t ExtraFlags(const IdentifyReply& identify) {
    return ExtraControllerFlagsPresent(identify) ? FieldOf(identify, F::dwExtraControllerFlags) : 0u;
}

// The byte can hold no more than 254 as a real count, since 255 sends the reader to the word. If
// the reply does not cover that word the result is 0, not 255.
Platform::WORD ConfiguredLogicalDriveCount(const IdentifyReply& identify) {
    Platform::BYTE configured = FieldOf(identify, F::bConfiguredLogicalDrives);
    if (configured == 255) {
        return FieldOf(identify, F::wExtendedLogicalUnitCount);
    }
    return configured;
}

// Keeps a reference to the page list, so the list must outlive the record. When no record matches,
// offset and length stay 0 and every later data read returns false.
FeatureRecord::FeatureRecord(const FeaturePages& pages_, Platform::BYTE page,
                             Platform::BYTE subPage)
    : pages(pages_), found(false), offset(0), length(0) {
    const Platform::BYTE* bytes = static_cast<const Platform::BYTE*>(
        static_cast<const void*>(pages.Bytes()));
    std::size_t size = static_cast<std::size_t>(pages.ByteSize());
    found = Schema::FindFeatureRecordOffset(bytes, size, page, subPage, offset);
    if (found) {
        Dictionary::ReadReceivedBytes(bytes, size, offset + 2, sizeof(length), &length);
    }
}

// Two limits apply: the record's own length, then the received size, which guards against a length
// that runs past the list. With a length of 2, byte 1 is read at offset + 5 and byte 2 is refused.
bool FeatureRecord::DataByte(std::size_t k, Platform::BYTE& value) const {
    if (!found || length <= k) {
        return false;
    }
    return Dictionary::ReadReceivedBytes(pages.Bytes(), static_cast<std::size_t>(pages.ByteSize()),
                                         offset + 4 + k, 1, &value);
}

bool FeatureRecord::Bit(std::size_t k, unsigned bit) const {
    Platform::BYTE value = 0;
    return DataByte(k, value) && (value >> bit & 1u) != 0;
}

// With feature pages the record's answer is final: a missing or short record gives false and the
// legacy flag is not consulted.
bool FeatureBitValue(const FeatureBit& row, const IdentifyReply& identify, const FeaturePages& pages,
                     bool pagesSupported) {
    if (pagesSupported) {
        return FeatureRecord(pages, row.page, row.subPage).Bit(row.byte, row.bit);
    }
    switch (row.legacy) {
    case LegacyFlags::YetMore:
        return BitOf(FieldOf(identify, F::dwYetMoreControllerFlags), row.legacyBit);
    case LegacyFlags::EvenMore:
        return BitOf(EvenMoreFlags(identify), row.legacyBit);
    case LegacyFlags::Extra:
        return BitOf(ExtraFlags(identify), row.legacyBit);
    case LegacyFlags::ControllerFlags:
        return BitOf(FieldOf(identify, F::bControllerFlags), row.legacyBit);
    case LegacyFlags::FeaturesSupported:
        // Legacy bit 14 is bit 6 of byte 1, as 14 / 8 is 1 and 14 % 8 is 6.
        return BitOf(IdentifyByte(identify, F::pbFeaturesSupported.offset + row.legacyBit / 8),
                     row.legacyBit % 8);
    case LegacyFlags::None:
        break;
    }
    return false;
}

void PublishFeatureBits(Core::AttributeSource& source, const IdentifyReply& identify,
                        const FeaturePages& pages, bool pagesSupported, const FeatureBit* rows,
                        std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        PublishBoolean(source, rows[i].attribute,
                       FeatureBitValue(rows[i], identify, pages, pagesSupported));
    }
}

// A name without the prefix is kept whole, so X with true gives ATTR_VALUE_X_TRUE just as
// ATTR_NAME_X does. A name shorter than the prefix simply fails the comparison.
std::string BooleanValueText(const std::string& name, bool value) {
    static const std::string prefix = "ATTR_NAME_";
    std::string stem = name.compare(0, prefix.size(), prefix) == 0 ? name.substr(prefix.size()) : name;
    return "ATTR_VALUE_" + stem + (value ? "_TRUE" : "_FALSE");
}

void PublishBoolean(Core::AttributeSource& source, const std::string& name, bool value) {
    PublishTextAttribute(source, name, BooleanValueText(name, value));
}

void PublishIfNotEmpty(Core::AttributeSource& source, const std::string& name,
                       const Core::AttributeValue& value) {
    source.SetAttributeIfNotEmpty(Common::pair<std::string, Core::AttributeValue>(name, value),
                                  false);
}

// Parsing stops at the first character that does not fit, so "1.2.3" gives 1.2.
float ParseSingleVersion(const std::string& text) {
    return std::strtof(text.c_str(), nullptr);
}

} // namespace ControllerInfo
} // namespace Operations
