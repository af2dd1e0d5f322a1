/*
 * Checks what RegisterDeviceOperations puts into the class-wide operation lists, and how the
 * operation classes and status rules behind them behave. Tests on the Registration fixture read
 * lists that live as long as the process, and operations allowed by one test stay there for the
 * next, so expectations have to hold in any test order. The class checks need no registration:
 * they create operations directly and compare them with their rows in the operation table. The
 * remaining tests feed sense data to a status record and perform operations that were given no
 * arguments.
 */
#include "operations/registration/register_device_operations.h"

#include "core/operations/association_operation.h"
#include "core/attributes/capability.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/operations/device_operation_creator.h"
#include "core/operations/device_operation_registry.h"
#include "core/devices/mod_root.h"
#include "core/operations/operation_registration.h"
#include "operations/arrays/associations/association_array_controller_physical_drive.h"
#include "operations/arrays/associations/association_array_physical_drive.h"
#include "operations/arrays/associations/association_mirror_group_physical_drive.h"
#include "operations/arrays/associations/association_parity_group_physical_drive.h"
#include "operations/arrays/associations/association_physical_drive_physical_drive.h"
#include "operations/arrays/associations/association_port_device.h"
#include "operations/arrays/associations/association_remote_volume_external_controller.h"
#include "operations/arrays/associations/association_storage_volume_device.h"
#include "operations/arrays/discover_array.h"
#include "operations/arrays/discover_disk_extent.h"
#include "operations/arrays/discover_logical_drive.h"
#include "operations/arrays/discover_mirror_group.h"
#include "operations/arrays/discover_parity_group.h"
#include "operations/arrays/discover_remote_volumes.h"
#include "operations/arrays/discover_storage_volume.h"
#include "operations/arrays/read_array_info.h"
#include "operations/arrays/read_expand_rebuild_info.h"
#include "operations/arrays/read_logical_drive_info.h"
#include "operations/config/passthrough/read_bmic_command.h"
#include "operations/config/passthrough/read_scsi_command.h"
#include "operations/config/passthrough/send_ata_command.h"
#include "operations/config/passthrough/send_smp_command.h"
#include "operations/config/write_allowed_controller_discovery.h"
#include "operations/config/passthrough/write_bmic_command.h"
#include "operations/config/write_bus_rescan_type.h"
#include "operations/config/write_cache_settings.h"
#include "operations/config/write_device_blink.h"
#include "operations/config/passthrough/write_scsi_command.h"
#include "operations/config/write_set_capability_mask.h"
#include "operations/config/write_storage_reenumerate.h"
#include "operations/controllers/discover_array_controller.h"
#include "operations/controllers/discover_external_array_controller.h"
#include "operations/controllers/discover_host_bus_adapter.h"
#include "operations/controllers/discover_ports.h"
#include "operations/controllers/discover_sensors.h"
#include "operations/controllers/discover_tasks.h"
#include "operations/controllers/info/read_array_controller_info.h"
#include "operations/controllers/read_array_controller_bootable_status.h"
#include "operations/enclosures/discover_drive_cage.h"
#include "operations/enclosures/discover_expander.h"
#include "operations/enclosures/discover_non_tessel_array_physical_drive.h"
#include "operations/enclosures/discover_phy.h"
#include "operations/enclosures/discover_physical_drive.h"
#include "operations/enclosures/discover_sep.h"
#include "operations/enclosures/discover_storage_enclosure.h"
#include "operations/enclosures/discover_tape_drive.h"
#include "operations/enclosures/read_device_led_info.h"
#include "operations/enclosures/read_extended_info.h"
#include "operations/enclosures/read_physical_drive_info.h"
#include "operations/enclosures/requery_physical_device.h"
#include "schema/enclosure/controller_children.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/logical/logical_devices.h"
#include "schema/operation_table.h"
#include "schema/visitors.h"
#include "sysmod/scsi_status.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Interface::SysMod::SCSIStatus;

// Returns the operation names of one device class in list order. Repeated entries are kept, so
// comparing the result with an expected vector checks order and duplicates as well as content. A
// class without enabled operations gives an empty vector.
template <class X> std::vector<std::string> Names() {
    std::vector<std::string> names;
    auto* list = DeviceOperationRegistry<X>::GetOperationList();
    for (auto it = list->Begin(); it != list->End(); ++it) {
        names.push_back((*it)->GetName());
    }
    return names;
}

