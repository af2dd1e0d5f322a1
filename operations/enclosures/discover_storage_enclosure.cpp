/*
 * Finds the storage enclosures of an array controller by probing its boxes, and keeps the
 * published set in step with what answers. The visit collects the enclosures already below the
 * controller, asks the controller how many it has, and lets ProbeBox sense box after box until
 * that many have answered. ProbeBox turns a reply into an enclosure with status, port, path and
 * model attributes, strikes it from the collected list and publishes it, or merges the box into an
 * enclosure whose identity this visit has already met. What is left on the list at the end is
 * unpublished.
 */
#include "operations/enclosures/discover_storage_enclosure.h"

#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/record_command.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "foundation/conversions.h"
#include "operations/controllers/controller_reply_fields.h"
#include "operations/controllers/filters/controller_filters.h"
#include "operations/enclosures/models/enclosure_model_names.h"
#include "schema/array_controller.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/operation_table.h"

#include <algorithm>

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// IDENTIFY_CONTROLLER.
constexpr std::size_t kEnclosureCount = 160;
// SENSE_BUS_PARAMETERS.
constexpr std::size_t kVendor = 8, kProduct = 16, kRevision = 32, kInquiryValid = 36,
                      kPhysicalBox = 105, kAlarmStatus = 107, kTempStatus = 108,
                      kValidAlarmBits = 109, kConnectionFlags = 128, kPhysicalPort = 214,
                      kBayCount = 266, kExpanderCount = 267, kChassisSerial = 268,
                      kSepCount = 324, kSepDeviceTypes = 325, kPathPresentMap = 423,
                      kPathFailureMap = 424, kActivePath = 425, kMultiPathPort = 426,
                      kMultiPathBox = 442, kPicApplication = 1190, kPicBootloader = 1191,
                      kPicInBootloader = 1193, kPicProduct = 1194, kLongNames = 1210;
constexpr std::size_t kSerialIdentityWidth = 24;
constexpr unsigned kMaximumBoxes = 16;
// Paths are numbered 0 to 7, with one bit each in the path maps and one entry each in the port and
// box tables.
constexpr unsigned kPaths = 8;
constexpr std::size_t kSepListEntries = 16;

using Operations::ReplyText;
using Operations::ReplyValue;

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverStorageEnclosure;
}

// An empty value sets nothing, so a reading the box does not offer leaves its attribute absent.
// MergeBox relies on that absence to see which readings a later box may still fill.
void SetText(Core::Device& device, const char* name, const std::string& value) {
    device.SetAttributeIfNotEmpty(Attribute(name, value), false);
}

// The fan, power-supply, temperature and overall status of one box.
struct BoxStatus {
    // Fan and temperature stay empty when the box does not mark them valid; power and overall get
    // a value from ReadBoxStatus in either case.
    std::string fan, power, temperature, overall;
};

// CRITICAL before DEGRADED: a failed fan or a critical temperature is the
// worse reading whatever else is degraded.
std::string OverallStatus(const std::string& fan, const std::string& power,
                          const std::string& temperature) {
    if (fan == ATTR_VALUE_FAN_STATUS_FAILURE ||
        temperature == ATTR_VALUE_TEMPERATURE_STATUS_CRITICAL_CONDITION) {
        return ATTR_VALUE_STATUS_CRITICAL;
    }
    // A supply that has lost its redundancy gives DEGRADED at worst, and one that is simply not
    // redundant does not lower the status.
    if (fan == ATTR_VALUE_FAN_STATUS_DEGRADED ||
        power == ATTR_VALUE_POWER_SUPPLY_STATUS_REDUNDANT_DEGRADED ||
        temperature == ATTR_VALUE_TEMPERATURE_STATUS_WARNING_CONDITION) {
        return ATTR_VALUE_STATUS_DEGRADED;
    }
    return ATTR_VALUE_STATUS_OK;
}

