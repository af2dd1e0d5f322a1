// The blink operation and its availability filter on hand-built trees (the
// drives, cages and ports published as discovery publishes them) against a
// simulated controller whose maintenance structure is written and read here
// at its byte offsets.
#include "core/constants/association_names.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_association.h"
#include "core/devices/device_finder.h"
#include "core/devices/device_publisher.h"
#include "core/operations/filter.h"
#include "core/devices/mod_root.h"
#include "foundation/named_value.h"
#include "operations/config/write_device_blink.h"
#include "platform/sim/controller/maintenance.h"
#include "schema/array_controller.h"
#include "schema/drives/drive_devices.h"
#include "schema/enclosure/controller_children.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/logical/logical_devices.h"
#include "sysmod/cache/cache_switches.h"
#include "tests/operations/config/config_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace Sim = Platform::Sim;
typedef Common::pair<std::string, Core::AttributeValue> Attribute;
typedef std::vector<std::pair<std::string, std::string>> Args;
typedef std::set<unsigned> Drives;

// MAINTENANCE_OPERATION offsets.
constexpr size_t DURATION = 0, ELAPSED = 4, FLAGS = 8, EXTENDED_OFFSET = 264;

// Reads the least significant byte first: 2D 01 00 00 gives 0x012D, or 301. The at() calls throw
// on a structure that is too short, so a truncated write fails the test instead of reading past
// its end.
uint32_t Le32(const Sim::Bytes& bytes, size_t offset) {
    return static_cast<uint32_t>(bytes.at(offset)) | static_cast<uint32_t>(bytes.at(offset + 1)) << 8 |
           static_cast<uint32_t>(bytes.at(offset + 2)) << 16 |
           static_cast<uint32_t>(bytes.at(offset + 3)) << 24;
}
// The reverse of Le32: each round shifts the next higher byte down, lowest byte first.
void PutLe32(Sim::Bytes& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
    }
}

void Set(Core::Device& device, const char* name, const std::string& value) {
    device.SetAttribute(Attribute(name, value));
}

// The drives whose flag byte has bit 0 set, `count` bytes from `offset`.
Drives Blinking(const Sim::Bytes& structure, size_t offset, size_t count) {
    Drives drives;
    for (size_t n = 0; n < count; ++n) {
        // Other bits are ignored: a flag byte of 3 counts as blinking, one of 2 does not.
        if (structure.at(offset + n) & 1) {
            drives.insert(static_cast<unsigned>(n));
        }
    }
    return drives;
}

// Pairs a schema controller tree, which the operation walks to find drives, with the simulated
// controller that receives its commands; both go by the same node. UseController has to run before
// the other helpers, because tree and maintenance are empty until then.
class Blink : public ConfigTests::ControllerMachine {
public:
    // The case lambdas take a Blink& and reach the inherited simulated controller through this.
    Sim::ArrayController& Controller() { return *sim; }

    // A controller of `maxDrives` physical drives under the root, with its
    // maintenance state.
    void UseController(uint16_t maxDrives) {
        // Some tests call this several times, so the earlier controller is taken out first and the
        // root does not gather one for each call.
        if (tree) {
            Core::DevicePublisher::Unpublish(*root, tree);
        }
        tree = Common::shared_ptr<Core::Device>(new Schema::ArrayController(node, 32, maxDrives, "K"));
        Core::DevicePublisher::Publish(*root, tree);
        Set(*tree, ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_TESSEL_ARRAY);
        // Given the same drive count as the schema controller, so that both sides agree on how
        // many flags there are. The state is renewed with each call, which lets a loop expect
        // exactly one write per round. The simulated controller's command log is not renewed.
        maintenance = sim->EnableMaintenance(maxDrives);
    }

    // Takes ownership of child, which has to come fresh from new.
    Common::shared_ptr<Core::Device> Publish(Core::Device& parent, Core::Device* child) {
        Common::shared_ptr<Core::Device> shared(child);
        Core::DevicePublisher::Publish(parent, shared);
        return shared;
    }

    Common::shared_ptr<Core::Device> AddDrive(Core::Device& parent, uint16_t number) {
        return Publish(parent, new Schema::PhysicalDrive("", number, 0));
    }

    Common::shared_ptr<Core::Device> AddPort(const char* mode, unsigned char number) {
        auto port = Publish(*tree, new Schema::Port(node, number));
        Set(*port, ATTR_NAME_PORT_MODE, mode);
        return port;
    }

