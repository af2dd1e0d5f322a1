// The enclosure processor's pages and version buffer read from a simulated
// SEP, and the version texts made of them.
#include "sysmod/commands/enclosure_commands.h"

#include "tests/sysmod/commands/command_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Interface::SysMod;
using namespace CommandTests;
using Platform::BYTE;
using Platform::Sim::SepElementType;
using Platform::Sim::SepVersionRecord;

namespace {

// Puts a simulated SEP at target 5 and lets each test describe its element types or version
// records. Tests change sep directly and then read it through node, so a layout has to be set
// before the pages are read.
class EnclosureVersions : public SimulatedPort {
protected:
    void SetUp() override {
        SimulatedPort::SetUp();
        sep = MakeSep("2.10");
        node = Attach(5, sep);
    }

    // Element types at positions 0..n-1; unnamed positions hold one element
    // without text.
    void SetTypes(const std::vector<SepElementType>& types) { sep->elementTypes = types; }

    // The count and the texts are independent: elements beyond the end of the versions list have
    // no version of their own, as with 200 elements and one text.
    static SepElementType Elements(uint8_t count, std::vector<std::string> versions) {
        SepElementType type;
        type.typeCode = 0x02;
        type.elementCount = count;
        type.elementVersions = std::move(versions);
        return type;
    }
    // The version belongs to the type as a whole here, and no element has one.
    static SepElementType Overall(uint8_t count, const std::string& version) {
        SepElementType type;
        type.typeCode = 0x02;
        type.elementCount = count;
        type.overallVersion = version;
        return type;
    }
    static SepElementType Plain(uint8_t count = 1) { return Elements(count, {}); }

    // Reads both pages and parses the versions.
    void ReadVersions(ReadEnclosureSubcomponentVersions2& versions) {
        ConcreteSCSIDevice device(node);
        // The configuration page is needed first, since ParseVersions takes it to find its way
        // through the element page. An ASSERT that fails here leaves only this helper, not the
        // calling test.
        ReadEnclosureConfigurationDiagnosticPage configuration(configurationPage);
        ASSERT_TRUE(ScsiCommand::Send(configuration, device));
        ASSERT_TRUE(ScsiCommand::Send(versions, device));
        ASSERT_TRUE(versions.ParseVersions(configurationPage));
    }