// The valid bits decide which alarm and temperature bits count. Valid 0x0B, alarm 0x08 and
// temperature 0x02 give fan OK, power REDUNDANT_DEGRADED and temperature CRITICAL_CONDITION, so
// the overall status is CRITICAL.
BoxStatus ReadBoxStatus(const unsigned char* reply, std::size_t size) {
    const unsigned a = ReplyValue<unsigned char>(reply, size, kAlarmStatus);
    const unsigned t = ReplyValue<unsigned char>(reply, size, kTempStatus);
    const unsigned v = ReplyValue<unsigned char>(reply, size, kValidAlarmBits);
    BoxStatus status;
    if ((v & 0x01u) != 0) {
        status.fan = (a & 0x10u) != 0   ? ATTR_VALUE_FAN_STATUS_DEGRADED
                     : (a & 0x01u) != 0 ? ATTR_VALUE_FAN_STATUS_FAILURE
                                        : ATTR_VALUE_FAN_STATUS_OK;
    }
    // Power has no empty reading: without valid bit 0x08 it is NOT_REDUNDANT, which MergeBox
    // treats as open to a later box.
    status.power = (v & 0x08u) == 0   ? ATTR_VALUE_POWER_SUPPLY_STATUS_NOT_REDUNDANT
                   : (a & 0x08u) != 0 ? ATTR_VALUE_POWER_SUPPLY_STATUS_REDUNDANT_DEGRADED
                                      : ATTR_VALUE_POWER_SUPPLY_STATUS_REDUNDANT;
    if ((v & 0x02u) != 0) {
        status.temperature = (t & 0x01u) != 0   ? ATTR_VALUE_TEMPERATURE_STATUS_WARNING_CONDITION
                             : (t & 0x02u) != 0 ? ATTR_VALUE_TEMPERATURE_STATUS_CRITICAL_CONDITION
                                                : ATTR_VALUE_TEMPERATURE_STATUS_OK;
    }
    status.overall = OverallStatus(status.fan, status.power, status.temperature);
    return status;
}

// Entry `index` of the eight 8-character connector names, trimmed.
std::string LongConnectorName(const unsigned char* reply, std::size_t size, unsigned index) {
    // Entry 2 starts at 1210 + 16 = 1226. Trimming makes a blank entry come out empty, which
    // PortText takes as having no name.
    return Common::TrimString(ReplyText(reply, size, kLongNames + 8u * index, 8));
}

// Prefers the long name of the active path. The two-character physical port is used when long
// names are not supported, the path number is out of range or the name is blank.
std::string PortText(const unsigned char* reply, std::size_t size, bool longNames) {
    const unsigned active = ReplyValue<unsigned char>(reply, size, kActivePath);
    std::string port;
    // An active path number of 8 or more names no connector: the physical
    // port, as without long names.
    if (longNames && active < kPaths) {
        port = LongConnectorName(reply, size, active);
    }
    if (port.empty()) {
        port = ReplyText(reply, size, kPhysicalPort, 2);
    }
    return port;
}

// Lists the paths that are present or failed, so a failed path shows up even when its present bit
// is off. With present 0x01, failed 0x02 and active path 0, entry 0 is OK and active, entry 1 is a
// path failure and not active, and paths 2 to 7 are skipped.
void PublishMultiDomainPaths(Core::Device& enclosure, const unsigned char* reply,
                             std::size_t size, bool longNames) {
    const unsigned present = ReplyValue<unsigned char>(reply, size, kPathPresentMap);
    const unsigned failed = ReplyValue<unsigned char>(reply, size, kPathFailureMap);
    const unsigned active = ReplyValue<unsigned char>(reply, size, kActivePath);
    Common::list<Core::AttributeValue> paths;
    for (unsigned i = 0; i < kPaths; ++i) {
        const unsigned bit = 1u << i;
        if (((present | failed) & bit) == 0) {
            continue;
        }
        std::string port = longNames ? LongConnectorName(reply, size, i)
                                     : Common::TrimString(ReplyText(reply, size, kMultiPathPort + 2u * i, 2));
        Common::map<std::string, Core::AttributeValue> entry;
        entry[ATTR_NAME_PORT] = Core::AttributeValue(port);
        entry[ATTR_NAME_BOX] = Core::AttributeValue(
            Common::FormatByteDecimal(ReplyValue<unsigned char>(reply, size, kMultiPathBox + i)));
        entry[ATTR_NAME_MULTI_DOMAIN_STATUS] =
            Core::AttributeValue((failed & bit) != 0 ? ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE
                                                     : ATTR_VALUE_MULTI_DOMAIN_STATUS_OK);
        entry[ATTR_NAME_IS_PATH_ACTIVE] = Core::AttributeValue(
            active == i ? ATTR_VALUE_IS_PATH_ACTIVE_TRUE : ATTR_VALUE_IS_PATH_ACTIVE_FALSE);
        paths.PushBack(Core::AttributeValue(entry));
    }
    // A list's text has one blank per entry after the first: set with two
    // paths or more.
    enclosure.SetAttributeIfNotEmpty(Attribute(ATTR_NAME_MULTI_DOMAIN_PATHS, Core::AttributeValue(paths)),
                                     false);
}

