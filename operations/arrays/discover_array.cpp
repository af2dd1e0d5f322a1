/*
 * Works out a controller's arrays from its logical drives, each of which reports only the drives
 * it uses itself. The visit reads the configuration and status of one logical drive after another,
 * turns them into a record and merges it into a group that shares a data drive. Known arrays
 * without logical drives are then added from the device tree, the groups receive their logical
 * drives' node texts, and each group is published as a numbered array. If a command fails, no new
 * array is published and the existing ones are kept.
 */
#include "operations/arrays/discover_array.h"

#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/controller_logical_device_map.h"
#include "bmic/record_command.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_finder.h"
#include "core/devices/device_publisher.h"
#include "dictionary/received_record.h"
#include "foundation/map.h"
#include "foundation/pair.h"
#include "operations/arrays/drive_map_bits.h"
#include "operations/controllers/filters/controller_filters.h"
#include "schema/array_controller.h"
#include "schema/logical/logical_devices.h"
#include "schema/logical/logical_drive_texts.h"
#include "schema/operation_table.h"

namespace {

using namespace Operations::DriveMapBits;

typedef Common::pair<std::string, Core::AttributeValue> Attribute;
// Maps a logical drive number to its group. Several numbers may lead to the same group, and the
// stored iterators require that no group is removed from the list while the map is in use.
typedef Common::map<unsigned short, Operations::ArrayInfoList::iterator> NumberToGroup;

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverArray;
}

// The first two masks are tested against bMoreUnitFlags, the third against bConfigurationFlags.
constexpr Platform::BYTE kMoreUnitRoaming = 0x01;
constexpr Platform::BYTE kMoreUnitIoBypass = 0x08;
constexpr Platform::BYTE kConfigurationOriginal = 0x02;

// The configured count: byte 0, or the extended count when that is 255.
unsigned ConfiguredCount(const Common::copy_ptr<Dictionary::IDENTIFY_CONTROLLER>& identify) {
    namespace F = Dictionary::Fields::IDENTIFY_CONTROLLER;
    Dictionary::ReceivedRecord<Dictionary::IDENTIFY_CONTROLLER> reply(
        identify.Bytes(), static_cast<std::size_t>(identify.ByteSize()));
    Platform::BYTE configured = reply.ValueOr(F::bConfiguredLogicalDrives, Platform::BYTE(0));
    // A byte of 7 means 7 logical drives; a byte of 255 means the count is in the word, for
    // example 300. If the result is 0, the walk in visit does not start.
    if (configured == 255) {
        return reply.ValueOr(F::wExtendedLogicalUnitCount, Platform::WORD(0));
    }
    return configured;
}

// Whether the logical drive's rapid parity initialisation keeps it out: the
// controller must report support for it.
bool LeftOutForParityInitialisation(Schema::ArrayController& controller,
                                    const std::string& status) {
    if (status != ATTR_VALUE_STATUS_RPI_IN_PROGRESS && status != ATTR_VALUE_STATUS_RPI_QUEUED) {
        return false;
    }
    // Reached only in the two states above: the drive stays in the walk if the controller reports
    // support, and is left out if it does not.
    return !controller.AttributeEquals(ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED,
                                       ATTR_VALUE_RAPID_PARITY_INITIALIZATION_SUPPORTED_TRUE);
}

// The controller's arrays (deleted marks included) that a walk of its
// logical drives cannot find again: those without logical drives.
void CarryOverArrays(Schema::ArrayController& controller, Operations::ArrayInfoList& groups) {
    Common::shared_ptr<Core::Device> self = controller.GetSharedThis();
    if (!self) {
        return;
    }
    Core::DeletedDeviceFinder finder(self);
    finder.AddAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY));
    Core::DeviceFinder::DeviceList found;
    finder.FindAll(found, Core::DeviceFinder::SEARCH_DOWN);
    for (const Common::shared_ptr<Core::Device>& device : found) {
        Schema::Array* array = dynamic_cast<Schema::Array*>(device.get());
        if (array == nullptr || array->GetLogicalDriveMap().CountSetBits() != 0) {
            continue;
        }
        _ArrayInfo record;
        record.logicalDrives = LogicalDriveMap(controller);
        static_cast<DriveMap&>(record.dataDrives) = array->GetDataDriveMap();
        record.transientDataDrives = PhysicalDriveMap(controller);
        static_cast<DriveMap&>(record.spareDrives) = array->GetSpareDriveMap();
        // Active spares and failed drives are read from a logical drive's status. An array carried
        // over here has no logical drive, so these maps stay as constructed.
        record.activeSpareDrives = PhysicalDriveMap(controller);
        record.failedDrives = PhysicalDriveMap(controller);
        // The rebuild mode counts only when the array has spares, the same rule visit applies to
        // its own records.
        record.value =
            array->GetSpareDriveMap().CountSetBits() == 0 ? 0 : array->GetSpareRebuildMode();
        record.flag = array->GetAuxValue() != 0;
        // Passing true means a group found by the walk wins unchanged. If the walk found a group
        // on drives 2 and 3, an old array on drives 1 and 2 is dropped.
        Operations::MergeArrayInfo(groups, record, true);
    }
}

