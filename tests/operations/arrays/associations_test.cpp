/*
 * Tests the operations that link devices of the tree by named associations: drives with arrays,
 * controllers, groups, spares and ports, and volumes with what backs them. A test builds a small
 * tree by hand, runs an operation on one source device and compares the sets of devices that
 * Linked reads back, often from both ends. The active-spare and port tests also give the simulator
 * the replies their operations need. Tests driven by a table rebuild the fixture for each row, so
 * links and replies of one row do not reach the next.
 */
#include "array_test_support.h"

#include "core/constants/association_names.h"
#include "core/devices/device_association.h"
#include "operations/arrays/associations/association_array_controller_physical_drive.h"
#include "operations/arrays/associations/association_array_physical_drive.h"
#include "operations/arrays/associations/association_mirror_group_physical_drive.h"
#include "operations/arrays/associations/association_parity_group_physical_drive.h"
#include "operations/arrays/associations/association_physical_drive_physical_drive.h"
#include "operations/arrays/associations/association_port_device.h"
#include "operations/arrays/associations/association_remote_volume_external_controller.h"
#include "operations/arrays/associations/association_storage_volume_device.h"
#include "platform/sim/controller/drives/physical_drive_records.h"
#include "schema/drives/drive_devices.h"
#include "schema/enclosure/controller_children.h"
#include "schema/external_array_controller.h"
#include "schema/host_bus_adapter.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace ArrayTests;

typedef Common::pair<std::string, Core::AttributeValue> Attribute;
// Compares devices by address, so two drives with equal attributes stay distinct, while the order
// of links and repeated ones do not show.
typedef std::set<Core::Device*> Members;

// A missing association gives an empty set, the same as one without devices; a test that must tell
// them apart asks HasAssociation itself. The pointers are borrowed from the tree and hold nothing
// alive.
Members Linked(Core::Device& device, const char* name) {
    Members members;
    if (!device.HasAssociation(name)) {
        return members;
    }
    Common::shared_ptr<Core::DeviceAssociation> association = device.GetAssociation(name);
    for (auto it = association->DevicesBegin(); it != association->DevicesEnd(); ++it) {
        members.insert(it->get());
    }
    return members;
}

// Adds drives and a way to run an operation to the array fixture. Make must come before Drive,
// which publishes below the current controller.
class AssociationsTest : public ArrayControllerTree {
public:
    // A physical drive below the controller: number, drive-type code (0
    // data, 1 spare, 2 unassigned) and attributes.
    Schema::PhysicalDrive&
    Drive(unsigned number, unsigned code,
          const std::vector<std::pair<const char*, std::string>>& attributes = {}) {
        Schema::PhysicalDrive* drive =
            new Schema::PhysicalDrive("", static_cast<Platform::WORD>(number), code);
        for (const auto& a : attributes) {
            drive->SetAttribute(Attribute(a.first, a.second));
        }
        // The shared pointer takes ownership and the tree keeps the drive, so the returned
        // reference is good until the fixture is torn down.
        Core::DevicePublisher::Publish(*controller, Common::shared_ptr<Core::Device>(drive));
        return *drive;
    }

    // Calls visit directly, without applying the operation's filter first; the active-spare tests
    // apply the filter themselves.
    template <class Operation> Core::OperationReturn Run(Core::Device& source) {
        Operation operation;
        return operation.visit(source);
    }
};

