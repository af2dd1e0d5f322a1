/*
 * Finds the enclosure processors of a controller, fills in their attributes and publishes them as
 * devices. A visited array controller goes straight to DiscoverControllerSEPs; a visited enclosure
 * first senses its box for a list of SEP device numbers, which narrows the same walk over the
 * controller's device map. A SEP picked by the walk is identified, has its component versions read
 * over SCSI and gets its model name before it is published. An enclosure behind an HBA skips the
 * walk, since it already holds its SEP. The version and name steps look up the product id, so it
 * has to be set before them.
 */
#include "operations/enclosures/discover_sep.h"

#include "core/constants/attribute_values.h"
#include "core/constants/attribute_names.h"
#include "schema/operation_table.h"
#include "schema/array_controller.h"
#include "schema/enclosure/enclosure_devices.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverSEP;
}

} // namespace

namespace Operations {

DiscoverSEP::DiscoverSEP() : Core::DeviceOperation(Row().passMask) {}

DiscoverSEP::~DiscoverSEP() = default;

std::string DiscoverSEP::GetName() const {
    return Row().name;
}

int32_t DiscoverSEP::GetKind() const {
    return Row().kind;
}

Common::shared_ptr<Core::Filter> DiscoverSEP::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new DiscoverSEPFilter());
}

// An enclosure passes if its parent is an HBA, or if it has the box index that visit needs to
// sense the box. Array controllers pass as they are. A null device skips the first branch and is
// turned down by the second test, which checks the pointer before using it.
Core::FilterReturn DiscoverSEPFilter::apply(Common::shared_ptr<Core::Device> device) {
    Core::FilterReturn verdict;
    if (device && device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_STORAGE_ENCLOSURE)) {
        Common::shared_ptr<Core::Device> parent = device->GetParent();
        bool underAdapter = parent && parent->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_HBA);
        if (!underAdapter && !device->HasAttribute(ATTR_NAME_BOX_INDEX)) {
            SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
        }
        return verdict;
    }
    if (!device || !device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
        SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
    }
    return verdict;
}

// With no list the walk runs in box mode, and box index 0xFF picks the SEPs whose identify reply
// gives box 255. Those are the ones published directly under the controller.
Core::OperationReturn DiscoverSEP::visit(Schema::ArrayController& device) {
    return DiscoverControllerSEPs(device, device, device, 0xFF, 0, nullptr);
}

} // namespace Operations

#include "core/constants/attribute_names.h"
#include "foundation/conversions.h"
#include "operations/enclosures/models/enclosure_model_names.h"
#include "sysmod/commands/enclosure_commands.h"

#include <vector>

namespace {

namespace Node = Interface::SysMod;

// Indexed like command.versions in ReadSESComponentVersions: versions[2] goes to
// ATTR_NAME_FCM_VERSION. Keep order and count in step with the command; an entry left out would be
// a null pointer, from which SetText's std::string parameter cannot be built.
const char* const kBufferVersionNames[Node::ReadEnclosureSubcomponentVersions::COMPONENT_COUNT] = {
    ATTR_NAME_SEP_VERSION,          ATTR_NAME_BPM_VERSION,
    ATTR_NAME_FCM_VERSION,          ATTR_NAME_HMM_VERSION,
    ATTR_NAME_7_SEGMENT_LED_DISPLAY_VERSION, ATTR_NAME_ISMIC_VERSION,
    ATTR_NAME_POWER_SUPPLY_VERSION,
};

// The same pairing for the page command: versions[4] is fan module 1, versions[5] fan module 2.
const char* const kPageVersionNames[Node::ReadEnclosureSubcomponentVersions2::TYPE_COUNT] = {
    ATTR_NAME_DRIVE_BAY_VERSION,
    ATTR_NAME_DRIVE_BAY_CONNECTOR_VERSION,
    ATTR_NAME_ENCLOSURE_VERSION,
    ATTR_NAME_POWER_SUPPLY_VERSION,
    ATTR_NAME_FAN_MODULE_1_VERSION,
    ATTR_NAME_FAN_MODULE_2_VERSION,
    ATTR_NAME_PORT_A_ENCLOSURE_LINK_MODULE_VERSION,
    ATTR_NAME_PORT_A1_SAS_EXTERNAL_CONNECTOR_VERSION,
    ATTR_NAME_PORT_A2_SAS_EXTERNAL_CONNECTOR_VERSION,
    ATTR_NAME_PORT_A_SAS_EXPANDER_VERSION,
    ATTR_NAME_PORT_A_ALPHANUMERIC_DISPLAY_VERSION,
    ATTR_NAME_PORT_A_TEMPERATURE_SENSOR_VERSION,
    ATTR_NAME_PORT_B_ENCLOSURE_LINK_MODULE_VERSION,
    ATTR_NAME_PORT_B1_SAS_EXTERNAL_CONNECTOR_VERSION,
    ATTR_NAME_PORT_B2_SAS_EXTERNAL_CONNECTOR_VERSION,
    ATTR_NAME_PORT_B_SAS_EXPANDER_VERSION,
    ATTR_NAME_PORT_B_ALPHANUMERIC_DISPLAY_VERSION,
    ATTR_NAME_PORT_B_TEMPERATURE_SENSOR_VERSION,
    ATTR_NAME_MIDPLANE_LOGIC_VERSION,
    ATTR_NAME_LED_CONTROL_PSOC_VERSION,
    ATTR_NAME_MIDPLANE_TEMPERATURE_SENSOR_VERSION,
    ATTR_NAME_POWER_CONVERTER_BOX_VERSION,
};

void SetText(Core::Device& device, const std::string& name, const std::string& value) {
    device.SetAttributeIfNotEmpty(Common::pair<std::string, Core::AttributeValue>(name, value), false);
}

// The keys are trimmed because the caller passes a trimmed model name; a key with padding would
// not match otherwise.
bool IsBufferFamily(const std::string& key) {
    using namespace Operations::EnclosureModels;
    return key == Common::TrimString(kShelfSmallKey) || key == Common::TrimString(kShelfLargeKey) ||
           key == Common::TrimString(kShelfDenseKey);
}

bool IsPageFamily(const std::string& key) {
    return key == Common::TrimString(Operations::EnclosureModels::kShelfHighKey);
}

} // namespace