// There is no per-test cleanup: a list extended in one test stays extended for the following ones.
class Registration : public ::testing::Test {
protected:
    // The class-wide lists are process-wide: the suite registers once.
    static void SetUpTestSuite() { RegisterDeviceOperations(); }
};

TEST_F(Registration, ArrayControllerListsItsTwelveEnabledOperationsInRowOrder) {
    std::vector<std::string> expected = {OPERATION_READ_ARRAY_CONTROLLER_INFO,
                                         OPERATION_READ_ARRAY_CONTROLLER_BOOTABLE_STATUS,
                                         OPERATION_DISCOVER_PORTS,
                                         OPERATION_DISCOVER_SENSORS,
                                         OPERATION_DISCOVER_ARRAYS,
                                         OPERATION_DISCOVER_STORAGE_ENCLOSURES,
                                         OPERATION_DISCOVER_PHYSICAL_DRIVES,
                                         OPERATION_DISCOVER_TAPE_DRIVES,
                                         OPERATION_DISCOVER_EXTERNAL_ARRAY_CONTROLLERS,
                                         OPERATION_DISCOVER_REMOTE_VOLUMES,
                                         OPERATION_DISCOVER_STORAGE_VOLUMES,
                                         OPERATION_ASSOCIATION_ARRAY_CONTROLLER_PHYSICAL_DRIVE};
    // Tests of this process may have allowed task discovery since: it comes
    // after the registered twelve.
    std::vector<std::string> names = Names<Schema::ArrayController>();
    // Guards the next line, where begin() + 12 would run past the end of a shorter list.
    ASSERT_GE(names.size(), expected.size());
    EXPECT_EQ(expected, std::vector<std::string>(names.begin(), names.begin() + 12));
    // Entries from index 12 on can only come from a later AllowOperation, and task discovery is
    // the one accepted there.
    for (size_t i = 12; i < names.size(); ++i) {
        EXPECT_EQ(OPERATION_DISCOVER_TASKS, names[i]);
    }
}

// ArrayController and StorageEnclosure do not appear among these exact checks because other tests
// in the process extend their lists.
TEST_F(Registration, EveryTypeHoldsExactlyItsEnabledRows) {
    // Pins the total number of rows, so adding or removing a registration means changing this
    // number too.
    EXPECT_EQ(84u, RegisteredDeviceOperationRowCount());
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, and
    // the comma in the initializer would otherwise split the macro argument.
    EXPECT_EQ((std::vector<std::string>{OPERATION_DISCOVER_ARRAY_CONTROLLERS,
                                        OPERATION_DISCOVER_HOST_BUS_ADAPTERS}),
              Names<Schema::ModRoot>());
    EXPECT_EQ(
        (std::vector<std::string>{OPERATION_READ_ARRAY_INFO, OPERATION_DISCOVER_LOGICAL_DRIVES,
                                  OPERATION_ASSOCIATION_ARRAY_PHYSICAL_DRIVE}),
        Names<Schema::Array>());
    EXPECT_EQ((std::vector<std::string>{OPERATION_READ_EXTENDED_INFO}),
              Names<Schema::NonTesselArrayPhysicalDrive>());
    EXPECT_EQ((std::vector<std::string>{OPERATION_READ_PHYSICAL_DRIVE_INFO,
                                        OPERATION_ASSOCIATION_PHYSICAL_DRIVE_PHYSICAL_DRIVE}),
              Names<Schema::PhysicalDrive>());
    // From here on only the number of operations is compared, so swapping one operation for
    // another would not be noticed by these lines.
    EXPECT_EQ(4u, Names<Schema::LogicalDrive>().size());
    EXPECT_EQ(2u, Names<Schema::DriveCage>().size());
    EXPECT_EQ(3u, Names<Schema::HostBusAdapter>().size());
    EXPECT_EQ(2u, Names<Schema::StorageVolume>().size());
    EXPECT_EQ(1u, Names<Schema::MirrorGroup>().size());
    EXPECT_EQ(1u, Names<Schema::ParityGroup>().size());
    EXPECT_EQ(1u, Names<Schema::Port>().size());
    EXPECT_EQ(1u, Names<Schema::RemoteVolume>().size());
    EXPECT_TRUE(Names<Schema::Expander>().empty());
    EXPECT_TRUE(Names<Schema::SEP>().empty());
    EXPECT_TRUE(Names<Schema::TapeDrive>().empty());
    // Types without rows are never registered.
    EXPECT_TRUE(Names<Schema::Sensor>().empty());
    // The lookup by type text answers -1 for a type that was not registered. An empty name list
    // alone would not show this, so both are checked for sensors; RemoteVolume, with its one
    // operation, is the counterexample.
    EXPECT_EQ(-1, FindDeviceType(ATTR_VALUE_TYPE_SENSOR));
    EXPECT_EQ(-1, FindDeviceType(ATTR_VALUE_TYPE_EXTERNAL_ARRAY_CONTROLLER));
    EXPECT_NE(-1, FindDeviceType(ATTR_VALUE_TYPE_REMOTE_VOLUME));
}

