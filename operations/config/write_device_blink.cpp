/*
 * Makes drives blink, or stop blinking, by reading the controller's maintenance structure,
 * changing one flag byte per drive and writing the structure back. Each visit turns its device
 * into a map of drive numbers and ends in BlinkDrives, which does the reading and writing. Drives
 * on HBA-mode ports are left out when the controller lacks LED support for them: the controller
 * visit does this while collecting, while drive, cage and enclosure go through BlinkFiltered.
 * Array and logical drive pass their maps on unfiltered. Without concatenate, drives outside the
 * map lose their flags, so an incomplete map also affects other drives.
 */
#include "operations/config/write_device_blink.h"

#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/drive_byte_array.h"
#include "bmic/record_command.h"
#include "core/operations/argument_error.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_finder.h"
#include "core/devices/device_queries.h"
#include "foundation/conversions.h"
#include "foundation/pair.h"
#include "operations/config/write_device_blink_filter.h"
#include "operations/controllers/controller_reply_fields.h"
#include "schema/array_controller.h"
#include "schema/drives/drive_devices.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/logical/logical_devices.h"
#include "schema/operation_table.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::WriteDeviceBlink;
}

// MAINTENANCE_OPERATION offsets.
constexpr std::size_t kDuration = 0, kElapsed = 4, kFlags = 8, kFlagsWidth = 256,
                      kExtendedOffset = 264, kTotalLength = 268;
// Upper limit of the interval. CreateCapability publishes the same limit as text, so the two must
// change together.
constexpr std::uint32_t kMaximumInterval = 86400;

// The interval as a C decimal conversion reads it (white space, one sign,
// digits up to the first other character; none: 0). False when the value
// lies outside 0 to 86400, however many digits it has.
bool ParseInterval(const std::string& text, std::uint32_t& seconds) {
    std::size_t i = 0;
    // The cast matters: isspace is undefined for a negative char, which a byte above 127 can be.
    while (i < text.size() && text[i] != '\0' &&
           std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The limit is checked after each digit, so value is at most 86400 before the next step and at
    // most 864009 after it, which cannot overflow. \"86401\" fails on its last digit, and a much
    // longer number fails as soon as it passes the limit.
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
        if (value > kMaximumInterval) {
            return false;
        }
    }
    // A minus sign is refused only with a nonzero number: \"-5\" fails, while \"-0\" gives 0.
    if (negative && value != 0) {
        return false;
    }
    seconds = value;
    return true;
}

// Sets in `into` every bit set in `from`, over the shorter of the two maps.
void OrInto(DriveMap& into, const DriveMap& from) {
    // The maps may differ in size; stopping at the shorter one keeps both the read and the write
    // within range.
    const std::uint64_t bits = std::min(into.BitCount(), from.BitCount());
    for (std::uint64_t bit = 0; bit < bits; ++bit) {
        if (from.IsBitSet(bit)) {
            into.SetBit(bit);
        }
    }
}

