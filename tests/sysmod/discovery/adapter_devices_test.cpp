/*
 * Runs the discovery of physical and logical devices against a simulated machine and checks the
 * node strings, counts, log lines and requests that come out. One fixture sets up a CSMI adapter
 * with four phys, on which tests hang disks, enclosures and expanders; the other sets up an array
 * controller that answers report commands. A test shapes the simulated hardware, passes an adapter
 * node built by NodeOf to the discovery, and splits the resulting nodes back into fields. Tests
 * about failed reads open a command failure watch before the walk and read the collected marks
 * after closing it.
 */
#include "discovery_test_support.h"
#include "foundation/conversions.h"
#include "platform/threads/clock.h"
#include "platform/sim/reports/ciss_reports.h"
#include "sysmod/cache/cached_queries.h"
#include "sysmod/command_failures.h"
#include "sysmod/discovery/adapter_devices.h"
#include "sysmod/discovery/device_map.h"
#include "../trace_log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

using namespace Interface::SysMod;
using DiscoveryTests::Device;
using DiscoveryTests::Split;
using DiscoveryTests::ToVector;
using Platform::Sim::Bytes;
using Platform::Sim::DriverKind;
using Platform::Sim::LunAddress;
using Platform::Sim::SasAddress;
using Platform::Sim::SasExpander;

SasAddress Sas(uint8_t last) {
    return SasAddress{0x50, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, last};
}

// The address text that belongs to Sas(last): the fixed digits are the first seven bytes of that
// address, so Csmi(2, 0x20) gives CSMI:2:50000C0000000020. The two helpers must change together.
// The phy is the adapter's own, not that of an expander in between.
std::string Csmi(int phy, uint8_t last) {
    return "CSMI:" + std::to_string(phy) + ":50000C00000000" + Common::ByteToHexString(last);
}

std::string NodeOf(const std::string& path, const std::string& type, const std::string& protocol,
                   const std::string& address, const std::string& subsystem = "E7A13101") {
    NodeAddressFields fields;
    fields[NODE_FIELD_PCI_SUBSYSTEM_ID] = subsystem;
    fields[NODE_FIELD_INSTANCE_ID] = "PCI\\ADAPTER\\" + path.substr(4);
    fields[NODE_FIELD_DEVICE_PATH] = path;
    fields[NODE_FIELD_PROTOCOL_NUMBER] = protocol;
    fields[NODE_FIELD_PROTOCOL_ADDRESS] = address;
    fields[NODE_FIELD_DEVICE_TYPE] = type;
    return JoinNodeAddress(fields);
}

// Field 21 of every node of a kind, in list order.
std::vector<std::string> AddressesOfKind(ControllerDeviceMap& map, unsigned short kind) {
    std::vector<std::string> out;
    // Asking for the positions of an absent kind inserts that kind into the map, so calling this
    // helper can raise map.Size().
    for (auto it = map.BeginOfKind(kind); it != map.EndOfKind(kind); ++it) {
        out.push_back(Split(*it)[NODE_FIELD_PROTOCOL_ADDRESS]);
    }
    return out;
}

// Fixture with one CSMI adapter of four phys and nothing attached. Its node leaves protocol number
// and address empty; the nodes found below it are expected to carry values of their own in those
// fields.
class CsmiWalkTest : public DiscoveryTests::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        hba = machine->AddAdapter(DriverKind::CsmiHba, "\\\\.\\Scsi1:");
        hba->phyCount = 4;
        node = NodeOf("\\\\.\\Scsi1:", "CSMI_HBA", "", "");
    }
    std::shared_ptr<Platform::Sim::Adapter> hba;
    std::string node;
};

// The unmasked entry point hands a CSMI_HBA node on to the CSMI walk, which is why the walk's
// lines stand nested between the outer entry and result lines. The whole list is compared, so an
// added, dropped or reordered trace line fails here.
TEST_F(CsmiWalkTest, NothingAttachedGivesNoDevicesAndOneLinePerPhy) {
    TestSupport::TraceLogCapture capture;
    ControllerDeviceMap map;
    EXPECT_EQ(0u, DiscoverUnmaskedPhysicalDevices(node, map));
    EXPECT_EQ((std::vector<std::string>{
                  "Entered DiscoverUnmaskedPhysicalDevices", "Entered DiscoverCSMIPhysicalDevices.",
                  "CSMI GetPhysInfo returns 4 phys", "Phy 0: Unknown or not connected.",
                  "Phy 1: Unknown or not connected.", "Phy 2: Unknown or not connected.",
                  "Phy 3: Unknown or not connected.",
                  "DiscoverCSMIPhysicalDevices discovered 0 devices",
                  "DiscoverUnmaskedPhysicalDevices discovered 0 devices"}),
              capture.Texts(8));
    EXPECT_TRUE(map.empty());
}

// A disk directly on the adapter gets the all-zero SAS address on phy 0 as its parent, although it
// sits on phy 2. Path and instance id are those of the adapter node, while protocol number 3 is
// set by the discovery, since the adapter node has none.
TEST_F(CsmiWalkTest, DirectlyAttachedDiskOnPhyTwo) {
    hba->AddSasTarget(2, Sas(0x20), Device(0x00, "DISK"));
    ControllerDeviceMap map;
    EXPECT_EQ(1u, DiscoverCSMIPhysicalDevices(node, map));
    ASSERT_EQ(1u, map.CountOfKind(0));
    NodeAddressFields disk = Split(*map.BeginOfKind(0));
    EXPECT_EQ(Csmi(2, 0x20), disk[NODE_FIELD_PROTOCOL_ADDRESS]);
    EXPECT_EQ("CSMI:0:0000000000000000", disk[NODE_FIELD_PARENT_PROTOCOL_ADDRESS]);
    EXPECT_EQ("PHYSICAL_DRIVE", disk[NODE_FIELD_DEVICE_TYPE]);
    EXPECT_EQ("3", disk[NODE_FIELD_PROTOCOL_NUMBER]);
    EXPECT_EQ("\\\\.\\Scsi1:", disk[NODE_FIELD_DEVICE_PATH]);
    EXPECT_EQ("PCI\\ADAPTER\\Scsi1:", disk[NODE_FIELD_INSTANCE_ID]);
}