namespace Operations {

// The trimmed model name picks one of two command sets. Each failure returns early and keeps what
// was set before it. Callers get no status, so a SEP can be published with some or all of its
// versions absent.
void DiscoverSEP::ReadSESComponentVersions(Common::shared_ptr<Core::Device> sep) {
    if (!sep || !sep->HasAttribute(ATTR_NAME_PRODUCT_ID)) {
        return;
    }
    // The commands go to the SEP itself and not through the controller's BMIC transport, so the
    // device must also be a SCSIDevice.
    Node::SCSIDevice* transport = dynamic_cast<Node::SCSIDevice*>(sep.get());
    if (transport == nullptr) {
        return;
    }
    const std::string model = Common::TrimString(EnclosureModelNameFor(sep));
    if (IsBufferFamily(model)) {
        std::vector<Platform::BYTE> reply(Node::ENCLOSURE_VERSION_BUFFER_LENGTH, 0);
        Node::ReadEnclosureSubcomponentVersions command(reply.data());
        if (!Node::ScsiCommand::Send(command, *transport) || !command.ParseVersions()) {
            return;
        }
        for (int index = 0; index < Node::ReadEnclosureSubcomponentVersions::COMPONENT_COUNT; ++index) {
            SetText(*sep, kBufferVersionNames[index], command.versions[index]);
        }
    } else if (IsPageFamily(model)) {
        // This page is read first and kept, because ParseVersions below takes it together with the
        // descriptor page.
        std::vector<Platform::BYTE> configuration(Node::ENCLOSURE_PAGE_LENGTH, 0);
        Node::ReadEnclosureConfigurationDiagnosticPage configurationCommand(configuration.data());
        if (!Node::ScsiCommand::Send(configurationCommand, *transport)) {
            return;
        }
        // Set before the second command, so this version remains when the descriptor read fails.
        // The prefix keeps the text from being empty even when the revision is blank.
        sep->SetAttribute(Common::pair<std::string, Core::AttributeValue>(
            ATTR_NAME_SEP_VERSION, "(1) " + configurationCommand.ProductRevision()));
        std::vector<Platform::BYTE> descriptors(Node::ENCLOSURE_PAGE_LENGTH, 0);
        Node::ReadEnclosureSubcomponentVersions2 command(descriptors.data());
        if (!Node::ScsiCommand::Send(command, *transport) ||
            !command.ParseVersions(configuration.data())) {
            return;
        }
        for (int index = 0; index < Node::ReadEnclosureSubcomponentVersions2::TYPE_COUNT; ++index) {
            SetText(*sep, kPageVersionNames[index], command.versions[index]);
        }
    }
}

// The product id is looked up as stored, with no trimming here, so a table key must match it blank
// for blank. The sep pointer must not be null.
void DiscoverSEP::SetSEPModelName(Common::shared_ptr<Core::Device> sep) {
    const Common::map<std::string, std::string>& table = EnclosureModels::SEPModelNameTable();
    std::string name = "SEP";
    if (sep->HasAttribute(ATTR_NAME_PRODUCT_ID)) {
        auto found = table.FindReadOnly(sep->GetAttributeText(ATTR_NAME_PRODUCT_ID));
        if (found != table.end()) {
            name = found->second;
        }
    }
    SetText(*sep, ATTR_NAME_MARKETING_NAME, name);
}

} // namespace Operations