Schema::StorageEnclosure* AsEnclosure(const Common::shared_ptr<Core::Device>& device) {
    return dynamic_cast<Schema::StorageEnclosure*>(device.get());
}

// Step F: a later box of an enclosure made earlier in this visit.
void MergeBox(Core::Device& controller, const std::string& identity, unsigned char boxIndex,
              unsigned char highByte, const BoxStatus& box,
              Common::shared_ptr<Core::Device> controllerShared) {
    // The search runs below the controller, so it depends on ProbeBox having published the first
    // box's enclosure before a later box is merged. The controller's own shared pointer is used
    // when the caller passes none.
    Core::DeviceFinder finder(controllerShared ? controllerShared : controller.GetSharedThis());
    finder.AddAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_STORAGE_ENCLOSURE));
    Core::DeviceFinder::DeviceList enclosures;
    finder.FindAll(enclosures, Core::DeviceFinder::SEARCH_DOWN);
    Common::shared_ptr<Core::Device> target;
    for (auto it = enclosures.Begin(); it != enclosures.End() && !target; ++it) {
        Schema::StorageEnclosure* enclosure = AsEnclosure(*it);
        if (enclosure != nullptr && enclosure->GetIdentityText() == identity) {
            target = *it;
        }
    }
    if (!target) {
        // With no enclosure to merge into, the readings are dropped, but ProbeBox still counts the
        // box as present.
        return;
    }
    AsEnclosure(target)->AddSelectorPair(Schema::StorageEnclosure::SelectorPair(boxIndex, highByte));
    // Readings the enclosure already has are kept. Fan and temperature are open while absent,
    // power while it is NOT_REDUNDANT. The local copies follow each change, so the status below is
    // worked out from the merged values.
    std::string fan = target->GetAttributeText(ATTR_NAME_FAN_STATUS);
    if (!target->HasAttribute(ATTR_NAME_FAN_STATUS)) {
        SetText(*target, ATTR_NAME_FAN_STATUS, box.fan);
        fan = box.fan;
    }
    std::string power = target->GetAttributeText(ATTR_NAME_POWER_SUPPLY_STATUS);
    if (power == ATTR_VALUE_POWER_SUPPLY_STATUS_NOT_REDUNDANT) {
        SetText(*target, ATTR_NAME_POWER_SUPPLY_STATUS, box.power);
        power = box.power;
    }
    std::string temperature = target->GetAttributeText(ATTR_NAME_TEMPERATURE_STATUS);
    if (!target->HasAttribute(ATTR_NAME_TEMPERATURE_STATUS)) {
        SetText(*target, ATTR_NAME_TEMPERATURE_STATUS, box.temperature);
        temperature = box.temperature;
    }
    // Say the stored readings are OK and the new box has a failed fan. The fan attribute stays OK
    // and the merged status comes out OK, so the new box's own CRITICAL is taken instead.
    std::string status = OverallStatus(fan, power, temperature);
    if (status == ATTR_VALUE_STATUS_OK) {
        status = box.overall;
    }
    SetText(*target, ATTR_NAME_STATUS, status);
    // The attribute now gives the box merged last. DiscoverSEP reads it to choose the box it
    // senses.
    target->SetAttribute(Attribute(ATTR_NAME_BOX_INDEX, Core::AttributeValue(boxIndex)));
}

} // namespace