// Five devices are expected: expanders E1 and E2, the disk 01, the enclosure 05 and the virtual
// disk 09. The second path to disk 01 adds nothing, the link from E2 back to E1 is not followed,
// and the tape is logged but gets no node.
TEST_F(CsmiWalkTest, CascadeWithLoopDualPathSesTapeAndVirtualPhy) {
    auto top = std::make_shared<SasExpander>(Sas(0xE1), 5);
    auto lower = std::make_shared<SasExpander>(Sas(0xE2), 3);
    auto disk = Device(0x00, "DISK");
    top->AttachDevice(0, Sas(0x01), disk);
    top->AttachExpander(1, lower);
    top->AttachDevice(2, Sas(0x05), Device(0x0D, "ENCLOSURE"));
    top->AttachDevice(3, Sas(0x07), Device(0x01, "TAPE"));
    // The disk is attached with a last argument of 0 and its phy is then flagged virtual. It must
    // still be listed as a drive, which the expected address Csmi(0, 0x09) checks.
    Platform::Sim::ExpanderPhy& virtualPhy = top->AttachDevice(4, Sas(0x09), Device(0x00, "VDISK"), 0);
    virtualPhy.virtualPhy = true;
    lower->AttachDevice(0, Sas(0x01), disk); // the same disk on a second path
    // A link back up to the first expander: a loop in the topology.
    lower->Phy(1).deviceType = Platform::Sim::SAS_EDGE_EXPANDER;
    // Phy 1 of the lower expander is filled in by hand so that it presents itself as an edge
    // expander with the address of E1. A walk that did not recognise an address it had already
    // visited would go round E1 and E2 again.
    lower->Phy(1).targets = Platform::Sim::SAS_TARGET_SMP;
    lower->Phy(1).address = Sas(0xE1);
    hba->AttachExpander(0, top);

    TestSupport::TraceLogCapture capture;
    // Taken just before the walk, because the elapsed time is compared with 8 * 50 = 400 ms. Phy 2
    // of the lower expander has nothing attached but still costs one of the eight requests. The
    // check is a lower bound, so a slow machine does not fail it.
    uint64_t before = Platform::TickMilliseconds();
    ControllerDeviceMap map;
    EXPECT_EQ(5u, DiscoverUnmaskedPhysicalDevices(node, map));
    // 5 + 3 DISCOVER requests, each 50 ms after the previous step.
    EXPECT_GE(Platform::TickMilliseconds() - before, 8u * 50u);

    // What lies behind the expanders keeps the adapter's phy 0 in its address: the virtual disk
    // sits on phy 4 of E1 and still reads CSMI:0. Disk 01 appears once although two expanders lead
    // to it.
    EXPECT_EQ((std::vector<std::string>{Csmi(0, 0x01), Csmi(0, 0x09)}), AddressesOfKind(map, 0));
    EXPECT_EQ((std::vector<std::string>{Csmi(0, 0xE1), Csmi(0, 0xE2)}), AddressesOfKind(map, 5));
    ASSERT_EQ(1u, map.CountOfKind(6));
    NodeAddressFields sep = Split(*map.BeginOfKind(6));
    EXPECT_EQ(Csmi(0, 0x05), sep[NODE_FIELD_PROTOCOL_ADDRESS]);
    EXPECT_EQ(Csmi(0, 0xE1), sep[NODE_FIELD_PARENT_PROTOCOL_ADDRESS]);
    EXPECT_EQ("SEP", sep[NODE_FIELD_DEVICE_TYPE]);
    EXPECT_EQ(0u, map.CountOfKind(1)); // no tape node behind a CSMI adapter
    // The second expander node is E2. Its parent is E1, the expander it was reached through, and
    // not the adapter.
    NodeAddressFields lowerExpander = Split(*++map.BeginOfKind(5));
    EXPECT_EQ(Csmi(0, 0xE1), lowerExpander[NODE_FIELD_PARENT_PROTOCOL_ADDRESS]);

    // Counts the REPORT GENERAL requests an expander received: byte 1 of an SMP request is the
    // function, and 0x00 is REPORT GENERAL. The size test keeps the lambda from reading past a
    // frame of one byte or none. A count of 1 for both expanders proves that the loop did not lead
    // to a second visit.
    auto reportGenerals = [](const SasExpander& expander) {
        return std::count_if(expander.Received().begin(), expander.Received().end(),
                             [](const Bytes& frame) { return frame.size() > 1 && frame[1] == 0x00; });
    };
    EXPECT_EQ(1, reportGenerals(*top));
    EXPECT_EQ(1, reportGenerals(*lower));

    // The product text runs from byte 16 to the first zero byte of the reply.
    std::vector<std::string> lines = capture.Texts(8);
    // The INQUIRY product field is 16 characters padded with blanks, and the four of the revision
    // follow directly, so TAPE is followed by twelve blanks and 0001. The tape shows up in the log
    // even though it has no node.
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                     "Sequential Access Device. Product ID: TAPE            0001"));
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                     "SES Device. Product ID: ENCLOSURE       0001"));
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "Expander reports 5 phys"));
}

