/*
 * Checks how controller ids turn into names, firmware families and OEM ids, and what the data
 * behind those answers contains. A name lookup tries the static rows by number, then the subsystem
 * id map by text, and logs a line when the map answers; the family and OEM lookups start from the
 * name instead. The fixture tests share process-wide state, namely the maps, the generic flag and
 * the log stream, so the flag is reset and the stream drained before each of them. The plain tests
 * at the end work on the raw data, and their totals explain the sizes that the fixture tests
 * expect.
 */
#include "sysmod/identification/controller_identification.h"

#include "core/constants/names.h"
#include "foundation/log.h"
#include "foundation/shared_ptr.h"
#include "sysmod/identification/capability_flags.h"
#include "sysmod/identification/controller_table_data.h"
#include "tests/support/memory_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Interface::SysMod;

// The "%u" id text of (high << 16) | low.
std::string Id(std::uint32_t high, std::uint32_t low) {
    // For example, Id(0xE7A1, 0x3101) is 0xE7A13101, written as "3886100737". The value needs the
    // unsigned type, since it is beyond a signed 32-bit integer. low must stay below 0x10000, or
    // its upper bits would mix into the high half.
    return std::to_string((high << 16) | low);
}

// Collects pointers into the table itself, in table order, stopping at the first row whose
// vendorId is 0. The terminator is therefore left out, and a row with a zero vendor in the middle
// of the table would cut the list short.
std::vector<const ControllerIdentificationRow*> ControllerRows() {
    std::vector<const ControllerIdentificationRow*> rows;
    for (const ControllerIdentificationRow* row = ControllerIdentificationTable();
         row->vendorId != 0; ++row) {
        rows.push_back(row);
    }
    return rows;
}

// Level-8 lines, collected by one stream registered for the whole process
// (the log keeps registrations until the process ends).
TestSupport::MemoryStream& Level8Stream() {
    // The initialiser runs once, so later calls reuse the same registration. The shared_ptr given
    // to the log owns the stream; the pointer kept here is a plain one and relies on the log
    // holding that registration.
    static TestSupport::MemoryStream* stream = [] {
        auto* created = new TestSupport::MemoryStream;
        Common::Log().AddStream(8, Common::shared_ptr<Common::OutputStream>(created));
        return created;
    }();
    return *stream;
}

// The messages (time stamp removed) written since the stream was last cleared.
std::vector<std::string> TakeLoggedMessages() {
    std::vector<std::string> messages;
    for (const std::string& line : Level8Stream().Lines()) {
        // The stamp ends at the first "] ", so "[stamp] Controller (X)" becomes "Controller (X)".
        // A line without that mark is kept whole.
        const std::size_t stampEnd = line.find("] ");
        messages.push_back(stampEnd == std::string::npos ? line : line.substr(stampEnd + 2));
    }
    // Emptying the stream makes each call return only what was logged since the previous one,
    // which lets a test tie a message to a single lookup.
    Level8Stream().text.clear();
    Level8Stream().pieces.clear();
    return messages;
}

class ControllerIdentificationTest : public ::testing::Test {
protected:
    // Misses answer with an empty name only while the flag is off, so the tests start from that
    // state whatever an earlier test left behind. The call to TakeLoggedMessages throws away old
    // lines and, the first time, also registers the stream; lines logged before that are not
    // captured.
    void SetUp() override {
        savedFlag = GetGenericControllerFlag();
        SetGenericControllerFlag(false);
        TakeLoggedMessages();
    }
    // Runs after a failed assertion too, so a test that stops early with the flag on does not pass
    // it to the next test. The getter's value is a number while the setter is given a bool, hence
    // the comparison.
    void TearDown() override { SetGenericControllerFlag(savedFlag != 0); }

    std::uint8_t savedFlag = 0;
};

