/*
 * Checks how found devices are recorded in the global deviceCollection and how later steps work on
 * those records. addToDeviceCollection appends a record and returns the count; the action and
 * count functions then change records in place, and SelectSepsToFlash prunes gblSepVersions by the
 * option flags before it marks the records whose version is left. The package tags are a separate
 * filter that looks only at a device name. All of this state is global, so the order of calls
 * inside a test matters, and tests that read records by index count on an empty collection at the
 * start.
 */
#include "component/enclosureflash/engine/device_collection.h"
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/package_tags.h"
#include "component/enclosureflash/version_number.h"

#include "engine_fixture.h"

#include <gtest/gtest.h>

namespace {

class DeviceCollectionTest : public EngineTest::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        UseLog();
    }

    // A supported enclosure processor as the enclosure check records it.
    static void AddSep(const std::string& productId, const std::string& revision,
                       const std::string& wwid = "W") {
        // The set and the record get their version from the same text. Selection compares the two
        // floats exactly, so they must be parsed alike.
        gblSepVersions.insert(ParseVersionNumber(revision));
        addToDeviceCollection("Expander", productId, wwid, "U", revision, 1, "", "", 2);
    }

    static std::vector<float> Versions() {
        return std::vector<float>(gblSepVersions.begin(), gblSepVersions.end());
    }

    static std::vector<int> Selected() {
        std::vector<int> selected;
        // Reads only the entries in use; the collection has a fixed size and the rest hold no
        // device.
        for (int i = 0; i < discoveredDeviceCount; ++i) {
            selected.push_back(deviceCollection[i].selected);
        }
        return selected;
    }
};

// An identity of exactly "NA" is replaced, here by MODEL, while "na" is kept as given. Long texts
// are cut, not refused: the serial to 255 characters, the name to 511 and the identity to 1023.
TEST_F(DeviceCollectionTest, RecordsAreAppendedNeverMergedAndTextsCut) {
    EXPECT_EQ(addToDeviceCollection("ARRAY CONTROLLER", "MODEL", "NA", "MODEL", "5.10", 0, "3", "SER1", 3), 1);
    EXPECT_EQ(addToDeviceCollection("ARRAY CONTROLLER", "MODEL", "na", "MODEL", "5.12", 0, "4",
                                    std::string(300, 's'), 3),
              2);
    const DeviceRecord& first = deviceCollection[0];
    EXPECT_STREQ(first.identityText.c_str(), "MODEL");
    EXPECT_STREQ(first.kindText.c_str(), "ARRAY CONTROLLER");
    EXPECT_FLOAT_EQ(first.version, 5.1f);
    EXPECT_EQ(first.slotText, "3");
    EXPECT_EQ(first.action, 3);
    EXPECT_EQ(first.selected, 0);
    const DeviceRecord& second = deviceCollection[1];
    EXPECT_STREQ(second.identityText.c_str(), "na");
    EXPECT_EQ(second.serialText.str(), std::string(255, 's'));

    addToDeviceCollection("Expander", std::string(600, 'n'), std::string(2000, 'i'), "", "1", 1, "", "", 1);
    EXPECT_EQ(deviceCollection[2].name.str().size(), 511u);
    EXPECT_EQ(deviceCollection[2].identityText.str().size(), 1023u);

    // After the first record an empty name adds nothing.
    EXPECT_EQ(addToDeviceCollection("FWBC", "", "", "", "1", 1, "", "", 3), 3);
    EXPECT_EQ(discoveredDeviceCount, 3);
    EXPECT_NE(LogText().find("addToDeviceCollection. discoveredDeviceCount:3\n"), std::string::npos);
}

TEST_F(DeviceCollectionTest, FirstRecordMayHaveAnEmptyNameAndAFullCollectionRefuses) {
    EXPECT_EQ(addToDeviceCollection("FWBC", "", "", "", "", 1, "", "", 3), 1);
    // Starts at 1 because the record with the empty name already takes the first place.
    for (int i = 1; i < kDeviceCollectionSize; ++i) {
        addToDeviceCollection("Expander", "SEP", "W", "U", "1.00", 1, "", "", 1);
    }
    EXPECT_EQ(discoveredDeviceCount, kDeviceCollectionSize);
    // A refused device shows only in the unchanged count and the log line; the return value is the
    // same as for the add that filled the last place.
    EXPECT_EQ(addToDeviceCollection("Expander", "LATE", "W", "U", "1.00", 1, "", "", 1),
              kDeviceCollectionSize);
    EXPECT_EQ(discoveredDeviceCount, kDeviceCollectionSize);
    EXPECT_NE(LogText().find("addToDeviceCollection: collection full (1024), LATE not added\n"),
              std::string::npos);
}