// An array with data drives 0 and 1 and spare 2: linked both ways, no
// transient association; a second run adds nothing; an unassigned drive is
// linked to the controller one way.
TEST_F(AssociationsTest, ArrayAndControllerDrives) {
    Make();
    LogicalDriveMap logical(*controller);
    // The maps are built from the controller, which is why Make comes first.
    PhysicalDriveMap data(*controller), spare(*controller), empty(*controller);
    data.SetBit(0);
    data.SetBit(1);
    spare.SetBit(2);
    // The fourth map holds the spares; the others except the data map stay empty.
    Schema::Array* array =
        new Schema::Array(0, logical, data, empty, spare, empty, empty, NamedValueList(), 0, 0);
    Core::DevicePublisher::Publish(*controller, Common::shared_ptr<Core::Device>(array));
    // The array holds just drive numbers in its maps; these devices are what the operations
    // resolve them to. Drive 3 is in no map and has code 2, so it belongs to the controller's
    // unassigned drives.
    Schema::PhysicalDrive& d0 = Drive(0, 0);
    Schema::PhysicalDrive& d1 = Drive(1, 0);
    Schema::PhysicalDrive& s2 = Drive(2, 1);
    Schema::PhysicalDrive& u3 = Drive(3, 2);

    // The second pass runs on a tree that is already linked and must read back the same sets.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_TRUE(Run<Operations::AssociationArrayPhysicalDrive>(*array).IsSuccess());
        EXPECT_TRUE(
            Run<Operations::AssociationArrayControllerPhysicalDrive>(*controller).IsSuccess());
        EXPECT_EQ((Members{&d0, &d1}), Linked(*array, ASSOCIATION_DATA_DRIVE));
        EXPECT_EQ((Members{&s2}), Linked(*array, ASSOCIATION_SPARE_DRIVE));
        EXPECT_FALSE(array->HasAssociation(ASSOCIATION_TRANSIENT_DATA_DRIVE));
        // The way back uses the same association name: the array lists its data drives under it,
        // and each data drive lists the array.
        for (Schema::PhysicalDrive* drive : {&d0, &d1}) {
            EXPECT_EQ((Members{array}), Linked(*drive, ASSOCIATION_DATA_DRIVE));
        }
        EXPECT_EQ((Members{array}), Linked(s2, ASSOCIATION_SPARE_DRIVE));
        EXPECT_EQ((Members{&u3}), Linked(*controller, ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE));
        EXPECT_FALSE(u3.HasAssociation(ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE));
    }
}

// Mirror and parity groups hold their members; the drives get nothing back.
TEST_F(AssociationsTest, GroupsHoldTheirMembersOneWay) {
    Make();
    // The groups will sit below the logical drive, two levels under the array's controller child,
    // while the drives hang directly below the controller. The operations therefore have to find
    // members elsewhere in the tree. Drive 3 is in the array's map but gets no device, as neither
    // group names it.
    Schema::Array& array = AddArray(*controller, 0, {0}, {0, 1, 2, 3});
    Schema::LogicalDrive& drive = AddLogicalDrive(array, 0, "");
    // Groups name their members by drive number: 0 and 2 must resolve to d0 and d2 for the mirror
    // group, 1 to d1 for the parity group.
    Common::list<unsigned short> firstHalf, secondHalf;
    firstHalf.PushBack(0);
    firstHalf.PushBack(2);
    secondHalf.PushBack(1);
    Schema::MirrorGroup* mirror = new Schema::MirrorGroup(0, firstHalf);
    Schema::ParityGroup* parity = new Schema::ParityGroup(1, secondHalf);
    Core::DevicePublisher::Publish(drive, Common::shared_ptr<Core::Device>(mirror));
    Core::DevicePublisher::Publish(drive, Common::shared_ptr<Core::Device>(parity));
    Schema::PhysicalDrive& d0 = Drive(0, 0);
    Schema::PhysicalDrive& d1 = Drive(1, 0);
    Schema::PhysicalDrive& d2 = Drive(2, 0);
    EXPECT_TRUE(Run<Operations::AssociationMirrorGroupPhysicalDrive>(*mirror).IsSuccess());
    EXPECT_TRUE(Run<Operations::AssociationParityGroupPhysicalDrive>(*parity).IsSuccess());
    EXPECT_EQ((Members{&d0, &d2}), Linked(*mirror, ASSOCIATION_DATA_DRIVE));
    EXPECT_EQ((Members{&d1}), Linked(*parity, ASSOCIATION_DATA_DRIVE));
    for (Schema::PhysicalDrive* member : {&d0, &d1, &d2}) {
        EXPECT_FALSE(member->HasAssociation(ASSOCIATION_DATA_DRIVE));
    }
}