// Runs only as the first identification call of the process (as under ctest,
// which starts a process per test).
TEST_F(ControllerIdentificationTest, FirstCallWithEmptyTextsFillsTheMapsAndAnswersLikeAMiss) {
    // Reading the map does not fill it, so an empty map shows that no filling call has happened
    // yet in this process.
    if (!ControllerSubsystemIdMap().empty()) {
        GTEST_SKIP() << "the maps were filled by an earlier test of this process";
    }
    // The OEM lookup does not fill the maps: a name known only to them is not
    // found yet.
    EXPECT_EQ(ATTR_VALUE_CONTROLLER_OEM_ID_ZIR,
              LookupControllerOemId(ATTR_VALUE_CONTROLLER_NAME_SKELL_8_HBA));
    EXPECT_TRUE(ControllerSubsystemIdMap().empty());

    // The flag has to be on before the first name lookup: that one call goes through the normal
    // miss path even with two empty texts, and only the flag makes the miss visible as the generic
    // name.
    SetGenericControllerFlag(true);
    EXPECT_EQ(ATTR_VALUE_CONTROLLER_NAME_GENERIC, LookupControllerName("", ""));
    // 124 is the number of distinct subsystem ids in the map source and 110 the number of distinct
    // names, both counted in MapSourceHasItsStatedComposition. The family map holds one entry more
    // than the OEM map.
    EXPECT_EQ(124u, ControllerSubsystemIdMap().Size());
    EXPECT_EQ(111u, ControllerFamilyMap().Size());
    EXPECT_EQ(110u, ControllerOemIdMap().Size());
    // The same question got the ZIR id above, which is the answer for an unknown name. It changes
    // only because the name lookup in between filled the maps.
    EXPECT_EQ(ATTR_VALUE_CONTROLLER_OEM_ID_QZN,
              LookupControllerOemId(ATTR_VALUE_CONTROLLER_NAME_SKELL_8_HBA));

    // Later calls with two empty texts answer empty at once, flag or not.
    EXPECT_EQ("", LookupControllerName("", ""));
    EXPECT_TRUE(TakeLoggedMessages().empty());
}

TEST_F(ControllerIdentificationTest, LaterCallsWithTwoEmptyTextsAnswerEmpty) {
    // The result is ignored on purpose. This call makes sure the next one is not the first of the
    // process, also when this test runs alone.
    LookupControllerName("", "");
    SetGenericControllerFlag(true);
    EXPECT_EQ("", LookupControllerName("", ""));
    EXPECT_EQ(124u, ControllerSubsystemIdMap().Size());
    EXPECT_EQ(111u, ControllerFamilyMap().Size());
    EXPECT_EQ(110u, ControllerOemIdMap().Size());
}

// One lookup with its expected answer. An empty expectedName means a miss, and what only labels
// the case in a failure report.
struct NameCase {
    const char* what;
    std::string subsystemId;
    std::string deviceId;
    std::string expectedName;
    const char* expectedLog; // null: no line
};

