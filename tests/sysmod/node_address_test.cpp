/*
 * Checks the text form of a node address, the functions that read single parts out of it, and the
 * opening of the device it names. An address is 28 fields joined by CR LF, and most tests set a
 * few fields by index, join them and hand the text to the function under test. The parsing tests
 * need no device. The opening tests either use a path that does not exist or install a simulated
 * machine with one adapter, and check the handle, the error code and the trace log.
 */
#include "sysmod/node_address.h"

#include "platform/devices/devio.h"
#include "platform/sim/machine.h"
#include "tests/sysmod/trace_log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Interface::SysMod;

namespace {

// Builds a field array from index and value pairs. Fields that are not named stay empty, so
// comparing with the result also checks that nothing else was filled.
NodeAddressFields Fields(std::initializer_list<std::pair<std::size_t, std::string>> values) {
    NodeAddressFields fields;
    for (const auto& value : values) {
        fields[value.first] = value.second;
    }
    return fields;
}

std::string Node(std::initializer_list<std::pair<std::size_t, std::string>> values) {
    return JoinNodeAddress(Fields(values));
}

TEST(NodeAddress, JoinsAndSplitsEmptyFields) {
    std::string joined = JoinNodeAddress(NodeAddressFields());
    std::string expected;
    // 28 fields need 27 separators, and empty fields keep theirs, because a field is known only by
    // its position.
    for (int i = 0; i < 27; ++i) {
        expected += "\r\n";
    }
    EXPECT_EQ(joined, expected);

    // Old text in the first and last field must not survive a split. The same holds when the text
    // is empty and has no separators at all.
    NodeAddressFields fields = Fields({{0, "stale"}, {27, "stale"}});
    SplitNodeAddress(joined, fields);
    EXPECT_EQ(fields, NodeAddressFields());
    SplitNodeAddress("", fields);
    EXPECT_EQ(fields, NodeAddressFields());
}

TEST(NodeAddress, SplitFillsLeadingFieldsAndEmptiesTheRest) {
    NodeAddressFields fields = Fields({{5, "stale"}});
    SplitNodeAddress("first\r\nsecond", fields);
    EXPECT_EQ(fields, Fields({{0, "first"}, {1, "second"}}));

    // A lone CR or LF is part of a field.
    SplitNodeAddress("a\rb\nc\r\n\r\nd", fields);
    // Two separators in a row enclose an empty field, so d lands in field 2 and field 1 stays
    // empty.
    EXPECT_EQ(fields, Fields({{0, "a\rb\nc"}, {2, "d"}}));
}

TEST(NodeAddress, RoundTripKeepsEveryField) {
    NodeAddressFields original = Fields({{0, "1234ABCD"},
                                         {3, "PCI\\VEN_1234&DEV_ABCD\\4&1"},
                                         {4, "\\\\.\\Scsi2:"},
                                         {20, "0"},
                                         {21, "CISS:0000000000000000"},
                                         {27, "Channel 1"}});
    std::string joined = JoinNodeAddress(original);
    NodeAddressFields split;
    SplitNodeAddress(joined, split);
    EXPECT_EQ(split, original);
    EXPECT_EQ(JoinNodeAddress(split), joined);
}

TEST(NodeAddress, SurplusFieldsStayInTheLastField) {
    std::string text;
    // Thirty pieces are two more than there are fields. Splitting stops at the last field, which
    // keeps the remaining separators, so joining gives back the same text.
    for (int i = 0; i < 30; ++i) {
        text += (i == 0 ? "" : "\r\n") + std::to_string(i);
    }
    NodeAddressFields fields;
    SplitNodeAddress(text, fields);
    EXPECT_EQ(fields[26], "26");
    EXPECT_EQ(fields[27], "27\r\n28\r\n29");
    EXPECT_EQ(JoinNodeAddress(fields), text);
}

TEST(NodeAddress, SameNodeComparesInstanceAndProtocolAddressOnly) {
    // Field 9 may differ without making it another node. Fields 3 and 21 must match exactly: case
    // matters, and the last comparison adds one zero to show that a common prefix is not enough.
    std::string a = Node({{3, "INST\\1"}, {9, "OK"}, {21, "CISS:0000000000000000"}});
    EXPECT_TRUE(
        IsSameNode(a, Node({{3, "INST\\1"}, {9, "FAILED"}, {21, "CISS:0000000000000000"}})));
    EXPECT_FALSE(IsSameNode(a, Node({{3, "INST\\2"}, {9, "OK"}, {21, "CISS:0000000000000000"}})));
    EXPECT_FALSE(IsSameNode(a, Node({{3, "inst\\1"}, {9, "OK"}, {21, "CISS:0000000000000000"}})));
    EXPECT_FALSE(IsSameNode(a, Node({{3, "INST\\1"}, {21, "CISS:00000000000000000"}})));
    EXPECT_EQ(NormalizeNodePath(a), "INST\\1");
}

TEST(NodeAddress, DeviceKindAndNumber) {
    // Unknown, empty and lower-case kinds yield 8, the same value as an array controller, so 8
    // does not prove that the field named one.
    const std::pair<const char*, int> kinds[] = {
        {"SEP", 6},        {"EXPANDER", 5},         {"PHYSICAL_DRIVE", 0},
        {"TAPE_DRIVE", 1}, {"ARRAY_CONTROLLER", 8}, {"", 8},
        {"sep", 8}};
    for (const auto& kind : kinds) {
        EXPECT_EQ(GetNodeDeviceKind(Node({{23, kind.first}})), kind.second) << kind.first;
    }
    // A leading blank is skipped. A missing field or a text without separators gives 0, which
    // cannot be told apart from a real device number 0.
    EXPECT_EQ(GetNodeDeviceNumber(Node({{19, " 42"}})), 42);
    EXPECT_EQ(GetNodeDeviceNumber(Node({})), 0);
    EXPECT_EQ(GetNodeDeviceNumber("no separators"), 0);
}

TEST(NodeAddress, CISSDeviceIndex) {
    const std::string lun = "CISS:0000054200000000"; // byte 2 = 0x05, byte 3 = 0x42
    EXPECT_EQ(GetCISSDeviceIndex(Node({{21, lun}, {23, "LOCAL_LOGICAL_DEVICE"}})), 5);
    EXPECT_EQ(GetCISSDeviceIndex(Node({{21, lun}, {23, "EXTERNAL_LOGICAL_DEVICE"}})), 5);
    // Logical devices take their index from byte 2, other devices from byte 3 without its 0x40
    // part, so 0x42 gives 2. An empty address, or one with another prefix, gives 0 even when the
    // same digits follow.
    EXPECT_EQ(GetCISSDeviceIndex(Node({{21, lun}, {23, "PHYSICAL_DRIVE"}})), 2);
    EXPECT_EQ(GetCISSDeviceIndex(Node({{21, "CISS:"}, {23, "PHYSICAL_DRIVE"}})), 0);
    EXPECT_EQ(GetCISSDeviceIndex(Node({{21, "CSMI:1:0000054200000000"}})), 0);
}

TEST(NodeAddress, CsmiAddressParts) {
    // The two fields hold different ports so that a mix-up shows: port 3 and the SAS address come
    // from field 24, and port 7 from field 21.
    std::string node = Node({{21, "CSMI:7:1111111111111111"}, {24, "CSMI:3:5000C50012345678"}});
    EXPECT_EQ(GetCsmiPortNumber(node), 3);
    EXPECT_EQ(GetCsmiSasAddress(node), "5000C50012345678");
    EXPECT_EQ(GetCsmiPortNumberOfSecondField(node), 7);

    // Without field 24 the result is 0 or empty; the readers do not fall back to field 21.
    std::string noParent = Node({{21, "CSMI:7:1111111111111111"}});
    EXPECT_EQ(GetCsmiPortNumber(noParent), 0);
    EXPECT_EQ(GetCsmiSasAddress(noParent), "");

    // The second colon is required even for the port number, so CSMI:3 gives 0 and not 3.
    std::string noColon = Node({{21, "CSMI:7"}, {24, "CSMI:3"}});
    EXPECT_EQ(GetCsmiPortNumber(noColon), 0);
    EXPECT_EQ(GetCsmiSasAddress(noColon), "");
    EXPECT_EQ(GetCsmiPortNumberOfSecondField(noColon), 0);
}

TEST(NodeAddress, ProtocolAddressTextAndBytes) {
    // Only the CSMI and CISS forms carry an address text. For CSMI it is what follows the second
    // colon; the other forms yield an empty string, not an error.
    const std::pair<const char*, const char*> texts[] = {
        {"CSMI:3:5000C50012345678", "5000C50012345678"},
        {"CSMI:3", ""},
        {"CISS:0102030405060708", "0102030405060708"},
        {"CISS:", ""},
        {"BMIC:3", ""},
        {"SCSI:1:2:3", ""},
        {"", ""},
    };
    for (const auto& text : texts) {
        EXPECT_EQ(GetProtocolAddressText(Node({{21, text.first}})), text.second) << text.first;
    }

    Platform::BYTE bytes[8] = {0};
    // Each pair of hex digits becomes one byte, in the order written, so 01 is the first byte of
    // the LUN address.
    GetProtocolAddressBytes(Node({{21, "CISS:0102030405060708"}}), bytes);
    const Platform::BYTE expected[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(0, memcmp(bytes, expected, 8));
}

TEST(NodeOpening, MissingPathFailsWithOneLogLine) {
    // Must exist before the node is opened, since the failure is logged during that call.
    TestSupport::TraceLogCapture capture;
    NodeHandle node = OpenNode(Fields({{4, "\\\\.\\Nowhere99:"}}), false);
    EXPECT_FALSE(IsNodeOpen(node));
    EXPECT_EQ(node.handle, Platform::INVALID_HANDLE_VALUE);
    EXPECT_EQ(node.errorCode, Platform::ERROR_FILE_NOT_FOUND);
    // -1 marks a path without a device ID suffix, which leaves 0 free as a real ID.
    EXPECT_EQ(node.csmiDeviceId, -1);
    std::vector<TestSupport::LoggedLine> expected = {
        {0x10F0, "Error opening node (\\\\.\\Nowhere99:). Code: 0x00000002"}};
    EXPECT_EQ(capture.Lines(), expected);

    CloseNode(node); // nothing to close
    EXPECT_FALSE(IsNodeOpen(node));
}

TEST(NodeOpening, CsmiDeviceIdSuffixIsCutFromThePath) {
    TestSupport::TraceLogCapture capture;
    // Only :CSMIDEVID:12 is cut off. The colon before it belongs to the device path, as the logged
    // text shows. The ID is filled in although the open fails.
    NodeHandle node = OpenNodePath("\\\\.\\Nowhere98::CSMIDEVID:12", true);
    EXPECT_EQ(node.csmiDeviceId, 12);
    std::vector<std::string> expected = {
        "Error opening node (\\\\.\\Nowhere98:). Code: 0x00000002"};
    EXPECT_EQ(capture.Texts(0x10F0), expected);
}

// Provides one CSMI adapter at a known path and keeps a pointer to it, so that a test can make its
// opens fail.
class NodeOpeningOnMachine : public ::testing::Test {
protected:
    void SetUp() override {
        machine = std::make_shared<Platform::Sim::Machine>();
        adapter = machine->AddAdapter(Platform::Sim::DriverKind::CsmiHba, "\\\\.\\Scsi4:");
        Platform::Sim::InstallMachine(machine);
    }
    void TearDown() override { Platform::Sim::UninstallMachine(); }

    std::shared_ptr<Platform::Sim::Machine> machine;
    std::shared_ptr<Platform::Sim::Adapter> adapter;
};

TEST_F(NodeOpeningOnMachine, OpensWithTheRequestedAccess) {
    // The second argument asks for read-only access: false opens for reading and writing, true for
    // reading alone. The machine logs each open with its access bits, which are checked below.
    NodeHandle readWrite = OpenNode(Fields({{4, "\\\\.\\Scsi4:"}}), false);
    NodeHandle readOnly = OpenNode(Fields({{4, "\\\\.\\Scsi4:"}}), true);
    EXPECT_TRUE(IsNodeOpen(readWrite));
    EXPECT_TRUE(IsNodeOpen(readOnly));
    EXPECT_EQ(readWrite.errorCode, 0u);
    EXPECT_EQ(readWrite.csmiDeviceId, -1);

    std::vector<Platform::Sim::LoggedRequest> log = machine->RequestLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].access, Platform::GENERIC_READ | Platform::GENERIC_WRITE);
    EXPECT_EQ(log[1].access, Platform::GENERIC_READ);