// Each failure costs only what depends on it. E2 refuses REPORT GENERAL, so it is listed but disk
// 02 behind it is not; the refused DISCOVER hides disk 03; the failed INQUIRY hides disk 04. That
// leaves E1, E2 and disk 01, a count of 3.
TEST_F(CsmiWalkTest, AFailureSkipsOnlyItsPart) {
    auto top = std::make_shared<SasExpander>(Sas(0xE1), 4);
    auto lower = std::make_shared<SasExpander>(Sas(0xE2), 1);
    auto failing = Device(0x00, "FAILING");
    top->AttachDevice(0, Sas(0x01), Device(0x00, "DISK"));
    top->AttachExpander(1, lower);
    top->AttachDevice(2, Sas(0x03), Device(0x00, "SKIPPED"));
    top->AttachDevice(3, Sas(0x04), failing);
    lower->AttachDevice(0, Sas(0x02), Device(0x00, "BEHIND"));
    lower->refuseReportGeneral = true;
    top->Phy(2).refuseDiscover = true;
    // Answers an INQUIRY (opcode 0x12) with sense key 2, NOT READY. The DISCOVER of phy 3 still
    // succeeds, so the disk is known to be there but not what it is.
    failing->ScriptCheckCondition(Platform::Sim::Sense{Platform::Sim::SenseFormat::Fixed, 0x02, 0x04, 0x00},
                                  1, 0x12);
    hba->AttachExpander(0, top);

    ControllerDeviceMap map;
    EXPECT_EQ(3u, DiscoverCSMIPhysicalDevices(node, map));
    EXPECT_EQ((std::vector<std::string>{Csmi(0, 0x01)}), AddressesOfKind(map, 0));
    EXPECT_EQ((std::vector<std::string>{Csmi(0, 0xE1), Csmi(0, 0xE2)}), AddressesOfKind(map, 5));
}

// An end device's INQUIRY that came back too short to hold the standard
// fields (type, vendor, product, revision) does not tell what it is: it is
// left out and the adapter's discovery is marked, not taken as absent.
TEST_F(CsmiWalkTest, AnInquiryCutShortOfItsFieldsIsAFailedRead) {
    // In standard INQUIRY data the revision takes up bytes 32 to 35, so 36 bytes is the shortest
    // reply that holds all the fields. The case of 35 loses just the last revision byte and must
    // already count as unread, although the device type in byte 0 did arrive.
    struct Case {
        size_t cutTo;
        unsigned found;
        bool marks;
    } cases[] = {{0, 0, true}, {35, 0, true}, {36, 1, false}};
    auto enclosure = Device(0x0D, "ENCLOSURE");
    hba->AddSasTarget(1, Sas(0x05), enclosure);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cutTo);
        enclosure->ScriptShortReply(c.cutTo, 1, 0x12);
        // The watch is opened anew for each case. The case of 36 bytes expects an empty list right
        // after the case of 35 left a mark, so marks must not carry over from one watch to the
        // next.
        BeginCommandFailureWatch();
        ControllerDeviceMap map;
        EXPECT_EQ(c.found, DiscoverCSMIPhysicalDevices(node, map));
        EndCommandFailureWatch();
        EXPECT_EQ(c.found, map.CountOfKind(6));
        CommandFailureList expected;
        if (c.marks) {
            expected.emplace_back("\\\\.\\Scsi1:",
                                  std::vector<std::string>{"INQUIRY to a listed end device"});
        }
        EXPECT_EQ(expected, CommandFailures());
    }
}

