// The enclosure-processor flash tables, the product tests and the flash
// availability filter, on small trees of typed devices.
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "core/devices/mod_root.h"
#include "foundation/list.h"
#include "operations/config/write_set_capability_mask.h"
#include "operations/flash/flash_operations.h"
#include "operations/flash/sep/write_flash_sep_firmware.h"
#include "operations/flash/sep/flash_product_table.h"
#include "operations/flash/sep/sep_flash_filter.h"
#include "schema/array_controller.h"
#include "sysmod/identification/capability_flags.h"
#include "tests/schema/schema_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

namespace {

using Common::shared_ptr;
using Core::Device;
typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// Product keys of the data file, by the row they hold.
const char MODE7_MIN_1_0[] = "SEP-PRODUCT-01  ";   // 7, minimum 1.0
const char MODE0E_MIN_1_2[] = "SEP-PRODUCT-02  ";  // 0x0E, 4096, minimum 1.2
const char MODE_EF_NO_RESET[] = "SEP-PRODUCT-06  "; // 0xEF, reset after error 0
const char MODE_EF_RESET[] = "SEP-PRODUCT-20  ";    // 0xEF, reset after error 1
const char NO_MINIMUM[] = "SEP-PRODUCT-33  ";      // minimum 0

void Set(const shared_ptr<Device>& device, const char* name, const std::string& value) {
    device->SetAttribute(Attribute(name, value));
}

// Builds a SEP outside any tree; the filter tests hang it below a parent with Add(). A null
// product or revision leaves the attribute absent, which is how the tests make a SEP that reports
// none.
shared_ptr<Device> MakeSep(const std::string& name, const char* product, const char* revision) {
    shared_ptr<Device> sep(new SchemaTests::TypedDevice(ATTR_VALUE_TYPE_SEP, name));
    if (product) {
        Set(sep, ATTR_NAME_PRODUCT_ID, product);
    }
    if (revision) {
        Set(sep, ATTR_NAME_FIRMWARE_REVISION, revision);
    }
    return sep;
}

// Turns the any-SEP switch off for one scope. The switch is global, so leaving it off would change
// the outcome of later tests. The destructor sets it to true and does not bring back an earlier
// value, so scopes must not be nested: the end of the inner one would turn the switch on for the
// rest of the outer one.
class AnySepFlashOff {
public:
    AnySepFlashOff() { Interface::SysMod::SetAnySepFlashFlag(false); }
    ~AnySepFlashOff() { Interface::SysMod::SetAnySepFlashFlag(true); }
};

// Pins the contents of the tables by counting rows, so that a changed, lost or added row shows up
// without listing each product. The 34 products are 33 named ones and the generic row, which has
// no minimum revision; hence the 33 minimums.
TEST(SepFlashTables, CountsCombinationsAndGroups) {
    BuildFlashProductTable();
    BuildMinimumRevisionTable();
    BuildFlashProductTable(); // a second build changes nothing
    EXPECT_EQ(34u, FlashProducts().Size());
    EXPECT_EQ(33u, MinimumRevisions().Size());
    EXPECT_TRUE(MinimumRevisions().Find(GENERIC_SEP_PRODUCT_KEY) == MinimumRevisions().End());

    std::map<std::tuple<int, uint32_t, uint32_t, int, int>, int> combinations;
    for (auto it = FlashProducts().Begin(); it != FlashProducts().End(); ++it) {
        if (it->first == GENERIC_SEP_PRODUCT_KEY) {
            continue;
        }
        const FlashProductInfo& row = *it->second;
        // Rows with the same download mode, chunk size, rescan delay, reset flag and sort mode
        // fall under one key, and the map counts them.
        ++combinations[std::make_tuple(row.downloadMode, row.chunkSize, row.rescanDelay,
                                       row.resetAfterFlashError, row.sortMode)];
    }
    // The counts add up to the 33 named products: 1 + 1 + 1 + 2 + 14 + 4 + 8 + 1 + 1. Modes 7 and
    // 0xEF have chunk size 0 here, and only mode 0x0E rows carry a size. A new product in the data
    // has to be added to its count here as well as to the totals above.
    const std::map<std::tuple<int, uint32_t, uint32_t, int, int>, int> expected = {
        {std::make_tuple(7, 0u, 0u, 0, 1), 1},
        {std::make_tuple(0x0E, 4096u, 0u, 0, 1), 1},
        {std::make_tuple(0x0E, 256u, 0u, 0, 0xFF), 1},
        {std::make_tuple(0x0E, 4096u, 0u, 0, 0xFF), 2},
        {std::make_tuple(0xEF, 0u, 135000u, 0, 0xFF), 14},
        {std::make_tuple(0xEF, 0u, 135000u, 1, 1), 4},
        {std::make_tuple(0xEF, 0u, 135000u, 1, 0xFF), 8},
        {std::make_tuple(0xEF, 0u, 255000u, 1, 1), 1},
        {std::make_tuple(0xEF, 0u, 375000u, 0, 0xFF), 1},
    };
    EXPECT_EQ(expected, combinations);

    // Float keys match only when exactly equal, so a minimum in the table must be the same float
    // as the literal below, such as 1.2f. These counts also sum to 33.
    std::map<float, int> minimums;
    for (auto it = MinimumRevisions().Begin(); it != MinimumRevisions().End(); ++it) {
        ++minimums[it->second];
    }
    EXPECT_EQ((std::map<float, int>{{0.0f, 1}, {0.01f, 5}, {0.02f, 23}, {1.0f, 1}, {1.2f, 3}}),
              minimums);

    EXPECT_EQ(4u, ResetOptionProducts().Size());
    for (auto it = ResetOptionProducts().Begin(); it != ResetOptionProducts().End(); ++it) {
        // The result of Find() is used without a check against End(), so each name in this list
        // must also be a key of the product table. The four products all belong to the group of 14
        // above, whose rows ask for no reset after a flash error.
        const FlashProductInfo& row = *FlashProducts().Find(*it)->second;
        EXPECT_EQ(std::make_tuple(0xEF, 0u, 135000u, 0, 0xFF),
                  std::make_tuple(int(row.downloadMode), row.chunkSize, row.rescanDelay,
                                  int(row.resetAfterFlashError), int(row.sortMode)));
    }
    int modeE = 0;
    for (auto it = BladeSwitchProducts().Begin(); it != BladeSwitchProducts().End(); ++it) {
        const FlashProductInfo& row = *FlashProducts().Find(*it)->second;
        // Adds one for each row that fits all three conditions. Two of the three blade switch
        // products do, as many as the table holds of that combination; the third has different
        // settings.
        modeE += row.downloadMode == 0x0E && row.chunkSize == 4096 && row.sortMode == 0xFF;
    }
    EXPECT_EQ(3u, BladeSwitchProducts().Size());
    EXPECT_EQ(2, modeE);
}

TEST(SepFlashTables, KeysAreWholeCaseSensitiveTextAndTheGenericRowFollowsTheSwitch) {
    // 0x42 is the download mode of none of the products and serves as a marker: if it is still
    // there after a lookup, the lookup did not write to the record.
    FlashProductInfo preset;
    preset.downloadMode = 0x42;
    // Known product.
    FlashProductInfo info = preset;
    EXPECT_TRUE(LookupFlashProductInfo(MakeSep("a", MODE7_MIN_1_0, "1.0"), info));
    EXPECT_EQ(7, info.downloadMode);
    EXPECT_EQ(MODE7_MIN_1_0, FlashProductKeyFor(MakeSep("a", MODE7_MIN_1_0, nullptr)));

    // Unknown products (a trailing blank less, other case, none) go generic.
    for (const char* product : {"SEP-PRODUCT-01 ", "sep-product-01  ",
                                static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(product ? product : "(none)");
        shared_ptr<Device> sep = MakeSep("u", product, nullptr);
        // A product that is not in the table still gets a key, whatever the switch says. The
        // switch decides whether the generic row may be used.
        EXPECT_EQ(GENERIC_SEP_PRODUCT_KEY, FlashProductKeyFor(sep));
        info = preset;
        EXPECT_TRUE(LookupFlashProductInfo(sep, info));
        EXPECT_EQ(0xEF, info.downloadMode);
        EXPECT_EQ(135000u, info.rescanDelay);
        EXPECT_TRUE(HasFlashProductInfo(sep));
        // The generic key is missing from the minimum table, and a missing entry counts as met,
        // even for a SEP without a revision.
        EXPECT_TRUE(MeetsMinimumSEPRevision(sep)); // no minimum for the generic key
        EXPECT_TRUE(SupportsSEPReset(sep));

        // Lives until the end of this pass, so the switch is on again when the next product goes
        // through the checks above.
        AnySepFlashOff off;
        // The lookup before this filled in the generic row, so the marker has to be put back for
        // the check that a refused lookup leaves the record alone.
        info = preset;
        EXPECT_FALSE(LookupFlashProductInfo(sep, info));
        EXPECT_EQ(0x42, info.downloadMode); // the preset record stays
        EXPECT_FALSE(HasFlashProductInfo(sep));
        EXPECT_FALSE(SupportsSEPReset(sep));
    }
}

// Revisions are compared as numbers, not as text or by their parts: "1.20" equals 1.2, and "1.19"
// lies below it. A missing or unreadable revision behaves like 0, so it fails a minimum of 1.2 but
// meets a minimum of 0.
TEST(SepFlashTables, MinimumRevisionComparesAsFloat) {
    struct Case {
        const char* product;
        const char* revision;
        bool meets;
    } cases[] = {
        {MODE0E_MIN_1_2, "1.19", false}, {MODE0E_MIN_1_2, "1.2", true},
        {MODE0E_MIN_1_2, "1.20", true},  {MODE0E_MIN_1_2, nullptr, false},
        {MODE0E_MIN_1_2, "abc", false},  {NO_MINIMUM, nullptr, true},
        {MODE7_MIN_1_0, "1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.product) + (c.revision ? c.revision : "(none)"));
        EXPECT_EQ(c.meets, MeetsMinimumSEPRevision(MakeSep("m", c.product, c.revision)));
    }
    // Mode 0x0E is no reset product even when flashable.
    EXPECT_FALSE(SupportsSEPReset(MakeSep("m", MODE0E_MIN_1_2, "2.0")));
    // Support for a reset is a separate matter from the reset after a flash error: this product
    // has that flag at 0 and still supports a reset.
    EXPECT_TRUE(SupportsSEPReset(MakeSep("m", MODE_EF_NO_RESET, "1.0")));
}

// Makes a result as it looks after several SEPs: a failure on the outside and one entry per status
// in the list. The outer status alone would mean no reset, so a reset expected for such a result
// must come from the entries.
Core::OperationReturn WithList(std::initializer_list<const char*> statuses) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_FAILURE);
    Common::list<Core::OperationReturn> list;
    for (const char* status : statuses) {
        list.PushBack(Core::OperationReturn(status));
    }
    result.SetAttribute(Attribute(ATTR_NAME_OPERATION_RETURN_LIST, Core::AttributeValue(list)));
    return result;
}

// Success calls for a reset only in mode 0xEF, not in modes 7 and 0x0E. The flag of the row
// matters for a device flash error alone; a plain failure gives no reset even with the flag set.
// With a list, each entry has to be a device flash error: two of them give a reset, one mixed with
// a plain failure does not, and an empty list passes because no entry speaks against it.
TEST(SepFlashTables, NeedsResetAfterFlash) {
    BuildFlashProductTable();
    // The tables must be built first, since the rows are taken straight from Find() without a
    // check for a missing key.
    const FlashProductInfo& mode7 = *FlashProducts().Find(MODE7_MIN_1_0)->second;
    const FlashProductInfo& mode0e = *FlashProducts().Find(MODE0E_MIN_1_2)->second;
    const FlashProductInfo& noReset = *FlashProducts().Find(MODE_EF_NO_RESET)->second;
    const FlashProductInfo& reset = *FlashProducts().Find(MODE_EF_RESET)->second;
    // Makes sure that the chosen row still has the flag and the mode on which the expectations
    // below rest.
    ASSERT_EQ(1, reset.resetAfterFlashError);
    ASSERT_EQ(0xEF, reset.downloadMode);
    const Core::OperationReturn success;
    const Core::OperationReturn flashError(ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
    const Core::OperationReturn failure(ATTR_VALUE_STATUS_FAILURE);

    EXPECT_FALSE(mode7.NeedsResetAfterFlash(success));
    EXPECT_FALSE(mode0e.NeedsResetAfterFlash(success));
    EXPECT_TRUE(noReset.NeedsResetAfterFlash(success));
    EXPECT_FALSE(noReset.NeedsResetAfterFlash(flashError));
    EXPECT_TRUE(reset.NeedsResetAfterFlash(flashError));
    EXPECT_FALSE(reset.NeedsResetAfterFlash(failure));
    EXPECT_TRUE(reset.NeedsResetAfterFlash(WithList({ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR,
                                                     ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR})));
    EXPECT_TRUE(reset.NeedsResetAfterFlash(WithList({})));
    EXPECT_FALSE(reset.NeedsResetAfterFlash(
        WithList({ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR, ATTR_VALUE_STATUS_FAILURE})));
}

// Root with an array controller (status OK) and an adapter.
class SepFlashFilter : public ::testing::Test {
protected:
    void SetUp() override {
        root = (new Schema::ModRoot())->GetSharedThis();
        controller = shared_ptr<Device>(new Schema::ArrayController("node", 32, 128, "1"));
        Core::DevicePublisher::Publish(*root, controller);
        Set(controller, ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK);
        Set(controller, ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
            ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX);
        // High enough for this family, as the tests that expect an empty reason show; 0.01 is
        // refused in the firmware table test. The SEP tests therefore start from a controller that
        // does not stand in their way.
        Set(controller, ATTR_NAME_FIRMWARE_VERSION, "1.00");
        adapter = shared_ptr<Device>(new SchemaTests::TypedDevice(ATTR_VALUE_TYPE_HBA, "hba"));
        Set(adapter, ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA);
        Core::DevicePublisher::Publish(*root, adapter);
    }
    // Gives the reason why the device is unavailable, or an empty text when it is available. Each
    // call also checks that the two agree: a reason must be present exactly when the verdict is
    // unavailable. The filter is made anew each time, so a test can change attributes between
    // calls.
    std::string Reason(const shared_ptr<Device>& device) {
        WriteFlashSEPFirmwareFilter filter;
        Core::FilterReturn verdict = Core::Filter::Apply(filter, device);
        EXPECT_EQ(verdict.available, !verdict.HasAttribute(ATTR_NAME_UNAVAILABLE_REASON));
        return verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON);
    }
    shared_ptr<Device> Add(const shared_ptr<Device>& parent, shared_ptr<Device> child) {
        Core::DevicePublisher::Publish(*parent, child);
        return child;
    }
    shared_ptr<Device> root, controller, adapter;
};

TEST_F(SepFlashFilter, ControllerNeedsOneFlashableSep) {
    // With the switch on, the unknown SEP below would fall under the generic row and make the
    // controller available before the good SEP is added.
    AnySepFlashOff off;
    EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION,
              Reason(controller));
    shared_ptr<Device> unknown = Add(controller, MakeSep("s1", "UNKNOWN BOX     ", "9"));
    Add(controller, MakeSep("s2", MODE0E_MIN_1_2, "1.19"));
    // One SEP is not in the table and the other has 1.19 against a minimum of 1.2. The controller
    // reports the minimum revision reason for the mixture, the same as with no SEP at all, while
    // the unknown SEP itself reports that it is not flashable.
    EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION,
              Reason(controller));
    EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_SEP_NOT_FLASHABLE, Reason(unknown));
    shared_ptr<Device> good = Add(controller, MakeSep("s3", MODE7_MIN_1_0, "1.0"));
    EXPECT_EQ("", Reason(controller));
    EXPECT_EQ("", Reason(good));
    // Another device type is not served.
    shared_ptr<Device> drive =
        Add(controller, shared_ptr<Device>(
                            new SchemaTests::TypedDevice(ATTR_VALUE_TYPE_PHYSICAL_DRIVE, "pd")));
    EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE, Reason(drive));
    // The controller-status filter comes first.
    Set(controller, ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED,
        ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE);
    // This SEP was available a moment ago and has not changed. The lock on its controller alone
    // now decides the answer.
    EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONTROLLER_LOCKED, Reason(good));
}