    // The port is put into an association held by the device, and nothing is added on the port's
    // side. This link is how a drive's port mode becomes known: without it the mixed-mode filter
    // reports the mode as unknown.
    static void Associate(Core::Device& device, const Common::shared_ptr<Core::Device>& port) {
        Common::shared_ptr<Core::DeviceAssociation> association(
            new Core::DeviceAssociation(ASSOCIATION_PORT_DEVICE));
        association->AddDevice(port);
        device.AddAssociation(association);
    }

    PhysicalDriveMap MapOf(const Drives& drives) {
        PhysicalDriveMap map(static_cast<std::uint64_t>(16));
        for (unsigned n : drives) {
            map.SetBit(n);
        }
        return map;
    }

    // Goes through AcceptOperation, so the kind of device picks the visit. The filter is not
    // consulted, which lets tests blink devices the filter would refuse.
    Core::OperationReturn Perform(Core::Device& device, const Args& args = Args()) {
        Operations::WriteDeviceBlink operation;
        for (const auto& argument : args) {
            operation.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, argument.first,
                                  Core::AttributeValue(argument.second));
        }
        Core::OperationReturn result;
        device.AcceptOperation(result, operation);
        return result;
    }

    // Counts over the whole life of the simulated controller. Tests that loop take the count
    // before and after and compare the difference.
    int Sent(uint8_t opcode) const {
        int count = 0;
        for (const auto& command : sim->ReceivedControllerCommands()) {
            count += command.opcode == opcode;
        }
        return count;
    }

    // The last 0x16's data; 512 zero bytes when none came.
    Sim::Bytes LastWrite() const {
        return maintenance->Writes().empty() ? Sim::Bytes(512, 0) : maintenance->Writes().back();
    }

    Common::shared_ptr<Core::Device> tree;
    std::shared_ptr<Sim::MaintenanceOperation> maintenance;
};