// An SMP request that failed, came back cut short of the fields read, or was
// answered with a function result other than accepted tells nothing of the
// phy: the adapter's discovery is marked and the expander's node says that
// its phys were not all read (its processor may be the one not listed). The
// SAS answers that there is no phy to list (PHY DOES NOT EXIST, PHY VACANT)
// and an accepted DISCOVER with nothing attached are an empty phy: no mark.
TEST_F(CsmiWalkTest, AnSmpRequestNotReadMarksAndLeavesTheExpanderIncomplete) {
    using Platform::Sim::RequestFaultKind;
    // Phy 0 carries the enclosure, listed as the expander's processor, and phy 1 a disk. Faults on
    // phy 0 should take away the processor and leave the disk, which shows that the walk goes on
    // to the next phy; a fault in REPORT GENERAL takes away both.
    auto expander = std::make_shared<SasExpander>(Sas(0xE1), 2);
    expander->AttachDevice(0, Sas(0x05), Device(0x0D, "ENCLOSURE"));
    expander->AttachDevice(1, Sas(0x01), Device(0x00, "DISK"));
    hba->AttachExpander(0, expander);
    // The walk's requests: 1 phy information, 2 REPORT GENERAL, 3 DISCOVER
    // of phy 0, 4 the processor's INQUIRY, 5 DISCOVER of phy 1, 6 INQUIRY.
    auto chunk = [](const Bytes& body) {
        // Puts the length in front of the body as two bytes, low byte first. A body of five bytes
        // starts with 5, 0.
        Bytes out{static_cast<uint8_t>(body.size()), static_cast<uint8_t>(body.size() >> 8)};
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    // A script whose chunk for request `at` is `body`; the others the own answers.
    auto scriptAt = [&](size_t at, const Bytes& body) {
        // One leading byte 0 is followed by an empty chunk, length 0, for each request before the
        // wanted one. For request 3 with frame(0x10, 0x02) the script is 0, then 0 0, then 0 0,
        // then 5 0, then 1 0x41 0x10 0x02 0.
        Bytes script{0};
        for (size_t i = 1; i < at; ++i) {
            script.push_back(0);
            script.push_back(0);
        }
        Bytes last = chunk(body);
        script.insert(script.end(), last.begin(), last.end());
        return script;
    };
    // Form 1: the whole response frame; form 2: the own frame cut to `length`
    // with `bytes` written at `offset`.
    auto frame = [](uint8_t function, uint8_t result) {
        // After the form byte come the four bytes of a bare SMP response: frame type 0x41,
        // function, function result and a zero. PHY VACANT in such a short frame must leave no
        // mark, so the result has to be judged before the frame is measured against the 44 bytes
        // that an accepted DISCOVER needs.
        return Bytes{1, 0x41, function, result, 0};
    };
    auto patch = [](uint8_t length, uint8_t offset, const Bytes& bytes) {
        // Length and offset are two bytes each, low byte first, with the high byte fixed at 0, so
        // neither can go past 255. patch(116, 2, {0x01}) gives 2, 116, 0, 2, 0, 1: the frame is
        // kept to 116 bytes and its byte 2, the function result, becomes 1.
        Bytes body{2, length, 0, offset, 0};
        body.insert(body.end(), bytes.begin(), bytes.end());
        return body;
    };
    // The texts name the expander, and for DISCOVER also the phy, by which the unread part can be
    // found. When the request itself failed, the mark of the CSMI request comes first and one of
    // these follows; when an answer arrived but could not be used, this mark stands alone.
    const std::string discover = "SMP DISCOVER of phy 0 of expander 50000C00000000E1";
    const std::string reportGeneral = "SMP REPORT GENERAL of expander 50000C00000000E1";
    // The cut lengths sit on both sides of the last byte needed. The virtual-phy flag is byte 43
    // of a DISCOVER answer, so 43 bytes miss it and 44 hold it; the number of phys is byte 9 of
    // REPORT GENERAL, so a cut to 9 bytes misses it. In the script of form 3 the bytes 0x44, 0x04
    // are 0x0444, or 1,092, low byte first.
    struct Case {
        const char* name;
        size_t request;          // of the walk; 0: none
        bool fault;              // a request fault of `kind`, else a script
        RequestFaultKind kind;
        Bytes body;              // the script's chunk
        size_t processors;       // listed
        size_t drives;           // listed
        std::vector<std::string> marks;
    } cases[] = {
        {"as the machine answers", 0, false, RequestFaultKind::Failed, {}, 1, 1, {}},
        {"DISCOVER failed", 3, true, RequestFaultKind::Failed, {}, 0, 1, {"CSMI request 23", discover}},
        {"DISCOVER not carried out", 3, true, RequestFaultKind::ReturnCode, {}, 0, 1,
         {"CSMI request 23", discover}},
        {"DISCOVER answered empty", 3, true, RequestFaultKind::ShortReply, {}, 0, 1, {discover}},
        {"DISCOVER cut within its header", 3, false, RequestFaultKind::Failed, patch(2, 0, {}), 0, 1,
         {discover}},
        {"DISCOVER cut short of the virtual-phy byte", 3, false, RequestFaultKind::Failed,
         patch(43, 0, {}), 0, 1, {discover}},
        {"DISCOVER cut after the virtual-phy byte", 3, false, RequestFaultKind::Failed,
         patch(44, 0, {}), 1, 1, {}},
        {"DISCOVER answered SMP FUNCTION FAILED", 3, false, RequestFaultKind::Failed, frame(0x10, 0x02),
         0, 1, {discover}},
        {"DISCOVER answered with the function result of another", 3, false, RequestFaultKind::Failed,
         patch(116, 2, {0x01}), 0, 1, {discover}},
        {"DISCOVER answered by a REPORT GENERAL frame", 3, false, RequestFaultKind::Failed,
         patch(116, 1, {0x00}), 0, 1, {discover}},
        {"DISCOVER answered by a frame of another type", 3, false, RequestFaultKind::Failed,
         patch(116, 0, {0x40}), 0, 1, {discover}},
        {"DISCOVER answered PHY DOES NOT EXIST", 3, false, RequestFaultKind::Failed, frame(0x10, 0x10), 0,
         1, {}},
        {"DISCOVER answered PHY VACANT", 3, false, RequestFaultKind::Failed, frame(0x10, 0x16), 0, 1, {}},
        {"DISCOVER accepted with nothing attached", 3, false, RequestFaultKind::Failed,
         patch(116, 12, {0x00}), 0, 1, {}},
        {"the processor's INQUIRY not answered", 4, true, RequestFaultKind::CheckCondition, {}, 0, 1,
         {"INQUIRY to a listed end device"}},
        // ILLEGAL REQUEST, INVALID FIELD IN CDB: a refusal the outcome rule
        // lets pass elsewhere; the device stays unread all the same.
        {"the processor's INQUIRY refused", 4, false, RequestFaultKind::Failed,
         Bytes{1, 0x02, 0xFF, 18, 0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0}, 0, 1,
         {"INQUIRY to a listed end device"}},
        // The driver returned the buffer only up to 20 bytes of the response
        // (1,072 + 20), while the frame's own length still says it is whole.
        {"DISCOVER returned short of what its frame states", 3, false, RequestFaultKind::Failed,
         Bytes{3, 0, 0, 0x44, 0x04}, 0, 1, {discover}},
        {"REPORT GENERAL failed", 2, true, RequestFaultKind::Failed, {}, 0, 0,
         {"CSMI request 23", reportGeneral}},
        {"REPORT GENERAL answered empty", 2, true, RequestFaultKind::ShortReply, {}, 0, 0, {reportGeneral}},
        {"REPORT GENERAL cut short of the number of phys", 2, false, RequestFaultKind::Failed,
         patch(9, 0, {}), 0, 0, {reportGeneral}},
        {"REPORT GENERAL answered SMP FUNCTION FAILED", 2, false, RequestFaultKind::Failed,
         frame(0x00, 0x02), 0, 0, {reportGeneral}},
        // Only a DISCOVER says that there is no phy.
        {"REPORT GENERAL answered PHY VACANT", 2, false, RequestFaultKind::Failed, frame(0x00, 0x16), 0,
         0, {reportGeneral}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.request != 0 && c.fault) {
            // Faults are placed by the machine's running request count, which earlier cases have
            // already raised, whereas a reply script counts from the moment it is set. With 6
            // requests behind it, a fault for request 3 is placed at 9.
            machine->ScriptRequestFault(machine->RequestCount() + c.request, c.kind);
        } else if (c.request != 0) {
            machine->SetReplyScript(scriptAt(c.request, c.body));
        }
        BeginCommandFailureWatch();
        ControllerDeviceMap map;
        DiscoverCSMIPhysicalDevices(node, map);
        EndCommandFailureWatch();
        if (c.request != 0 && c.fault) {
            // Makes sure that the fault hit a request. If the walk's order of requests changed,
            // this tells a misplaced fault from a wrong result of the discovery.
            EXPECT_TRUE(machine->RequestFaultLanded());
        }
        EXPECT_EQ(c.processors, map.CountOfKind(6));
        EXPECT_EQ(c.drives, map.CountOfKind(0));
        ASSERT_EQ(1u, map.CountOfKind(5));
        // The expander node is flagged incomplete exactly in the cases that leave a mark, and that
        // includes a failed INQUIRY to the processor. The assertion before it makes sure there is
        // a node to dereference.
        EXPECT_EQ(!c.marks.empty(), IsExpanderListingIncomplete(*map.BeginOfKind(5)));
        CommandFailureList expected;
        if (!c.marks.empty()) {
            expected.emplace_back("\\\\.\\Scsi1:", c.marks);
        }
        EXPECT_EQ(expected, CommandFailures());
        // Takes back both the fault and the script, as the machine is shared by all cases and the
        // next one expects to meet only its own disturbance.
        machine->ScriptRequestFault(0, RequestFaultKind::Failed);
        machine->SetReplyScript(Bytes());
    }
}

// Both a driver return code of 1 and a failing request are set up. The failing request decides:
// the log shows return code 0 and ERROR_IO_DEVICE, 1117 or 0x45D. The second half opens a path
// with no adapter behind it and expects error 2, file not found.
TEST_F(CsmiWalkTest, FailedPhyInformationAndFailedOpen) {
    hba->SetReturnCode(Platform::Sim::RequestKind::CsmiPhyInfo, 1);
    hba->FailRequests(Platform::Sim::RequestKind::CsmiPhyInfo, Platform::ERROR_IO_DEVICE, 5);
    TestSupport::TraceLogCapture capture;
    ControllerDeviceMap map;
    EXPECT_EQ(0u, DiscoverCSMIPhysicalDevices(node, map));
    EXPECT_EQ("CSMI GetPhyInfo failed in DiscoverCSMIPhysicalDevices. ReturnCode: 0x00000000, "
              "llError: 0x0000045D",
              capture.Texts(8).at(1));

    // A capture of its own starts a new list, so index 1 is again the line right after the entry
    // line.
    TestSupport::TraceLogCapture second;
    EXPECT_EQ(0u, DiscoverCSMIPhysicalDevices(NodeOf("\\\\.\\Missing:", "CSMI_HBA", "", ""), map));
    EXPECT_EQ("Node open failed in DiscoverCSMIPhysicalDevices. Code: 0x00000002",
              second.Texts(8).at(1));
}

// --------------------------------------------------------- controller reports

class CissReportTest : public DiscoveryTests::MachineTest {
protected:
    // The controller is attached at the all-zero LUN address, and the node names the same address
    // in its CISS text. The two must agree for the report commands to reach it.
    void SetUp() override {
        MachineTest::SetUp();
        adapter = machine->AddAdapter(DriverKind::ArrayController, "\\\\.\\Scsi0:");
        controller = std::make_shared<Platform::Sim::ArrayController>();
        adapter->AddCissTarget(LunAddress{}, controller);
        node = NodeOf("\\\\.\\Scsi0:", "ARRAY_CONTROLLER", "0", "CISS:0000000000000000");
    }

    // Counts the commands the controller received with this opcode, the first byte of the CDB. It
    // counts from the start of the test, so several discoveries in one test add up.
    size_t Requests(uint8_t opcode) const {
        return std::count_if(controller->Received().begin(), controller->Received().end(),
                             [&](const Platform::Sim::ScsiCommand& c) { return c.cdb[0] == opcode; });
    }

    std::shared_ptr<Platform::Sim::Adapter> adapter;
    std::shared_ptr<Platform::Sim::ArrayController> controller;
    std::string node;
};

// The sizing request asks for 8 bytes, just the report header, in the big-endian length at CDB
// bytes 6 to 9. The header states an empty list, so no second request follows.
TEST_F(CissReportTest, EmptyPhysicalReportCostsOneRequest) {
    ControllerDeviceMap map;
    EXPECT_EQ(0u, DiscoverUnmaskedPhysicalDevices(node, map));
    EXPECT_EQ(1u, Requests(0xC3));
    const Platform::Sim::ScsiCommand& sizing = controller->Received().back();
    EXPECT_EQ((Bytes{0xC3, 0x02, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}), sizing.cdb);
}

// An entry takes 24 bytes. The sizing reply states 2 * 24 = 48, and the list request then asks for
// 8 + 48 = 56 bytes to have room for the header too.
TEST_F(CissReportTest, AReportOf48BytesGivesTwoEntries) {
    controller->ReportPhysicalDevice({0, 0, 0, 0, 0, 0, 0x05, 0x01}, 1);
    controller->ReportPhysicalDevice({0, 0, 0, 0, 0, 0, 0x06, 0x01}, 1);
    ControllerDeviceMap map;
    EXPECT_EQ(2u, DiscoverCISSPhysicalDevices(node, map));
    EXPECT_EQ((Bytes{0xC3, 0x02, 0, 0, 0, 0, 0, 0, 0, 56, 0, 0}), controller->Received().back().cdb);
}

// Seven entries are reported and six kept. The third and fourth both have 1 in address byte 3: the
// drive is dropped, the external controller of type 7 stays. Drive number 5 comes from address
// bytes 5 and 1; with 0 as the last byte the number is 65285, which is 0xFF05, as if 0 less one
// had wrapped to 0xFF in the high byte.
TEST_F(CissReportTest, PhysicalEntriesByTypeNumberAndSkip) {
    controller->ReportPhysicalDevice({0, 0, 0, 0, 0, 0, 0x05, 0x01}, 1);        // drive 5
    controller->ReportPhysicalDevice({0, 0, 0, 0, 0, 0, 0x05, 0x00}, 2, 0x01);  // tape 65285
    controller->ReportPhysicalDevice({0, 0, 0, 0x01, 0, 0, 0x06, 0x01}, 1);     // skipped
    controller->ReportPhysicalDevice({3, 0, 0, 0x01, 0, 0, 0, 0}, 7);           // kept
    controller->ReportPhysicalDevice({0, 0, 0, 0, 0, 0, 0x07, 0x01}, 5);
    controller->ReportPhysicalDevice({0, 0, 0, 0, 0, 0, 0x08, 0x01}, 6);
    controller->ReportPhysicalDevice({0, 0, 0, 0, 0, 0, 0x09, 0x01}, 0);
    ControllerDeviceMap map;
    EXPECT_EQ(6u, DiscoverCISSPhysicalDevices(node, map));
    // One sizing and one list request, however many entries there are. The list request asks for 8
    // + 7 * 24 = 176 bytes, as the entry skipped later is still part of the report.
    EXPECT_EQ(2u, Requests(0xC3));
    EXPECT_EQ((Bytes{0xC3, 0x02, 0, 0, 0, 0, 0, 0, 0, 8 + 7 * 24, 0, 0}),
              controller->Received().back().cdb);

    NodeAddressFields drive = Split(*map.BeginOfKind(0));
    EXPECT_EQ("5", drive[NODE_FIELD_DEVICE_NUMBER]);
    EXPECT_EQ("PHYSICAL_DRIVE", drive[NODE_FIELD_DEVICE_TYPE]);
    EXPECT_EQ("CISS:0000000000000501", drive[NODE_FIELD_PROTOCOL_ADDRESS]);
    EXPECT_EQ("CISS:0000000000000000", drive[NODE_FIELD_PARENT_PROTOCOL_ADDRESS]);
    EXPECT_EQ("0", drive[NODE_FIELD_PROTOCOL_NUMBER]);
    // A device of type 0 is filed under kind 0 together with the drives, so code that walks this
    // kind has to look at the device type as well.
    NodeAddressFields unknown = Split(*++map.BeginOfKind(0));
    EXPECT_EQ("UNKNOWN", unknown[NODE_FIELD_DEVICE_TYPE]);
    NodeAddressFields tape = Split(*map.BeginOfKind(1));
    EXPECT_EQ("TAPE_DRIVE", tape[NODE_FIELD_DEVICE_TYPE]);
    EXPECT_EQ("65285", tape[NODE_FIELD_DEVICE_NUMBER]);
    NodeAddressFields external = Split(*map.BeginOfKind(7));
    EXPECT_EQ("EXTERNAL_ARRAY_CONTROLLER", external[NODE_FIELD_DEVICE_TYPE]);
    EXPECT_EQ("3", external[NODE_FIELD_DEVICE_NUMBER]);
    EXPECT_EQ("EXPANDER", Split(*map.BeginOfKind(5))[NODE_FIELD_DEVICE_TYPE]);
    EXPECT_EQ("SEP", Split(*map.BeginOfKind(6))[NODE_FIELD_DEVICE_TYPE]);
}

TEST_F(CissReportTest, FailedReportsGiveNothing) {
    controller->ReportPhysicalDevice({0, 0, 0, 0, 0, 0, 0x05, 0x01}, 1);
    // The sense is ILLEGAL REQUEST with code 0x20, an opcode the device does not support. A drive
    // is there to be reported, so the empty map results from the failed request and not from an
    // empty list.
    controller->ScriptCheckCondition(Platform::Sim::Sense{Platform::Sim::SenseFormat::Fixed, 5, 0x20, 0},
                                     1, 0xC3);
    ControllerDeviceMap map;
    EXPECT_EQ(0u, DiscoverCISSPhysicalDevices(node, map));
    EXPECT_TRUE(map.empty());
}

// Each report reply is read within the bytes received. One cut short of its
// header, or of the list its own length states (up to the buffer), is a
// failed read that marks the controller's adapter, not an empty or shorter
// list; a list that shrank or grew between the sizing request and the list
// request is read as it stands.
TEST_F(CissReportTest, AReportCutShortOfItsStatedListIsAFailedRead) {
    controller->ReportPhysicalDevice({0, 0, 0, 0, 0, 0, 0x05, 0x01}, 1);
    controller->ReportPhysicalDevice({0, 0, 0, 0, 0, 0, 0x06, 0x01}, 1);
    // A reply-script chunk that keeps the own answer, and one that cuts the
    // list reply to `length` bytes stating `listLength`.
    const Bytes own{1, 0, 0};
    // Nine bytes of body follow the length: form 2, the length to cut to, offset 0, and four bytes
    // that overwrite the start of the reply. Those four are the big-endian list length of the
    // report header.
    auto patched = [](uint8_t length, uint8_t listLength) {
        return Bytes{9, 0, 2, length, 0, 0, 0, 0, 0, 0, listLength};
    };
    // Cuts to 8 and 40 are scripted twice because the sizing request uses up the first; its reply
    // is only 8 bytes long and stays whole. In the list reply, 40 bytes are the header, one entry
    // of 24 and 8 bytes of the second, yet even the complete first entry is not used.
    struct Case {
        const char* name;
        size_t cutTo; // SIZE_MAX: no cut
        int cutTimes;
        Bytes script; // empty: none
        unsigned found;
        bool marks;
    } cases[] = {
        {"whole", SIZE_MAX, 0, {}, 2, false},
        {"the sizing reply cut to nothing", 0, 1, {}, 0, true},
        {"the sizing reply cut within its header", 4, 1, {}, 0, true},
        {"the list reply cut to its header", 8, 2, {}, 0, true},
        {"the list reply cut within its second entry", 40, 2, {}, 0, true},
        {"the list shrank to one entry", SIZE_MAX, 0, {}, 1, false},
        {"the list grew past the buffer", SIZE_MAX, 0, {}, 2, false},
    };
    // Cases 5 and 6 get their scripts by index, so a row added before them in the table must shift
    // these numbers. Both leave the sizing reply alone, which sizes the buffer at 56 bytes, and
    // alter only the list reply.
    cases[5].script = Bytes{0};
    cases[5].script.insert(cases[5].script.end(), own.begin(), own.end());
    // The reply is 8 + 24 = 32 bytes and states 24, so it is whole with one entry.
    Bytes shrank = patched(32, 24);
    cases[5].script.insert(cases[5].script.end(), shrank.begin(), shrank.end());
    cases[6].script = Bytes{0};
    cases[6].script.insert(cases[6].script.end(), own.begin(), own.end());
    // The reply states 72 bytes, three entries, but fills the 56-byte buffer with two. Being cut
    // by the buffer itself is no failed read, so both are kept without a mark.
    Bytes grew = patched(56, 72);
    cases[6].script.insert(cases[6].script.end(), grew.begin(), grew.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.cutTo != SIZE_MAX) {
            controller->ScriptShortReply(c.cutTo, c.cutTimes, 0xC3);
        }
        if (!c.script.empty()) {
            machine->SetReplyScript(c.script);
        }
        BeginCommandFailureWatch();
        ControllerDeviceMap map;
        EXPECT_EQ(c.found, DiscoverCISSPhysicalDevices(node, map));
        EndCommandFailureWatch();
        CommandFailureList expected;
        if (c.marks) {
            expected.emplace_back("\\\\.\\Scsi0:",
                                  std::vector<std::string>{"SCSI command 0xC3 to CISS:0000000000000000"});
        }
        EXPECT_EQ(expected, CommandFailures());
        machine->SetReplyScript(Bytes());
    }
}