TEST_F(SepFlashFilter, ControllerFirmwareTable) {
    // A flashable SEP is needed so that the firmware check is the only thing left that can make
    // the controller unavailable.
    Add(controller, MakeSep("s", MODE7_MIN_1_0, "1.0"));
    struct Case {
        const char* family;
        const char* name;
        const char* version; // nullptr: absent
        bool passes;
    } cases[] = {
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SOLVANTIS, "", "1.93", false},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SOLVANTIS, "", "1.94", true},
        {"", ATTR_VALUE_CONTROLLER_NAME_BRAKK_A8, "1.72", true},
        {"", ATTR_VALUE_CONTROLLER_NAME_BRAKK_A8, "1.71", false},
        {"", ATTR_VALUE_CONTROLLER_NAME_BRAKK_B16, "2.49", true},
        {"", ATTR_VALUE_CONTROLLER_NAME_BRAKK_B16, "2.48", false},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MIRELO, "", "1.54", true},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELDRANO, "", "0.01", true},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX, "", "0.01", false},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT, "", nullptr, true},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL, "", nullptr, true},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELDRANO, "", nullptr, false},
        // Without a version the name is not read.
        {"", ATTR_VALUE_CONTROLLER_NAME_BRAKK_A8, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + c.name + (c.version ? c.version : "(none)"));
        Set(controller, ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, c.family);
        Set(controller, ATTR_NAME_CONTROLLER_NAME, c.name);
        if (c.version) {
            Set(controller, ATTR_NAME_FIRMWARE_VERSION, c.version);
        } else {
            // The controller is shared by all rows and still holds the version of an earlier one,
            // so a row without a version has to remove it.
            controller->RemoveAttribute(ATTR_NAME_FIRMWARE_VERSION);
        }
        EXPECT_EQ(c.passes ? "" : ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE,
                  Reason(controller));
    }
}