// The structure written for one physical drive of a 64-drive controller,
// from the state the controller held and the arguments.
TEST_F(Blink, StructureWrittenForOneDrive) {
    struct Case {
        const char* name;
        Args args;
        // Without concatenation these are dropped: drives 2 and 9 held flags in the first case,
        // and drive 5 alone is left with one.
        std::map<unsigned, uint8_t> before; // flag bytes held
        uint32_t duration;
        uint32_t elapsed;
        // With concatenation other drives keep their bytes, and bit 0 is set for the map's drives,
        // or cleared at interval 0: drive 5 goes from 3 to 2 and keeps its other bit. Duration and
        // elapsed time then stay at the 77 and 9 put there by the loop, as drive 2 goes on
        // blinking.
        std::map<unsigned, uint8_t> after; // every other byte of the view 0
    };
    const char* const TRUE_ = ATTR_VALUE_CONCATENATE_TRUE;
    // The duration is ten times the interval plus one: 30 gives 301, 86400 gives 864001, and a
    // missing interval counts as 0 and gives 1. The text is read up to the first character that is
    // no digit, after blanks and a sign, so " +7a" means 7 and gives 71.
    const std::vector<Case> cases = {
        {"interval 30", {{ATTR_NAME_BLINK_INTERVAL, "30"}}, {{2, 1}, {9, 3}}, 301, 0, {{5, 1}}},
        {"interval 86400", {{ATTR_NAME_BLINK_INTERVAL, "86400"}}, {}, 864001, 0, {{5, 1}}},
        {"blank, sign, digit, letter", {{ATTR_NAME_BLINK_INTERVAL, " +7a"}}, {}, 71, 0, {{5, 1}}},
        {"no interval", {}, {{2, 1}}, 1, 0, {{5, 1}}},
        {"interval 0 without concatenation", {{ATTR_NAME_BLINK_INTERVAL, "0"}}, {{2, 1}, {5, 2}},
         1, 0, {{5, 1}}},
        {"concatenation adds", {{ATTR_NAME_BLINK_INTERVAL, "20"}, {ATTR_NAME_CONCATENATE, TRUE_}},
         {{2, 1}, {9, 3}}, 201, 0, {{2, 1}, {5, 1}, {9, 3}}},
        {"concatenation with interval 0 stops only the map's drives",
         {{ATTR_NAME_BLINK_INTERVAL, "0"}, {ATTR_NAME_CONCATENATE, TRUE_}},
         {{2, 1}, {5, 3}}, 77, 9, {{2, 1}, {5, 2}}},
        {"concatenation only for the exact text",
         {{ATTR_NAME_BLINK_INTERVAL, "20"},
          {ATTR_NAME_CONCATENATE, std::string(ATTR_VALUE_CONCATENATE_TRUE) + " "}},
         {{2, 1}}, 201, 0, {{5, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseController(64);
        auto drive = AddDrive(*tree, 5);
        // These two seeds tell a kept value from a written one: every case but the concatenation
        // with interval 0 has to replace the 77 and set the 9 back to 0.
        PutLe32(maintenance->structure, DURATION, 77);
        PutLe32(maintenance->structure, ELAPSED, 9);
        for (const auto& flag : c.before) {
            maintenance->structure[FLAGS + flag.first] = flag.second;
        }
        maintenance->structure[300] = 0x5A; // reserved: written back as read
        maintenance->structure[FLAGS + 100] = 0x44; // beyond the view's 64 bytes

        Core::OperationReturn result = Perform(*drive, c.args);
        EXPECT_EQ(result.GetAttributeText(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_SUCCESS);
        ASSERT_EQ(maintenance->Writes().size(), 1u);
        const Sim::Bytes written = LastWrite();
        ASSERT_EQ(written.size(), 512u);
        EXPECT_EQ(Le32(written, DURATION), c.duration);
        EXPECT_EQ(Le32(written, ELAPSED), c.elapsed);
        std::map<unsigned, uint8_t> flags;
        // Gathers the non-zero flags of the controller's 64 drives, so that one comparison catches
        // both a missing flag and one too many. The byte at 100 lies outside and is checked by
        // itself.
        for (unsigned n = 0; n < 64; ++n) {
            if (written[FLAGS + n] != 0) {
                flags[n] = written[FLAGS + n];
            }
        }
        EXPECT_EQ(flags, c.after);
        EXPECT_EQ(written[300], 0x5A);
        EXPECT_EQ(written[FLAGS + 100], 0x44);
        // 0x17 parameter 0 and 0x16 parameter 0, the whole structure.
        const auto& commands = sim->ReceivedControllerCommands();
        // The log keeps growing over the rounds, so this round's read and write are its last two
        // entries. The check also keeps size() - 2 below from wrapping round.
        ASSERT_GE(commands.size(), 2u);
        const auto& read = commands[commands.size() - 2];
        const auto& write = commands.back();
        EXPECT_FALSE(read.write);
        EXPECT_EQ(read.opcode, 0x17);
        EXPECT_EQ(read.parameter, 0u);
        EXPECT_TRUE(write.write);
        EXPECT_EQ(write.opcode, 0x16);
        EXPECT_EQ(write.parameter, 0u);
        EXPECT_EQ(write.transferLength, 512);
    }
}

// Over 128 drives the flags go to the extended array and the legacy array is
// written as zeros; at 128 drives with an extended array the same bytes go
// to both places.
TEST_F(Blink, ExtendedAndLegacyArrays) {
    UseController(200);
    auto a = AddDrive(*tree, 3);
    auto b = AddDrive(*tree, 150);
    maintenance->structure[FLAGS + 3] = 1; // the legacy array held a flag
    // With 200 drives the extended array starts at 512, so this is the flag of drive 7.
    maintenance->structure[512 + 7] = 1;   // blinking before
    // Blinking the controller takes every drive below it, here 3 and 150. Concatenation is not
    // asked for, so the flags seeded for drive 3 in the legacy array and drive 7 in the extended
    // one must both be gone.
    EXPECT_TRUE(Perform(*tree, {{ATTR_NAME_BLINK_INTERVAL, "5"}}).IsSuccess());
    Sim::Bytes written = LastWrite();
    // One byte for each drive after the first 512: 512 + 200 = 712.
    ASSERT_EQ(written.size(), 712u);
    EXPECT_EQ(Blinking(written, FLAGS, 256), Drives{});
    EXPECT_EQ(Blinking(written, 512, 200), (Drives{3, 150}));
    EXPECT_EQ(Le32(written, DURATION), 51u);

    UseController(128);
    maintenance->PlaceExtendedFlags(600);
    // The highest number on a 128-drive controller, so a loop that ended one drive early would
    // miss it in both arrays.
    auto c = AddDrive(*tree, 127);
    maintenance->structure[600 + 1] = 1; // stale in the extended array
    EXPECT_TRUE(Perform(*c).IsSuccess());
    written = LastWrite();
    // The extended array now starts at 600 and ends the structure: 600 + 128 = 728.
    ASSERT_EQ(written.size(), 728u);
    EXPECT_EQ(Blinking(written, FLAGS, 128), Drives{127});
    EXPECT_EQ(Blinking(written, 600, 128), Drives{127});
}

// Nothing is written when the arguments are out of range, the flags would
// not lie inside the reply, or the read fails; each as its status says.
TEST_F(Blink, RefusedBlinks) {
    struct Case {
        const char* name;
        uint16_t drives;
        Args args;
        std::function<void(Blink&)> script;
        std::map<std::string, std::string> expected;
        int reads;
        int writes;
    };
    // The interval is checked before the controller is read, hence no reads in the first three
    // cases. 18446744073709551617 is 2^64 + 1, which would wrap to a valid 1 in 64 bits and must
    // be refused all the same. For 200 drives the flags end at 512 + 200 = 712, past a reply of
    // 600 bytes.
    const std::vector<Case> cases = {
        {"interval -5", 64, {{ATTR_NAME_BLINK_INTERVAL, "-5"}}, nullptr,
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_ARGUMENT_INVALID},
          {ATTR_NAME_ARGUMENT_NAME, ATTR_NAME_BLINK_INTERVAL}},
         0, 0},
        {"interval 86401", 64, {{ATTR_NAME_BLINK_INTERVAL, "86401"}}, nullptr,
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_ARGUMENT_INVALID},
          {ATTR_NAME_ARGUMENT_NAME, ATTR_NAME_BLINK_INTERVAL}},
         0, 0},
        {"interval wrapping into range", 64,
         {{ATTR_NAME_BLINK_INTERVAL, "18446744073709551617"}}, nullptr,
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_ARGUMENT_INVALID},
          {ATTR_NAME_ARGUMENT_NAME, ATTR_NAME_BLINK_INTERVAL}},
         0, 0},
        {"200 drives, extended offset 0", 200, {},
         [](Blink& t) { t.maintenance->zeroExtendedOffset = true; },
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_FAILURE}}, 2, 0}, // probe, then the longer read
        {"200 drives, reply ending inside the flags", 200, {},
         [](Blink& t) { t.maintenance->replyLength = 600; },
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_FAILURE}}, 2, 0}, // probe, then the longer read
        {"64 drives, extended flags past the reply's own length", 64, {},
         [](Blink& t) {
             // The flags would end at 400 + 64 = 464. That is inside the 512-byte buffer but past
             // the 450 bytes answered, so the limit has to be the length of the reply and not that
             // of the buffer.
             t.maintenance->PlaceExtendedFlags(400);
             t.maintenance->replyLength = 450; // the buffer stays 512
         },
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_FAILURE}}, 1, 0},
        {"64 drives, extended flags past a grown reply", 64, {},
         [](Blink& t) {
             // The flags would end at 500 + 64 = 564, past the first 512 bytes, so a longer read
             // follows. Its 520 bytes still do not reach them, which makes two reads and no write.
             t.maintenance->PlaceExtendedFlags(500);
             t.maintenance->replyLength = 520;
         },
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_FAILURE}}, 2, 0},
        {"failed read", 64, {},
         [](Blink& t) { t.Controller().ScriptControllerReply(Sim::CheckCondition(3, 0x11, 0x01), 1, 0x17); },
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_FAILURE},
          {ATTR_NAME_SCSI_COMMAND_STATUS, "1"},
          {ATTR_NAME_SCSI_STATUS, "2"},
          {ATTR_NAME_SCSI_SENSE_KEY, "3"},
          {ATTR_NAME_SCSI_ASC, "17"},
          {ATTR_NAME_SCSI_ASCQ, "1"}},
         1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseController(c.drives);
        // The simulated controller outlives the round, so a reply scripted for one case must not
        // be left for the next.
        sim->ClearFaults();
        auto drive = AddDrive(*tree, 3);
        if (c.script) {
            c.script(*this);
        }
        // The command log runs on over the cases, so the counts before the blink are kept to be
        // subtracted.
        const int reads = Sent(0x17), writes = Sent(0x16);
        Core::OperationReturn result = Perform(*drive, c.args);
        std::map<std::string, std::string> got;
        for (auto it = result.AttributesBegin(); it != result.AttributesEnd(); ++it) {
            // The sense values come out as decimal text: the additional sense code scripted as
            // 0x11 in the failed read is expected as 17.
            got[it->first] = it->second.ToString();
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(Sent(0x17) - reads, c.reads);
        EXPECT_EQ(Sent(0x16) - writes, c.writes);
        EXPECT_TRUE(maintenance->Writes().empty());
    }
}