// The returned count is 3 although the local map ends up with one entry: the first and third
// devices share number 1 and the later replaces the earlier. The second, with 1 in address byte 4,
// goes to the external list.
TEST_F(CissReportTest, LogicalDevicesLocalExternalAndReversedIdentifiers) {
    Bytes id(16);
    for (int i = 0; i < 16; ++i) {
        id[i] = static_cast<uint8_t>(i);
    }
    controller->ReportLogicalDevice({1, 0, 0, 0x40, 0, 0, 0, 0}, id);
    controller->ReportLogicalDevice({2, 0, 0, 0x40, 1, 0, 0, 0}, id);
    controller->ReportLogicalDevice({1, 0, 0, 0x40, 0, 0, 0, 1}, id); // same number, replaces
    Common::list<std::string> external;
    Common::map<unsigned short, std::string> local;
    EXPECT_EQ(3u, DiscoverCISSLogicalDevices(node, external, local));
    EXPECT_EQ(0xC2, controller->Received().back().cdb[0]);
    ASSERT_EQ(1u, local.Size());
    NodeAddressFields drive = Split(local.Begin()->second);
    EXPECT_EQ(1, local.Begin()->first);
    EXPECT_EQ("LOCAL_LOGICAL_DEVICE", drive[NODE_FIELD_DEVICE_TYPE]);
    EXPECT_EQ("CISS:0100004000000001", drive[NODE_FIELD_PROTOCOL_ADDRESS]);
    EXPECT_EQ("000102030405060708090A0B0C0D0E0F", drive[NODE_FIELD_UNIQUE_IDENTIFIER]);
    ASSERT_EQ(1u, external.Size());
    EXPECT_EQ("EXTERNAL_LOGICAL_DEVICE", Split(*external.Begin())[NODE_FIELD_DEVICE_TYPE]);
    EXPECT_EQ("000102030405060708090A0B0C0D0E0F",
              Split(*external.Begin())[NODE_FIELD_UNIQUE_IDENTIFIER]);

    std::string reversedNode = NodeOf("\\\\.\\Scsi0:", "ARRAY_CONTROLLER", "0",
                                      "CISS:0000000000000000", REVERSED_LOGICAL_ID_SUBSYSTEM);
    // The same list and map are passed again without being emptied, and the first external entry
    // must now be that of this second run. For this subsystem id the identifier is reversed within
    // each group of four bytes, 00010203 becoming 03020100, but only for external devices; the
    // local one keeps its order.
    EXPECT_EQ(3u, DiscoverCISSLogicalDevices(reversedNode, external, local));
    EXPECT_EQ("03020100070605040B0A09080F0E0D0C",
              Split(*external.Begin())[NODE_FIELD_UNIQUE_IDENTIFIER]);
    EXPECT_EQ("000102030405060708090A0B0C0D0E0F",
              Split(local.Begin()->second)[NODE_FIELD_UNIQUE_IDENTIFIER]);
}