#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "core/devices/device_publisher.h"
#include "core/devices/device_queries.h"
#include "operations/controllers/controller_reply_fields.h"
#include "operations/enclosures/identify_port.h"
#include "schema/drives/physical_drive_identify.h"
#include "sysmod/discovery/device_map.h"
#include "sysmod/node_address.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr unsigned short kSepKind = 6;
// Sizes the numbers array in visit and caps the controller's count in the walk. The two uses must
// agree, or std::find could run past the array.
constexpr std::size_t kSepListEntries = 16;

// SENSE_BUS_PARAMETERS offsets.
constexpr std::size_t kBusSepCount = 324, kBusSepNumbers = 341;

// PHYSICAL_DRIVE_STATUS offsets.
constexpr std::size_t kVendor = 12, kProduct = 20, kFirmware = 92, kWwid = 142,
                      kBoxIndex = 1220, kPathMap = 1736,
                      kActivePath = 1738, kPathPorts = 1739, kPathBoxes = 1755,
                      kLongNames = 1951;

} // namespace

namespace Operations {

// Behind an HBA the enclosure's own SEP gets its versions and is published; having none is still a
// success. Otherwise the owning controller is asked for the SEP numbers of the box, and the shared
// walk does the rest.
Core::OperationReturn DiscoverSEP::visit(Schema::StorageEnclosure& device) {
    Core::OperationReturn result;
    Common::shared_ptr<Core::Device> owner = FindOwningController(device.GetParent());
    if (owner && owner->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_HBA)) {
        Common::shared_ptr<Core::Device> sep = device.GetSEP();
        if (sep) {
            ReadSESComponentVersions(sep);
            Core::DevicePublisher::Publish(device, sep);
        }
        return result;
    }
    // The owner must offer both transports: BMIC for the sense and identify commands, SCSI for the
    // node address that the device map is built from. Casting a null owner gives null, so a
    // missing controller also ends here as a failure.
    BMICDevice* bmic = dynamic_cast<BMICDevice*>(owner.get());
    Node::ConcreteSCSIDevice* scsi = dynamic_cast<Node::ConcreteSCSIDevice*>(owner.get());
    if (bmic == nullptr || scsi == nullptr) {
        return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
    }
    unsigned char boxIndex = 0;
    boxIndex = Common::ParseDecimalUInt8(device.GetAttributeText(ATTR_NAME_BOX_INDEX));
    SenseControllerCommand<SenseBusParametersTrait> bus;
    bus.SetParameter(boxIndex);
    if (!SendBmicCommand(bus, *bmic)) {
        // A failed sense does not fail the visit: without a list the walk compares box indexes
        // instead.
        return DiscoverControllerSEPs(device, *bmic, *scsi, boxIndex, 0, nullptr);
    }
    const unsigned char* reply = bus.Bytes();
    std::size_t size = static_cast<std::size_t>(bus.GetBuffer().ByteSize());
    Platform::WORD numbers[kSepListEntries] = {};
    for (std::size_t i = 0; i < kSepListEntries; ++i) {
        // Entries are two bytes wide: entry 3 is read at 341 + 6 = 347. All 16 are copied, and
        // count decides later how many are used.
        numbers[i] = ReplyValue<Platform::WORD>(reply, size, kBusSepNumbers + 2 * i);
    }
    unsigned char count = ReplyValue<unsigned char>(reply, size, kBusSepCount);
    return DiscoverControllerSEPs(device, *bmic, *scsi, boxIndex, count, numbers);
}