// One row of ActiveSpares: what the simulated status reply of logical drive 0 says about spares,
// and the data drives that spare 2 must then be linked to.
struct ActiveSpareCase {
    const char* name;
    uint16_t maxPhysical;
    // Drive numbers whose bits are set in the reply's active-spare map. Without bit 2, a
    // spare-to-replace entry for drive 2 has no effect.
    std::vector<unsigned> activeSpares;
    // Pairs of spare number and the data drive it replaces: {2, 5} puts spare 2 in place of drive
    // 5. A spare with no pair here reads as replacing drive 0, as the last row shows.
    std::vector<std::pair<unsigned, uint16_t>> spareToReplace;
    bool statusFails;
    std::set<unsigned> linked; // data drives linked to spare 2
};

// Spare 2 stands in for the data drive its spare-to-replace entry names.
TEST_F(AssociationsTest, ActiveSpares) {
    const ActiveSpareCase cases[] = {
        {"spare 2 for drive 5", 128, {2}, {{2, 5}}, false, {5}},
        {"spare 2 for drive 5, extended layout", 300, {2}, {{2, 5}}, false, {5}},
        {"not in the active-spare map", 128, {}, {{2, 5}}, false, {}},
        {"a failing status read", 128, {2}, {{2, 5}}, true, {}},
        {"entry names drive 0", 128, {2}, {}, false, {0}},
    };
    for (const ActiveSpareCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once, so each row first tears that state down; the
        // last row's state is left to the framework's own TearDown.
        TearDown();
        SetUp();
        Make(32, c.maxPhysical);
        // The filter applied below refuses a spare whose controller has no logical drives, so the
        // count must be set before it.
        Set(ATTR_NAME_LOGICAL_DRIVE_COUNT, "1");
        Schema::Array& array = AddArray(*controller, 0, {0}, {0, 5});
        AddLogicalDrive(array, 0, "");
        LogicalDriveSpec spec;
        // The same maximum as the controller got from Make, so that the reply and the controller's
        // drive maps agree on the number of drives. The row with 300 covers the extended layout.
        spec.maxPhysicalDrives = c.maxPhysical;
        spec.activeSpares = c.activeSpares;
        spec.spareToReplace = c.spareToReplace;
        replies->Set(0, spec);
        // Makes command 0x12 to logical drive 0 fail, the status read of this row.
        if (c.statusFails) {
            replies->Fail(0, 0x12);
        }
        Schema::PhysicalDrive& spare = Drive(2, 1, {{ATTR_NAME_DEVICE_NUMBER, "2"}});
        // Keyed by drive number, so that the numbers in c.linked pick the expected devices. Drive
        // 0 is there in each row to show that a link to drive 5 does not also take in the array's
        // other data drive.
        std::map<unsigned, Schema::PhysicalDrive*> data;
        for (unsigned number : {0u, 5u}) {
            data[number] = &Drive(number, 0, {{ATTR_NAME_DEVICE_NUMBER, std::to_string(number)}});
        }
        Drive(7, 1, {{ATTR_NAME_DEVICE_NUMBER, "7"}}); // another spare: never a candidate
        Operations::AssociationPhysicalDrivePhysicalDrive operation;
        EXPECT_TRUE(Core::Filter::Apply(*operation.GetFilter(), spare.GetSharedThis()).available);
        // Success is expected in each row, the failing status read included: there the operation
        // makes no link instead of reporting an error.
        EXPECT_TRUE(operation.visit(spare).IsSuccess());
        Members expected;
        for (unsigned number : c.linked) {
            expected.insert(data[number]);
            // The link is two-way: in the first row drive 5 lists the spare here, and the spare
            // lists drive 5 below.
            EXPECT_EQ((Members{&spare}), Linked(*data[number], ASSOCIATION_ACTIVE_SPARE));
        }
        EXPECT_EQ(expected, Linked(spare, ASSOCIATION_ACTIVE_SPARE));
    }
}