// Stores the lowest byte first whatever the host's byte order: 301, which is 0x12D, becomes 2D 01
// 00 00.
void PutLE32(unsigned char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

Core::OperationReturn Failure() {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace

namespace Operations {

WriteDeviceBlink::WriteDeviceBlink() : Core::DeviceOperation(Row().passMask) {}

WriteDeviceBlink::~WriteDeviceBlink() = default;

std::string WriteDeviceBlink::GetName() const {
    return Row().name;
}

int32_t WriteDeviceBlink::GetKind() const {
    return Row().kind;
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::ArrayController& controller) {
    Common::shared_ptr<Core::Device> self = controller.GetSharedThis();
    PhysicalDriveMap map(controller);
    // True only for a controller that supports mixed mode but does not report LED support for HBA
    // mode.
    const bool leaveOutHbaPorts =
        controller.IsAttributeTrue(ATTR_NAME_HBA_MIXED_MODE_SUPPORTED) &&
        !controller.AttributeEquals(ATTR_NAME_HBA_MODE_LED_SUPPORT,
                                    ATTR_VALUE_HBA_MODE_LED_SUPPORT_TRUE);
    Core::DeviceFinder finder(self);
    finder.AddAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_PHYSICAL_DRIVE));
    Core::DeviceFinder::DeviceList drives;
    finder.FindAll(drives, Core::DeviceFinder::SEARCH_DOWN);
    for (auto it = drives.Begin(); it != drives.End(); ++it) {
        Schema::PhysicalDrive* drive = dynamic_cast<Schema::PhysicalDrive*>(it->get());
        if (drive == nullptr || (leaveOutHbaPorts && IsOnHbaModePort(*drive))) {
            continue;
        }
        // The drive number is the bit position, and later also the index of the drive's flag byte.
        map.SetBit(drive->GetDriveNumber());
    }
    // For these three firmware families bit 0 is set as well, whether or not the search found a
    // drive with number 0.
    if (controller.AttributeEquals(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                                   ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SAS) ||
        controller.AttributeEquals(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                                   ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TASKEL) ||
        controller.AttributeEquals(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                                   ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SOLVANTIS)) {
        map.SetBit(0);
    }
    Core::OperationReturn result;
    // Calls BlinkDrives directly, since the loop above has already left out the HBA-mode ports.
    BlinkDrives(result, self, controller, map);
    return result;
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::Array& array) {
    Common::shared_ptr<Core::Device> controller = FindOwningArrayController(array.GetSharedThis());
    if (!controller) {
        return Failure();
    }
    PhysicalDriveMap map(array);
    // Data drives and spares blink together, so the whole array can be located.
    OrInto(map, array.GetDataDriveMap());
    OrInto(map, array.GetSpareDriveMap());
    Core::OperationReturn result;
    BlinkDrives(result, controller, array, map);
    return result;
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::LogicalDrive& logicalDrive) {
    Common::shared_ptr<Core::Device> controller =
        FindOwningArrayController(logicalDrive.GetSharedThis());
    Common::shared_ptr<Core::Device> parent = logicalDrive.GetParent();
    // The parent is where the search for the array starts, so it is needed just as much as the
    // controller.
    if (!controller || !parent) {
        return Failure();
    }
    Core::DeviceFinder finder(parent);
    finder.AddAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY));
    Common::shared_ptr<Core::Device> found = finder.FindFirst(Core::DeviceFinder::SEARCH_UP);
    Schema::Array* array = dynamic_cast<Schema::Array*>(found.get());
    if (array == nullptr) {
        // No array above: no drives to name, and blinking none would clear
        // the flags of every other drive.
        return Failure();
    }
    PhysicalDriveMap map(logicalDrive);
    OrInto(map, array->GetDataDriveMap());
    // Spares are added only when a RAID level is known and it is not RAID 0; a logical drive
    // without the attribute gets the data drives alone.
    if (logicalDrive.HasAttribute(ATTR_NAME_RAID) &&
        !logicalDrive.AttributeEquals(ATTR_NAME_RAID, ATTR_VALUE_RAID_0)) {
        OrInto(map, array->GetSpareDriveMap());
    }
    Core::OperationReturn result;
    BlinkDrives(result, controller, logicalDrive, map);
    return result;
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::PhysicalDrive& drive) {
    PhysicalDriveMap map(drive);
    map.SetBit(drive.GetDriveNumber());
    // The drive is passed twice: once as the device whose controller is looked up, and once as the
    // transport for the commands.
    return BlinkFiltered(drive, drive, map);
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::DriveCage& cage) {
    PhysicalDriveMap map(cage);
    OrInto(map, cage.GetDriveMap());
    return BlinkFiltered(cage, cage, map);
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::StorageEnclosure& enclosure) {
    // The enclosure's map is the union of the maps of the drive cages found below it.
    PhysicalDriveMap map(enclosure);
    Core::DeviceFinder finder(enclosure.GetSharedThis());
    finder.AddAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_DRIVE_CAGE));
    Core::DeviceFinder::DeviceList cages;
    finder.FindAll(cages, Core::DeviceFinder::SEARCH_DOWN);
    for (auto it = cages.Begin(); it != cages.End(); ++it) {
        if (Schema::DriveCage* cage = dynamic_cast<Schema::DriveCage*>(it->get())) {
            OrInto(map, cage->GetDriveMap());
        }
    }
    return BlinkFiltered(enclosure, enclosure, map);
}

Core::OperationReturn WriteDeviceBlink::BlinkFiltered(Core::Device& device, BMICDevice& transport,
                                                      const DriveMap& map) {
    Common::shared_ptr<Core::Device> controller = FindOwningArrayController(device.GetSharedThis());
    if (!controller) {
        return Failure();
    }
    // Filled from a newly built map, because the filter may only add bits to it and never clears
    // any.
    PhysicalDriveMap filtered(transport);
    FilterHBAModePortDrives(controller, map, filtered);
    Core::OperationReturn result;
    BlinkDrives(result, controller, transport, filtered);
    return result;
}

