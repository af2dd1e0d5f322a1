// The scan and the examination of a controller's processors: those outside
// every enclosure as an enclosure's, CheckEnclosure's rows, the minimum
// revision and the backplane advisory.
#include "component/enclosureflash/engine/checks.h"
#include "component/enclosureflash/driver/discovery_run.h"
#include "component/enclosureflash/engine/enclosures/enclosure_road.h"
#include "component/enclosureflash/engine/enclosures/enclosure_scan.h"
#include "component/enclosureflash/engine/enclosures/flash_worker.h"
#include "component/enclosureflash/engine/enclosures/product_flash.h"
#include "component/enclosureflash/engine/run_interrupt.h"
#include "component/enclosureflash/version_number.h"
#include "platform/crt/file_stream.h"
#include "platform/threads/message_pump.h"
#include "platform/path_map.h"
#include "platform/threads/thread.h"
#include "tests/component/enclosureflash/engine/enclosures/sep_flash_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <vector>

namespace {

using namespace EngineTest;

// A product no enclosure holds, whose processor sits below the controller
// itself (outside every box), is flashed by its own worker at a revision no
// other processor has (the record of another controller's processor of the
// product, at yet another revision, selects nothing of it): the run does not
// end in success with that processor still old.
TEST_F(SepFlashRoad, AProcessorOutsideEveryEnclosureIsFlashedToo) {
    addToDeviceCollection("Expander", "SEP B", "W", "U", "1.10", 1, "", "", 2);
    Sep(Enclosure(controller, "enc", "SEP A"), "a1", "SEP A", "1.00");
    Sep(controller, "b1", "SEP B", "1.30");
    Register();
    Configure(1, "SEP A", "2.00", "a.bin", "2.00");
    Configure(1, "SEP B", "2.00", "b.bin", "2.00");
    EXPECT_EQ(0, CheckHBA(controller));
    std::vector<Call> calls = sepFlash->Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(std::vector<std::string>({"a1"}), calls[0].uniqueIds);
    EXPECT_EQ(std::vector<std::string>({"b1"}), calls[1].uniqueIds);
    EXPECT_TRUE(Logged("Updating: SEP B PORT: 1I BOX: 1 from [1.30] to [2.00]\n"));
    EXPECT_TRUE(Logged("Updated: SEP B to 2.00\n"));
    EXPECT_FALSE(Logged("no worker started"));
}

// A processor below the controller or adapter outside every enclosure goes
// through the steps of an enclosure's: counted, classified against the
// package, recorded (and so listed), its version among those the selection
// prunes, flashed when out of date at a revision no other processor has.
TEST_F(SepFlashRoad, AProcessorOutsideEveryEnclosureIsExaminedAsAnEnclosuresIs) {
    struct Case {
        const char* name;
        const char* inEnclosure;   // SEP A's revision in the enclosure; null: no enclosure
        const char* outsideProduct;
        const char* outsideRevision;
        std::vector<std::vector<std::string>> sent; // per worker
        int32_t action;                             // of the outside processor's record
        int found;
    } cases[] = {
        {"alone out of date", "2.00", "SEP A", "1.64", {{"b1"}}, DEVICE_ACTION_UPGRADE, 2},
        {"beside another out-of-date one of its product", "1.40", "SEP A", "1.64", {{"a1", "b1"}},
         DEVICE_ACTION_UPGRADE, 2},
        {"beside another out-of-date product", "1.40", "SEP B", "1.64", {{"a1"}, {"b1"}}, DEVICE_ACTION_UPGRADE,
         2},
        {"no enclosure at all", nullptr, "SEP B", "1.64", {{"b1"}}, DEVICE_ACTION_UPGRADE, 1},
        {"newer than the package", "2.00", "SEP A", "2.50", {}, DEVICE_ACTION_DOWNGRADE, 2},
        {"at the package's version", "1.40", "SEP A", "2.00", {{"a1"}}, DEVICE_ACTION_SAME, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart({"SEP"});
        if (c.inEnclosure != nullptr) {
            Sep(Enclosure(controller, "enc", "SEP A"), "a1", "SEP A", c.inEnclosure);
        }
        auto outside = Sep(controller, "b1", c.outsideProduct, c.outsideRevision);
        outside->Set(ATTR_NAME_PORT, "1I");
        outside->Set(ATTR_NAME_BOX, "3");
        Register();
        Configure(1, "SEP A", "2.00", "a.bin", "2.00");
        Configure(1, "SEP B", "2.00", "b.bin", "2.00");
        const size_t before = sepFlash->Calls().size();
        EXPECT_EQ(0, CheckHBA(controller));
        std::vector<Call> calls = sepFlash->Calls();
        std::vector<std::vector<std::string>> sent;
        for (size_t i = before; i < calls.size(); ++i) {
            sent.push_back(calls[i].uniqueIds);
        }
        EXPECT_EQ(c.sent, sent);
        EXPECT_EQ(c.found, gblFound);
        ASSERT_EQ(c.found, discoveredDeviceCount);
        const DeviceRecord& record = deviceCollection[c.found - 1];
        EXPECT_EQ(c.outsideProduct, record.name.str());
        EXPECT_EQ("b1", record.uniqueText.str());
        EXPECT_EQ(c.action, record.action);
        // Its version stays among those the selection kept only when older.
        EXPECT_EQ(c.action == DEVICE_ACTION_UPGRADE ? 1u : 0u,
                  gblSepVersions.count(ParseVersionNumber(c.outsideRevision)));
        const std::string updating =
            std::string("Updating: ") + c.outsideProduct + " PORT: 1I BOX: 3 from [" + c.outsideRevision + "]";
        EXPECT_EQ(c.action == DEVICE_ACTION_UPGRADE ? 1 : 0, CountLogged(updating)) << LogText();
        if (c.action == DEVICE_ACTION_UPGRADE) {
            EXPECT_EQ("2.00", outside->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION));
            EXPECT_TRUE(Logged(std::string("Updated: ") + c.outsideProduct + " to 2.00\n"));
        } else {
            EXPECT_EQ(c.outsideRevision, outside->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION));
        }
    }
}