// With protocol number 2 and a SCSI address the logical report is asked for with opcode 0xC4
// instead of 0xC2. A separate adapter and controller are used, so the command checked last can
// only have come from this call.
TEST_F(CissReportTest, SisAdaptersAskTheSisReport) {
    std::string sisNode = NodeOf("\\\\.\\Scsi0:", "ARRAY_CONTROLLER", "0", "CISS:0000000000000000");
    NodeAddressFields fields = Split(sisNode);
    fields[NODE_FIELD_PROTOCOL_NUMBER] = "2";
    fields[NODE_FIELD_PROTOCOL_ADDRESS] = "SCSI:0:0:0";
    auto sis = machine->AddAdapter(DriverKind::Sis, "\\\\.\\Scsi9:");
    auto sisController = std::make_shared<Platform::Sim::ArrayController>();
    sis->AddScsiTarget(0, 0, 0, sisController);
    fields[NODE_FIELD_DEVICE_PATH] = "\\\\.\\Scsi9:";
    Common::list<std::string> external;
    Common::map<unsigned short, std::string> local;
    EXPECT_EQ(0u, DiscoverCISSLogicalDevices(JoinNodeAddress(fields), external, local));
    ASSERT_FALSE(sisController->Received().empty());
    EXPECT_EQ(0xC4, sisController->Received().back().cdb[0]);
}