    CloseNode(readWrite);
    EXPECT_FALSE(IsNodeOpen(readWrite));
    CloseNode(readWrite); // a second close does nothing
    CloseNode(readOnly);
}

TEST_F(NodeOpeningOnMachine, CsmiDeviceIdSuffixOpensTheDevice) {
    // The machine knows only the path without the suffix, so this open succeeds only if the suffix
    // is removed first.
    NodeHandle node = OpenNode(Fields({{4, "\\\\.\\Scsi4::CSMIDEVID:12"}}), false);
    EXPECT_TRUE(IsNodeOpen(node));
    EXPECT_EQ(node.csmiDeviceId, 12);
    CloseNode(node);
}

TEST_F(NodeOpeningOnMachine, OpenFailureCarriesTheDeviceError) {
    // The adapter exists but rejects the open, so the device's own error, 5, must reach both the
    // handle and the log line instead of the file-not-found code of a missing path.
    adapter->FailOpen(Platform::ERROR_ACCESS_DENIED, 1);
    TestSupport::TraceLogCapture capture;
    NodeHandle node = OpenNode(Fields({{4, "\\\\.\\Scsi4:"}}), false);
    EXPECT_FALSE(IsNodeOpen(node));
    EXPECT_EQ(node.errorCode, Platform::ERROR_ACCESS_DENIED);
    std::vector<std::string> expected = {"Error opening node (\\\\.\\Scsi4:). Code: 0x00000005"};
    EXPECT_EQ(capture.Texts(0x10F0), expected);
}

} // namespace