namespace Operations {

DiscoverStorageEnclosure::DiscoverStorageEnclosure() : Core::DeviceOperation(Row().passMask) {}

DiscoverStorageEnclosure::~DiscoverStorageEnclosure() = default;

std::string DiscoverStorageEnclosure::GetName() const {
    return Row().name;
}

int32_t DiscoverStorageEnclosure::GetKind() const {
    return Row().kind;
}

Common::shared_ptr<Core::Filter> DiscoverStorageEnclosure::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new DiscoverStorageEnclosureFilter());
}

// Array controllers get the verdict of the controller status filter. Among other devices, HBAs
// with a CSMI or generic adapter type pass. The null test comes first in the condition, so a null
// device is not applicable and is not dereferenced.
Core::FilterReturn DiscoverStorageEnclosureFilter::apply(Common::shared_ptr<Core::Device> device) {
    if (device && device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
        FilterControllerStatusNoEncryptionLockoutCheck status;
        return Core::Filter::Apply(status, device);
    }
    Core::FilterReturn verdict;
    if (!device || !device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_HBA) ||
        !(device->AttributeEquals(ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA) ||
          device->AttributeEquals(ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA))) {
        SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
    }
    return verdict;
}

// The list notFoundAgain starts with the enclosures known before the visit, and ProbeBox takes off
// those it finds again. When the identify fails no box is probed, so the known enclosures are
// unpublished and the recorded failure is returned.
Core::OperationReturn DiscoverStorageEnclosure::visit(Schema::ArrayController& device) {
    Core::OperationReturn result;
    Common::shared_ptr<Core::Device> self = device.GetSharedThis();
    Core::DeviceFinder::DeviceList notFoundAgain;
    if (self) {
        Core::DeviceFinder finder(self);
        finder.AddAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_STORAGE_ENCLOSURE));
        finder.FindAll(notFoundAgain, Core::DeviceFinder::SEARCH_DOWN);
    }
    SenseControllerCommand<IdentifyControllerTrait> identify;
    if (ExecuteAndRecordCommand(identify, device, result) && result.IsSuccess()) {
        const unsigned count = ReplyValue<unsigned char>(
            identify.Bytes(), static_cast<std::size_t>(identify.GetBuffer().ByteSize()), kEnclosureCount);
        Common::list<std::string> identities;
        unsigned present = 0;
        // The loop ends once the reported number of boxes has answered. With count 2 and boxes 0
        // and 3 in use, boxes 0 to 3 are sensed and 4 to 15 are not. Silent boxes do not count, so
        // gaps in the numbering do no harm.
        for (unsigned box = 0; count != 0 && box < kMaximumBoxes && present < count; ++box) {
            if (ProbeBox(device, device, static_cast<unsigned char>(box), 0, identities, notFoundAgain,
                         self)) {
                ++present;
            }
        }
    }
    for (auto it = notFoundAgain.Begin(); it != notFoundAgain.End(); ++it) {
        Core::DevicePublisher::Unpublish(device, *it);
    }
    return result;
}