// MakeLogicalDriveNode returns 1 when it adds a node and 0 when the number is already there.
// GetLogicalDrive finds or adds: number 9 is missing at first, and the second call returns the
// position of the node made by the first.
TEST_F(CissReportTest, LogicalDriveNodesAndDeviceLookups) {
    Common::map<unsigned short, std::string> local;
    EXPECT_EQ(1, MakeLogicalDriveNode(node, 4, local));
    EXPECT_EQ(0, MakeLogicalDriveNode(node, 4, local));
    ASSERT_EQ(1u, local.Size());
    NodeAddressFields drive = Split(local.Begin()->second);
    EXPECT_EQ("BMIC:4", drive[NODE_FIELD_PROTOCOL_ADDRESS]);
    EXPECT_EQ("LOCAL_LOGICAL_DRIVE", drive[NODE_FIELD_DEVICE_TYPE]);
    EXPECT_EQ("4", drive[NODE_FIELD_DEVICE_NUMBER]);

    auto position = LogicalDeviceMap::GetLogicalDrive(node, 9, local);
    ASSERT_NE(local.End(), position);
    EXPECT_EQ(9, position->first);
    EXPECT_EQ(position, LogicalDeviceMap::GetLogicalDrive(node, 9, local));

    Common::list<std::string> list;
    // A CSMI node is refused and the list left empty. For an array controller the lookup succeeds
    // even though no such device was reported: the node it gives has the requested number,
    // protocol number 9, a CISS address without digits and no device type.
    EXPECT_FALSE(LookupCISSDevice(NodeOf("\\\\.\\Scsi1:", "CSMI_HBA", "", ""), 3, 0, list));
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(LookupCISSDevice(node, 3, 0, list));
    NodeAddressFields found = Split(*list.Begin());
    EXPECT_EQ("9", found[NODE_FIELD_PROTOCOL_NUMBER]);
    EXPECT_EQ("CISS:", found[NODE_FIELD_PROTOCOL_ADDRESS]);
    EXPECT_EQ("3", found[NODE_FIELD_DEVICE_NUMBER]);
    EXPECT_EQ("", found[NODE_FIELD_DEVICE_TYPE]);
}