// Keeps the arrays below the controller through a failed discovery: a
// publish of each to itself clears the mark this re-enumeration gave it.
void KeepExistingArrays(Schema::ArrayController& controller) {
    // The children are collected first so that nothing is published while the child iterators are
    // in use.
    Common::list<Common::shared_ptr<Core::Device>> arrays;
    for (auto it = controller.ChildrenBegin(); it != controller.ChildrenEnd(); ++it) {
        if (*it && (*it)->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY)) {
            arrays.PushBack(*it);
        }
    }
    for (const Common::shared_ptr<Core::Device>& array : arrays) {
        Core::DevicePublisher::Publish(controller, array);
    }
}

} // namespace

namespace Operations {

// Returns the group that now stands for the record, whether newly added or already there. A group
// with data drives 0 and 1 and a record with 1 and 2 become one group with 0, 1 and 2.
ArrayInfoList::iterator MergeArrayInfo(ArrayInfoList& groups, const _ArrayInfo& record,
                                       bool existing) {
    ArrayInfoList::iterator match = groups.End();
    for (ArrayInfoList::iterator it = groups.Begin(); it != groups.End(); ++it) {
        // Only data drives decide; two records with nothing but a spare in common stay separate
        // groups.
        if (ShareABit(it->dataDrives, record.dataDrives)) {
            match = it;
            break;
        }
    }
    if (match == groups.End()) {
        return groups.PushBack(record);
    }
    if (existing) {
        return match;
    }
    OrInto(match->logicalDrives, record.logicalDrives);
    OrInto(match->dataDrives, record.dataDrives);
    OrInto(match->transientDataDrives, record.transientDataDrives);
    OrInto(match->spareDrives, record.spareDrives);
    OrInto(match->activeSpareDrives, record.activeSpareDrives);
    OrInto(match->failedDrives, record.failedDrives);
    // One record with 1 is enough to set the group's value, and a later 0 does not reset it.
    if (record.value == 1) {
        match->value = 1;
    }
    // The flag works the other way round: it holds only while each merged record has it, so true,
    // true, false ends as false.
    match->flag = match->flag && record.flag;
    return match;
}

DiscoverArray::DiscoverArray() : Core::DeviceOperation(Row().passMask) {}

DiscoverArray::~DiscoverArray() = default;

std::string DiscoverArray::GetName() const {
    return Row().name;
}

int32_t DiscoverArray::GetKind() const {
    return Row().kind;
}

Common::shared_ptr<Core::Filter> DiscoverArray::pFilterImpl() {
    return MakeDiscoverArrayFilter();
}

Core::OperationReturn DiscoverArray::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    // These two maps collect the drives in use across the whole walk. They are needed at the end,
    // when the transient drives are cleaned up.
    PhysicalDriveMap allData(controller);
    PhysicalDriveMap allSpare(controller);

    SenseControllerCommand<IdentifyControllerTrait> identify;
    if (!ExecuteAndRecordCommand(identify, controller, result)) {
        KeepExistingArrays(controller);
        return result;
    }
    const unsigned configured = ConfiguredCount(identify.GetBuffer());
    const unsigned maximum = controller.GetMaxLogicalDrives();
    const bool ioBypass =
        controller.AttributeEquals(ATTR_NAME_IO_BYPASS_SUPPORTED, ATTR_VALUE_IO_BYPASS_SUPPORTED_TRUE);