    std::shared_ptr<Platform::Sim::Sep> sep;
    std::string node;
    // Kept in the fixture so that the buffers outlive the commands that fill them and the parse
    // can use both pages together.
    BYTE configurationPage[ENCLOSURE_PAGE_LENGTH] = {};
    BYTE elementPage[ENCLOSURE_PAGE_LENGTH] = {};
};

TEST_F(EnclosureVersions, ConfigurationPageRequestAndHostOrderHeader) {
    sep->generation = 0x01020304;
    SetTypes({Plain(), Plain()});
    ConcreteSCSIDevice device(node);
    ReadEnclosureConfigurationDiagnosticPage command(configurationPage);
    ASSERT_TRUE(ScsiCommand::Send(command, device));

    std::vector<LoggedRequest> requests = ScsiRequests();
    ASSERT_EQ(1u, requests.size());
    // Receive Diagnostic Results for page 0x01, with the page code valid bit set in byte 1. The
    // allocation length 0x0408 is 1,032 bytes.
    EXPECT_EQ((Bytes{0x1C, 0x01, 0x01, 0x04, 0x08, 0x00}), requests[0].cdb);
    uint16_t length;
    uint32_t generation;
    // Plain copies with no byte swap: the values match only because the command has already turned
    // the big-endian header fields into host order.
    std::memcpy(&length, configurationPage + 2, 2);
    std::memcpy(&generation, configurationPage + 4, 4);
    // 48 bytes come before the type list, two types add 4 bytes each, and the length field does
    // not count the first 4 bytes: 52.
    EXPECT_EQ(48u + 8u - 4u, length);
    EXPECT_EQ(0x01020304u, generation);
    EXPECT_EQ("2.10", command.ProductRevision());
}

TEST_F(EnclosureVersions, PerElementAndOverallVersionsOfTheWalkedTypes) {
    // Positions 0-2 carry no version offset; 3 holds two element versions,
    // 4 an overall one; 5 has elements of text without digits.
    SetTypes({Plain(2), Overall(1, "9.99"), Plain(3), Elements(2, {"1.23", "1.24"}),
              Overall(3, "4.05"), Elements(2, {})});
    ReadEnclosureSubcomponentVersions2 versions(elementPage);
    ReadVersions(versions);
    // Numbers in brackets count a type's elements from 1. An overall version gives a single "(1)"
    // entry however many elements the type has, as with the three of type 4.
    EXPECT_EQ("(1) 1.23, (2) 1.24", versions.versions[3]);
    EXPECT_EQ("(1) 4.05", versions.versions[4]);
    EXPECT_EQ("", versions.versions[1]); // type 1 has no version offset
    EXPECT_EQ("", versions.versions[5]);
}

// When only one of positions 6 and 12 has a version, both report it; when both have one, each
// keeps its own. Thirteen types are needed for position 12 to exist.
TEST_F(EnclosureVersions, SixAndTwelveStandInForEachOther) {
    std::vector<SepElementType> twelveOnly(13, Plain());
    twelveOnly[12] = Elements(1, {"3.30"});
    std::vector<SepElementType> sixOnly(13, Plain());
    sixOnly[6] = Overall(2, "6.60");
    std::vector<SepElementType> both(13, Plain());
    both[6] = Elements(1, {"6.00"});
    both[12] = Elements(1, {"1.20"});
    struct Case {
        std::vector<SepElementType> types;
        const char* six;
        const char* twelve;
    } cases[] = {{twelveOnly, "(1) 3.30", "(1) 3.30"},
                 {sixOnly, "(1) 6.60", "(1) 6.60"},
                 {both, "(1) 6.00", "(1) 1.20"}};
    for (const Case& c : cases) {
        SetTypes(c.types);
        ReadEnclosureSubcomponentVersions2 versions(elementPage);
        ReadVersions(versions);
        EXPECT_EQ(c.six, versions.versions[6]);
        EXPECT_EQ(c.twelve, versions.versions[12]);
    }
}

TEST_F(EnclosureVersions, WalkStopsReadingPastTheDescriptorArea) {
    // 200 elements of 8 bytes push type 3 past 1,024 bytes: its versions read
    // as zeros and are skipped, nothing is read outside the buffer.
    SetTypes({Elements(200, {"1.00"}), Plain(), Plain(), Elements(2, {"1.23", "1.24"})});
    ReadEnclosureSubcomponentVersions2 versions(elementPage);
    ReadVersions(versions);
    // The device does hold 1.23 and 1.24 for this type, so the empty text shows that they were out
    // of reach, not missing.
    EXPECT_EQ("", versions.versions[3]);
}

TEST_F(EnclosureVersions, VersionBufferRecordsUntilTheMarkerStops) {
    sep->versionRecords = {
        {0, "1.10", false}, {2, "2.20", false}, {0, "1.11", false}, {9, "9.90", false}};
    ConcreteSCSIDevice device(node);
    BYTE reply[ENCLOSURE_VERSION_BUFFER_LENGTH] = {};
    ReadEnclosureSubcomponentVersions command(reply);
    ASSERT_TRUE(ScsiCommand::Send(command, device));
    // Read Buffer in mode 1 on buffer 0xD0. The length in bytes 6 to 8 is 0xA4, 164 bytes: a
    // 4-byte header and room for 20 records of 8 bytes.
    EXPECT_EQ((Bytes{0x3C, 0x01, 0xD0, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA4, 0x00}),
              ScsiRequests().at(0).cdb);
    uint16_t length;
    std::memcpy(&length, reply + 2, 2);
    // Four records of 8 bytes; the 4-byte header is not counted.
    EXPECT_EQ(32u, length);

    // A record after a foreign marker is not read.
    reply[4 + 8 * 2] = 0x11;
    ASSERT_TRUE(command.ParseVersions());
    EXPECT_EQ("(1) 1.10", command.versions[0]);
    EXPECT_EQ("(1) 2.20", command.versions[2]);
}

TEST_F(EnclosureVersions, VersionBufferComponentOutsideTheSevenIsSkipped) {
    // The outside component comes first on purpose: 7 is passed over, yet the parse goes on to 6
    // and still succeeds.
    sep->versionRecords = {{7, "7.70", false}, {6, "6.60", false}};
    ConcreteSCSIDevice device(node);
    BYTE reply[ENCLOSURE_VERSION_BUFFER_LENGTH] = {};
    ReadEnclosureSubcomponentVersions command(reply);
    ASSERT_TRUE(ScsiCommand::Send(command, device));
    ASSERT_TRUE(command.ParseVersions());
    EXPECT_EQ("(1) 6.60", command.versions[6]);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ("", command.versions[i]);
    }
}

TEST_F(EnclosureVersions, FailedReadLeavesTheHeaderAsReceived) {
    // Scripts an illegal request answer, sense key 5 with additional code 0x24, for the read
    // below.
    sep->ScriptCheckCondition(Platform::Sim::Sense{Platform::Sim::SenseFormat::Fixed, 5, 0x24, 0});
    ConcreteSCSIDevice device(node);
    // The fill makes any write to the buffer visible; after the failed read byte 2 must still be
    // 0xAB, while the sense stays available from the command.
    std::memset(configurationPage, 0xAB, sizeof(configurationPage));
    ReadEnclosureConfigurationDiagnosticPage command(configurationPage);
    EXPECT_FALSE(ScsiCommand::Send(command, device));
    EXPECT_EQ(0xAB, configurationPage[2]);
    EXPECT_EQ(5, command.GetSenseKey());
    EXPECT_EQ(0x24, command.GetASC());
}

} // namespace