TEST_F(ControllerIdentificationTest, NamesComeFromStaticRowsFirstThenTheMap) {
    const std::string nuvastSubsystem = Id(0xE7A1, 0x3101); // NUVAST rows and map key
    const std::string skellSubsystem = Id(0xE7A1, 0x5102);  // SKELL_8_HBA, map only
    // Static rows are compared as numbers, so "0" or blanks in front of an id do no harm, whereas
    // the map needs the exact key text. A log line is expected only when the map gives the name; a
    // static hit and a miss both stay silent. In that line the ids are printed as eight hex
    // digits, and the device id "none" appears as 0x00000000. Where two source entries share a
    // key, as with 0xE7A15902, the later entry has replaced the earlier one.
    const NameCase cases[] = {
        {"static row", nuvastSubsystem, Id(0xE7A0, 0x0B21), ATTR_VALUE_CONTROLLER_NAME_NUVAST,
         nullptr},
        {"second row of a name", nuvastSubsystem, Id(0xE7A0, 0x0B22),
         ATTR_VALUE_CONTROLLER_NAME_NUVAST, nullptr},
        {"same subsystem id, unknown device: map", nuvastSubsystem, Id(0xE7A0, 0x0B99),
         ATTR_VALUE_CONTROLLER_NAME_NUVAST,
         "Controller (ATTR_VALUE_CONTROLLER_NAME_NUVAST) with DeviceID/SSdeviceID: "
         "0xe7a00b99/0xe7a13101 not found in static table."},
        {"map only", skellSubsystem, Id(0x1234, 0x0001), ATTR_VALUE_CONTROLLER_NAME_SKELL_8_HBA,
         "Controller (ATTR_VALUE_CONTROLLER_NAME_SKELL_8_HBA) with DeviceID/SSdeviceID: "
         "0x12340001/0xe7a15102 not found in static table."},
        {"map only, device id not a number", skellSubsystem, "none",
         ATTR_VALUE_CONTROLLER_NAME_SKELL_8_HBA,
         "Controller (ATTR_VALUE_CONTROLLER_NAME_SKELL_8_HBA) with DeviceID/SSdeviceID: "
         "0x00000000/0xe7a15102 not found in static table."},
        {"match-any row, any subsystem device", Id(0xE9B0, 0xBEEF), Id(0xE9B0, 0x0C3F),
         ATTR_VALUE_CONTROLLER_NAME_ELDROS, nullptr},
        {"match-any row still needs the subsystem vendor", Id(0xE7A1, 0xBEEF), Id(0xE9B0, 0x0C3F),
         "", nullptr},
        {"row without match-any needs the subsystem device", Id(0xE7A1, 0x3199), Id(0xE7A0, 0x0B21),
         "", nullptr},
        {"row needs the vendor", Id(0xE7A1, 0x3104), Id(0xE7A1, 0x0B22), "", nullptr},
        {"leading zero still matches a static row", "0" + Id(0xE7A1, 0x3102), Id(0xE7A0, 0x0B21),
         ATTR_VALUE_CONTROLLER_NAME_TREMIK, nullptr},
        {"leading blanks still match a static row", "  " + Id(0xE7A1, 0x3102),
         " " + Id(0xE7A0, 0x0B21), ATTR_VALUE_CONTROLLER_NAME_TREMIK, nullptr},
        {"leading zero misses the map", "0" + skellSubsystem, Id(0x1234, 0x0001), "", nullptr},
        {"leading blank misses the map", " " + skellSubsystem, Id(0x1234, 0x0001), "", nullptr},
        {"empty subsystem id", "", Id(0xE7A0, 0x0B21), "", nullptr},
        {"key listed for two controllers answers the later", Id(0xE7A1, 0x5902), Id(0x1234, 0x0001),
         ATTR_VALUE_CONTROLLER_NAME_ULMAR_4,
         "Controller (ATTR_VALUE_CONTROLLER_NAME_ULMAR_4) with DeviceID/SSdeviceID: "
         "0x12340001/0xe7a15902 not found in static table."},
        {"key listed twice for one controller", Id(0xE7A1, 0x5404), Id(0x1234, 0x0001),
         ATTR_VALUE_CONTROLLER_NAME_OSTRIK_4,
         "Controller (ATTR_VALUE_CONTROLLER_NAME_OSTRIK_4) with DeviceID/SSdeviceID: "
         "0x12340001/0xe7a15404 not found in static table."},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expectedName, LookupControllerName(c.subsystemId, c.deviceId));
        // Taken in each round, so that a line from one case cannot be counted against the next.
        const std::vector<std::string> logged = TakeLoggedMessages();
        if (c.expectedLog == nullptr) {
            // The streamed part is evaluated only when the expectation fails, which means logged
            // has an element by the time front() is called.
            EXPECT_TRUE(logged.empty()) << logged.front();
        } else {
            // This must be an ASSERT: it leaves the test on a wrong count, so front() below is not
            // reached with an empty vector. The remaining cases are then not run.
            ASSERT_EQ(1u, logged.size());
            EXPECT_EQ(c.expectedLog, logged.front());
        }
    }
}

