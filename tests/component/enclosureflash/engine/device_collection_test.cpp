/*
 * Exercises the global device collection: how records are added, found again and cut to length,
 * and how firmware tags and option flags decide which processors get selected. State lives in
 * globals such as deviceCollection, discoveredDeviceCount, gblSepVersions and gblSomeFailed, so
 * tests that loop over cases reset it before each one. Data runs from addToDeviceCollection into a
 * record, then through SetDeviceAction and the two mark functions, and finally SelectSepsToFlash,
 * which prunes gblSepVersions and flags the records whose version is left.
 * BeginDeviceCollectionRun separates one discovery run from the next and has to come before a
 * run's devices are added again.
 */
#include "component/enclosureflash/engine/device_collection.h"
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/package_tags.h"
#include "component/enclosureflash/version_number.h"

#include "tests/component/enclosureflash/engine_fixture.h"

#include <gtest/gtest.h>

namespace {

class DeviceCollectionTest : public EngineTest::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        UseLog();
    }

    // A supported enclosure processor as the enclosure check records it (a
    // processor of its own for each WWID and revision).
    static void AddSep(const std::string& productId, const std::string& revision,
                       const std::string& wwid = "W") {
        // SelectSepsToFlash prunes this set and matches records against what is left, so a
        // processor needs both its version here and its record below.
        gblSepVersions.insert(ParseVersionNumber(revision));
        // The unique id is built from WWID and revision, for example U-W-1.10, so two revisions
        // under the default WWID stay two records. Calling twice with the same product, WWID and
        // revision would update one record instead of adding another.
        addToDeviceCollection("Expander", productId, wwid, "U-" + wwid + "-" + revision, revision, 1, "",
                              "", 2);
    }

    // The set iterates in ascending order and holds equal versions once, so expected lists must be
    // written ascending and without repeats.
    static std::vector<float> Versions() {
        return std::vector<float>(gblSepVersions.begin(), gblSepVersions.end());
    }

    // Flags come back in the order the records were added. The loop stops at discoveredDeviceCount
    // because the collection has a fixed capacity and later places hold no device.
    static std::vector<int> Selected() {
        std::vector<int> selected;
        for (int i = 0; i < discoveredDeviceCount; ++i) {
            selected.push_back(deviceCollection[i].selected);
        }
        return selected;
    }
};

TEST_F(DeviceCollectionTest, RecordsAreAppendedAndTextsCut) {
    // The return value is the record count after the call. The identity NA, in capitals, is
    // replaced by MODEL in the record, while the lower-case na of the next call is stored as
    // given.
    EXPECT_EQ(addToDeviceCollection("ARRAY CONTROLLER", "MODEL", "NA", "MODEL", "5.10", 0, "3", "SER1", 3), 1);
    // This serial number differs from SER1, so the same model gets a second record. Of its 300
    // characters 255 are kept.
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

    // Each text has its own limit: 600 characters of name are cut to 511 and 2000 of identity to
    // 1023.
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
    // Counting starts at 1 because the nameless record already holds place 0. Each unique id
    // therefore carries the index of its record, which lets U7 be looked up at index 7 further
    // down.
    for (int i = 1; i < kDeviceCollectionSize; ++i) {
        addToDeviceCollection("Expander", "SEP", "W", "U" + std::to_string(i), "1.00", 1, "", "", 1);
    }
    EXPECT_EQ(discoveredDeviceCount, kDeviceCollectionSize);
    // The id U matches none of U1, U2 and so on, so this is a new device. It is refused: the count
    // returned stays at the capacity, and the failure shows in the log and in gblSomeFailed.
    EXPECT_EQ(addToDeviceCollection("Expander", "LATE", "W", "U", "1.00", 1, "", "", 1),
              kDeviceCollectionSize);
    EXPECT_EQ(discoveredDeviceCount, kDeviceCollectionSize);
    EXPECT_NE(LogText().find("addToDeviceCollection: collection full (1024), LATE not added\n"),
              std::string::npos);
    EXPECT_EQ(gblSomeFailed, 1);

    // A later run: a device the full collection holds updates its record and
    // fails nothing; a new one is still refused.
    gblSomeFailed = 0;
    // The earlier refusal is still in the log; without clearing it, the check that this update
    // logs no refusal would fail.
    ClearLog();
    BeginDeviceCollectionRun();
    EXPECT_EQ(addToDeviceCollection("Expander", "SEP", "W", "U7", "2.00", 1, "", "", 1), kDeviceCollectionSize);
    EXPECT_FLOAT_EQ(deviceCollection[7].version, 2.0f);
    EXPECT_EQ(gblSomeFailed, 0);
    EXPECT_EQ(LogText().find("collection full"), std::string::npos);
    addToDeviceCollection("Expander", "SEP", "W", "U-NEW", "2.00", 1, "", "", 1);
    EXPECT_EQ(gblSomeFailed, 1);
    EXPECT_NE(LogText().find("addToDeviceCollection: collection full (1024), SEP not added\n"),
              std::string::npos);
}

