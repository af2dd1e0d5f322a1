// The operation table: for each of the 50 operation classes that
// operations/registration registers (discovery, read, association,
// configuration and pass-through), the name its GetName returns, its kind,
// the visitor interfaces it derives from (in base order), whether it derives
// from Core::CapabilityPublisher and the pass mask it gives
// Core::DeviceOperation (7, 15 or 0). Those classes take their name, kind and
// mask from their row, and the tests hold each registered class to it. The
// flash operation classes (operations/flash/, registered by
// RegisterFlashOperations) have no row: each gives its own name and kind and
// the pass mask 7.
#pragma once

#include "core/constants/operation_names.h"
#include "core/operations/device_operation.h"

#include <cstdint>

namespace Schema {

// One row per operation class, filled by position. The struct must stay an aggregate of constant
// values so that rows can be constexpr. Adding or moving a field means revisiting every row,
// because kind and passMask share a type and a swap of the two would still compile.
struct OperationClassRow {
    const char* name;
    int32_t kind;
    // Names are written without the Visitor prefix and without spaces after commas:
    // "ArrayController,DriveCage" stands for VisitorArrayController followed by VisitorDriveCage.
    // The compiler does not check this text against the class, so a change of bases has to be
    // repeated here by hand.
    const char* visitors; // comma-separated visitor interfaces, "" for none
    bool capabilityPublisher;
    // In binary 7 is 0111 and 15 is 1111, so the larger mask contains the smaller one plus the bit
    // worth 8; 0 has no bit set.
    int32_t passMask;
};

namespace OperationTable {

// Rows are constexpr at namespace scope and so have internal linkage, which lets several source
// files include this header without duplicate definitions. The ModRoot interface comes from
// core/devices/mod_root.h, not from the macro list in schema/visitors.h.
constexpr OperationClassRow DiscoverArrayController = {OPERATION_DISCOVER_ARRAY_CONTROLLERS,
                                                       Core::DeviceOperation::KIND_DISCOVER,
                                                       "ModRoot", false, 7};

constexpr OperationClassRow DiscoverHostBusAdapter = {OPERATION_DISCOVER_HOST_BUS_ADAPTERS,
                                                      Core::DeviceOperation::KIND_DISCOVER,
                                                      "ModRoot", false, 7};

// One of three rows with mask 15, next to ReadArrayInfo and ReadLogicalDriveInfo.
constexpr OperationClassRow ReadArrayControllerInfo = {OPERATION_READ_ARRAY_CONTROLLER_INFO,
                                                       Core::DeviceOperation::KIND_READ,
                                                       "ArrayController", true, 15};

// The association rows all have an empty visitor list. AcceptThrough finds no matching interface
// on such an operation and would leave ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE, so these classes
// cannot do their work through visit.
constexpr OperationClassRow AssociationArrayControllerPhysicalDrive = {
    OPERATION_ASSOCIATION_ARRAY_CONTROLLER_PHYSICAL_DRIVE, Core::DeviceOperation::KIND_ASSOCIATION,
    "", false, 7};

constexpr OperationClassRow AssociationArrayPhysicalDrive = {
    OPERATION_ASSOCIATION_ARRAY_PHYSICAL_DRIVE, Core::DeviceOperation::KIND_ASSOCIATION, "", false,
    7};

constexpr OperationClassRow AssociationMirrorGroupPhysicalDrive = {
    OPERATION_ASSOCIATION_MIRROR_GROUP_PHYSICAL_DRIVE, Core::DeviceOperation::KIND_ASSOCIATION, "",
    false, 7};

constexpr OperationClassRow AssociationParityGroupPhysicalDrive = {
    OPERATION_ASSOCIATION_PARITY_GROUP_PHYSICAL_DRIVE, Core::DeviceOperation::KIND_ASSOCIATION, "",
    false, 7};

constexpr OperationClassRow AssociationPhysicalDrivePhysicalDrive = {
    OPERATION_ASSOCIATION_PHYSICAL_DRIVE_PHYSICAL_DRIVE, Core::DeviceOperation::KIND_ASSOCIATION,
    "", false, 7};

constexpr OperationClassRow AssociationPortDevice = {
    OPERATION_ASSOCIATION_PORT_DEVICE, Core::DeviceOperation::KIND_ASSOCIATION, "", false, 7};

constexpr OperationClassRow AssociationRemoteVolumeExternalController = {
    OPERATION_ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER,
    Core::DeviceOperation::KIND_ASSOCIATION, "", false, 7};

constexpr OperationClassRow AssociationStorageVolumeDevice = {
    OPERATION_ASSOCIATION_STORAGE_VOLUME_DEVICE, Core::DeviceOperation::KIND_ASSOCIATION, "", false,
    7};

constexpr OperationClassRow DiscoverArray = {
    OPERATION_DISCOVER_ARRAYS, Core::DeviceOperation::KIND_DISCOVER, "ArrayController", false, 7};

// The visit takes a StorageVolume, so a volume device must exist before this operation has
// anything to act on.
constexpr OperationClassRow DiscoverDiskExtent = {OPERATION_DISCOVER_DISK_EXTENTS,
                                                  Core::DeviceOperation::KIND_DISCOVER,
                                                  "StorageVolume", false, 7};

// Accepts a StorageEnclosure only; handed an ArrayController, AcceptThrough would report
// ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE.
constexpr OperationClassRow DiscoverDriveCage = {OPERATION_DISCOVER_DRIVE_CAGES,
                                                 Core::DeviceOperation::KIND_DISCOVER,
                                                 "StorageEnclosure", false, 7};

constexpr OperationClassRow DiscoverExpander = {OPERATION_DISCOVER_EXPANDERS,
                                                Core::DeviceOperation::KIND_DISCOVER,
                                                "ArrayController,StorageEnclosure", false, 7};

constexpr OperationClassRow DiscoverExternalArrayController = {
    OPERATION_DISCOVER_EXTERNAL_ARRAY_CONTROLLERS, Core::DeviceOperation::KIND_DISCOVER,
    "ArrayController", false, 7};

// Works from an Array and not from the controller, so it depends on array devices already being
// present.
constexpr OperationClassRow DiscoverLogicalDrive = {
    OPERATION_DISCOVER_LOGICAL_DRIVES, Core::DeviceOperation::KIND_DISCOVER, "Array", false, 7};

constexpr OperationClassRow DiscoverMirrorGroup = {OPERATION_DISCOVER_MIRROR_GROUPS,
                                                   Core::DeviceOperation::KIND_DISCOVER,
                                                   "LogicalDrive", false, 7};

// Its interfaces do not overlap with those of DiscoverPhysicalDrive, which serves ArrayController
// and DriveCage. A given device is therefore visited by one of the two at most.
constexpr OperationClassRow DiscoverNonTesselArrayPhysicalDrive = {
    OPERATION_DISCOVER_NON_TESSELARRAY_PHYSICAL_DRIVES, Core::DeviceOperation::KIND_DISCOVER,
    "HostBusAdapter,StorageEnclosure", false, 7};

constexpr OperationClassRow DiscoverParityGroup = {OPERATION_DISCOVER_PARITY_GROUPS,
                                                   Core::DeviceOperation::KIND_DISCOVER,
                                                   "LogicalDrive", false, 7};

// Four interfaces mean four visit overloads. Serving a further device class takes a new base in
// the operation class and its name at the same position in this text.
constexpr OperationClassRow DiscoverPhy = {OPERATION_DISCOVER_PHYS,
                                           Core::DeviceOperation::KIND_DISCOVER,
                                           "Expander,PhysicalDrive,SEP,TapeDrive", false, 7};

constexpr OperationClassRow DiscoverPhysicalDrive = {OPERATION_DISCOVER_PHYSICAL_DRIVES,
                                                     Core::DeviceOperation::KIND_DISCOVER,
                                                     "ArrayController,DriveCage", false, 7};

constexpr OperationClassRow DiscoverPorts = {
    OPERATION_DISCOVER_PORTS, Core::DeviceOperation::KIND_DISCOVER, "ArrayController", false, 7};

constexpr OperationClassRow DiscoverRemoteVolumes = {OPERATION_DISCOVER_REMOTE_VOLUMES,
                                                     Core::DeviceOperation::KIND_DISCOVER,
                                                     "ArrayController", false, 7};

constexpr OperationClassRow DiscoverSEP = {OPERATION_DISCOVER_SEPS,
                                           Core::DeviceOperation::KIND_DISCOVER,
                                           "ArrayController,StorageEnclosure", false, 7};

constexpr OperationClassRow DiscoverSensors = {
    OPERATION_DISCOVER_SENSORS, Core::DeviceOperation::KIND_DISCOVER, "ArrayController", false, 7};

constexpr OperationClassRow DiscoverStorageEnclosure = {OPERATION_DISCOVER_STORAGE_ENCLOSURES,
                                                        Core::DeviceOperation::KIND_DISCOVER,
                                                        "ArrayController,HostBusAdapter", false, 7};

constexpr OperationClassRow DiscoverStorageVolume = {OPERATION_DISCOVER_STORAGE_VOLUMES,
                                                     Core::DeviceOperation::KIND_DISCOVER,
                                                     "ArrayController,HostBusAdapter", false, 7};

constexpr OperationClassRow DiscoverTapeDrive = {OPERATION_DISCOVER_TAPE_DRIVES,
                                                 Core::DeviceOperation::KIND_DISCOVER,
                                                 "ArrayController,DriveCage", false, 7};

constexpr OperationClassRow DiscoverTasks = {
    OPERATION_DISCOVER_TASKS, Core::DeviceOperation::KIND_DISCOVER, "ArrayController", false, 7};

// Shares kind and interface with ReadArrayControllerInfo but is no capability publisher and uses
// mask 7, so the two rows are not interchangeable.
constexpr OperationClassRow ReadArrayControllerBootableStatus = {
    OPERATION_READ_ARRAY_CONTROLLER_BOOTABLE_STATUS, Core::DeviceOperation::KIND_READ,
    "ArrayController", false, 7};

constexpr OperationClassRow ReadArrayInfo = {OPERATION_READ_ARRAY_INFO,
                                             Core::DeviceOperation::KIND_READ, "Array", true, 15};

// The kind is KIND_WRITE although the name says Read. Code that selects operations by kind has to
// go by this field, not by the name. Its mask is 0, while WriteBMICCommand has 7.
constexpr OperationClassRow ReadBMICCommand = {OPERATION_READ_BMIC_COMMAND,
                                               Core::DeviceOperation::KIND_WRITE, "", false, 0};

// Another Read name with KIND_WRITE, but with an interface and the mask 7, unlike ReadBMICCommand
// and ReadSCSICommand.
constexpr OperationClassRow ReadDeviceLEDInfo = {
    OPERATION_READ_DEVICE_LED_INFO, Core::DeviceOperation::KIND_WRITE, "ArrayController", false, 7};

// Visits the same class as ReadLogicalDriveInfo with the same kind, yet its mask is 0 where that
// row has 15.
constexpr OperationClassRow ReadExpandRebuildInfo = {
    OPERATION_READ_EXPAND_REBUILD_INFO, Core::DeviceOperation::KIND_READ, "LogicalDrive", false, 0};

constexpr OperationClassRow ReadExtendedInfo = {
    OPERATION_READ_EXTENDED_INFO, Core::DeviceOperation::KIND_READ,
    "PhysicalDrive,NonTesselArrayPhysicalDrive", false, 7};

// The one row with mask 15 that does not derive from Core::CapabilityPublisher, so neither value
// can be inferred from the other.
constexpr OperationClassRow ReadLogicalDriveInfo = {
    OPERATION_READ_LOGICAL_DRIVE_INFO, Core::DeviceOperation::KIND_READ, "LogicalDrive", false, 15};

constexpr OperationClassRow ReadPhysicalDriveInfo = {OPERATION_READ_PHYSICAL_DRIVE_INFO,
                                                     Core::DeviceOperation::KIND_READ,
                                                     "PhysicalDrive", false, 7};

constexpr OperationClassRow ReadSCSICommand = {OPERATION_READ_SCSI_COMMAND,
                                               Core::DeviceOperation::KIND_WRITE, "", false, 0};

// The list follows base order, not the alphabet: SEP stands before Expander. Sorting it would
// break the match with the class.
constexpr OperationClassRow RequeryPhysicalDevice = {
    OPERATION_REQUERY_PHYSICAL_DEVICE, Core::DeviceOperation::KIND_WRITE,
    "ArrayController,SEP,Expander,PhysicalDrive", true, 7};

// Kind and mask are independent here: this row and SendSMPCommand pair KIND_READ with mask 0,
// while ReadBMICCommand pairs KIND_WRITE with it.
constexpr OperationClassRow SendATACommand = {OPERATION_SEND_ATA_COMMAND,
                                              Core::DeviceOperation::KIND_READ, "", false, 0};

// Unlike SendATACommand it names an interface, so AcceptThrough can reach its visit, and only for
// an Expander.
constexpr OperationClassRow SendSMPCommand = {
    OPERATION_SEND_SMP_COMMAND, Core::DeviceOperation::KIND_READ, "Expander", false, 0};

constexpr OperationClassRow WriteAllowedControllerDiscovery = {
    OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY, Core::DeviceOperation::KIND_WRITE, "ModRoot",
    true, 7};

constexpr OperationClassRow WriteBMICCommand = {OPERATION_WRITE_BMIC_COMMAND,
                                                Core::DeviceOperation::KIND_WRITE, "", false, 7};

constexpr OperationClassRow WriteBusRescanType = {
    OPERATION_WRITE_BUS_RESCAN_TYPE, Core::DeviceOperation::KIND_WRITE, "ModRoot", true, 7};

// A capability publisher without a visitor interface, which shows that publishing does not depend
// on being visitable. WriteStorageReenumerate has the same combination.
constexpr OperationClassRow WriteCacheSettings = {OPERATION_WRITE_CACHE_SETTINGS,
                                                  Core::DeviceOperation::KIND_WRITE, "", true, 7};

// The longest visitor list in the table, with six interfaces. Each needs its own visit overload,
// since visit is pure virtual in every one and a missing overload leaves the class abstract.
constexpr OperationClassRow WriteDeviceBlink = {
    OPERATION_WRITE_DEVICE_BLINK, Core::DeviceOperation::KIND_WRITE,
    "ArrayController,Array,DriveCage,LogicalDrive,PhysicalDrive,StorageEnclosure", true, 7};

constexpr OperationClassRow WriteSCSICommand = {OPERATION_WRITE_SCSI_COMMAND,
                                                Core::DeviceOperation::KIND_WRITE, "", false, 7};

constexpr OperationClassRow WriteSetCapabilityMask = {
    OPERATION_WRITE_SET_CAPABILITY_MASK, Core::DeviceOperation::KIND_WRITE, "ModRoot", true, 7};

// The constant is OPERATION_WRITE_REENUMERATE, without the Storage of the row name. Lookups by
// operation name depend on the constant's text, not on the row's identifier.
constexpr OperationClassRow WriteStorageReenumerate = {
    OPERATION_WRITE_REENUMERATE, Core::DeviceOperation::KIND_WRITE, "", true, 7};

} // namespace OperationTable

} // namespace Schema