TEST_F(ControllerIdentificationTest, GenericNameOnlyForAMissWhileTheFlagIsOn) {
    EXPECT_EQ(0, GetGenericControllerFlag());
    const std::string unknown = Id(0xE7A1, 0x7777);
    EXPECT_EQ("", LookupControllerName(unknown, Id(0xE7A0, 0x0B21)));
    // An empty subsystem id together with a device id is an ordinary miss. Only two empty texts
    // take the early exit that ignores the flag, which is why the same pair answers the generic
    // name further down.
    EXPECT_EQ("", LookupControllerName("", Id(0xE7A0, 0x0B21)));

    SetGenericControllerFlag(true);
    EXPECT_EQ(1, GetGenericControllerFlag());
    EXPECT_EQ(ATTR_VALUE_CONTROLLER_NAME_GENERIC,
              LookupControllerName(unknown, Id(0xE7A0, 0x0B21)));
    EXPECT_EQ(ATTR_VALUE_CONTROLLER_NAME_GENERIC, LookupControllerName("", Id(0xE7A0, 0x0B21)));
    // Known controllers keep their names.
    EXPECT_EQ(ATTR_VALUE_CONTROLLER_NAME_TREMIK,
              LookupControllerName(Id(0xE7A1, 0x3102), Id(0xE7A0, 0x0B21)));
    EXPECT_EQ(ATTR_VALUE_CONTROLLER_NAME_SKELL_8_HBA,
              LookupControllerName(Id(0xE7A1, 0x5102), Id(0xE7A0, 0x0B21)));

    // Repeating the first lookup after switching back shows that the generic answer was not
    // remembered for this id.
    SetGenericControllerFlag(false);
    EXPECT_EQ("", LookupControllerName(unknown, Id(0xE7A0, 0x0B21)));
}

// Also proves that no row is hidden by an earlier one with a different name. The row that accepts
// any subsystem device is the first in the table, so it would win over a later row with the same
// vendor, device and subsystem vendor.
TEST_F(ControllerIdentificationTest, EveryStaticRowIsFoundByItsOwnIds) {
    for (const ControllerIdentificationRow* row : ControllerRows()) {
        std::string name = "unchanged";
        ASSERT_TRUE(MatchStaticControllerRow(Id(row->subsystemVendorId, row->subsystemDeviceId),
                                             Id(row->vendorId, row->deviceId), name));
        EXPECT_EQ(row->controllerName, name);
    }
    std::string name = "unchanged";
    EXPECT_FALSE(MatchStaticControllerRow("", Id(0xE7A0, 0x0B21), name));
    EXPECT_FALSE(MatchStaticControllerRow(Id(0xE7A1, 0x7777), Id(0xE7A0, 0x0B21), name));
    // Two zero ids equal the fields of the terminator row, so this would succeed if the search
    // compared that row instead of stopping at it.
    EXPECT_FALSE(MatchStaticControllerRow("0", "0", name));
    // The three misses above share one output variable, which shows that a failed match leaves the
    // caller's text alone.
    EXPECT_EQ("unchanged", name);
}

// A name with the family and OEM id expected for it. Unknown names give the UNKNOWN family and the
// ZIR id. ZIR is also a real value in the data, as for DURNA_8I, so the OEM id alone does not tell
// a hit from a miss.
struct FamilyCase {
    std::string name;
    std::string family;
    std::string oemId;
};