void WriteDeviceBlink::FilterHBAModePortDrives(Common::shared_ptr<Core::Device> device,
                                               const DriveMap& source, DriveMap& destination) {
    Common::shared_ptr<Core::Device> controller = FindOwningArrayController(device);
    // With no controller or no mixed mode there is nothing to leave out, and the whole map is
    // copied.
    if (!controller || !controller->IsAttributeTrue(ATTR_NAME_HBA_MIXED_MODE_SUPPORTED)) {
        destination = source;
        return;
    }
    const bool ledSupport = controller->AttributeEquals(ATTR_NAME_HBA_MODE_LED_SUPPORT,
                                                        ATTR_VALUE_HBA_MODE_LED_SUPPORT_TRUE);
    for (std::uint64_t bit = 0; bit < source.BitCount(); ++bit) {
        if (!source.IsBitSet(bit)) {
            continue;
        }
        // Each set bit gets its own search by drive number, because the map holds numbers only and
        // the port has to be asked of the drive.
        Core::DeviceFinder finder(controller);
        finder.AddAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_PHYSICAL_DRIVE));
        finder.AddAttribute(Attribute(ATTR_NAME_DEVICE_NUMBER, Common::NumberToString(bit)));
        Common::shared_ptr<Core::Device> drive = finder.FindFirst(Core::DeviceFinder::SEARCH_DOWN);
        // Only a drive that was found and sits on an HBA-mode port is dropped. A number with no
        // matching drive stays in the map.
        if (drive && !ledSupport && IsOnHbaModePort(*drive)) {
            continue;
        }
        destination.SetBit(bit);
    }
}

void WriteDeviceBlink::BlinkDrives(Core::OperationReturn& result,
                                   Common::shared_ptr<Core::Device> controller, BMICDevice& device,
                                   const DriveMap& map) {
    (void)controller; // held for the call only
    // Whatever the caller's result held is replaced; from here on it carries the outcome of this
    // call.
    result = Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
    // Text without digits, including an empty one, leaves this at 0, which is a valid interval.
    std::uint32_t interval = 0;
    if (!ParseInterval(GetArgumentText(ATTR_NAME_BLINK_INTERVAL), interval)) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BLINK_INTERVAL, result);
        return;
    }
    const bool concatenate =
        HasArgument(ATTR_NAME_CONCATENATE) &&
        GetArgumentText(ATTR_NAME_CONCATENATE) == ATTR_VALUE_CONCATENATE_TRUE;

    SenseControllerCommand<SenseMaintenanceTrait> sense;
    // The structure read here is changed and written back, so it has to come from the controller:
    // an older cached reply would bring back outdated flags. It is not stored either, since the
    // write below makes it outdated.
    sense.SetBypassCache(true);
    sense.SetNoCacheStore(true);
    if (!ExecuteAndRecordCommand(sense, device, result)) {
        return;
    }
    // The reply is edited in place and then sent, so fields that are not touched below go back as
    // they were read.
    Common::copy_ptr<Dictionary::MAINTENANCE_OPERATION> structure(sense.GetBuffer());
    unsigned char* bytes = structure.Bytes();
    // The reply reaches to the end of the buffer, or to the total length it
    // reports when that is shorter.
    std::uint64_t extent = structure.ByteSize();
    const std::uint32_t total =
        ReplyValue<std::uint32_t>(bytes, static_cast<std::size_t>(extent), kTotalLength);
    // A total of 0 or one beyond the buffer leaves the extent at the buffer size; a total of 300
    // in a larger buffer cuts it to 300.
    if (total != 0 && total < extent) {
        extent = total;
    }

    MaintenanceFlags view(device);
    const std::uint64_t count = view.GetLength();
    // Above 128 possible drives the flags are kept in the extended array, whose position the reply
    // itself gives.
    const bool extendedInUse = device.GetMaxPhysicalDrives() > 128;
    // An offset of 0 means the reply has no extended array. That is acceptable only while the
    // fixed array is in use.
    const std::uint64_t extended = DriveMapLayout::Read16Inside(bytes, extent, kExtendedOffset);
    // Every place the flags will be written must lie inside the reply.
    if ((extendedInUse && extended == 0) || (extended != 0 && extended + count > extent) ||
        (!extendedInUse && kFlags + count > extent) || kElapsed + 4 > extent) {
        // Nothing has been sent yet, so the controller keeps its state. With 128 flags in the
        // fixed array, for example, the reply must reach at least 8 + 128 = 136 bytes. The check
        // on the elapsed field covers the duration too, which lies before it.
        result = Failure();
        return;
    }
    view.Load(bytes, extent);
    std::vector<unsigned char> flags(static_cast<std::size_t>(count));
    for (std::uint64_t n = 0; n < count; ++n) {
        // With concatenate the present flags are the starting point; otherwise all start at 0, so
        // only drives in the map end up blinking.
        flags[n] = concatenate ? view.Get(n) : 0;
    }

    // An interval of 0 gives 1, 30 gives 301 and the maximum of 86400 gives 864001, well inside 32
    // bits.
    const std::uint32_t duration = 10 * interval + 1;
    // Interval 0 together with concatenate means taking the mapped drives out of the blinking set.
    const bool stop = concatenate && duration == 1;
    // When stopping, duration and elapsed time stay as read, because other drives may still be
    // blinking on them.
    if (!stop) {
        PutLE32(bytes + kElapsed, 0);
        PutLE32(bytes + kDuration, duration);
    }
    // The map can hold more bits than there are flag bytes, and the smaller count keeps the index
    // inside the vector.
    const std::uint64_t bits = std::min<std::uint64_t>(map.BitCount(), count);
    for (std::uint64_t n = 0; n < bits; ++n) {
        if (!map.IsBitSet(n)) {
            continue;
        }
        if (stop) {
            // Only the lowest bit is changed, here and below. With concatenate a flag byte of 3
            // becomes 2 on stopping, and 2 becomes 3 on starting.
            flags[n] = static_cast<unsigned char>(flags[n] & ~1u);
        } else {
            flags[n] = static_cast<unsigned char>(flags[n] | 1u);
        }
    }

    // Clear the array not in use, then write the flags where they belong.
    if (extendedInUse) {
        // Covers the whole fixed field, from 8 up to the extended offset at 264. It has to happen
        // before the copies below, or it could wipe flags just written.
        DriveMapLayout::ZeroInside(bytes, extent, kFlags, kFlagsWidth);
    } else if (extended != 0) {
        DriveMapLayout::ZeroInside(bytes, extent, extended, count);
    }
    // An extended array receives the flags whenever the reply has one, even with 128 drives or
    // fewer; in that case both arrays carry the same flags.
    if (extended != 0) {
        std::memcpy(bytes + extended, flags.data(), flags.size());
    }
    if (!extendedInUse) {
        std::memcpy(bytes + kFlags, flags.data(), flags.size());
    }

    SetControllerCommand<SetMaintenanceTrait> set(0, 0, structure);
    set.SetBypassCache(true);
    // The outcome of the write goes into result, which the visits hand back.
    ExecuteAndRecordCommand(set, device, result);
}