// Returns true when the box holds something and so counts toward the reported number, whether it
// became a new enclosure or was merged. False covers both a failed sense and an empty box; neither
// is recorded as an error in the visit's result.
bool DiscoverStorageEnclosure::ProbeBox(Core::Device& controller, BMICDevice& bmic,
                                        unsigned char boxIndex, unsigned char highByte,
                                        Common::list<std::string>& identities,
                                        Core::DeviceFinder::DeviceList& notFoundAgain,
                                        Common::shared_ptr<Core::Device> controllerShared) {
    SenseControllerCommand<SenseBusParametersTrait> bus;
    // The high byte sits above the box number: high byte 1 and box 3 give 259. The visit passes 0
    // for it.
    bus.SetParameter(static_cast<Platform::DWORD>(highByte) * 256u + boxIndex);
    if (!SendBmicCommand(bus, bmic)) {
        return false;
    }
    const unsigned char* reply = bus.Bytes();
    const std::size_t size = static_cast<std::size_t>(bus.GetBuffer().ByteSize());
    const bool inquiryValid = ReplyValue<unsigned char>(reply, size, kInquiryValid) != 0;
    // A box without inquiry data still counts if it has bays or expanders; it is taken as empty
    // when all three fields are zero.
    if (!inquiryValid && ReplyValue<unsigned char>(reply, size, kBayCount) == 0 &&
        ReplyValue<unsigned char>(reply, size, kExpanderCount) == 0) {
        return false;
    }

    const std::string serial = ReplyText(reply, size, kChassisSerial, kSerialIdentityWidth);
    std::string identity = Common::TrimString(serial);
    if (identity.empty()) {
        // A blank serial is replaced by the controller's unique id, so the box still has an
        // identity tied to its controller. Box and high byte are then appended: serial ABC, box 2
        // and high byte 0 make ABC20.
        identity = controller.GetAttributeText(ATTR_NAME_UNIQUE_ID);
    }
    identity += Common::FormatByteDecimal(boxIndex) + Common::FormatByteDecimal(highByte);
    const BoxStatus status = ReadBoxStatus(reply, size);

    if (std::find(identities.begin(), identities.end(), identity) != identities.end()) {
        MergeBox(controller, identity, boxIndex, highByte, status, controllerShared);
        return true;
    }
    identities.PushBack(identity);

    // The constructor gets the physical box number from the reply, which is separate from the
    // boxIndex used to address the box. The shared pointer made next owns the object, and the raw
    // pointer is a typed view of it.
    Schema::StorageEnclosure* made = new Schema::StorageEnclosure(
        ReplyValue<unsigned char>(reply, size, kPhysicalBox), serial, identity);
    Common::shared_ptr<Core::Device> enclosure(made);
    made->AddSelectorPair(Schema::StorageEnclosure::SelectorPair(boxIndex, highByte));

    const Platform::WORD connection = ReplyValue<Platform::WORD>(reply, size, kConnectionFlags);
    const bool longNames = controller.IsAttributeTrue(ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED);
    SetText(*enclosure, ATTR_NAME_LOCATION,
            (connection & 0x0001u) != 0 ? ATTR_VALUE_LOCATION_EXTERNAL : ATTR_VALUE_LOCATION_INTERNAL);
    SetText(*enclosure, ATTR_NAME_FAN_STATUS, status.fan);
    SetText(*enclosure, ATTR_NAME_POWER_SUPPLY_STATUS, status.power);
    SetText(*enclosure, ATTR_NAME_TEMPERATURE_STATUS, status.temperature);
    SetText(*enclosure, ATTR_NAME_STATUS, status.overall);
    const unsigned present = ReplyValue<unsigned char>(reply, size, kPathPresentMap);
    const unsigned failed = ReplyValue<unsigned char>(reply, size, kPathFailureMap);
    // With both maps zero the attribute stays unset. A failed path outranks the cabling flags:
    // present 0x03, failed 0x02 and connection 0x2001 give PATH_FAILURE, and the same with failed
    // 0 gives CABLING_NOT_RECOMMENDED.
    if (present != 0 || failed != 0) {
        SetText(*enclosure, ATTR_NAME_MULTI_DOMAIN_STATUS,
                failed != 0                    ? ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE
                : (connection & 0x6000u) != 0 ? ATTR_VALUE_MULTI_DOMAIN_STATUS_CABLING_NOT_RECOMMENDED
                                               : ATTR_VALUE_MULTI_DOMAIN_STATUS_OK);
    }
    SetText(*enclosure, ATTR_NAME_PORT, PortText(reply, size, longNames));
    enclosure->SetAttribute(Attribute(ATTR_NAME_BOX_INDEX, Core::AttributeValue(boxIndex)));
    // Without valid inquiry data the product id stays unset, and SetEnclosureModelName then keeps
    // its default name.
    if (inquiryValid) {
        // Product and vendor ids keep their blanks.
        SetText(*enclosure, ATTR_NAME_PRODUCT_ID, ReplyText(reply, size, kProduct, 16));
        SetText(*enclosure, ATTR_NAME_VENDOR_ID, ReplyText(reply, size, kVendor, 8));
        SetText(*enclosure, ATTR_NAME_FIRMWARE_REVISION, ReplyText(reply, size, kRevision, 4));
    }
    if (controller.IsAttributeTrue(ATTR_NAME_DUAL_DOMAIN_ENABLED)) {
        PublishMultiDomainPaths(*enclosure, reply, size, longNames);
    }
    PublishBackplanePicAttributes(*enclosure, reply, size);

    // An enclosure found again is struck off here so that the visit's last loop does not unpublish
    // it. The break must follow Erase at once, as the iterator may no longer be valid.
    for (auto it = notFoundAgain.Begin(); it != notFoundAgain.End(); ++it) {
        if (enclosure->IsSameDevice(*it)) {
            notFoundAgain.Erase(it);
            break;
        }
    }
    SetEnclosureModelName(enclosure);
    Core::DevicePublisher::Publish(controller, enclosure);
    return true;
}