// The whole name has to match: FBWCX keeps action 3 although it begins with FBWC.
TEST_F(DeviceCollectionTest, SetDeviceActionChangesEveryRecordOfTheNameAcrossRuns) {
    addToDeviceCollection("FWBC", "FBWC", "FBWC", "FBWC", "1.0", 1, "", "", 3);
    addToDeviceCollection("ARRAY CONTROLLER", "FBWCX", "M", "M", "1.0", 0, "", "", 3);
    // A later run of the same process appends to the same collection.
    addToDeviceCollection("FWBC", "FBWC", "FBWC", "FBWC", "1.0", 1, "", "", 3);
    SetDeviceAction("FBWC", 2);
    EXPECT_EQ(deviceCollection[0].action, 2);
    EXPECT_EQ(deviceCollection[1].action, 3);
    EXPECT_EQ(deviceCollection[2].action, 2);
}

// Each controller's counts are marked right after its record is added. The calls for S2 must leave
// the first record at 4 drives and 2 enclosures. MarkDriveCounts takes the SSD count first, then
// the drive count.
TEST_F(DeviceCollectionTest, MarksSetCountsOnceOnRecordsNotYetMarked) {
    addToDeviceCollection("ARRAY CONTROLLER", "A", "NA", "A", "1", 0, "1", "S1", 3);
    MarkDriveCounts(1, 4, "S1");
    MarkEnclosureCount(2, "S1");
    addToDeviceCollection("ARRAY CONTROLLER", "B", "NA", "B", "1", 0, "2", "S2", 3);
    MarkDriveCounts(0, 7, "S2");
    MarkEnclosureCount(5, "S2");
    EXPECT_EQ(deviceCollection[0].driveCount, 4);
    EXPECT_EQ(deviceCollection[0].ssdCount, 1);
    EXPECT_EQ(deviceCollection[0].enclosureCount, 2);
    EXPECT_EQ(deviceCollection[1].driveCount, 7);
    EXPECT_EQ(deviceCollection[1].enclosureCount, 5);
    EXPECT_EQ(deviceCollection[1].drivesMarked, 1);
    EXPECT_NE(LogText().find("Adding drives 0:7 S2\n"), std::string::npos);
    EXPECT_NE(LogText().find("Adding seps 5 S2\n"), std::string::npos);
}

// The tag has to be a prefix of the name, not the other way round: "exp12 rev" begins with Exp12,
// "Exp1" is too short, and "xEXP12" has the tag in the wrong place.
TEST_F(DeviceCollectionTest, ApplicabilityIsATagPrefixIgnoringCase) {
    EXPECT_FALSE(IsFirmwareApplicable("ANYTHING")); // no tags: nothing applies
    AddTag("Exp12");
    struct Case {
        const char* name;
        bool applicable;
    };
    const Case cases[] = {
        {"EXP12", true}, {"exp12 rev", true}, {"Exp1", false}, {"EXP13", false}, {"", false},
        {"xEXP12", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsFirmwareApplicable(c.name), c.applicable) << c.name;
    }
    EXPECT_NE(LogText().find("FW is applicable to 'exp12 rev'\n"), std::string::npos);
    EXPECT_NE(LogText().find("FW is not applicable to 'Exp1'\n"), std::string::npos);
}

// An empty tag would be a prefix of every name, yet it matches nothing, not even an empty name. It
// also doesn't stop a later tag from matching.
TEST_F(DeviceCollectionTest, AnEmptyTagMakesNothingApplicable) {
    AddTag("");
    EXPECT_FALSE(IsFirmwareApplicable("EXP12"));
    EXPECT_FALSE(IsFirmwareApplicable(""));
    AddTag("Exp12");
    EXPECT_TRUE(IsFirmwareApplicable("EXP12"));
    EXPECT_FALSE(IsFirmwareApplicable("OTHER"));
}

// One row: the three option flags, the processors found, the configured version (V in the labels),
// then the versions left in the set and the selected flag of each record in the order added.
struct SelectCase {
    const char* label;
    int reflash;
    int downgrade;
    int force;
    std::vector<const char*> revisions; // one processor per revision
    float configured;
    std::vector<float> versionsLeft;
    std::vector<int> selected;
};