TEST_F(Blink, FailedWriteIsRecorded) {
    UseController(64);
    auto drive = AddDrive(*tree, 3);
    // Aimed at opcode 0x16, so the read before it succeeds and the recorded sense data belongs to
    // the write.
    sim->ScriptControllerReply(Sim::CheckCondition(5, 0x24, 0x00), 1, 0x16);
    Core::OperationReturn result = Perform(*drive);
    EXPECT_EQ(result.GetAttributeText(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_FAILURE);
    EXPECT_EQ(result.GetAttributeText(ATTR_NAME_SCSI_SENSE_KEY), "5");
    // The failed write is not tried again.
    EXPECT_EQ(Sent(0x16), 1);
}

// The read stays outside the command cache: after a blink refused on what
// the controller answered, the next blink reads the controller again.
TEST_F(Blink, MaintenanceReadBypassesTheCommandCache) {
    // The cache is switched on in full and the node added to it. Otherwise a read count of 3 would
    // say nothing about bypassing it.
    Interface::SysMod::CacheSetEnabled(true);
    Interface::SysMod::CacheSetDefaultDeviceEnabled(true);
    Interface::SysMod::CacheAddDevice(node);
    UseController(200);
    auto drive = AddDrive(*tree, 3);
    // An extended offset of 0 makes the first blink fail on the content of the reply, after reads
    // that themselves succeeded. Replies like these are what a cache would hand out again.
    maintenance->zeroExtendedOffset = true;
    EXPECT_EQ(Perform(*drive).GetAttributeText(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_FAILURE);
    maintenance->zeroExtendedOffset = false;
    EXPECT_TRUE(Perform(*drive, {{ATTR_NAME_BLINK_INTERVAL, "1"}}).IsSuccess());
    // Two reads for the refused blink and one for the next: 2 + 1 = 3. Had the second blink been
    // served from a cache, the count would stay at 2.
    EXPECT_EQ(Sent(0x17), 3); // the probe and the longer read, then the learned size
    EXPECT_EQ(Blinking(LastWrite(), 512, 200), Drives{3});
    EXPECT_EQ(Le32(LastWrite(), DURATION), 11u);
}

// Which drives each kind of device blinks.
class BlinkMaps : public Blink {
public:
    void SetUp() override {
        Blink::SetUp();
        UseController(64);
        for (uint16_t n : {1, 3, 5, 7}) {
            drives[n] = AddDrive(*tree, n);
        }
        // Drive 5 alone is tied to this port. The other drives get no port association at all,
        // which matters in the mixed-mode cases.
        hbaPort = AddPort(ATTR_VALUE_PORT_MODE_HBA, 1);
        // One port outside HBA mode keeps the filter from finding all ports in that mode.
        AddPort(ATTR_VALUE_PORT_MODE_MIXED, 2);
        Associate(*drives[5], hbaPort);
        PhysicalDriveMap none(static_cast<std::uint64_t>(16));
        LogicalDriveMap logical(static_cast<std::uint64_t>(4));
        // Drives 1 and 3 go into one map and drive 7 into another. The array blinks all three,
        // whereas the logical drive adds 7 at RAID 5 but not at RAID 0 or without a level.
        array = Publish(*tree, new Schema::Array(1, logical, MapOf({1, 3}), none, MapOf({7}), none,
                                                 none, NamedValueList(), 0, 0));
        logicalDrive = Publish(*array, new Schema::LogicalDrive(0, ""));
        enclosure = Publish(*tree, new Schema::StorageEnclosure(1, "SN", "E1"));
        // The enclosure blinks what its cages hold together, 1, 3 and 5. Drive 7 is in neither
        // cage and so shows whether the enclosure strays beyond them.
        cageA = Publish(*enclosure, new Schema::DriveCage(1, 0, "1I", MapOf({1, 3})));
        cageB = Publish(*enclosure, new Schema::DriveCage(1, 1, "2I", MapOf({5})));
    }

    std::map<uint16_t, Common::shared_ptr<Core::Device>> drives;
    Common::shared_ptr<Core::Device> hbaPort, array, logicalDrive, enclosure, cageA, cageB;
};

TEST_F(BlinkMaps, DrivesOfEachDevice) {
    struct Case {
        const char* name;
        std::function<Common::shared_ptr<Core::Device>(BlinkMaps&)> device;
        std::vector<std::pair<const char*, const char*>> controller; // attributes
        const char* raid;                                           // of the logical drive
        Drives expected;
    };
    const char* MIXED = ATTR_NAME_HBA_MIXED_MODE_SUPPORTED;
    const char* MIXED_TRUE = ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE;
    const char* LED = ATTR_NAME_HBA_MODE_LED_SUPPORT;
    const char* LED_TRUE = ATTR_VALUE_HBA_MODE_LED_SUPPORT_TRUE;
    const char* FAMILY = ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY;
    auto controller = [](BlinkMaps& t) { return t.tree; };
    auto drive5 = [](BlinkMaps& t) { return t.drives[5]; };
    auto logical = [](BlinkMaps& t) { return t.logicalDrive; };
    // The three firmware families add drive 0, although the tree has no such drive. Mixed mode
    // takes out drive 5, whose port is in HBA mode: {1, 3, 5, 7} becomes {1, 3, 7} for the
    // controller and {1, 3, 5} becomes {1, 3} for the enclosure. Support for HBA-mode LEDs brings
    // it back.
    const std::vector<Case> cases = {
        {"controller", controller, {}, nullptr, {1, 3, 5, 7}},
        {"controller of the SAS family", controller,
         {{FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SAS}}, nullptr, {0, 1, 3, 5, 7}},
        {"controller of the TASKEL family", controller,
         {{FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TASKEL}}, nullptr, {0, 1, 3, 5, 7}},
        {"controller of the SOLVANTIS family", controller,
         {{FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SOLVANTIS}}, nullptr, {0, 1, 3, 5, 7}},
        {"controller, mixed mode", controller, {{MIXED, MIXED_TRUE}}, nullptr, {1, 3, 7}},
        {"controller, mixed mode, HBA-mode LEDs", controller, {{MIXED, MIXED_TRUE}, {LED, LED_TRUE}},
         nullptr, {1, 3, 5, 7}},
        {"array", [](BlinkMaps& t) { return t.array; }, {}, nullptr, {1, 3, 7}},
        {"logical drive RAID 0", logical, {}, ATTR_VALUE_RAID_0, {1, 3}},
        {"logical drive RAID 5", logical, {}, ATTR_VALUE_RAID_5, {1, 3, 7}},
        {"logical drive without a RAID level", logical, {}, nullptr, {1, 3}},
        {"physical drive", drive5, {}, nullptr, {5}},
        {"physical drive on an HBA-mode port, mixed mode", drive5, {{MIXED, MIXED_TRUE}}, nullptr,
         {}},
        {"physical drive on an HBA-mode port, HBA-mode LEDs", drive5,
         {{MIXED, MIXED_TRUE}, {LED, LED_TRUE}}, nullptr, {5}},
        {"drive cage", [](BlinkMaps& t) { return t.cageA; }, {{MIXED, MIXED_TRUE}}, nullptr, {1, 3}},
        {"storage enclosure", [](BlinkMaps& t) { return t.enclosure; }, {}, nullptr, {1, 3, 5}},
        {"storage enclosure, mixed mode", [](BlinkMaps& t) { return t.enclosure; },
         {{MIXED, MIXED_TRUE}}, nullptr, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All the cases share one tree, so whatever an earlier case may have set is removed before
        // this one's attributes go on.
        for (const char* name : {MIXED, LED, FAMILY}) {
            tree->RemoveAttribute(name);
        }
        for (const auto& attribute : c.controller) {
            Set(*tree, attribute.first, attribute.second);
        }
        // Removed even when the case names no level, since a missing RAID level is itself one of
        // the cases.
        logicalDrive->RemoveAttribute(ATTR_NAME_RAID);
        if (c.raid != nullptr) {
            Set(*logicalDrive, ATTR_NAME_RAID, c.raid);
        }
        Core::OperationReturn result = Perform(*c.device(*this), {{ATTR_NAME_BLINK_INTERVAL, "2"}});
        EXPECT_EQ(result.GetAttributeText(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_SUCCESS);
        // The recorded writes also last through the loop. Where the empty set is expected, a blink
        // that skipped the write would show {5} from the case before, so an empty set of flags
        // really has to be sent.
        EXPECT_EQ(Blinking(LastWrite(), FLAGS, 64), c.expected);
    }
}

// Without a controller above, or a logical drive without an array above:
// failure, nothing sent.
TEST_F(BlinkMaps, NothingToBlinkThrough) {
    // This drive has a controller above it but no array; the enclosure below has a cage with a
    // drive in it but no controller. Each lacks exactly one of the links the operation needs.
    auto stray = Publish(*tree, new Schema::LogicalDrive(4, ""));
    auto detached = Publish(*root, new Schema::StorageEnclosure(2, "SN2", "E2"));
    Publish(*detached, new Schema::DriveCage(2, 0, "1E", MapOf({1})));
    for (const auto& device : {stray, detached}) {
        Core::OperationReturn result = Perform(*device, {{ATTR_NAME_BLINK_INTERVAL, "2"}});
        EXPECT_EQ(result.GetAttributeText(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_FAILURE);
    }
    // These are totals since the start, so the refusal came before even the read.
    EXPECT_EQ(Sent(0x17), 0);
    EXPECT_EQ(Sent(0x16), 0);
}

TEST_F(BlinkMaps, FilterRefusals) {
    const char* MIXED = ATTR_NAME_HBA_MIXED_MODE_SUPPORTED;
    const char* MIXED_TRUE = ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE;
    const char* TOP = "Top level device must be a Tessel RAID/HBA controller or support HBA mode "
                      "blinking.";
    auto ports = [](BlinkMaps& t) {
        Core::DeviceFinder finder(t.tree);
        finder.AddAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_PORT));
        Core::DeviceFinder::DeviceList found;
        finder.FindAll(found, Core::DeviceFinder::SEARCH_DOWN);
        return found;
    };
    auto hbaOnly = [ports](BlinkMaps& t) { // every port in HBA mode
        Core::DeviceFinder::DeviceList found = ports(t);
        for (auto it = found.Begin(); it != found.End(); ++it) {
            Set(**it, ATTR_NAME_PORT_MODE, ATTR_VALUE_PORT_MODE_HBA);
        }
    };
    auto noPorts = [ports](BlinkMaps& t) {
        // The ports are gathered into a list first, so the tree is not changed while it is being
        // searched.
        Core::DeviceFinder::DeviceList found = ports(t);
        for (auto it = found.Begin(); it != found.End(); ++it) {
            Core::DevicePublisher::Unpublish(*t.tree, *it);
        }
    };
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> controller; // replaces the defaults
        std::function<void(BlinkMaps&)> change;
        std::map<std::string, const char*> expected; // device -> reason, null: available
        const char* comment;
    };
    const std::map<std::string, const char*> allAvailable = {
        {"controller", nullptr}, {"array", nullptr}, {"logical", nullptr}, {"drive1", nullptr},
        {"drive5", nullptr},     {"cage", nullptr},  {"enclosure", nullptr}};
    auto all = [](const char* reason) {
        return std::map<std::string, const char*>{
            {"controller", reason}, {"array", reason}, {"logical", reason}, {"drive1", reason},
            {"drive5", reason},     {"cage", reason},  {"enclosure", reason}};
    };
    // The cases also pin which check speaks first. HBA-mode LED support together with HBA mode
    // passes in spite of a foreign adapter type, mixed mode and no ports. Without that support the
    // foreign type is named as the reason, although the controller is in HBA mode too. A
    // mixed-mode controller without ports counts as one whose ports are all in HBA mode.
    const std::vector<Case> cases = {
        {"HBA-mode LEDs while in HBA mode",
         {{ATTR_NAME_HBA_MODE_LED_SUPPORT, ATTR_VALUE_HBA_MODE_LED_SUPPORT_TRUE},
          {ATTR_NAME_ADAPTER_TYPE, "OTHER"},
          {ATTR_NAME_CONTROLLER_MODE, ATTR_VALUE_CONTROLLER_MODE_HBA},
          {MIXED, MIXED_TRUE}},
         noPorts, allAvailable, nullptr},
        {"adapter of another type", {{ATTR_NAME_ADAPTER_TYPE, "OTHER"},
          {ATTR_NAME_CONTROLLER_MODE, ATTR_VALUE_CONTROLLER_MODE_HBA}},
         nullptr, all(ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE), TOP},
        {"RAID controller in HBA mode",
         {{ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_TESSEL_ARRAY},
          {ATTR_NAME_CONTROLLER_MODE, ATTR_VALUE_CONTROLLER_MODE_HBA}},
         nullptr, all(ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_IN_HBA_MODE),
         "Cannot blink LEDs in HBA mode"},
        {"HBA controller going to HBA mode",
         {{ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_TESSEL_HBA},
          {ATTR_NAME_PENDING_CONTROLLER_MODE, ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA}},
         nullptr, all(ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_IN_PENDING_HBA_MODE),
         "Cannot blink LEDs if the controller is scheduled to be in HBA mode after the next "
         "reboot"},
        {"mixed mode not supported, ports not inspected",
         {{ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_TESSEL_ARRAY},
          {MIXED, "ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_FALSE"}},
         hbaOnly, allAvailable, nullptr},
        {"mixed mode, no port", {{ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_TESSEL_ARRAY},
          {MIXED, MIXED_TRUE}},
         noPorts, all(ATTR_VALUE_UNAVAILABLE_REASON_ALL_PORTS_IN_HBA_MODE),
         "Cannot blink LEDs if all ports are in HBA mode"},
        {"mixed mode, every port in HBA mode",
         {{ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_TESSEL_ARRAY}, {MIXED, MIXED_TRUE}},
         hbaOnly, all(ATTR_VALUE_UNAVAILABLE_REASON_ALL_PORTS_IN_HBA_MODE),
         "Cannot blink LEDs if all ports are in HBA mode"},
        {"mixed mode, one mixed port",
         {{ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_TESSEL_ARRAY}, {MIXED, MIXED_TRUE}},
         nullptr,
         {{"controller", nullptr},
          {"array", nullptr},
          {"logical", nullptr},
          {"drive1", ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN_PORT_MODE},
          {"drive5", ATTR_VALUE_UNAVAILABLE_REASON_PORT_IN_HBA_MODE},
          {"cage", ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN_PORT_MODE},
          {"enclosure", ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN_PORT_MODE}},
         nullptr},
    };
    // Used when a case gives no comment of its own. In the last case the reason differs by device:
    // drive 5 sits on the HBA-mode port, while drive 1, the cage and the enclosure lead to no port
    // whose mode can be told.
    const std::map<const char*, const char*> comments = {
        {ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN_PORT_MODE, "Cannot determine mode for associated port."},
        {ATTR_VALUE_UNAVAILABLE_REASON_PORT_IN_HBA_MODE, "Device is connected to HBA mode port"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilds the whole fixture for each case, because unpublished ports and changed port
        // modes would otherwise carry over. The framework's own SetUp and TearDown still run
        // around the test, so the calls stay paired in this order.
        TearDown();
        SetUp();
        for (const auto& attribute : c.controller) {
            Set(*tree, attribute.first, attribute.second);
        }
        if (c.change) {
            c.change(*this);
        }
        // Built inside the loop because SetUp has just made new devices; a map made earlier would
        // still hold those of a discarded tree.
        const std::map<std::string, Common::shared_ptr<Core::Device>> devices = {
            {"controller", tree}, {"array", array},   {"logical", logicalDrive}, {"drive1", drives[1]},
            {"drive5", drives[5]}, {"cage", cageA}, {"enclosure", enclosure}};
        for (const auto& entry : c.expected) {
            SCOPED_TRACE(entry.first);
            Operations::WriteDeviceBlink operation;
            Core::FilterReturn verdict =
                Core::Filter::Apply(*operation.GetFilter(), devices.at(entry.first));
            EXPECT_EQ(verdict.available, entry.second == nullptr);
            if (entry.second == nullptr) {
                EXPECT_FALSE(verdict.HasAttribute(ATTR_NAME_UNAVAILABLE_REASON));
                continue;
            }
            EXPECT_EQ(verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON), entry.second);
            const char* comment = c.comment;
            if (comment == nullptr) {
                for (const auto& known : comments) {
                    // The map is ordered by pointer, and equal texts need not share an address, so
                    // the texts are compared one by one instead of looking the reason up.
                    if (std::string(known.first) == entry.second) {
                        comment = known.second;
                    }
                }
            }
            EXPECT_EQ(verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON_COMMENT), comment);
        }
    }
    // No array controller above: the top-level refusal.
    auto detached = Publish(*root, new Schema::StorageEnclosure(2, "SN2", "E2"));
    Operations::WriteDeviceBlink operation;
    Core::FilterReturn verdict = Core::Filter::Apply(*operation.GetFilter(), detached);
    EXPECT_FALSE(verdict.available);
    EXPECT_EQ(verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON),
              ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
    EXPECT_EQ(verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON_COMMENT), TOP);
}