TEST_F(ControllerIdentificationTest, FamilyAndOemIdOfNames) {
    // The last two names differ from the NUVAST name only in letter case or by a missing final
    // letter, so they show that names are compared whole and case-sensitively.
    const FamilyCase cases[] = {
        {ATTR_VALUE_CONTROLLER_NAME_NUVAST, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT,
         ATTR_VALUE_CONTROLLER_OEM_ID_QZN},
        // Two rows with different OEM ids: the earlier row answers.
        {ATTR_VALUE_CONTROLLER_NAME_NEVRA_8I, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL,
         ATTR_VALUE_CONTROLLER_OEM_ID_CORVISK},
        {ATTR_VALUE_CONTROLLER_NAME_SKELL_8_HBA, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT,
         ATTR_VALUE_CONTROLLER_OEM_ID_QZN},
        {ATTR_VALUE_CONTROLLER_NAME_DURNA_8I, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DURNA,
         ATTR_VALUE_CONTROLLER_OEM_ID_ZIR},
        // A name whose only key was handed to another controller keeps its family.
        {ATTR_VALUE_CONTROLLER_NAME_ULMAR_2, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MIRELO,
         ATTR_VALUE_CONTROLLER_OEM_ID_QZN},
        {ATTR_VALUE_CONTROLLER_NAME_GENERIC, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN,
         ATTR_VALUE_CONTROLLER_OEM_ID_ZIR},
        {ATTR_VALUE_CONTROLLER_NAME_GENERIC_PRAVEL, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL,
         ATTR_VALUE_CONTROLLER_OEM_ID_ZIR},
        {"", ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN, ATTR_VALUE_CONTROLLER_OEM_ID_ZIR},
        {"ATTR_VALUE_CONTROLLER_NAME_nuvast", ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN,
         ATTR_VALUE_CONTROLLER_OEM_ID_ZIR},
        {"ATTR_VALUE_CONTROLLER_NAME_NUVAS", ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN,
         ATTR_VALUE_CONTROLLER_OEM_ID_ZIR},
    };
    for (const FamilyCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.family, LookupControllerFirmwareFamily(c.name));
        // The OEM lookup does not fill the maps by itself. When this test is the first in the
        // process, the family lookup has to come before it, or a map-only name such as SKELL_8_HBA
        // would get the ZIR id.
        EXPECT_EQ(c.oemId, LookupControllerOemId(c.name));
    }
    std::string family = "unchanged";
    EXPECT_FALSE(FindStaticRowFamily("", family));
    // This name is known to the map only, so the static search must fail even though the full
    // family lookup above finds BROVANT for it.
    EXPECT_FALSE(FindStaticRowFamily(ATTR_VALUE_CONTROLLER_NAME_SKELL_8_HBA, family));
    EXPECT_EQ("unchanged", family);
    EXPECT_TRUE(FindStaticRowFamily(ATTR_VALUE_CONTROLLER_NAME_TERNOS_4, family));
    EXPECT_EQ(ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX, family);
}

// Every name of both sources answers the first static row carrying it, else
// the last map entry for it.
TEST_F(ControllerIdentificationTest, FamilyAndOemIdFollowTheDataForEveryName) {
    // Builds the expected answers by order of writing: map entries go in first, with a later entry
    // replacing an earlier one, and static rows then overwrite them.
    std::map<std::string, std::pair<std::string, std::string>> expected;
    for (const ControllerMapSourceEntry& entry : ControllerMapSource) {
        expected[entry.controllerName] = {entry.firmwareFamily, entry.oemId};
    }
    std::set<std::string> seen;
    for (const ControllerIdentificationRow* row : ControllerRows()) {
        // insert reports true only for a name not seen before, so a second row of that name is
        // passed over. NEVRA_8I has two rows with different OEM ids and keeps the CORVISK id of
        // the first.
        if (seen.insert(row->controllerName).second) {
            expected[row->controllerName] = {row->firmwareFamily, row->oemId};
        }
    }
    for (const auto& item : expected) {
        SCOPED_TRACE(item.first);
        // The family lookup comes before the OEM lookup here too, because only the former can fill
        // the maps.
        EXPECT_EQ(item.second.first, LookupControllerFirmwareFamily(item.first));
        EXPECT_EQ(item.second.second, LookupControllerOemId(item.first));
    }
}