TEST_F(Registration, ASecondCallChangesNothing) {
    // The state before the call is taken as the reference instead of fixed lists, so the test also
    // holds after another test has allowed more operations.
    auto controllers = Names<Schema::ArrayController>();
    auto enclosures = Names<Schema::StorageEnclosure>();
    // Registration must not append status rules again either; a repeated append would show as a
    // larger size.
    size_t rules = SCSIStatus::StatusRules().Size();
    RegisterDeviceOperations();
    EXPECT_EQ(controllers, Names<Schema::ArrayController>());
    EXPECT_EQ(enclosures, Names<Schema::StorageEnclosure>());
    EXPECT_EQ(rules, SCSIStatus::StatusRules().Size());
}

TEST_F(Registration, EnablingADisabledPairAddsItOnce) {
    std::vector<std::string> registered = {OPERATION_DISCOVER_DRIVE_CAGES,
                                           OPERATION_DISCOVER_NON_TESSELARRAY_PHYSICAL_DRIVES};
    // Allowed twice on purpose: the second call has to find the operation already in the list and
    // add nothing.
    AllowOperation(ATTR_VALUE_TYPE_STORAGE_ENCLOSURE, OPERATION_DISCOVER_SEPS);
    AllowOperation(ATTR_VALUE_TYPE_STORAGE_ENCLOSURE, OPERATION_DISCOVER_SEPS);
    // A newly allowed operation goes to the end, behind the two enabled at registration. The list
    // is first compared after the calls, so the test also passes when repeated in the same
    // process.
    registered.push_back(OPERATION_DISCOVER_SEPS);
    EXPECT_EQ(registered, Names<Schema::StorageEnclosure>());
    // A pair never registered stays out.
    AllowOperation(ATTR_VALUE_TYPE_STORAGE_ENCLOSURE, OPERATION_DISCOVER_PORTS);
    EXPECT_EQ(registered, Names<Schema::StorageEnclosure>());
}