Common::shared_ptr<Core::Capability>
WriteDeviceBlink::CreateCapability(Common::shared_ptr<Core::Device>) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> interval(new CapabilityClass(
        Core::AttributeValue(ATTR_NAME_BLINK_INTERVAL),
        Core::AttributeValue(ATTR_VALUE_INSTANCE_TYPE_TIME),
        Core::AttributeValue(ATTR_VALUE_CARDINALITY_SINGLE),
        Core::AttributeValue(ATTR_VALUE_ACTION_ABSOLUTE),
        Core::AttributeValue(ATTR_VALUE_INSTANCE_RANGE_OPEN)));
    interval->SetAttribute(Attribute(ATTR_NAME_MAXIMUM_VALUE, "86400"));
    interval->SetAttribute(Attribute(ATTR_NAME_MINIMUM_VALUE, "0"));
    // 0 is the default, and no instance is marked current because the running interval is not read
    // here.
    PublishCapability(*interval, Common::shared_ptr<Core::Capability>(
                                     new CapabilityInstance(Core::AttributeValue("0"), true, false)));
    PublishCapability(*root, interval);

    Common::shared_ptr<Core::Capability> concatenate(new CapabilityClass(
        Core::AttributeValue(ATTR_NAME_CONCATENATE),
        Core::AttributeValue(ATTR_VALUE_INSTANCE_TYPE_STRING),
        Core::AttributeValue(ATTR_VALUE_CARDINALITY_SINGLE),
        Core::AttributeValue(ATTR_VALUE_ACTION_ABSOLUTE),
        Core::AttributeValue(ATTR_VALUE_INSTANCE_RANGE_CLOSED)));
    // FALSE as the default agrees with BlinkDrives, which treats a missing argument as no
    // concatenation.
    PublishCapability(*concatenate,
                      Common::shared_ptr<Core::Capability>(new CapabilityInstance(
                          Core::AttributeValue(ATTR_VALUE_CONCATENATE_FALSE), true, false)));
    PublishCapability(*concatenate,
                      Common::shared_ptr<Core::Capability>(new CapabilityInstance(
                          Core::AttributeValue(ATTR_VALUE_CONCATENATE_TRUE), false, false)));
    PublishCapability(*root, concatenate);
    return root;
}

Common::shared_ptr<Core::Filter> WriteDeviceBlink::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteDeviceBlinkFilter);
}

} // namespace Operations
