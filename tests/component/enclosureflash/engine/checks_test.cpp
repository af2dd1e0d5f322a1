// The controller check, the controller and cache-module flashes and the drive
// checks, on a small tree with stand-in flash operations.
#include "component/enclosureflash/engine/checks.h"
#include "component/enclosureflash/package_tags.h"
#include "tests/component/enclosureflash/engine_tree_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace EngineTest;

// Checks the text helpers for controller names, models and keys, then runs CheckArray and
// CheckFailedArray on a small device tree whose flash operations only record their calls.
// ControllerCheck sets up a controller that is due for an upgrade, and each row changes one thing
// about it and compares the result, the recorded flashes and the log. CacheModuleCheck adds a
// cache-module record on top. Settings live in globals, so the row loops rebuild the fixture by
// hand, and edits have to come after SetUp and before Check.
TEST(ControllerNames, StorageSystemNameModelAndSubsystemKey) {
    // The known prefix is dropped, underscores become blanks and the ends are trimmed, so "
    // NO_PREFIX_ " gives "NO PREFIX". When only ATTR_VALUE_ matches, the rest is kept, as in
    // "OTHER 2". The last row's name is replaced as a whole.
    struct NameCase {
        const char* text;
        const char* name;
    } names[] = {
        {"ATTR_VALUE_CONTROLLER_NAME_ABC_1", "ABC 1"},
        {"ATTR_VALUE_STORAGE_SYSTEM_NAME_X_Y", "X Y"},
        {"ATTR_VALUE_OTHER_2", "OTHER 2"},
        {" NO_PREFIX_ ", "NO PREFIX"},
        {"ATTR_VALUE_STORAGE_SYSTEM_NAME_TALMORIX_7", "LM7710s"},
    };
    for (const NameCase& c : names) {
        EXPECT_EQ(c.name, StorageSystemName(c.text)) << c.text;
    }
    // The longer names have models of their own: "DURNA 8" and "DURNA 2" must not fall back to
    // plain "DURNA". A name without an entry comes back unchanged, and an empty one still has a
    // model.
    struct ModelCase {
        const char* name;
        const char* model;
    } models[] = {
        {"ELDROS", "N417"}, {"DURNA 8", "Q510x"}, {"DURNA 2", "Q210x"},
        {"DURNA", "V163"},  {"", "V107"},         {"NOT IN TABLE", "NOT IN TABLE"},
    };
    for (const ModelCase& c : models) {
        EXPECT_EQ(c.model, ControllerModel(c.name)) << c.name;
    }
    // The id is decimal text and the key its eight-digit hexadecimal form. 65535 is FFFF, four
    // digits, so there is no vendor part and the key is empty; 65536 is 10000, five digits, and is
    // padded to 00010000.
    struct KeyCase {
        const char* id;
        const char* key;
    } keys[] = {
        // Controller discovery writes the id with the subsystem vendor in the
        // high 16 bits: the key is vendor then device.
        {"2882343476", "ABCD1234"}, // 0xABCD1234: vendor ABCD, device 1234
        {"3920638724", "E9B03304"}, // vendor at or above 0x8000: bit 31, read unsigned
        {"305441741", "1234ABCD"},  // not the other way round
        {"4294967295", "FFFFFFFF"},
        {"99999999999", "FFFFFFFF"}, // past 32 bits: the limit
        {"65535", ""},               // no vendor: fewer than five hex digits
        {"65536", "00010000"},
        {"268435457", "10000001"},   // a zero in the middle is kept
        {"  4660x", ""},
        {"", ""},
    };
    for (const KeyCase& c : keys) {
        EXPECT_EQ(c.key, SubsystemKey(c.id)) << c.id;
    }
}