Core::OperationReturn DiscoverSEP::DiscoverControllerSEPs(Core::Device& visited, BMICDevice& bmic,
                                                          Node::ConcreteSCSIDevice& scsi,
                                                          unsigned char boxIndex,
                                                          unsigned char count,
                                                          const Platform::WORD* numbers) {
    Core::OperationReturn result;
    Common::shared_ptr<Core::Device> self = visited.GetSharedThis();
    Common::shared_ptr<Core::Device> controller = FindOwningController(self);
    Node::ControllerDeviceMap map(scsi.GetNodeAddress());
    if (map.CountOfKind(kSepKind) == 0) {
        return result;
    }
    // Only the list's 16 entries are read, whatever count the controller gives.
    std::size_t listed = numbers == nullptr ? 0 : std::min<std::size_t>(count, kSepListEntries);
    // One zero or unknown number discards the whole list. With count 2 and numbers 5 and 0, the
    // second entry turns listedMode off, and the SEPs go through the box check instead.
    bool listedMode = listed > 0;
    for (std::size_t i = 0; i < listed && listedMode; ++i) {
        bool found = false;
        for (auto it = map.BeginOfKind(kSepKind); it != map.EndOfKind(kSepKind) && !found; ++it) {
            found = Node::GetNodeDeviceNumber(*it) == numbers[i];
        }
        listedMode = numbers[i] != 0 && found;
    }
    // The walk follows the map and not the list, so SEPs come out in map order and a number listed
    // twice does not publish its SEP twice.
    for (auto it = map.BeginOfKind(kSepKind); it != map.EndOfKind(kSepKind); ++it) {
        if (!listedMode && !result.IsSuccess()) {
            break;
        }
        const std::string node = *it;
        Common::shared_ptr<Core::Device> sep(new Schema::SEP(node, 0, ""));
        if (listedMode) {
            Platform::WORD number = Node::GetNodeDeviceNumber(node);
            if (std::find(numbers, numbers + listed, number) != numbers + listed) {
                // The return value is not kept, so a SEP that fails to identify does not stop the
                // others and the result stays a success.
                ReadAndPublishSEP(visited, controller, bmic, sep, boxIndex, false);
            }
        } else {
            result = ReadAndPublishSEP(visited, controller, bmic, sep, boxIndex, true);
        }
    }
    return result;
}

// The order matters: identify, box check, attributes from the reply, then versions and model name,
// which both need the product id. Publishing comes last, so the device appears with its attributes
// filled in.
Core::OperationReturn DiscoverSEP::ReadAndPublishSEP(Core::Device& visited,
                                                     Common::shared_ptr<Core::Device> controller,
                                                     BMICDevice& bmic,
                                                     Common::shared_ptr<Core::Device> sep,
                                                     unsigned char boxIndex, bool boxCheck) {
    Core::OperationReturn result;
    Schema::SEP* processor = dynamic_cast<Schema::SEP*>(sep.get());
    if (processor == nullptr) {
        return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
    }
    PhysicalDriveRecord record;
    IdentifyPhysicalDrive(result, controller, bmic, processor->GetNodeAddressNumber(), record);
    if (!result.IsSuccess()) {
        return result;
    }
    const unsigned char* reply = record.Bytes();
    std::size_t size = static_cast<std::size_t>(record.ByteSize());
    // Success here lets the box mode walk go on to the next SEP; a failure would end it.
    if (boxCheck && ReplyValue<unsigned char>(reply, size, kBoxIndex) != boxIndex) {
        return result;
    }
    const bool longNames =
        controller && controller->IsAttributeTrue(ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED);
    const unsigned char path = ReplyValue<unsigned char>(reply, size, kActivePath);
    SetIdentifyPortAndBox(*sep, reply, size, longNames);
    SetText(*sep, ATTR_NAME_VENDOR_ID, ReplyText(reply, size, kVendor, 8));
    SetText(*sep, ATTR_NAME_PRODUCT_ID, ReplyText(reply, size, kProduct, 16));
    SetText(*sep, ATTR_NAME_FIRMWARE_REVISION, ReplyText(reply, size, kFirmware, 8));
    SetText(*sep, ATTR_NAME_WWID, ReplyHex(reply, size, kWwid, 8));

    // The multipath controller: the owning controller when it is an array
    // controller (the search from it finds itself first).
    if (controller && controller->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER) &&
        controller->IsAttributeTrue(ATTR_NAME_MULTI_PATH_SUPPORTED) && path < 8) {
        // The path is below 8 here, which keeps the shift and the eight-entry tables in range.
        // Short names take 2 bytes and long ones 8: path 3 is read at 1739 + 6 = 1745, or at 1951
        // + 24 = 1975 with long names.
        std::string pathPort = ReplyText(reply, size, kPathPorts + 2u * path, 2);
        if (longNames) {
            pathPort = ReplyText(reply, size, kLongNames + 8u * path, 8);
        }
        // The shift is done before the mask. With map 0x05, path 2 gives 1 and is published; path
        // 1 gives 2 & 1 = 0, and the active path attributes stay unset.
        if ((ReplyValue<unsigned char>(reply, size, kPathMap) >> path & 1u) != 0) {
            SetText(*sep, ATTR_NAME_ACTIVE_PATH_PORT, pathPort);
            SetText(*sep, ATTR_NAME_ACTIVE_PATH_BOX,
                    Common::FormatByteDecimal(ReplyValue<unsigned char>(reply, size, kPathBoxes + path)));
        }
    }
    ReadSESComponentVersions(sep);
    SetSEPModelName(sep);
    Core::DevicePublisher::Publish(visited, sep);
    return result;
}

} // namespace Operations