// The active-spare filter's reasons and comments.
TEST_F(AssociationsTest, ActiveSpareFilter) {
    // A row sets up one ground for refusal, or none. The reason and the comment are compared as
    // whole texts, and both are empty when the device is accepted.
    struct Case {
        const char* name;
        const char* count; // nullptr: absent
        bool port;         // the device is a port, not a drive
        unsigned code;
        const char* reason;
        const char* comment;
    } cases[] = {
        {"no logical-drive count", nullptr, false, 1,
         ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_CONFIGURED, ""},
        {"count 0", " +0", false, 1, ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_CONFIGURED, ""},
        {"not a physical drive", "1", true, 1, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE,
         "Device is not a physical drive - ATTR_NAME_TYPE == ATTR_VALUE_TYPE_PHYSICAL_DRIVE"},
        {"a data drive", "1", false, 0, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE,
         "Device is not a spare drive - ATTR_NAME_DRIVE_TYPE != ATTR_VALUE_DRIVE_TYPE_SPARE"},
        {"a spare", "2", false, 1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Make();
        // An absent count and " +0" give the same reason, so the text is weighed as a number: a
        // leading blank and sign do not make it a configured controller.
        if (c.count != nullptr) {
            Set(ATTR_NAME_LOGICAL_DRIVE_COUNT, c.count);
        }
        Common::shared_ptr<Core::Device> device;
        // The port's controller has a count of 1, so the row gets past the count and shows the
        // refusal for the device's type.
        if (c.port) {
            device = Common::shared_ptr<Core::Device>(new Schema::Port(Node(), 1));
            Core::DevicePublisher::Publish(*controller, device);
        } else {
            device = Drive(2, c.code).GetSharedThis();
        }
        Operations::AssociationPhysicalDrivePhysicalDrive operation;
        Core::FilterReturn verdict = Core::Filter::Apply(*operation.GetFilter(), device);
        // A row without a reason is one the filter must let through.
        EXPECT_EQ(std::string(c.reason).empty(), verdict.available);
        EXPECT_EQ(c.reason, verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON));
        EXPECT_EQ(c.comment, verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON_COMMENT));
    }
}

// One row of StorageVolumes: the controller's mode, the volume's own texts, and the devices it
// must be linked to.
struct VolumeCase {
    const char* name;
    const char* mode; // ATTR_NAME_CONTROLLER_MODE, "" none
    const char* model;
    const char* serial;
    const char* identifier;
    // Gives the logical drive the identifier "ID1" when true and "ID9" when false; it matches when
    // the volume's identifier is "ID1" too.
    bool logicalMatches;
    // Keys of the map named in the test: the logical drive, the physical drive and the remote
    // volume.
    std::set<std::string> linked; // "LD", "PD", "RV"
};

