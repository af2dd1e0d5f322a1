#include "operations/controllers/info/worker_fields.h"

#include "foundation/pair.h"
#include "schema/controller_value_texts.h"

namespace Operations {
namespace ControllerInfo {
namespace Workers {

namespace {

const char kNamePrefix[] = "ATTR_NAME_";

std::string ValueTextOf(const std::string& name, const char* ending) {
    std::string stem = name.compare(0, sizeof(kNamePrefix) - 1, kNamePrefix) == 0
                           ? name.substr(sizeof(kNamePrefix) - 1)
                           : name;
    return "ATTR_VALUE_" + stem + ending;
}

} // namespace

FoundFeatureRecord::FoundFeatureRecord(const Common::copy_ptr<Dictionary::SENSE_FEATURE>& pages_,
                                       Platform::BYTE page, Platform::BYTE subPage)
    : pages(pages_), found(false), offset(0), length(0) {
    std::size_t size = static_cast<std::size_t>(pages.ByteSize());
    if (pages.Bytes() != nullptr &&
        Schema::FindFeatureRecordOffset(pages.Bytes(), size, page, subPage, offset)) {
        found = true;
        const Platform::BYTE* header = pages.Bytes() + offset;
        length = static_cast<Platform::WORD>(header[2] | (header[3] << 8));
    }
}

Platform::BYTE FoundFeatureRecord::Data(std::size_t k) const {
    std::size_t at = offset + 4 + k;
    if (!found || at >= static_cast<std::size_t>(pages.ByteSize())) {
        return 0;
    }
    return pages.Bytes()[at];
}

Platform::DWORD EvenMoreControllerFlags(
    const Common::copy_ptr<Dictionary::IDENTIFY_CONTROLLER>& identify, bool& present) {
    namespace F = Dictionary::Fields::IDENTIFY_CONTROLLER;
    present = (Value(identify, F::dwYetMoreControllerFlags) & 0x00100000u) != 0 &&
              Value(identify, F::dwFixedStructureLength) > 268;
    return present ? Value(identify, F::dwEvenMoreControllerFlags) : 0;
}

Platform::WORD LogicalDriveCount(const Common::copy_ptr<Dictionary::IDENTIFY_CONTROLLER>& identify) {
    namespace F = Dictionary::Fields::IDENTIFY_CONTROLLER;
    Platform::BYTE configured = Value(identify, F::bConfiguredLogicalDrives);
    return configured == 255 ? Value(identify, F::wExtendedLogicalUnitCount)
                             : static_cast<Platform::WORD>(configured);
}

void SetTrueFalse(Core::AttributeSource& source, const std::string& name, bool value) {
    SetValue(source, name, ValueTextOf(name, value ? "_TRUE" : "_FALSE"));
}

void SetEnabledDisabled(Core::AttributeSource& source, const std::string& name, bool value) {
    SetValue(source, name, ValueTextOf(name, value ? "_ENABLED" : "_DISABLED"));
}

void SetValue(Core::AttributeSource& source, const std::string& name,
              const Core::AttributeValue& value) {
    source.SetAttribute(Common::pair<std::string, Core::AttributeValue>(name, value));
}

void SetValueIfNotEmpty(Core::AttributeSource& source, const std::string& name,
                        const Core::AttributeValue& value) {
    source.SetAttributeIfNotEmpty(Common::pair<std::string, Core::AttributeValue>(name, value),
                                  false);
}

} // namespace Workers
} // namespace ControllerInfo
} // namespace Operations