TEST_F(ControllerIdentificationTest, FamilyAndType2MeansAPravelControllerOnTheSisDriver) {
    using namespace Interface::SysMod::Discovery;
    struct Case {
        std::string name;
        EnStorageAdapterType type;
        bool expected;
    };
    // Both conditions are varied separately: a PRAVEL name with each other adapter type, and the
    // SIS type with names of another or unknown family. The generic PRAVEL name counts although
    // neither data source lists it.
    const Case cases[] = {
        {ATTR_VALUE_CONTROLLER_NAME_BRAKK_A8, STORAGE_ADAPTER_SIS, true},
        {ATTR_VALUE_CONTROLLER_NAME_KORVA_8I, STORAGE_ADAPTER_SIS, true}, // map only
        {ATTR_VALUE_CONTROLLER_NAME_GENERIC_PRAVEL, STORAGE_ADAPTER_SIS, true},
        {ATTR_VALUE_CONTROLLER_NAME_BRAKK_A8, STORAGE_ADAPTER_CISS, false},
        {ATTR_VALUE_CONTROLLER_NAME_BRAKK_A8, STORAGE_ADAPTER_PQI, false},
        {ATTR_VALUE_CONTROLLER_NAME_BRAKK_A8, STORAGE_ADAPTER_BAD_DRIVER, false},
        {ATTR_VALUE_CONTROLLER_NAME_BRAKK_A8, STORAGE_ADAPTER_OTHER, false},
        {ATTR_VALUE_CONTROLLER_NAME_NUVAST, STORAGE_ADAPTER_SIS, false},
        {ATTR_VALUE_CONTROLLER_NAME_GENERIC, STORAGE_ADAPTER_SIS, false},
        {"", STORAGE_ADAPTER_SIS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " type " + std::to_string(c.type));
        EXPECT_EQ(c.expected, MatchesFamilyAndType2(c.name, c.type));
    }
}

TEST_F(ControllerIdentificationTest, KnownNamesAreMapValuesInKeyOrderThenStaticRows) {
    std::map<std::string, std::string> byKey; // std::string orders bytewise, as the map does
    for (const ControllerMapSourceEntry& entry : ControllerMapSource) {
        // Assignment lets the later of two entries with the same key win, as in the real map.
        // Order is by text, not by number, so "10" would come before "9".
        byKey[entry.subsystemId] = entry.controllerName;
    }
    std::vector<std::string> expected;
    for (const auto& item : byKey) {
        expected.push_back(item.second);
    }
    for (const ControllerIdentificationRow* row : ControllerRows()) {
        expected.push_back(row->controllerName);
    }
    const Common::list<std::string> names = ListKnownControllerNames();
    const std::vector<std::string> actual(names.begin(), names.end());
    // The list keeps repeated names: 124 map values plus 62 static rows make 186 entries, although
    // both sources together have only 139 different names.
    EXPECT_EQ(124u + 62u, actual.size());
    EXPECT_EQ(expected, actual);
}