// A device keeps one record however many runs see it: one with a key of its
// own (a processor's unique id, else a WWID that names it; a controller's
// serial number) by that key, one without by its place among the alike
// devices of a run.
TEST_F(DeviceCollectionTest, ADeviceSeenAgainUpdatesItsRecord) {
    // The fields follow the argument order of addToDeviceCollection, and leave out version, action
    // and slot, which the loop passes as constants so that only the identifying texts differ.
    struct Add {
        const char* kind;
        const char* name;
        std::string identity;
        std::string unique;
        const char* serial;
    };
    const Add processor{"Expander", "SEP", "5000A1", "UID-1", ""};
    const Add otherProcessor{"Expander", "SEP", "5000A2", "UID-2", ""};
    const Add processorByWwid{"Expander", "SEP", "5000A1", "", ""};
    // The WWID 0000 does not name a device, so this processor is told apart only by its place in
    // the run.
    const Add processorNoKey{"Expander", "SEP", "0000", "", ""};
    const Add processorOtherName{"Expander", "SEP2", "5000A1", "UID-1", ""};
    // The stored id is shorter than these 1500 characters, so the lookup has to allow for the cut.
    // Comparing the full text with the stored one would add a record on each run.
    const Add processorLongId{"Expander", "SEP", "W", std::string(1500, 'u'), ""};
    const Add controller{"ARRAY CONTROLLER", "MODEL", "NA", "MODEL", "SER1"};
    const Add otherController{"ARRAY CONTROLLER", "MODEL", "NA", "MODEL", "SER2"};
    const Add controllerNoSerial{"ARRAY CONTROLLER", "MODEL", "NA", "MODEL", ""};
    const Add cacheModule{"FWBC", "FBWC", "FBWC", "FBWC", ""};
    struct Case {
        const char* label;
        std::vector<std::vector<Add>> runs; // the devices each run meets, in order
        // The number of records after the last run. With keyless devices, runs of two, two and one
        // give 2: the first of each run takes the first record, the second takes the second, and a
        // shorter run removes nothing. A keyed device met twice in one run still gives 1.
        int records;
    } cases[] = {
        {"a processor by its unique id", {{processor}, {processor}, {processor}}, 1},
        {"a processor by its WWID", {{processorByWwid}, {processorByWwid}}, 1},
        {"two processors of a product", {{processor, otherProcessor}, {otherProcessor, processor}}, 2},
        {"a processor met twice in a run", {{processor, processor}, {processor}}, 1},
        {"the same unique id under another product", {{processor}, {processorOtherName}}, 2},
        {"a unique id longer than its field", {{processorLongId}, {processorLongId}, {processorLongId}}, 1},
        {"two processors with no key", {{processorNoKey, processorNoKey}, {processorNoKey, processorNoKey}, {processorNoKey}}, 2},
        {"two controllers of a model", {{controller, otherController}, {controller, otherController}}, 2},
        {"a controller with no serial number", {{controllerNoSerial}, {controllerNoSerial}}, 1},
        {"two cache modules", {{cacheModule, cacheModule}, {cacheModule, cacheModule}, {cacheModule}}, 2},
        {"a machine's devices", {{controller, cacheModule, processor, otherProcessor}, {controller, cacheModule, processor, otherProcessor}}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ResetEnclosureFlashForTesting();
        for (const std::vector<Add>& run : c.runs) {
            // Restarts the counting of alike devices. Without it, the keyless devices of a second
            // run would count as the third and fourth of their kind and get new records.
            BeginDeviceCollectionRun();
            for (const Add& add : run) {
                addToDeviceCollection(add.kind, add.name, add.identity, add.unique, "1.00", 1, "", add.serial, 1);
            }
        }
        EXPECT_EQ(discoveredDeviceCount, c.records);
    }
}

// An update says what the latest run saw; only an earlier selection stays.
TEST_F(DeviceCollectionTest, AnUpdateKeepsOnlyTheSelection) {
    addToDeviceCollection("ARRAY CONTROLLER", "MODEL", "NA", "MODEL", "1.00", 0, "3", "SER1", 3);
    SetDeviceAction("MODEL", DEVICE_ACTION_UPGRADE);
    MarkDriveCounts(1, 4, "SER1");
    MarkEnclosureCount(2, "SER1");
    // Set by hand, since the test needs only an earlier selection to exist, not the rules that
    // lead to one.
    deviceCollection[0].selected = 1;

    BeginDeviceCollectionRun();
    addToDeviceCollection("ARRAY CONTROLLER", "MODEL", "Marketing", "MODEL", "2.00", 0, "5", "SER1", 3);
    SetDeviceAction("MODEL", DEVICE_ACTION_SAME);
    ASSERT_EQ(discoveredDeviceCount, 1);
    // A reference into the collection, so the checks after the later MarkDriveCounts call see the
    // new count.
    const DeviceRecord& record = deviceCollection[0];
    EXPECT_FLOAT_EQ(record.version, 2.0f);
    EXPECT_EQ(record.action, DEVICE_ACTION_SAME);
    EXPECT_STREQ(record.identityText.c_str(), "Marketing");
    EXPECT_EQ(record.slotText, "5");
    EXPECT_EQ(record.selected, 1);
    // Unmarked again: the counts of this run's controller are its own.
    EXPECT_EQ(record.drivesMarked, 0);
    EXPECT_EQ(record.enclosuresMarked, 0);
    // Takes effect only because the update cleared the mark; on a record still marked, the earlier
    // count of 4 would stay.
    MarkDriveCounts(0, 9, "SER1");
    EXPECT_EQ(record.driveCount, 9);
    // The update logs the count as an append does.
    const std::string log = LogText();
    const std::string line = "addToDeviceCollection. discoveredDeviceCount:1\n";
    // The inner search finds the first line and the outer one starts a character later, so two
    // lines are required. If there were none, npos + 1 wraps to 0 and the outer search fails as
    // well.
    EXPECT_NE(log.find(line, log.find(line) + 1), std::string::npos) << log;
}

TEST_F(DeviceCollectionTest, SetDeviceActionChangesEveryRecordOfTheName) {
    addToDeviceCollection("FWBC", "FBWC", "FBWC", "FBWC", "1.0", 1, "", "", 3);
    // A name that merely begins with FBWC: its action stays 3, which shows that SetDeviceAction
    // compares whole names.
    addToDeviceCollection("ARRAY CONTROLLER", "FBWCX", "M", "M", "1.0", 0, "", "", 3);
    // The cache module of a second controller.
    addToDeviceCollection("FWBC", "FBWC", "FBWC", "FBWC", "1.0", 1, "", "", 3);
    SetDeviceAction("FBWC", 2);
    EXPECT_EQ(deviceCollection[0].action, 2);
    EXPECT_EQ(deviceCollection[1].action, 3);
    EXPECT_EQ(deviceCollection[2].action, 2);
}

TEST_F(DeviceCollectionTest, MarksSetCountsOnceOnRecordsNotYetMarked) {
    addToDeviceCollection("ARRAY CONTROLLER", "A", "NA", "A", "1", 0, "1", "S1", 3);
    MarkDriveCounts(1, 4, "S1");
    MarkEnclosureCount(2, "S1");
    // Added only after the first record was marked. The second pair of marks therefore leaves the
    // first record at 4 drives, 1 SSD and 2 enclosures, and fills this one with 7 and 5.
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

TEST_F(DeviceCollectionTest, ApplicabilityIsATagPrefixIgnoringCase) {
    EXPECT_FALSE(IsFirmwareApplicable("ANYTHING")); // no tags: nothing applies
    AddTag("Exp12");
    struct Case {
        const char* name;
        bool applicable;
    };
    // The tag must be a prefix of the name, not the reverse: Exp1 is shorter than the tag and
    // fails, and xEXP12 fails because the match has to begin at the first character.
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

TEST_F(DeviceCollectionTest, AnEmptyTagMakesNothingApplicable) {
    AddTag("");
    EXPECT_FALSE(IsFirmwareApplicable("EXP12"));
    EXPECT_FALSE(IsFirmwareApplicable(""));
    // Tags add up: one that matches nothing does not keep a later one from matching.
    AddTag("Exp12");
    EXPECT_TRUE(IsFirmwareApplicable("EXP12"));
    EXPECT_FALSE(IsFirmwareApplicable("OTHER"));
}

struct SelectCase {
    const char* label;
    int reflash;
    int downgrade;
    int force;
    std::vector<const char*> revisions; // one processor per revision
    float configured;
    // Ascending, as Versions returns them, whereas the flags below follow the order of the
    // revisions.
    std::vector<float> versionsLeft;
    std::vector<int> selected;
};

TEST_F(DeviceCollectionTest, SelectionPrunesByTheFirstMatchingOptionRow) {
    // Reflash is tried first, then downgrade, then force, then the default, which keeps versions
    // strictly older than the configured one. With a single version, reflash keeps it only when
    // equal and downgrade only when newer. With several, reflash keeps them all and downgrade
    // drops just the configured one: 1.10, 1.50 and 2.00 against 1.5 leave 1.10 and 2.00.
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
        ResetEnclosureFlashForTesting();
        UseLog();
        ClearLog();
        gblAllowReflash = c.reflash;
        gblAllowDowngrade = c.downgrade;
        gblForceFlashing = c.force;
        for (const char* revision : c.revisions) {
            AddSep("SEP", revision);
        }
        // Capture covers the selection call alone, so the console text can be compared whole.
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
        // The clean config line is expected exactly when there is one version; counting revisions
        // works because no row repeats one.
        EXPECT_EQ(LogText().find("\n clean config \n") != std::string::npos, c.revisions.size() == 1)
            << c.label;
    }
}

TEST_F(DeviceCollectionTest, SelectionNamesExpandersOnceAndKeepsEarlierSelections) {
    AddSep("SEP-B", "1.10", "W1");
    AddSep("SEP-B", "1.10", "W2");
    AddSep("SEP-A", "1.10");
    // The cache module's version is among those left, so its flag is set too, but only Expander
    // records contribute names to the result.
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
    names = SelectSepsToFlash(1.0f);
    EXPECT_EQ(names, (std::set<std::string>{"SEP-A", "SEP-B", "SEP-D"}));
}

TEST_F(DeviceCollectionTest, SelectionComparesRecordVersionsExactly) {
    // 1.10 and a version within 1e-5 of it are different set elements and
    // select only their own records.
    gblSepVersions.insert(1.1f);
    // This record and the next share a unique id but not a product name, so they remain two
    // records.
    addToDeviceCollection("Expander", "EXACT", "W", "U", "1.10", 1, "", "", 2);
    addToDeviceCollection("Expander", "NEAR", "W", "U", "1.10", 1, "", "", 2);
    // Floats near 1.1 lie about 1.2e-7 apart, so this value is distinct from 1.1f, yet a
    // comparison with a tolerance of 1e-5 would select both records.
    deviceCollection[1].version = 1.100001f;
    std::set<std::string> names = SelectSepsToFlash(2.0f);
    EXPECT_EQ(names, std::set<std::string>{"EXACT"});
}

} // namespace