// The adapter has no firmware version or family and is available all the same. Changing its type
// turns the answer for the SEP below it too, so the filter judges a SEP by its parent as well.
TEST_F(SepFlashFilter, AdaptersOnlyCsmiAndNoFirmwareCheck) {
    shared_ptr<Device> sep = Add(adapter, MakeSep("a1", MODE7_MIN_1_0, "1.0"));
    EXPECT_EQ("", Reason(adapter));
    EXPECT_EQ("", Reason(sep));
    Set(adapter, ATTR_NAME_ADAPTER_TYPE, "ATTR_VALUE_ADAPTER_TYPE_OTHER");
    EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE, Reason(adapter));
    EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE, Reason(sep));
}

TEST_F(SepFlashFilter, TheCapabilityMaskOperationSendsUnknownSepsToTheGenericRow) {
    // Without a revision the SEP can pass only through the generic row, which has no minimum.
    shared_ptr<Device> unknown = Add(controller, MakeSep("u", "UNKNOWN BOX     ", nullptr));
    EXPECT_EQ("", Reason(unknown));
    // Runs the real operation on the root, so the test covers the way from the argument to the
    // switch that the filter reads. The cast holds because SetUp() creates the root as a ModRoot.
    auto setMask = [this](const char* value) {
        Operations::WriteSetCapabilityMask mask;
        mask.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT,
                         ATTR_NAME_CAPABILITY_MASK_ANY_SEP_FLASH, Core::AttributeValue(value));
        return mask.visit(static_cast<Schema::ModRoot&>(*root)).IsSuccess();
    };
    ASSERT_TRUE(setMask(ATTR_VALUE_CAPABILITY_MASK_ANY_SEP_FLASH_DISABLE));
    EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_SEP_NOT_FLASHABLE, Reason(unknown));
    // Besides checking the way back, this leaves the global switch on, as the other tests expect
    // to find it.
    ASSERT_TRUE(setMask(ATTR_VALUE_CAPABILITY_MASK_ANY_SEP_FLASH_ENABLE));
    EXPECT_EQ("", Reason(unknown));
}

// The other tests apply the filter directly. This one ties it to the operation: the cast gives
// null if GetFilter() returns a filter of another type.
TEST_F(SepFlashFilter, TheOperationUsesThisFilter) {
    Operations::WriteFlashSEPFirmware operation;
    shared_ptr<Core::Filter> filter = operation.GetFilter();
    EXPECT_NE(nullptr, dynamic_cast<WriteFlashSEPFirmwareFilter*>(filter.get()));
}

} // namespace