// The baseline is a controller at 1.00, a package at 2.00 and a matching tag, so an unedited check
// flashes once. Members are public because the row edits reach them through a ControllerCheck
// reference, which protected access would not allow from a derived test.
class ControllerCheck : public EngineTreeFixture {
public:
    void SetUp() override {
        EngineTreeFixture::SetUp();
        controller = Controller();
        // The operations this controller offers. Rows erase one to see how the check copes without
        // it.
        controller->offers.insert(OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE);
        controller->offers.insert(OPERATION_READ_BMIC_COMMAND);
        controller->Set(ATTR_NAME_SUBSYSTEM_ID, "2882343476"); // key ABCD1234
        controller->Set(ATTR_NAME_CONTROLLER_NAME, "ATTR_VALUE_CONTROLLER_NAME_KELDRA");
        controller->Set(ATTR_NAME_FIRMWARE_VERSION, "1.00");
        controller->Set(ATTR_NAME_CONTROLLER_SERIAL_NUMBER, "SN1");
        controller->Set(ATTR_NAME_SLOT, "3");
        // Matches the vendor half of key ABCD1234; lower case is accepted.
        AddTag("abcd");
        // Bucket 0 holds the controller record. The image is 8 bytes long, which is where the
        // buffer size "8" in the flash test comes from.
        Configure(0, "any", "2.00", "rom.bin", "ROMIMAGE");
    }
    // Register waits until here so that a test can first edit the controller and add children to
    // it.
    int32_t Check() {
        Register();
        return CheckArray(controller);
    }
    Common::shared_ptr<Node> controller;
};

TEST_F(ControllerCheck, FlashesAnOlderControllerWithTheWholeRom) {
    // Every test that reads deviceCollection turns discovery on before the check.
    gblDiscovery = 1;
    Sep(Enclosure(controller, "enc", "SEP A"), "s1", "SEP A", "1.00");
    EXPECT_EQ(0, Check());
    std::vector<Call> calls = arrayFlash->Calls();
    // Fatal on purpose: calls[0] below would be out of range if nothing had been flashed.
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("ROMIMAGE", calls[0].image);
    // The operation receives the image size as decimal text.
    EXPECT_EQ("8", calls[0].arguments.at(ATTR_NAME_BUFFER_SIZE));
    // The argument is left out altogether unless gblPukaSupport is set, as PukaArgumentThreeWays
    // does.
    EXPECT_EQ(0u, calls[0].arguments.count(ATTR_NAME_PUKA));
    // Only the controller is counted; the SEP beneath it adds to neither total.
    EXPECT_EQ(1, gblFlashed);
    EXPECT_EQ(1, gblUpgrades);
    // Recorded with its model and classification; then drives and enclosures.
    ASSERT_GE(discoveredDeviceCount, 1);
    // The controller is recorded ahead of anything found beneath it, so it has index 0.
    EXPECT_STREQ("ARRAY CONTROLLER", deviceCollection[0].kindText.c_str());
    EXPECT_STREQ("V212", deviceCollection[0].name.c_str());
    EXPECT_EQ(DEVICE_ACTION_UPGRADE, deviceCollection[0].action);
    EXPECT_TRUE(Logged("mapped Controller V212\n"));
    EXPECT_TRUE(Logged("   Finding Harddrives\n"));
    EXPECT_TRUE(Logged("   Finding Enclosures\n"));
    EXPECT_TRUE(Logged("Operation return code:0\n\n"));
}