// What backs an OS storage volume below an array controller.
TEST_F(AssociationsTest, StorageVolumes) {
    const VolumeCase cases[] = {
        {"RAID mode: the logical drive", "", "M", "S", "ID1", true, {"LD"}},
        {"RAID mode, no logical drive: the remote volume", "", "M", "S", "ID1", false, {"RV"}},
        {"mixed: drive by model, no logical drive, then the remote volume",
         ATTR_VALUE_CONTROLLER_MODE_MIXED,
         "MODEL",
         "SER",
         "none",
         false,
         {"PD", "RV"}},
        {"mixed: drive and logical drive",
         ATTR_VALUE_CONTROLLER_MODE_MIXED,
         "MODEL",
         "SER",
         "ID1",
         true,
         {"PD", "LD"}},
        {"HBA: the drive by WWID when the model is empty",
         ATTR_VALUE_CONTROLLER_MODE_HBA,
         "",
         "SER",
         "WWID5",
         false,
         {"PD"}},
        {"HBA: a volume model with trailing blanks matches nothing by model",
         ATTR_VALUE_CONTROLLER_MODE_HBA,
         "MODEL ",
         "SER",
         "none",
         false,
         {"RV"}},
    };
    // The remote volume carries the volume's identifier in each row, so where it is not expected,
    // something else was preferred. A matching logical drive keeps it out. In mixed mode a
    // matching physical drive alone does not, hence PD and RV together; in HBA mode it does.
    for (const VolumeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Make();
        if (*c.mode != '\0') {
            Set(ATTR_NAME_CONTROLLER_MODE, c.mode);
        }
        Schema::Array& array = AddArray(*controller, 0, {0}, {0});
        Schema::LogicalDrive& logical = AddLogicalDrive(array, 0, "");
        logical.SetAttribute(
            Attribute(ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER, c.logicalMatches ? "ID1" : "ID9"));
        // The padding is deliberate: "MODEL   " and " SER" must match the volume's "MODEL" and
        // "SER", so the drive's texts are trimmed before comparing. The volume's are not: its
        // "MODEL " in the last row finds no drive, and the remote volume is linked.
        Schema::PhysicalDrive& drive = Drive(0, 0,
                                             {{ATTR_NAME_DRIVE_MODEL, "MODEL   "},
                                              {ATTR_NAME_SERIAL_NUMBER, " SER"},
                                              {ATTR_NAME_WWID, "WWID5"}});
        Schema::RemoteVolume* remote = new Schema::RemoteVolume();
        remote->SetAttribute(Attribute(ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER, c.identifier));
        Core::DevicePublisher::Publish(*controller, Common::shared_ptr<Core::Device>(remote));
        Schema::StorageVolume* volume =
            new Schema::StorageVolume("", c.identifier, c.model, c.serial);
        Core::DevicePublisher::Publish(*controller, Common::shared_ptr<Core::Device>(volume));

        EXPECT_TRUE(Run<Operations::AssociationStorageVolumeDevice>(*volume).IsSuccess());
        std::map<std::string, Core::Device*> named = {
            {"LD", &logical}, {"PD", &drive}, {"RV", remote}};
        Members expected;
        for (const std::string& key : c.linked) {
            expected.insert(named[key]);
        }
        EXPECT_EQ(expected, Linked(*volume, ASSOCIATION_STORAGE_VOLUME_DEVICE));
        // Checks the way back for all three devices: a linked one lists just the volume, and one
        // left out lists nothing.
        for (const auto& entry : named) {
            EXPECT_EQ(c.linked.count(entry.first) ? Members{volume} : Members{},
                      Linked(*entry.second, ASSOCIATION_STORAGE_VOLUME_DEVICE))
                << entry.first;
        }
    }
}

// Below a host bus adapter: its non-array drives.
TEST_F(AssociationsTest, StorageVolumeBelowAnAdapter) {
    // This local root hides the fixture's member of the same name. The test needs no array
    // controller, so Make is not called.
    Common::shared_ptr<Core::Device> root = (new Schema::ModRoot())->GetSharedThis();
    Common::shared_ptr<Core::Device> adapter(new Schema::HostBusAdapter("hba"));
    Core::DevicePublisher::Publish(*root, adapter);
    Schema::NonTesselArrayPhysicalDrive* disk = new Schema::NonTesselArrayPhysicalDrive("", "");
    disk->SetIdentityText("disk1");
    // Blanks before the model and the tab after the serial number must not stop the match with the
    // volume's "MODEL" and "SER".
    disk->SetAttribute(Attribute(ATTR_NAME_DRIVE_MODEL, "  MODEL"));
    disk->SetAttribute(Attribute(ATTR_NAME_SERIAL_NUMBER, "SER\t"));
    Core::DevicePublisher::Publish(*adapter, Common::shared_ptr<Core::Device>(disk));
    Schema::StorageVolume* volume = new Schema::StorageVolume("", "", "MODEL", "SER");
    Core::DevicePublisher::Publish(*adapter, Common::shared_ptr<Core::Device>(volume));
    EXPECT_TRUE(Run<Operations::AssociationStorageVolumeDevice>(*volume).IsSuccess());
    EXPECT_EQ((Members{disk}), Linked(*volume, ASSOCIATION_STORAGE_VOLUME_DEVICE));
    EXPECT_EQ((Members{volume}), Linked(*disk, ASSOCIATION_STORAGE_VOLUME_DEVICE));
}