// Outside every enclosure as in one: a processor whose flash is withheld
// below its product's minimum is named and not counted; a query run records
// and counts the processor and starts no worker; the backplane advisory
// refuses a legacy processor as it refuses a legacy enclosure.
TEST_F(SepFlashRoad, AProcessorOutsideEveryEnclosureKeepsTheEnclosuresRules) {
    {
        SCOPED_TRACE("below its product's minimum");
        Restart({"SEP-PRODUCT-02"});
        auto sep = Sep(controller, "u1", "SEP-PRODUCT-02  ", "1.10");
        sep->offers.clear();
        sep->refusal = ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION;
        Register();
        Configure(1, "SEP-PRODUCT-02", "2.00", "a.bin", "2.00");
        EXPECT_EQ(0, CheckHBA(controller));
        EXPECT_TRUE(Logged("Processor below the minimum revision: SEP-PRODUCT-02 PORT: 1I BOX: 1 at [1.10] "
                           "UNIQUE ID: u1, minimum 1.20\n"))
            << LogText();
        EXPECT_EQ(0, gblFound);
        EXPECT_TRUE(sepFlash->Calls().empty());
    }
    {
        SCOPED_TRACE("a query run");
        Restart({"SEP"});
        Sep(controller, "b1", "SEP A", "1.64");
        Register();
        Configure(1, "SEP A", "2.00", "a.bin", "2.00");
        gblFlashing = 0;
        EXPECT_EQ(0, CheckHBA(controller));
        EXPECT_TRUE(sepFlash->Calls().empty());
        ASSERT_EQ(1, discoveredDeviceCount);
        EXPECT_EQ(DEVICE_ACTION_UPGRADE, deviceCollection[0].action);
        EXPECT_EQ(1, gblFound);
        EXPECT_EQ(1, gblUpgrades);
    }
    {
        SCOPED_TRACE("the backplane advisory");
        Restart({"LX450"});
        Sep(controller, "s1", "LX450 SE", "1.40");
        Register();
        Configure(1, "LX450 SE", "1.50", "a.bin", "x");
        EXPECT_EQ(0, CheckHBA(controller));
        EXPECT_TRUE(Logged("This enclosure requires a backplane replacement before updating the firmware\n"));
        EXPECT_TRUE(sepFlash->Calls().empty());
        EXPECT_EQ(1, gblFound);
    }
}

// ------------------------------------------------------------ CheckEnclosure