// The data's composition, counted from the data itself.
TEST(ControllerTableData, StaticRowsHaveTheirStatedComposition) {
    const ControllerIdentificationRow* table = ControllerIdentificationTable();
    const std::vector<const ControllerIdentificationRow*> rows = ControllerRows();
    // Guards the access to table[62] below. With exactly 62 rows found, that index is the row that
    // ended the scan; with fewer, it could lie outside the table.
    ASSERT_EQ(62u, rows.size());
    const ControllerIdentificationRow& terminator = table[62];
    // Joining the fields with | gives 0 only if each of them is 0, so one check covers the whole
    // numeric part of the row.
    EXPECT_EQ(0, terminator.vendorId | terminator.subsystemVendorId | terminator.deviceId |
                     terminator.subsystemDeviceId | terminator.reserved |
                     terminator.matchAnySubsystemDevice);
    EXPECT_EQ("", terminator.controllerName + terminator.firmwareFamily + terminator.oemId);

    std::map<std::string, std::vector<const ControllerIdentificationRow*>> byName;
    std::map<std::string, int> families;
    std::map<std::string, int> oemIds;
    int matchAny = 0;
    for (const ControllerIdentificationRow* row : rows) {
        EXPECT_EQ(7, row->reserved);
        matchAny += row->matchAnySubsystemDevice;
        byName[row->controllerName].push_back(row);
        ++families[row->firmwareFamily];
        ++oemIds[row->oemId];
    }
    // A sum of 1, together with the next check, places the only match-any flag on the first row.
    EXPECT_EQ(1, matchAny);
    EXPECT_EQ(1, rows[0]->matchAnySubsystemDevice);
    EXPECT_EQ(55u, byName.size());
    int twoRowNames = 0;
    int twoRowNamesWithTwoOemIds = 0;
    for (const auto& item : byName) {
        // With at most two rows per name, comparing elements 0 and 1 below is complete.
        ASSERT_LE(item.second.size(), 2u) << item.first;
        if (item.second.size() == 2) {
            ++twoRowNames;
            EXPECT_EQ(item.second[0]->firmwareFamily, item.second[1]->firmwareFamily);
            twoRowNamesWithTwoOemIds += item.second[0]->oemId != item.second[1]->oemId;
        }
    }
    // Seven names with two rows and 48 with one give 55 names and 7 * 2 + 48 = 62 rows. The one
    // name whose OEM ids differ is where the first-row rule of the OEM lookup matters.
    EXPECT_EQ(7, twoRowNames);
    EXPECT_EQ(1, twoRowNamesWithTwoOemIds);
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces. Comparing whole maps also catches a family that is not listed here.
    EXPECT_EQ((std::map<std::string, int>{{ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL, 41},
                                          {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT, 14},
                                          {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DURNA, 6},
                                          {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX, 1}}),
              families);
    EXPECT_EQ((std::map<std::string, int>{{ATTR_VALUE_CONTROLLER_OEM_ID_QZN, 28},
                                          {ATTR_VALUE_CONTROLLER_OEM_ID_ZIR, 23},
                                          {ATTR_VALUE_CONTROLLER_OEM_ID_CORVISK, 8},
                                          {ATTR_VALUE_CONTROLLER_OEM_ID_INSPARA, 2},
                                          {ATTR_VALUE_CONTROLLER_OEM_ID_QUELTA, 1}}),
              oemIds);
}

TEST(ControllerTableData, MapSourceHasItsStatedComposition) {
    std::map<std::string, std::vector<std::string>> namesByKey;
    std::map<std::string, std::set<std::string>> keysByName;
    std::map<std::string, std::set<std::pair<std::string, std::string>>> familyOemByName;
    std::map<std::string, int> families;
    std::map<std::string, int> oemIds;
    for (const ControllerMapSourceEntry& entry : ControllerMapSource) {
        const std::string key = entry.subsystemId;
        // Keys are in the one form that the lookups produce.
        EXPECT_EQ(std::to_string(std::stoul(key)), key);
        namesByKey[key].push_back(entry.controllerName);
        keysByName[entry.controllerName].insert(key);
        familyOemByName[entry.controllerName].insert({entry.firmwareFamily, entry.oemId});
        ++families[entry.firmwareFamily];
        ++oemIds[entry.oemId];
    }
    EXPECT_EQ(124u, namesByKey.size());
    int keysTwice = 0;
    int keysHandedOn = 0;
    for (const auto& item : namesByKey) {
        ASSERT_LE(item.second.size(), 2u) << item.first;
        if (item.second.size() == 2) {
            ++keysTwice;
            // Adds 1 when the two entries of a key name different controllers. Of the 8 repeated
            // keys 7 do; the remaining one lists the same controller twice, like 0xE7A15404 in the
            // name cases.
            keysHandedOn += item.second[0] != item.second[1];
        }
    }
    EXPECT_EQ(8, keysTwice);
    EXPECT_EQ(7, keysHandedOn);

    EXPECT_EQ(110u, keysByName.size());
    int namesUnderSeveralKeys = 0;
    for (const auto& item : keysByName) {
        namesUnderSeveralKeys += item.second.size() > 1;
        // Each name has a single family and OEM pair across its map entries, so it makes no
        // difference which of those entries the family and OEM maps keep.
        EXPECT_EQ(1u, familyOemByName[item.first].size()) << item.first;
    }
    EXPECT_EQ(11, namesUnderSeveralKeys);
    // The counts add up to 132 source entries, which is 124 distinct keys plus the 8 listed a
    // second time. The OEM id counts below have the same total.
    EXPECT_EQ((std::map<std::string, int>{{ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT, 35},
                                          {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL, 24},
                                          {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELDRANO, 12},
                                          {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUARVO, 10},
                                          {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DKV_HALDRIM, 10},
                                          {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX, 9},
                                          {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_CARVELLO, 8},
                                          {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DURNA, 8},
                                          {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MIRELO, 7},
                                          {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SOLVANTIS, 6},
                                          {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TASKEL, 2},
                                          {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SAS, 1}}),
              families);
    EXPECT_EQ((std::map<std::string, int>{{ATTR_VALUE_CONTROLLER_OEM_ID_QZN, 93},
                                          {ATTR_VALUE_CONTROLLER_OEM_ID_ZIR, 37},
                                          {ATTR_VALUE_CONTROLLER_OEM_ID_CORVISK, 2}}),
              oemIds);
}