// A remote volume and the external controller of its box index.
TEST_F(AssociationsTest, RemoteVolumeAndItsExternalController) {
    Make();
    Schema::RemoteVolume* remote = new Schema::RemoteVolume();
    remote->SetAttribute(Attribute(ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX, "2"));
    Core::DevicePublisher::Publish(*controller, Common::shared_ptr<Core::Device>(remote));
    std::vector<Schema::ExternalArrayController*> externals;
    // Two controllers that differ in box index, so the link must pick the one that matches, not
    // the first found: the remote volume's "2" leads to externals[1].
    for (const char* box : {"1", "2"}) {
        Interface::SysMod::NodeAddressFields fields;
        // The box digit ends the protocol address, which gives the two controllers different node
        // addresses.
        fields[Interface::SysMod::NODE_FIELD_PROTOCOL_ADDRESS] =
            std::string("CISS:000000000000000") + box;
        fields[Interface::SysMod::NODE_FIELD_DEVICE_TYPE] = "EXTERNAL_ARRAY_CONTROLLER";
        Schema::ExternalArrayController* external =
            new Schema::ExternalArrayController(Interface::SysMod::JoinNodeAddress(fields));
        external->SetAttribute(Attribute(ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX, box));
        Core::DevicePublisher::Publish(*controller, Common::shared_ptr<Core::Device>(external));
        externals.push_back(external);
    }
    EXPECT_TRUE(Run<Operations::AssociationRemoteVolumeExternalController>(*remote).IsSuccess());
    EXPECT_EQ((Members{externals[1]}),
              Linked(*remote, ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER));
    EXPECT_EQ((Members{remote}),
              Linked(*externals[1], ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER));
}

// Ports: by port name, or in mixed mode by the drives' connector bytes.
TEST_F(AssociationsTest, PortsAndTheirDrives) {
    // One row per way of matching; the same port and four drives are used in both, and linked
    // holds the drive numbers expected.
    struct Case {
        const char* name;
        bool mixed;
        std::set<unsigned> linked;
    } cases[] = {
        {"by name", false, {0, 2}},
        {"mixed: by connector, a failed identify matches nothing", true, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Make();
        if (c.mixed) {
            Set(ATTR_NAME_HBA_MIXED_MODE_SUPPORTED, ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE);
        }
        // Attached anew in each row, after SetUp, so the records belong to the simulator this row
        // uses.
        auto records = Platform::Sim::PhysicalDriveRecords::Attach(*sim);
        Schema::Port* port = new Schema::Port(Node(), 0);
        // The port has both a name and a connection number, so the mode alone decides which is
        // used. By name, "1I" takes drives 0 and 2. In mixed mode connector 0 takes drives 1 and
        // 2, and drive 0 is left out although its port name matches.
        port->SetAttribute(Attribute(ATTR_NAME_PORT_NAME, "1I"));
        port->SetAttribute(Attribute(ATTR_NAME_PORT_CONNECTION_NUMBER,
                                     Core::AttributeValue(static_cast<unsigned char>(0))));
        Core::DevicePublisher::Publish(*controller, Common::shared_ptr<Core::Device>(port));
        // Drive 0: port 1I, connectors 3 3 3 3; drive 1: port 2I, connector
        // 0 among others; drive 2: 1I and connector 0; drive 3: no record.
        const std::vector<std::pair<const char*, std::vector<uint8_t>>> drives = {
            {"1I", {3, 3, 3, 3}}, {"2I", {5, 0, 5, 5}}, {"1I", {0, 1, 2, 3}}, {"2I", {}}};
        std::vector<Schema::PhysicalDrive*> made;
        for (unsigned n = 0; n < drives.size(); ++n) {
            made.push_back(&Drive(
                n, 0,
                {{ATTR_NAME_PORT, drives[n].first}, {ATTR_NAME_DEVICE_NUMBER, std::to_string(n)}}));
            // Drive 3 gets no record, so its identify fails; in mixed mode it must then be passed
            // over without failing the operation.
            if (!drives[n].second.empty()) {
                Platform::Sim::DriveRecordSpec spec;
                std::copy(drives[n].second.begin(), drives[n].second.end(), spec.connectorInfo);
                records->Set(static_cast<uint16_t>(n), Platform::Sim::DriveRecord(spec));
            }
        }
        EXPECT_TRUE(Run<Operations::AssociationPortDevice>(*port).IsSuccess());
        Members expected;
        for (unsigned n : c.linked) {
            expected.insert(made[n]);
        }
        EXPECT_EQ(expected, Linked(*port, ASSOCIATION_PORT_DEVICE));
    }
}

} // namespace