TEST_F(ControllerCheck, Rows) {
    struct Case {
        const char* name;
        // A plain function pointer, so the edits are lambdas without captures and work only on the
        // fixture they are given.
        void (*edit)(ControllerCheck&);
        int32_t result;
        size_t flashes;
        std::vector<std::string> logged;
        std::vector<std::string> absent;
    };
    // Result and flash count are separate facts. A refused operation gives 7 with no flash, a
    // failed one gives 10 after one flash, and an empty ROM still performs a flash, with buffer
    // size 0. After an error the enclosures are not visited, whereas a tag mismatch or a query run
    // skips the flash and still goes on to them.
    const Case cases[] = {
        {"zoned, -z", [](ControllerCheck& t) {
             t.controller->Set(ATTR_NAME_ZONING_ENABLED, ATTR_VALUE_ZONING_ENABLED_TRUE);
             // With the zone check on, a zoned controller ends the check with 0 before its model
             // is even mapped. Without it, zoning is only logged.
             gblZoneCheck = 1;
         },
         0, 0, {"Controller has zoning enabled...\n"}, {"mapped Controller", "Finding Enclosures"}},
        {"zoned without -z", [](ControllerCheck& t) {
             t.controller->Set(ATTR_NAME_ZONING_ENABLED, ATTR_VALUE_ZONING_ENABLED_TRUE);
         },
         0, 1, {"Controller has zoning enabled...\n", "Finding Enclosures"}, {}},
        {"tag 1234 does not apply", [](ControllerCheck&) {
             ClearTagsForTesting();
             // 1234 is the device half of ABCD1234. A tag is compared with the vendor half, so
             // this one does not apply.
             AddTag("1234");
         },
         0, 0, {"FW is not applicable to 'ABCD1234'\n", "Finding Enclosures"}, {"Unit has"}},
        {"vendor at or above 0x8000, tag vendor first", [](ControllerCheck& t) {
             t.controller->Set(ATTR_NAME_SUBSYSTEM_ID, "3920638724");
             ClearTagsForTesting();
             AddTag("e9b0");
         },
         0, 1, {"FW is applicable to 'E9B03304'\n"}, {}},
        {"tag device first does not apply", [](ControllerCheck& t) {
             t.controller->Set(ATTR_NAME_SUBSYSTEM_ID, "3920638724");
             ClearTagsForTesting();
             AddTag("3304");
         },
         0, 0, {"FW is not applicable to 'E9B03304'\n"}, {"Unit has"}},
        {"no bucket-0 record", [](ControllerCheck&) { DestroyDiscoveryInfo(); },
         0, 0, {"CheckArray: Unsupported device\n"}, {"Finding Enclosures"}},
        {"cache record, other model", [](ControllerCheck& t) {
             // V212 is not a cache-module model. Its own flash still happens, but with a cache
             // record present the drives and enclosures are not visited.
             t.Configure(1, "FBWC", "5", "pic.bin", "0005");
         },
         0, 1, {}, {"Finding Harddrives", "Finding Enclosures", "Inside checkArrayForFBWC"}},
        {"N417 stops after its flash", [](ControllerCheck& t) {
             t.controller->Set(ATTR_NAME_CONTROLLER_NAME, "ATTR_VALUE_CONTROLLER_NAME_ELDROS");
         },
         0, 1, {"mapped Controller N417\n"}, {"Finding Harddrives", "Finding Enclosures"}},
        {"missing ROM", [](ControllerCheck& t) { std::remove("rom.bin"); (void)t; },
         8, 0, {"ROM image file \"rom.bin\" could not be opened\n",
                "Error: Firmware Info/Image read error for V212\n"},
         {"Finding Enclosures"}},
        {"empty ROM", [](ControllerCheck& t) { t.WriteFile("rom.bin", ""); },
         0, 1, {"ROM is 0 bytes\n", "ROM Image 0 bytes read from disk\n", "Setting buffer size to 0\n"}, {}},
        {"forced failure", [](ControllerCheck&) { gblForcedError = static_cast<int32_t>(0x80000001u); },
         8, 0,
         {"######## BOGUS ERROR STATE TRIGGERED  #############\n",
          "### requested failure was 0x80000001 #############\n",
          "     Backplane component 1 failed to flash - replace\n",
          "   critical error: SEP component failed to flash - replace\n",
          "   possible data loss - power off, unplug all cables, and contact support\n"},
         {"fw file name", "Finding Enclosures"}},
        {"refused", [](ControllerCheck& t) {
             // Without the write operation nothing can be sent, so this is a refusal, 7, and not a
             // failed flash.
             t.controller->offers.erase(OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE);
         },
         7, 0, {"Device refused OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE...\n"}, {"Finding Enclosures"}},
        {"failed flash", [](ControllerCheck& t) { t.arrayFlash->status = ATTR_VALUE_STATUS_FAILURE; },
         10, 1, {"The array flash operation failed:\n", "Operation return code:10\n\n"}, {"Finding Enclosures"}},
        {"no read-command operation", [](ControllerCheck& t) {
             // Reading commands is optional: its absence is logged and the flash goes ahead.
             t.controller->offers.erase(OPERATION_READ_BMIC_COMMAND);
         },
         0, 1, {"OPERATION_READ_BMIC_COMMAND not available"}, {}},
        {"query run", [](ControllerCheck&) { gblFlashing = 0; },
         0, 0, {"Unit Requires Flashing.\n", "Finding Enclosures"}, {"fw file name"}},
        {"no unique id", [](ControllerCheck& t) { t.controller->RemoveAttribute(ATTR_NAME_UNIQUE_ID); },
         0, 0, {"  No Unique ID\n"}, {"mapped Controller"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework runs SetUp and TearDown once per test, not per row, so each row does it by
        // hand. The reset comes before SetUp so that it cannot wipe the tag and record SetUp adds,
        // and the edit comes last so that it overrides the baseline.
        ResetEnclosureFlashForTesting();
        TearDown();
        SetUp();
        c.edit(*this);
        EXPECT_EQ(c.result, Check());
        EXPECT_EQ(c.flashes, arrayFlash->Calls().size());
        for (const std::string& line : c.logged) {
            EXPECT_TRUE(Logged(line)) << line;
        }
        for (const std::string& line : c.absent) {
            EXPECT_FALSE(Logged(line)) << line;
        }
    }
}

// A controller discovery published as failed: a failed step when the package
// carries something for it, nothing otherwise.
TEST_F(ControllerCheck, AFailedControllerCountsWhatThePackageCarriesForIt) {
    // Failure counts only when the package has something for this controller: a bucket-0 record
    // with a matching tag, or a cache record together with a cache-module model. A query run still
    // returns 10 but leaves gblSomeFailed at 0.
    struct Case {
        const char* name;
        void (*edit)(ControllerCheck&);
        int32_t result;
        int32_t someFailed;
        const char* logged; // null: no failure line
    } cases[] = {
        {"controller record, tag applies", [](ControllerCheck&) {}, 10, 1,
         "could not read: firmware version\n"},
        {"controller record, tag does not apply", [](ControllerCheck&) {
             ClearTagsForTesting();
             AddTag("1234");
         },
         0, 0, nullptr},
        {"no controller record", [](ControllerCheck&) { DestroyDiscoveryInfo(); }, 0, 0, nullptr},
        {"cache record, cache-module model", [](ControllerCheck& t) {
             // Drops the bucket-0 record from SetUp so that only the cache record is left. It must
             // run before Configure, or it would remove the new record too.
             DestroyDiscoveryInfo();
             t.Configure(1, "FBWC", "5", "pic.bin", "0005");
             t.controller->Set(ATTR_NAME_CONTROLLER_NAME, "ATTR_VALUE_CONTROLLER_NAME_DURNA_8");
         },
         10, 1, "(slot 3, Q510x) failed, status ATTR_VALUE_STATUS_COMMUNICATION_FAILED, could "
                "not read: cache module revision\n"},
        {"cache record, other model", [](ControllerCheck& t) {
             DestroyDiscoveryInfo();
             t.Configure(1, "FBWC", "5", "pic.bin", "0005");
         },
         0, 0, nullptr},
        {"query run: logged, not counted", [](ControllerCheck&) { gblFlashing = 0; }, 10, 0,
         "could not read: firmware version\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetEnclosureFlashForTesting();
        TearDown();
        SetUp();
        controller->Set(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_COMMUNICATION_FAILED);
        c.edit(*this);
        EXPECT_EQ(c.result, CheckFailedArray(controller));
        EXPECT_EQ(c.someFailed, gblSomeFailed);
        // Nothing may be sent to a controller whose discovery failed, whatever the package holds.
        EXPECT_TRUE(arrayFlash->Calls().empty());
        if (c.logged != nullptr) {
            EXPECT_TRUE(Logged(c.logged)) << LogText();
        } else {
            // Both kinds of failure line contain this text, so its absence rules out either one.
            EXPECT_FALSE(Logged("could not read")) << LogText();
        }
    }
}

// A capable controller gets the argument and a message, and an incapable KELDRA gets only the "not
// supported" message. TALMORIX gets the argument without being capable, and neither message is
// logged.
TEST_F(ControllerCheck, PukaArgumentThreeWays) {
    struct Case {
        bool capable;
        const char* name;
        bool argument;
        const char* logged; // null: neither message
    } cases[] = {
        {true, "ATTR_VALUE_CONTROLLER_NAME_KELDRA", true, "Puka Supported\n"},
        {false, "ATTR_VALUE_STORAGE_SYSTEM_NAME_TALMORIX", true, nullptr},
        {false, "ATTR_VALUE_CONTROLLER_NAME_KELDRA", false, "Puka not supported\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        gblPukaSupport = 1;
        controller->pukaCapable = c.capable;
        controller->Set(ATTR_NAME_CONTROLLER_NAME, c.name);
        EXPECT_EQ(0, Check());
        std::vector<Call> calls = arrayFlash->Calls();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(c.argument ? 1u : 0u, calls[0].arguments.count(ATTR_NAME_PUKA));
        if (c.argument) {
            EXPECT_EQ(ATTR_VALUE_PUKA_ENABLE, calls[0].arguments.at(ATTR_NAME_PUKA));
        }
        // Expected in all three rows: it follows the requested option, not what the controller can
        // do.
        EXPECT_TRUE(Logged("gblisZeroDownTimeEnabled Supported\n"));
        if (c.logged) {
            EXPECT_TRUE(Logged(c.logged));
        } else {
            // The shared word covers the "Supported" and the "not supported" message at once.
            EXPECT_FALSE(Logged("Puka"));
        }
    }
}

// ------------------------------------------------------------ cache module

class CacheModuleCheck : public ControllerCheck {
public:
    // Adds to the base setup without replacing it: the bucket-0 record stays, so the controller's
    // own flash is still due as well. DURNA_8 maps to Q510x, a model that takes the cache record.
    // The image "PIC5" is 4 bytes, hence the buffer size 4 expected later.
    void SetUp() override {
        ControllerCheck::SetUp();
        controller->Set(ATTR_NAME_CONTROLLER_NAME, "ATTR_VALUE_CONTROLLER_NAME_DURNA_8"); // Q510x
        controller->offers.insert(OPERATION_WRITE_FLASH_FBWC);
        Configure(1, "FBWC", "5", "pic.bin", "PIC5");
        gblDiscovery = 1;
    }
    // The cache-module flashes (performs with an image).
    size_t Flashes() {
        size_t count = 0;
        for (const Call& call : cacheFlash->Calls()) {
            // The probe passes no arguments and adds 0; a real flash carries a buffer size and
            // adds 1.
            count += call.arguments.count(ATTR_NAME_BUFFER_SIZE);
        }
        return count;
    }
    // Returns the action of the first device recorded as FBWC, or -1 if there is none, so a module
    // that was never recorded fails the comparison.
    int32_t FbwcAction() {
        for (int i = 0; i < discoveredDeviceCount; ++i) {
            if (std::string(deviceCollection[i].name.c_str()) == "FBWC") {
                return deviceCollection[i].action;
            }
        }
        return -1;
    }
};

TEST_F(CacheModuleCheck, Rows) {
    // The package holds revision 5: 3 is flashed as an upgrade, while 5 and 7 are left alone.
    // Forcing flashes an equal revision, but the recorded action remains SAME. The action is
    // recorded in a query run too, although nothing is flashed.
    struct Case {
        const char* revision; // null: absent
        int32_t force;
        uint8_t flashing;
        size_t flashes;
        int32_t action;
    } cases[] = {
        {nullptr, 0, 1, 1, DEVICE_ACTION_UPGRADE}, // no revision reads as 0
        {"3", 0, 1, 1, DEVICE_ACTION_UPGRADE},
        {"5", 0, 1, 0, DEVICE_ACTION_SAME},
        {"5", 1, 1, 1, DEVICE_ACTION_SAME},
        {"7", 0, 1, 0, DEVICE_ACTION_DOWNGRADE},
        {"3", 0, 0, 0, DEVICE_ACTION_UPGRADE}, // query run: only the probe
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.revision ? c.revision : "none") + " -f" + std::to_string(c.force));
        TearDown();
        SetUp();
        if (c.revision) {
            controller->Set(ATTR_NAME_CACHE_AUTO_REVISION, c.revision);
        }
        // Set after SetUp so that the row's values are the ones in force during the check.
        gblForceFlashing = c.force;
        gblFlashing = c.flashing;
        EXPECT_EQ(0, Check());
        EXPECT_EQ(c.flashes, Flashes());
        EXPECT_EQ(c.action, FbwcAction());
        // The probe performed the operation once without arguments: nothing sent.
        std::vector<Call> calls = cacheFlash->Calls();
        ASSERT_GE(calls.size(), 1u);
        EXPECT_TRUE(calls[0].arguments.empty());
        // Logged by the probe in every row, including those where the module then flashes and the
        // check returns 0. It does not mean the flash failed.
        EXPECT_TRUE(Logged("OPERATION_WRITE_FLASH_FBWC failed\n"));
        if (c.flashes) {
            EXPECT_EQ("PIC5", calls.back().image);
            EXPECT_TRUE(Logged("Setting buffer size to 4\n"));
            EXPECT_EQ(1, gblFlashed - (gblFlashing ? 1 : 0)); // the controller's own flash, then the module
        }
        // On this model the check ends with the cache module, without going on to the enclosures.
        EXPECT_FALSE(Logged("Finding Enclosures"));
    }
}

// A controller that cannot flash its module is no error: the result stays 0, whereas a missing
// controller write operation gives 7.
TEST_F(CacheModuleCheck, WithoutTheOperationTheModuleIsNotCounted) {
    controller->offers.erase(OPERATION_WRITE_FLASH_FBWC);
    // Taken after SetUp, so the test measures what the check adds and not an absolute count.
    int32_t foundBefore = gblFound;
    EXPECT_EQ(0, Check());
    EXPECT_TRUE(Logged("Device refused OPERATION_WRITE_FLASH_FBWC...\n"));
    EXPECT_EQ(foundBefore + 1, gblFound); // the controller only
}

TEST_F(CacheModuleCheck, AMissingImageIsFive) {
    // The record stays while its image file goes. No revision is set, which reads as 0 and makes a
    // flash due, so the missing file is noticed. It gives 5, where a missing controller ROM gives
    // 8.
    std::remove("pic.bin");
    EXPECT_EQ(5, Check());
    EXPECT_TRUE(Logged("FlashPIC: Firmware Info/Image not found for FBWC\n"));
}

// ------------------------------------------------------------------ drives

TEST_F(ControllerCheck, DrivesCountSolidStateByTheCaseSensitiveText) {
    // The text "SSD" counts wherever it appears, as in "xSSDy", but only in capitals. A drive with
    // no interface attribute counts as not solid state.
    struct Drive {
        const char* interface;
        int32_t ssd;
    } drives[] = {{ATTR_VALUE_INTERFACE_SATA_SSD, 1}, {"xSSDy", 1}, {"ssd", 0}, {"SAS", 0}, {nullptr, 0}};
    int n = 0;
    for (const Drive& d : drives) {
        // The counter gives each drive an id of its own, d0 to d4. All are added before Check so
        // that the walk finds five.
        auto drive = Add(controller, ATTR_VALUE_TYPE_PHYSICAL_DRIVE, "d" + std::to_string(n++));
        if (d.interface) {
            drive->Set(ATTR_NAME_INTERFACE, d.interface);
        }
        EXPECT_EQ(d.ssd, CheckDrive(drive)) << (d.interface ? d.interface : "none");
    }
    gblDiscovery = 1;
    EXPECT_EQ(0, Check());
    EXPECT_TRUE(Logged("   Found 5 Harddrives\n"));
    // Solid-state count, total count, then the controller's serial number: two of the five drives
    // match.
    EXPECT_TRUE(Logged("Adding drives 2:5 SN1\n"));
    EXPECT_EQ(2, deviceCollection[0].ssdCount);
    EXPECT_EQ(5, deviceCollection[0].driveCount);
}

} // namespace