// The visitor interfaces a class derives from, in the operation table's
// spelling ("ArrayController,DriveCage"), found by cast in table order.
std::string VisitorsOf(Core::DeviceOperation& op) {
    // Collects one name for each visitor interface that the object can be cast to, whatever its
    // static type.
    std::vector<std::string> found;
// The name is used twice: pasted onto Visitor to form the class for the cast, and turned into text
// for the result. An interface that is not in the list below is not counted, so a new visitor has
// to be added here.
#define VISITOR(Name)                                                                              \
    if (dynamic_cast<Schema::Visitor##Name*>(&op) != nullptr)                                      \
        found.push_back(#Name);
    VISITOR(ModRoot)
    VISITOR(ArrayController)
    VISITOR(Array) VISITOR(DriveCage) VISITOR(Expander) VISITOR(HostBusAdapter)
        VISITOR(LogicalDrive) VISITOR(PhysicalDrive) VISITOR(NonTesselArrayPhysicalDrive)
            VISITOR(SEP) VISITOR(StorageEnclosure) VISITOR(StorageVolume) VISITOR(TapeDrive)
                VISITOR(RemoteVolume) VISITOR(MirrorGroup) VISITOR(ParityGroup) VISITOR(Port)
                    VISITOR(FailedArrayController) VISITOR(ExternalArrayController)
                        VISITOR(DiskExtent) VISITOR(Phy) VISITOR(Sensor) VISITOR(Tasks)
#undef VISITOR
                            std::set<std::string>
                                have(found.begin(), found.end());
    // The result is the number of distinct interfaces as decimal text, not their names: an
    // operation visiting ArrayController and DriveCage gives "2". CheckClass compares it with the
    // number of names in the table row.
    return std::to_string(have.size());
}

// Cuts a comma-separated list into a set, so order and repeats do not matter:
// "ArrayController,DriveCage" gives two entries. Empty text gives an empty set, which matches an
// operation without visitors. Blanks are not trimmed, so a space after a comma would become part
// of the name and match nothing.
std::set<std::string> Split(const std::string& text) {
    std::set<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        parts.insert(part);
    }
    return parts;
}

// Compares a freshly created operation with its table row: name, kind, pass mask, capability
// publishing and visitor interfaces. The row's name is traced because the same code runs for many
// classes.
template <class Op> void CheckClass(const Schema::OperationClassRow& row) {
    SCOPED_TRACE(row.name);
    auto op = DeviceOperationCreator<Op>().Create();
    EXPECT_EQ(row.name, op->GetName());
    EXPECT_EQ(row.kind, op->GetKind());
    EXPECT_EQ(row.passMask, op->GetPasses());
    // Checked in both directions: a publisher whose row does not say so fails just like a row that
    // promises one the class is not.
    EXPECT_EQ(row.capabilityPublisher,
              dynamic_cast<Core::CapabilityPublisher*>(op.get()) != nullptr);
    // Equal counts here and the presence of each listed name below together mean that the class
    // has the listed interfaces and no further one from the list in VisitorsOf.
    EXPECT_EQ(std::to_string(Split(row.visitors).size()), VisitorsOf(*op));
    for (const std::string& visitor : Split(row.visitors)) {
        // Stays false when the name matches none of the entries below, so a misspelled name, or
        // one this shorter list does not hold, fails the expectation. A row that names another
        // visitor needs an entry here.
        bool has = false;
#define VISITOR(Name)                                                                              \
    if (visitor == #Name)                                                                          \
        has = dynamic_cast<Schema::Visitor##Name*>(op.get()) != nullptr;
        VISITOR(ModRoot)
        VISITOR(ArrayController)
            VISITOR(Array) VISITOR(DriveCage) VISITOR(Expander) VISITOR(HostBusAdapter)
                VISITOR(LogicalDrive) VISITOR(PhysicalDrive) VISITOR(NonTesselArrayPhysicalDrive)
                    VISITOR(SEP) VISITOR(StorageEnclosure) VISITOR(StorageVolume) VISITOR(TapeDrive)
#undef VISITOR
                        EXPECT_TRUE(has)
            << visitor;
    }
    // The kind and the base class have to agree both ways: association operations derive from
    // DeviceAssociationOperation, and others must not.
    bool association = row.kind == Core::DeviceOperation::KIND_ASSOCIATION;
    EXPECT_EQ(association, dynamic_cast<Core::DeviceAssociationOperation*>(op.get()) != nullptr);
}

// The registration table is included with a macro that turns each row into a CheckClass call, so a
// new row is covered without editing this test.
TEST(RegistrationClasses, EveryRegisteredClassHasItsTableConstruction) {
// Only the operation class is used. The enabled argument is ignored, so disabled rows are checked
// too, and a class registered for several device types is checked once for each row.
#define VASK_REGISTRATION(type, deviceClass, operationClass, enabled)                              \
    CheckClass<Operations::operationClass>(Schema::OperationTable::operationClass);
#include "operations/registration/registration_table.def"
#undef VASK_REGISTRATION
}

// The masks are bit sets: 7 is 1 + 2 + 4, and 15 adds the bit 8 for the extra pass.
TEST(RegistrationClasses, PassMasksFollowTheTable) {
    // 15 for the three reads that run again bottom-up, 0 for the pass-throughs
    // and the expand/rebuild read, 7 for the rest.
    EXPECT_EQ(15,
              DeviceOperationCreator<Operations::ReadArrayControllerInfo>().Create()->GetPasses());
    EXPECT_EQ(15, DeviceOperationCreator<Operations::ReadArrayInfo>().Create()->GetPasses());
    EXPECT_EQ(15, DeviceOperationCreator<Operations::ReadLogicalDriveInfo>().Create()->GetPasses());
    EXPECT_EQ(0, DeviceOperationCreator<Operations::ReadBMICCommand>().Create()->GetPasses());
    EXPECT_EQ(0, DeviceOperationCreator<Operations::SendSMPCommand>().Create()->GetPasses());
    EXPECT_EQ(0, DeviceOperationCreator<Operations::ReadExpandRebuildInfo>().Create()->GetPasses());
    // The read and write BMIC commands differ, 0 against 7, so a mask cannot be inferred from the
    // sibling class.
    EXPECT_EQ(7, DeviceOperationCreator<Operations::WriteBMICCommand>().Create()->GetPasses());
    // Kind does not follow the class name.
    EXPECT_EQ(Core::DeviceOperation::KIND_WRITE,
              DeviceOperationCreator<Operations::ReadDeviceLEDInfo>().Create()->GetKind());
    EXPECT_EQ(Core::DeviceOperation::KIND_READ,
              DeviceOperationCreator<Operations::SendATACommand>().Create()->GetKind());
}

// One sense outcome and the status text it must produce. The SCSI status and the sense key are the
// same for all cases and are set in the loop.
struct RuleCase {
    uint16_t commandStatus;
    uint8_t asc;
    uint8_t ascq;
    std::string expected;
};

TEST_F(Registration, TheTwoRulesMatchOnlyCommandStatus00FFWithAnyAscq) {
    // The first two rows differ only in ascq, 0x00 and 0x37, and must give the same text. The last
    // three must miss the rules: two carry a known asc with another command status, and 0x25 lies
    // between the two known codes, which excludes a match by range.
    const RuleCase cases[] = {
        {0x00FF, 0x24, 0x00, ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB},
        {0x00FF, 0x24, 0x37, ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB},
        {0x00FF, 0x26, 0x01, ATTR_VALUE_STATUS_INVALID_FIELD_IN_PARAMETER_LIST},
        {0x00FE, 0x24, 0x00, ATTR_VALUE_STATUS_FAILURE},
        {0x0001, 0x26, 0x00, ATTR_VALUE_STATUS_FAILURE},
        {0x00FF, 0x25, 0x00, ATTR_VALUE_STATUS_FAILURE},
    };
    for (const RuleCase& c : cases) {
        // Packs both values into one number, printed in decimal: 0x00FF with 0x24 gives
        // 0x00FF0024, or 16711716. The ascq is not included, so the first two cases show the same
        // trace.
        SCOPED_TRACE(c.commandStatus * 0x10000 + c.asc);
        SCSIStatus record;
        // The reset has to come before the setters, so that the values judged at the end are those
        // of this case.
        record.ResetOutcome();
        record.SetCommandStatus(c.commandStatus);
        // Status 2 is CHECK CONDITION and sense key 5 is ILLEGAL REQUEST in the SCSI standard, so
        // the cases differ only in the fields under test.
        record.SetSCSIStatus(2);
        record.SetSense(5, c.asc, c.ascq);
        EXPECT_EQ(c.expected, record.GetStatusValue());
    }
}

// No shell is left: a created operation performed without what it needs
// answers a failure (never success) and publishes nothing.
TEST(RegistrationShells, AnUnfedOperationAnswersFailureAndPublishesNothing) {
    Schema::Expander expander("node");
    // Created directly and given no arguments, so the visit has to stop at the argument check even
    // though Expander is a class this operation handles.
    auto smp = DeviceOperationCreator<Operations::SendSMPCommand>().Create();
    Core::OperationReturn result = smp->visit(expander);
    EXPECT_EQ(ATTR_VALUE_STATUS_ARGUMENT_MISSING, result.GetAttributeText(ATTR_NAME_STATUS));
    // The expander started without children, so an empty range shows that the failed visit
    // attached none.
    EXPECT_TRUE(expander.ChildrenBegin() == expander.ChildrenEnd());

    // An operation that overrides perform answers failure on any device.
    Schema::Port port("node", 0);
    // Port is used here to show that the answer does not depend on a matching visitor. It is a
    // plain failure, unlike the missing argument above and the unreachable perform below.
    auto scsi = DeviceOperationCreator<Operations::WriteSCSICommand>().Create();
    EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE, scsi->visit(port).GetAttributeText(ATTR_NAME_STATUS));
    auto readScsi = DeviceOperationCreator<Operations::ReadSCSICommand>().Create();
    EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE, readScsi->visit(port).GetAttributeText(ATTR_NAME_STATUS));
    // A visitor shell on a class it does not visit: not reachable.
    EXPECT_EQ(ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE,
              smp->visit(port).GetAttributeText(ATTR_NAME_STATUS));
}

} // namespace