// ------------------------------------------------------------- device maps

TEST_F(CissReportTest, DeviceMapKindsCountsAndNumbers) {
    controller->ReportPhysicalDevice({0, 0, 0, 0, 0, 0, 0x02, 0x01}, 6);
    controller->ReportPhysicalDevice({0, 0, 0, 0, 0, 0, 0x03, 0x01}, 1);
    controller->ReportPhysicalDevice({0, 0, 0, 0, 0, 0, 0x04, 0x01}, 5);
    controller->ReportPhysicalDevice({0, 0, 0, 0, 0, 0, 0x03, 0x41}, 5); // number 3 again
    // Constructing the map from a node runs the discovery at once. Going through all devices
    // follows the kinds, 0 then 5 then 6, and not the order of the report, in which the SEP came
    // first.
    ControllerDeviceMap map(node);
    std::vector<std::string> types;
    for (auto it = map.BeginAll(); it != map.EndAll(); ++it) {
        types.push_back(Split(*it)[NODE_FIELD_DEVICE_TYPE]);
    }
    EXPECT_EQ((std::vector<std::string>{"PHYSICAL_DRIVE", "EXPANDER", "EXPANDER", "SEP"}), types);

    // The order of these four checks matters. Size counts kinds and not devices, so four devices
    // give 3, and it becomes 4 only once the positions of kind 1 have been asked for.
    EXPECT_EQ(0u, map.CountOfKind(1));
    EXPECT_EQ(3u, map.Size()); // counting leaves an absent kind out
    EXPECT_EQ(map.BeginOfKind(1), map.EndOfKind(1));
    EXPECT_EQ(4u, map.Size()); // asking for its positions inserts it

    // Number 3 is held by the drive and the later expander: the later wins.
    EXPECT_EQ("CISS:0000000000000341", Split(map.NodeForKey(3))[NODE_FIELD_PROTOCOL_ADDRESS]);
    EXPECT_EQ("", map.NodeForKey(77));

    // Unlike NodeForKey, which answers an unknown number with an empty string, FindDevice adds a
    // node for it here, raising kind 0 from one to two. The kind passed does not narrow the
    // search: number 3 asked for under kind 0 still gives the expander of kind 5.
    std::string found = map.FindDevice(node, 77, 0);
    EXPECT_EQ(2u, map.CountOfKind(0));
    EXPECT_EQ("77", Split(found)[NODE_FIELD_DEVICE_NUMBER]);
    EXPECT_EQ("CISS:", Split(found)[NODE_FIELD_PROTOCOL_ADDRESS]);
    // An existing number that comes later in the all-devices order keeps it.
    EXPECT_EQ("CISS:0000000000000341",
              Split(map.FindDevice(node, 3, 0))[NODE_FIELD_PROTOCOL_ADDRESS]);
}

// The disk has number 0 although it sits on phy 1, so the number is not the phy. For a CSMI
// adapter an unknown number gives an empty string and adds no node, where the array controller's
// map made one for number 77.
TEST_F(CsmiWalkTest, DeviceMapOfACsmiAdapterFindsNothingNew) {
    hba->AddSasTarget(1, Sas(0x11), Device(0x00, "DISK"));
    ControllerDeviceMap map(node);
    EXPECT_EQ(1u, map.CountOfKind(0));
    std::string before = map.NodeForKey(0);
    EXPECT_EQ(before, map.FindDevice(node, 0, 0));
    EXPECT_EQ("", map.FindDevice(node, 12, 0));
    EXPECT_EQ(1u, map.CountOfKind(0));
    EXPECT_EQ(Csmi(1, 0x11), DeviceMapAccess::GetProtocolAddressText(before).empty()
                                 ? std::string()
                                 : Split(before)[NODE_FIELD_PROTOCOL_ADDRESS]);
    // The number is read from the second part of the address text: CSMI:1:50000C0000000011 gives
    // 1.
    EXPECT_EQ(1, DeviceMapAccess::GetCsmiPortNumberOfSecondField(before));
}

} // namespace