TEST_F(SepFlashRoad, CheckEnclosureRows) {
    struct Case {
        const char* name;
        const char* productId; // null: absent
        const char* revision;  // null: absent
        const char* recordName;
        const char* tag;
        bool result;
        const char* logged;
        int found;
    } cases[] = {
        {"no product id", nullptr, "1.00", "SEP A", "SEP", false, "  No product ID\n", 0},
        {"no revision", "SEP A", nullptr, "SEP A", "SEP", false, "  No firmware revision\n", 0},
        {"no record", "SEP A", "1.00", "SEP Z", "SEP", false, "Unsupported device: SEP A\n", 0},
        {"by tag", "SEP A", "1.00", " SEP A ", "sep", true, "Device is supported: SEP A\n", 1},
        {"by record name", "SEP A", "1.00", "SEP A", "XYZ", true, "Device is supported: SEP A\n", 1},
        {"neither", "SEP A", "1.00", " SEP A ", "XYZ", false, "Unsupported device: SEP A\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart({c.tag});
        auto enclosure = Enclosure(controller, "enc", "SEP A");
        auto sep = Sep(enclosure, "s1", "SEP A", "1.00");
        if (!c.productId) {
            sep->RemoveAttribute(ATTR_NAME_PRODUCT_ID);
        }
        if (!c.revision) {
            sep->RemoveAttribute(ATTR_NAME_FIRMWARE_REVISION);
        }
        Register();
        Configure(1, c.recordName, "2.00", "a.bin", "2.00");
        EnclosureEntry entry;
        EXPECT_EQ(c.result, CheckEnclosure(enclosure, entry));
        EXPECT_TRUE(Logged(c.logged));
        EXPECT_EQ(c.found, gblFound);
        EXPECT_EQ(c.found, gblUpgrades);
        EXPECT_EQ(static_cast<size_t>(c.found), entry.seps.size());
    }
}

// A processor whose flash operation is withheld for its revision below its
// product's minimum (SEP-PRODUCT-02: 1.20) is named, with that minimum, when
// the package carries its product; for any other reason, or a product the
// package has no entry for, it is passed over in silence.
TEST_F(SepFlashRoad, CheckEnclosureNamesAProcessorBelowItsMinimumRevision) {
    const std::string line = "Processor below the minimum revision: SEP-PRODUCT-02 PORT: 2E BOX: 4 at [1.10] "
                             "UNIQUE ID: u1, minimum 1.20\n";
    struct Case {
        const char* name;
        const char* reason;
        const char* recordName;
        bool logged;
    } cases[] = {
        {"below its minimum", ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION, "SEP-PRODUCT-02",
         true},
        {"another reason", ATTR_VALUE_UNAVAILABLE_REASON_SEP_NOT_FLASHABLE, "SEP-PRODUCT-02", false},
        {"no entry in the package", ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION, "SEP Z",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart({"SEP-PRODUCT-02"});
        auto enclosure = Enclosure(controller, "enc", "SEP-PRODUCT-02");
        auto sep = Sep(enclosure, "s1", "SEP-PRODUCT-02  ", "1.10");
        sep->offers.clear();
        sep->refusal = c.reason;
        sep->Set(ATTR_NAME_UNIQUE_ID, "u1");
        sep->Set(ATTR_NAME_ACTIVE_PATH_PORT, "2E");
        sep->Set(ATTR_NAME_ACTIVE_PATH_BOX, "4");
        Register();
        Configure(1, c.recordName, "2.00", "a.bin", "2.00");
        EnclosureEntry entry;
        EXPECT_FALSE(CheckEnclosure(enclosure, entry));
        EXPECT_EQ(CountLogged(line), c.logged ? 1 : 0) << LogText();
        EXPECT_EQ(CountLogged("Processor below the minimum revision"), c.logged ? 1 : 0);
        EXPECT_TRUE(entry.seps.empty());
        EXPECT_EQ(gblFound, 0);
    }
}

TEST_F(SepFlashRoad, CheckEnclosureCountsPortBoxAndTheBackplaneAdvisory) {
    auto enclosure = Enclosure(controller, "enc", "SEP A");
    auto same = Sep(enclosure, "s1", "SEP A", "2.00");
    same->Set(ATTR_NAME_ACTIVE_PATH_PORT, "2E");
    same->Set(ATTR_NAME_ACTIVE_PATH_BOX, "7");
    auto newer = Sep(enclosure, "s2", "SEP A", "3.00");
    newer->Set(ATTR_NAME_ACTIVE_PATH_PORT, "2E"); // no active box: port and box of the SEP
    auto offline = Sep(enclosure, "s3", "SEP A", "1.00");
    offline->offers.clear(); // not examined
    Register();
    Configure(1, "SEP A", "2.00", "a.bin", "2.00");
    EnclosureEntry entry;
    EXPECT_TRUE(CheckEnclosure(enclosure, entry));
    EXPECT_EQ(2, gblFound);
    EXPECT_EQ(1, gblRefresh);
    EXPECT_EQ(1, gblDowngrades);
    EXPECT_EQ(0, gblUpgrades);
    ASSERT_EQ(2u, entry.seps.size());
    EXPECT_EQ("2E/7", entry.seps.front().port + "/" + entry.seps.front().box);
    EXPECT_EQ("1I/1", entry.seps.back().port + "/" + entry.seps.back().box);
    EXPECT_EQ(1, entry.supported);

    struct Advisory {
        const char* current;
        const char* configured;
        bool skip;
        bool result;
        const char* logged;
    } rows[] = {
        {"1.40", "1.50", false, false, "This enclosure requires a backplane replacement before updating the firmware\n"},
        {"1.50", "1.40", false, false, "This enclosure cannot run firmware version 1.40.\n"},
        {"1.40", "1.50", true, true, nullptr},
        {"1.49", "1.50", false, true, nullptr}, // strict tests
    };
    for (const Advisory& row : rows) {
        SCOPED_TRACE(std::string(row.current) + " " + row.configured);
        Restart({"LX450"});
        auto legacy = Enclosure(controller, "enc", "LX450 SE");
        Sep(legacy, "s1", "LX450 SE", row.current);
        Register();
        Configure(1, "LX450 SE", row.configured, "a.bin", "x");
        gblSkipBackplaneCheck = row.skip ? 1 : 0;
        EnclosureEntry legacyEntry;
        EXPECT_EQ(row.result, CheckEnclosure(legacy, legacyEntry));
        if (row.logged) {
            EXPECT_TRUE(Logged(row.logged));
        }
        // A refused enclosure starts no worker.
        size_t before = sepFlash->Calls().size();
        processEnclosures(legacy->GetParent());
        EXPECT_EQ(row.result ? before + 1 : before, sepFlash->Calls().size());
    }
}

} // namespace
