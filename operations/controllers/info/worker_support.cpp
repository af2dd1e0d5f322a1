#include "operations/controllers/info/worker_support.h"

#include "core/attribute_source.h"
#include "foundation/any.h"
#include "foundation/pair.h"
#include "schema/controller_value_texts.h"

namespace Operations {

namespace F = Dictionary::Fields::IDENTIFY_CONTROLLER;

std::string BoundedTextAt(const unsigned char* bytes, std::size_t size, std::size_t offset,
                          std::size_t width) {
    if (bytes == nullptr || offset >= size) {
        return std::string();
    }
    std::size_t limit = size - offset < width ? size - offset : width;
    std::size_t length = 0;
    while (length < limit && bytes[offset + length] != 0) {
        ++length;
    }
    return std::string(reinterpret_cast<const char*>(bytes + offset), length);
}

FeatureRecord::FeatureRecord(const FeaturePageList& pages, Platform::BYTE page,
                             Platform::BYTE subPage)
    : bytes(pages.Bytes()), size(static_cast<std::size_t>(pages.ByteSize())), at(0), found(false),
      length(0) {
    found = bytes != nullptr && Schema::FindFeatureRecordOffset(bytes, size, page, subPage, at);
    if (found && at + 4 <= size) {
        length = static_cast<Platform::WORD>(bytes[at + 2] | (bytes[at + 3] << 8));
    }
}

bool FeatureRecord::InsideList(std::size_t offset, std::size_t count) const {
    return found && at + offset + count <= size;
}

Platform::BYTE FeatureRecord::Byte(std::size_t offset, Platform::WORD minimumLength) const {
    if (!found || length < minimumLength || !InsideList(offset, 1)) {
        return 0;
    }
    return bytes[at + offset];
}

std::uint32_t FeatureRecord::DoubleWord(std::size_t offset, Platform::WORD minimumLength) const {
    if (!found || length < minimumLength || !InsideList(offset, 4)) {
        return 0;
    }
    const unsigned char* p = bytes + at + offset;
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

namespace {
bool FlagsValidPast(const IdentifyReply& identify, std::uint32_t offset) {
    ReplyFields<Dictionary::IDENTIFY_CONTROLLER> reply(identify);
    return Bit(reply.Get(F::dwYetMoreControllerFlags), 20) &&
           reply.Get(F::dwFixedStructureLength) > offset;
}
} // namespace

bool EvenMoreControllerFlagsValid(const IdentifyReply& identify) {
    return FlagsValidPast(identify, 268);
}

bool ExtraControllerFlagsValid(const IdentifyReply& identify) {
    return FlagsValidPast(identify, 286);
}

Platform::WORD ConfiguredLogicalDriveCount(const IdentifyReply& identify) {
    ReplyFields<Dictionary::IDENTIFY_CONTROLLER> reply(identify);
    Platform::BYTE configured = reply.Get(F::bConfiguredLogicalDrives);
    return configured == 255 ? reply.Get(F::wExtendedLogicalUnitCount) : configured;
}

std::string YesNoValue(const char* attributeName, bool value) {
    static const char kNamePrefix[] = "ATTR_NAME_";
    std::string stem(attributeName);
    if (stem.compare(0, sizeof(kNamePrefix) - 1, kNamePrefix) == 0) {
        stem.erase(0, sizeof(kNamePrefix) - 1);
    }
    return "ATTR_VALUE_" + stem + (value ? "_TRUE" : "_FALSE");
}

void SetYesNo(Core::AttributeSource& target, const char* attributeName, bool value) {
    SetValue(target, attributeName, Core::AttributeValue(YesNoValue(attributeName, value)));
}

void SetValue(Core::AttributeSource& target, const char* attributeName,
              const Core::AttributeValue& value) {
    target.SetAttribute(Common::pair<std::string, Core::AttributeValue>(attributeName, value));
}

void SetIfNotEmpty(Core::AttributeSource& target, const char* attributeName,
                   const Core::AttributeValue& value) {
    target.SetAttributeIfNotEmpty(Common::pair<std::string, Core::AttributeValue>(attributeName, value),
                                  false);
}

Core::AttributeValue Unsigned64Value(std::uint64_t value) {
    return Core::AttributeValue(Common::Any(static_cast<unsigned long long>(value)));
}

} // namespace Operations