TEST_F(Blink, CapabilityClasses) {
    UseController(64);
    Operations::WriteDeviceBlink operation;
    EXPECT_EQ(ConfigTests::Flatten(operation.CreateCapability(tree)),
              (std::vector<std::string>{"class ATTR_NAME_BLINK_INTERVAL", "  0 default",
                                        "class ATTR_NAME_CONCATENATE",
                                        "  ATTR_VALUE_CONCATENATE_FALSE default",
                                        "  ATTR_VALUE_CONCATENATE_TRUE"}));
    // This local hides the fixture's root. It has to stay in scope, as interval below is a plain
    // reference into the capability it owns.
    Common::shared_ptr<Core::Capability> root = operation.CreateCapability(tree);
    // The interval class comes first, as the flattened list above shows.
    Core::Capability& interval = **root->InstancesBegin();
    // The limits offered here are those the operation enforces: RefusedBlinks has 86401 and -5
    // turned down, while 86400 and 0 are accepted.
    EXPECT_EQ(interval.GetAttributeText(ATTR_NAME_MAXIMUM_VALUE), "86400");
    EXPECT_EQ(interval.GetAttributeText(ATTR_NAME_MINIMUM_VALUE), "0");
    EXPECT_EQ(interval.GetAttributeText(ATTR_NAME_INSTANCE_TYPE), ATTR_VALUE_INSTANCE_TYPE_TIME);
    EXPECT_EQ(interval.GetAttributeText(ATTR_NAME_INSTANCE_RANGE), ATTR_VALUE_INSTANCE_RANGE_OPEN);
}

} // namespace