TEST(ControllerTableData, BothSourcesTogether) {
    std::set<std::string> staticNames;
    for (const ControllerIdentificationRow* row : ControllerRows()) {
        staticNames.insert(row->controllerName);
    }
    std::set<std::string> mapNames;
    for (const ControllerMapSourceEntry& entry : ControllerMapSource) {
        mapNames.insert(entry.controllerName);
    }
    std::set<std::string> all = staticNames;
    all.insert(mapNames.begin(), mapNames.end());
    int inBoth = 0;
    for (const std::string& name : staticNames) {
        inBoth += mapNames.count(name) != 0;
    }
    // 55 static names plus 110 map names, less the 26 found in both, give 139.
    EXPECT_EQ(139u, all.size());
    EXPECT_EQ(26, inBoth);
    // The generic names must stay out of the data, because they stand for controllers that were
    // not recognised and would otherwise be listed as known ones.
    EXPECT_EQ(0u, all.count(ATTR_VALUE_CONTROLLER_NAME_GENERIC));
    EXPECT_EQ(0u, all.count(ATTR_VALUE_CONTROLLER_NAME_GENERIC_PRAVEL));

    // The names other parts of the library test by name are known controllers.
    for (const char* name :
         {ATTR_VALUE_CONTROLLER_NAME_CARVELLO, ATTR_VALUE_CONTROLLER_NAME_DRENSOL,
          ATTR_VALUE_CONTROLLER_NAME_DURNA, ATTR_VALUE_CONTROLLER_NAME_HOLMVAR,
          ATTR_VALUE_CONTROLLER_NAME_KELDRA, ATTR_VALUE_CONTROLLER_NAME_MORVANE,
          ATTR_VALUE_CONTROLLER_NAME_NUVAST, ATTR_VALUE_CONTROLLER_NAME_ORVETT,
          ATTR_VALUE_CONTROLLER_NAME_QUARVO_AHCI, ATTR_VALUE_CONTROLLER_NAME_QUARVO_ALS,
          ATTR_VALUE_CONTROLLER_NAME_TOLVARN, ATTR_VALUE_CONTROLLER_NAME_TREMIK,
          ATTR_VALUE_CONTROLLER_NAME_VESKAL}) {
        EXPECT_EQ(1u, all.count(name)) << name;
    }
    // Eight names begin with the DURNA name, all of that family; the BRAKK
    // sub-family's names share their prefix.
    int durnaNames = 0;
    int brakkNames = 0;
    for (const std::string& name : all) {
        // rfind with position 0 can match only at the start of the text, so this is a prefix test.
        // It accepts the bare DURNA name as well as longer ones such as DURNA_8I.
        if (name.rfind(ATTR_VALUE_CONTROLLER_NAME_DURNA, 0) == 0) {
            ++durnaNames;
            EXPECT_EQ(ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DURNA,
                      LookupControllerFirmwareFamily(name));
        }
        brakkNames += name.rfind("ATTR_VALUE_CONTROLLER_NAME_BRAKK_", 0) == 0;
    }
    EXPECT_EQ(8, durnaNames);
    // No exact count is fixed for this prefix; the check only fails if no name carries it any
    // more.
    EXPECT_GT(brakkNames, 0);
}

} // namespace