// Looks for device type 5 among the box's listed SEPs. The present attribute is set either way,
// while the version, bootloader and product name attributes follow when one is found.
void DiscoverStorageEnclosure::PublishBackplanePicAttributes(Core::Device& enclosure,
                                                             const unsigned char* reply,
                                                             std::size_t size) {
    // The reported count is capped at the table's 16 entries: a count of 40 still reads offsets
    // 325 to 340.
    const std::size_t entries =
        std::min<std::size_t>(ReplyValue<unsigned char>(reply, size, kSepCount), kSepListEntries);
    bool present = false;
    for (std::size_t i = 0; i < entries && !present; ++i) {
        present = ReplyValue<unsigned char>(reply, size, kSepDeviceTypes + i) == 5;
    }
    enclosure.SetAttribute(Attribute(ATTR_NAME_BACKPLANE_PIC_PRESENT,
                                     present ? ATTR_VALUE_BACKPLANE_PIC_PRESENT_TRUE
                                             : ATTR_VALUE_BACKPLANE_PIC_PRESENT_FALSE));
    if (!present) {
        return;
    }
    SetText(enclosure, ATTR_NAME_BACKPLANE_PIC_APPLICATION_FW_VERSION,
            Common::FormatByteDecimal(ReplyValue<unsigned char>(reply, size, kPicApplication)));
    SetText(enclosure, ATTR_NAME_BACKPLANE_PIC_BOOTLOADER_FW_VERSION,
            Common::FormatByteDecimal(ReplyValue<unsigned char>(reply, size, kPicBootloader)));
    SetText(enclosure, ATTR_NAME_BACKPLANE_PIC_IN_BOOTLOADER,
            ReplyValue<unsigned char>(reply, size, kPicInBootloader) == 1
                ? ATTR_VALUE_BACKPLANE_PIC_IN_BOOTLOADER_TRUE
                : ATTR_VALUE_BACKPLANE_PIC_IN_BOOTLOADER_FALSE);
    SetText(enclosure, ATTR_NAME_BACKPLANE_PIC_PRODUCT_NAME,
            Common::TrimString(ReplyText(reply, size, kPicProduct, 16)));
}

// Tries the stored product id first, then the name from EnclosureModelNameFor, both against the
// same table. A miss on both, or no product id, leaves the default. The enclosure must not be
// null, and its product id has to be set beforehand.
void DiscoverStorageEnclosure::SetEnclosureModelName(Common::shared_ptr<Core::Device> enclosure) {
    const Common::map<std::string, std::string>& table = EnclosureModels::EnclosureModelNameTable();
    std::string name = "Storage Enclosure";
    if (enclosure->HasAttribute(ATTR_NAME_PRODUCT_ID)) {
        auto found = table.FindReadOnly(enclosure->GetAttributeText(ATTR_NAME_PRODUCT_ID));
        if (found == table.end()) {
            found = table.FindReadOnly(EnclosureModelNameFor(enclosure));
        }
        if (found != table.end()) {
            name = found->second;
        }
    }
    enclosure->SetAttribute(Attribute(ATTR_NAME_MARKETING_NAME, name));
}

} // namespace Operations