    ArrayInfoList groups;
    NumberToGroup byNumber;
    unsigned found = 0;
    // Logical drive numbers may have gaps, so the walk runs up to the maximum but stops once the
    // configured count is found. With 2 configured drives at numbers 0 and 5, it ends after 5.
    for (unsigned k = 0; result.IsSuccess() && k < maximum && found < configured; ++k) {
        const Platform::WORD number = static_cast<Platform::WORD>(k);
        SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> config(number);
        if (!ExecuteAndRecordCommand(config, controller, result)) {
            break;
        }
        SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait> status(number);
        if (!ExecuteAndRecordCommand(status, controller, result)) {
            break;
        }
        if (LeftOutForParityInitialisation(controller, LogicalDriveStatusText(status.GetBuffer()))) {
            continue;
        }
        namespace F = Dictionary::Fields::LOGICAL_DRIVE_CONFIG;
        Dictionary::ReceivedRecord<Dictionary::LOGICAL_DRIVE_CONFIG> reply(
            config.GetBuffer().Bytes(), static_cast<std::size_t>(config.GetBuffer().ByteSize()));
        // No assigned drives means there is nothing to group under this number. Drives skipped
        // here or above do not count as found, so the walk then goes on to higher numbers.
        if (reply.ValueOr(F::wAssignedDrives, Platform::WORD(0)) == 0) {
            continue;
        }
        ++found;
        const Platform::BYTE moreFlags = reply.ValueOr(F::bMoreUnitFlags, Platform::BYTE(0));
        const Platform::BYTE configurationFlags =
            reply.ValueOr(F::bConfigurationFlags, Platform::BYTE(0));

        DriveAssignmentMap data(controller, config.GetBuffer());
        SpareAssignmentMap spares(controller, config.GetBuffer());
        ActiveSpareMap activeSpares(controller, status.GetBuffer());
        DriveFailureMap failed(controller, status.GetBuffer());
        OrInto(allData, data);
        OrInto(allSpare, spares);
        OrInto(allSpare, activeSpares);

        PhysicalDriveMap transient(controller);
        // Transient drives are those in the original configuration but not in the current one.
        // With original drives 0, 1, 2 and current drives 2, 3, the result is 0 and 1.
        if (configurationFlags & kConfigurationOriginal) {
            SenseLogicalDriveCommand<SenseOriginalLogicalDriveConfigurationTrait> original(number);
            // A failure is in the result: the drive is still grouped and the
            // walk ends after it.
            if (ExecuteAndRecordCommand(original, controller, result)) {
                DriveAssignmentMap originalData(controller, original.GetBuffer());
                OrInto(transient, originalData);
                ClearBitsOf(transient, data);
            }
        }

        _ArrayInfo record;
        record.logicalDrives = LogicalDriveMap(controller);
        record.logicalDrives.SetBit(k);
        // The casts assign through the common DriveMap base, because the maps read from the
        // replies are of other derived types than the record's fields.
        static_cast<DriveMap&>(record.dataDrives) = data;
        record.transientDataDrives = transient;
        static_cast<DriveMap&>(record.spareDrives) = spares;
        static_cast<DriveMap&>(record.activeSpareDrives) = activeSpares;
        static_cast<DriveMap&>(record.failedDrives) = failed;
        // The roaming bit is ignored unless the logical drive has spares.
        record.value = (spares.CountSetBits() != 0 && (moreFlags & kMoreUnitRoaming)) ? 1 : 0;
        // Needs both the controller's support and the logical drive's own bit.
        record.flag = ioBypass && (moreFlags & kMoreUnitIoBypass) != 0;
        byNumber[number] = MergeArrayInfo(groups, record, false);
    }
    // A walk that broke off knows only part of the arrays, so its groups are discarded instead of
    // published.
    if (!result.IsSuccess()) {
        KeepExistingArrays(controller);
        return result;
    }

    // Must follow the walk: the merge keeps an old array only if no group found so far uses one of
    // its data drives.
    CarryOverArrays(controller, groups);

    ControllerLogicalDeviceMap devices(controller.Interface::SysMod::ConcreteSCSIDevice::GetNodeAddress());
    for (NumberToGroup::iterator it = byNumber.Begin(); it != byNumber.End(); ++it) {
        ControllerLogicalDeviceMap::LocalMap::iterator node = devices.Find(it->first);
        NamedValue entry;
        // A logical drive without a node still gets an entry, with its number and an empty text.
        entry.text = node != devices.End() ? node->second : std::string();
        entry.value = it->first;
        it->second->namedValues.PushBack(entry);
    }

    // Arrays are numbered from 0 by their position in the list, with those found by the walk ahead
    // of those carried over.
    Platform::WORD arrayNumber = 0;
    for (ArrayInfoList::iterator group = groups.Begin(); group != groups.End();
         ++group, ++arrayNumber) {
        // This has to wait until all logical drives are read. A drive that looks transient for one
        // logical drive may be a data drive or spare of a later one, and must then not be listed
        // as transient.
        ClearBitsOf(group->transientDataDrives, allData);
        ClearBitsOf(group->transientDataDrives, allSpare);
        Common::shared_ptr<Core::Device> array(new Schema::Array(
            arrayNumber, group->logicalDrives, group->dataDrives, group->transientDataDrives,
            group->spareDrives, group->activeSpareDrives, group->failedDrives, group->namedValues,
            group->value, group->flag ? 1 : 0));
        Core::DevicePublisher::Publish(controller, array);
    }
    return result;
}

} // namespace Operations