// By default only versions below V stay. With reflash or downgrade the rule depends on how many
// versions were found: a single one must equal V for reflash or be newer for downgrade; with
// several, reflash keeps all and downgrade drops only V itself. Force keeps all. Only one rule
// applies: with downgrade and force both set, 1.10 against 1.5 is dropped, though force alone
// would keep it.
TEST_F(DeviceCollectionTest, SelectionPrunesByTheFirstMatchingOptionRow) {
    const SelectCase cases[] = {
        {"default", 0, 0, 0, {"1.10", "2.00"}, 2.0f, {1.1f}, {1, 0}},
        {"default, none older", 0, 0, 0, {"2.00", "3.00"}, 2.0f, {}, {0, 0}},
        {"reflash single at V", 1, 0, 0, {"1.50"}, 1.5f, {1.5f}, {1}},
        {"reflash single not at V", 1, 0, 0, {"1.40"}, 1.5f, {}, {0}},
        {"reflash not single", 1, 0, 0, {"1.10", "2.00"}, 1.5f, {1.1f, 2.0f}, {1, 1}},
        {"downgrade single newer", 0, 1, 0, {"2.00"}, 1.5f, {2.0f}, {1}},
        {"downgrade single older", 0, 1, 0, {"1.10"}, 1.5f, {}, {0}},
        {"downgrade not single", 0, 1, 0, {"1.10", "1.50", "2.00"}, 1.5f, {1.1f, 2.0f}, {1, 0, 1}},
        {"downgrade not single, V absent", 0, 1, 0, {"1.10", "2.00"}, 1.5f, {1.1f, 2.0f}, {1, 1}},
        {"force", 0, 0, 1, {"1.10", "2.00"}, 1.5f, {1.1f, 2.0f}, {1, 1}},
        {"reflash before downgrade", 1, 1, 0, {"1.40"}, 1.5f, {}, {0}},
        {"downgrade before force", 0, 1, 1, {"1.10"}, 1.5f, {}, {0}},
    };
    for (const SelectCase& c : cases) {
        // Versions, records and flags are global and would carry over from the previous row. The
        // log is emptied as well, since the check for a missing "clean config" line would
        // otherwise find an older one.
        ResetEnclosureFlashForTesting();
        UseLog();
        ClearLog();
        gblAllowReflash = c.reflash;
        gblAllowDowngrade = c.downgrade;
        gblForceFlashing = c.force;
        for (const char* revision : c.revisions) {
            AddSep("SEP", revision);
        }
        testing::internal::CaptureStdout();
        std::set<std::string> names = SelectSepsToFlash(c.configured);
        std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(Versions(), c.versionsLeft) << c.label;
        EXPECT_EQ(Selected(), c.selected) << c.label;
        if (c.versionsLeft.empty()) {
            EXPECT_TRUE(names.empty()) << c.label;
            EXPECT_EQ(console, "\n No flashable SEPs found. Please check command \n ") << c.label;
            EXPECT_NE(LogText().find("\n No flashable SEPs found. Please check command \n"),
                      std::string::npos);
        } else {
            EXPECT_EQ(names, std::set<std::string>{"SEP"}) << c.label;
            EXPECT_EQ(console, "") << c.label;
        }
        // The "clean config" line must appear exactly when a single revision was found, whether or
        // not it survives the pruning.
        EXPECT_EQ(LogText().find("\n clean config \n") != std::string::npos, c.revisions.size() == 1)
            << c.label;
    }
}

// The FWBC record shares version 1.10 and is selected as well, but only expanders have their names
// returned. SEP-B has two records and is named once.
TEST_F(DeviceCollectionTest, SelectionNamesExpandersOnceAndKeepsEarlierSelections) {
    AddSep("SEP-B", "1.10", "W1");
    AddSep("SEP-B", "1.10", "W2");
    AddSep("SEP-A", "1.10");
    addToDeviceCollection("FWBC", "FBWC", "FBWC", "FBWC", "1.10", 1, "", "", 3);
    AddSep("SEP-C", "2.00");
    std::set<std::string> names = SelectSepsToFlash(2.0f);
    EXPECT_EQ(names, (std::set<std::string>{"SEP-A", "SEP-B"}));
    EXPECT_EQ(Selected(), (std::vector<int>{1, 1, 1, 1, 0}));
    EXPECT_NE(LogText().find("\n device[0] version = 1.100000 SepFwVer = 1.100000 device[0] flash = 1\n"),
              std::string::npos);

    // A later run: the earlier selection stays and its names come back.
    gblSepVersions.clear();
    AddSep("SEP-D", "0.50");
    // 1.10 is neither in the set nor below 1.0 now, so SEP-A and SEP-B come back only because
    // their records are still marked as selected.
    names = SelectSepsToFlash(1.0f);
    EXPECT_EQ(names, (std::set<std::string>{"SEP-A", "SEP-B", "SEP-D"}));
}

TEST_F(DeviceCollectionTest, SelectionComparesRecordVersionsExactly) {
    // 1.10 and a version within 1e-5 of it are different set elements and
    // select only their own records.
    gblSepVersions.insert(1.1f);
    addToDeviceCollection("Expander", "EXACT", "W", "U", "1.10", 1, "", "", 2);
    addToDeviceCollection("Expander", "NEAR", "W", "U", "1.10", 1, "", "", 2);
    // Floats near 1.1 lie about 1.2e-7 apart, so this is a different value, roughly eight steps
    // away. A comparison with a tolerance of 1e-5 would select NEAR too.
    deviceCollection[1].version = 1.100001f;
    std::set<std::string> names = SelectSepsToFlash(2.0f);
    EXPECT_EQ(names, std::set<std::string>{"EXACT"});
}

} // namespace
