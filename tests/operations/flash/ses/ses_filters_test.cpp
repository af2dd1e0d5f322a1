// The availability filters of the SES flash and the enclosure-processor reset,
// and the SES flash capability, on small trees of typed devices.
#include "core/attributes/capability.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "core/devices/mod_root.h"
#include "operations/flash/ses/write_flash_ses_firmware.h"
#include "operations/flash/ses/write_reset_sep.h"
#include "schema/array_controller.h"
#include "tests/operations/flash/capability_walk.h"
#include "tests/schema/schema_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Common::shared_ptr;
using Core::Device;
typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// Products are padded with blanks to 16 characters, the width of the product field in SCSI INQUIRY
// data; "SEP-PRODUCT-06" has 14 characters and takes two blanks.
const char RESET_PRODUCT[] = "SEP-PRODUCT-06  ";  // 0xEF, minimum 0.02
const char MODE0E_PRODUCT[] = "SEP-PRODUCT-02  "; // 0x0E, minimum 1.2
const char UNKNOWN_PRODUCT[] = "NO SUCH BOX     ";

void Set(const shared_ptr<Device>& device, const char* name, const std::string& value) {
    device->SetAttribute(Attribute(name, value));
}

// Each with a name of its own, so that none merges into another.
shared_ptr<Device> MakeSep(const char* product, const char* revision) {
    static int made = 0;
    shared_ptr<Device> sep(
        new SchemaTests::TypedDevice(ATTR_VALUE_TYPE_SEP, "sep" + std::to_string(++made)));
    Set(sep, ATTR_NAME_PRODUCT_ID, product);
    Set(sep, ATTR_NAME_FIRMWARE_REVISION, revision);
    return sep;
}

// Root with an array controller (status OK, ZANTHEX 1.00) and a CSMI
// adapter, each with one enclosure processor of a reset product.
class SesFilters : public ::testing::Test {
protected:
    // Builds the tree from the top down and leaves it in a state where both processors pass the
    // reset filter: reset product at 1.00, controller OK at ZANTHEX 1.00. The tests then change
    // one condition after another, so a new answer can be traced to the last change.
    void SetUp() override {
        root = (new Schema::ModRoot())->GetSharedThis();
        controller = shared_ptr<Device>(new Schema::ArrayController("node", 32, 128, "1"));
        Core::DevicePublisher::Publish(*root, controller);
        Set(controller, ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK);
        Family(ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX, "", "1.00");
        adapter = shared_ptr<Device>(new SchemaTests::TypedDevice(ATTR_VALUE_TYPE_HBA, "hba"));
        Set(adapter, ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA);
        Core::DevicePublisher::Publish(*root, adapter);
        controllerSep = Add(controller, MakeSep(RESET_PRODUCT, "1.00"));
        adapterSep = Add(adapter, MakeSep(RESET_PRODUCT, "1.00"));
    }
    shared_ptr<Device> Add(const shared_ptr<Device>& parent, shared_ptr<Device> child) {
        Core::DevicePublisher::Publish(*parent, child);
        return child;
    }
    // Writes all three attributes together, so a row of a table never inherits the family, name or
    // version of the row before it.
    void Family(const char* family, const char* name, const char* version) {
        Set(controller, ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, family);
        Set(controller, ATTR_NAME_CONTROLLER_NAME, name);
        Set(controller, ATTR_NAME_FIRMWARE_VERSION, version);
    }
    // Applies the filter that the operation itself supplies and returns the reason for refusal;
    // the tests read an empty text as available. The check inside holds the rule behind this
    // reading: a verdict carries a reason exactly when it is not available. It is an EXPECT
    // because a fatal assertion cannot be used in a function that returns a value.
    template <class Operation> std::string Reason(const shared_ptr<Device>& device) {
        Operation operation;
        shared_ptr<Core::Filter> filter = operation.GetFilter();
        Core::FilterReturn verdict = Core::Filter::Apply(*filter, device);
        EXPECT_EQ(verdict.available, !verdict.HasAttribute(ATTR_NAME_UNAVAILABLE_REASON));
        return verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON);
    }
    std::string FlashReason(const shared_ptr<Device>& device) {
        return Reason<Operations::WriteFlashSESFirmware>(device);
    }
    std::string ResetReason(const shared_ptr<Device>& device) {
        return Reason<Operations::WriteResetSEP>(device);
    }
    shared_ptr<Device> root, controller, adapter, controllerSep, adapterSep;
};

const std::string UPGRADE = ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE;
const std::string CANNOT_RESET = ATTR_VALUE_UNAVAILABLE_REASON_SEP_CANNOT_BE_RESET;

TEST_F(SesFilters, FlashBehindAdaptersOnlyCsmiAndNothingElseChecked) {
    // An unknown product with old firmware: no product test for the SES flash.
    shared_ptr<Device> odd = Add(adapter, MakeSep(UNKNOWN_PRODUCT, "0"));
    EXPECT_EQ("", FlashReason(adapterSep));
    EXPECT_EQ("", FlashReason(odd));
    Set(adapter, ATTR_NAME_ADAPTER_TYPE, "ATTR_VALUE_ADAPTER_TYPE_OTHER");
    EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE, FlashReason(adapterSep));
}

TEST_F(SesFilters, FlashBehindAnArrayControllerTakesTheStatusThenTheFlashRules) {
    // SOLVANTIS is tried on both sides of its limit, refused at 1.93 and accepted at 1.94. The
    // name in the last row passes the reset rules with the family SOLVANTIS at 1.94, but the flash
    // rules have no row for the name alone, so even 9.99 asks for an upgrade.
    struct Case {
        const char* family;
        const char* name;
        const char* version;
        std::string reason;
    } cases[] = {
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SOLVANTIS, "", "1.93", UPGRADE},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SOLVANTIS, "", "1.94", ""},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MIRELO, "", "1.54", ""},
        {"", ATTR_VALUE_CONTROLLER_NAME_BRAKK_B16, "2.48", UPGRADE},
        {"", ATTR_VALUE_CONTROLLER_NAME_VANDEL_2, "9.99", UPGRADE}, // a reset row only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + c.name + c.version);
        Family(c.family, c.name, c.version);
        EXPECT_EQ(c.reason, FlashReason(controllerSep));
    }
    // The product is not looked at.
    Family(ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SOLVANTIS, "", "1.94");
    EXPECT_EQ("", FlashReason(Add(controller, MakeSep(UNKNOWN_PRODUCT, "0"))));
    // A controller whose status is not OK refuses before any firmware rule.
    Set(controller, ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_FAILED");
    // The firmware still passes at 1.94, so the status is what turns the answer into a refusal.
    EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK, FlashReason(controllerSep));
}

TEST_F(SesFilters, ResetNeedsAResetProductAtItsMinimum) {
    // The minimum is inclusive: 0.02 passes and 0.01 does not. The third product is given 2.00,
    // well above its own minimum of 1.2, so its refusal stems from the flash mode and not from an
    // old revision. A product without a row of its own falls to the generic row and may be reset.
    struct Case {
        const char* product;
        const char* revision;
        std::string reason;
    } cases[] = {
        {RESET_PRODUCT, "0.02", ""},
        {RESET_PRODUCT, "0.01", CANNOT_RESET},     // below its minimum
        {MODE0E_PRODUCT, "2.00", CANNOT_RESET},    // flashed, but not with 0xEF
        {UNKNOWN_PRODUCT, "2.00", ""},             // the generic row is 0xEF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.product) + c.revision);
        // The same answer behind an array controller and behind any adapter.
        EXPECT_EQ(c.reason, ResetReason(Add(controller, MakeSep(c.product, c.revision))));
        EXPECT_EQ(c.reason, ResetReason(Add(adapter, MakeSep(c.product, c.revision))));
    }
}

// With this adapter type the SES flash is not applicable, yet the reset stays available: behind an
// adapter neither the type nor the status is consulted. The second processor shows that the
// product rule still applies there.
TEST_F(SesFilters, ResetBehindAdaptersTakesOnlyTheProductTests) {
    Set(adapter, ATTR_NAME_ADAPTER_TYPE, "ATTR_VALUE_ADAPTER_TYPE_OTHER");
    Set(adapter, ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_FAILED");
    EXPECT_EQ("", ResetReason(adapterSep));
    EXPECT_EQ(CANNOT_RESET, ResetReason(Add(adapter, MakeSep(MODE0E_PRODUCT, "2.00"))));
}

TEST_F(SesFilters, ResetRulesNameControllersInPlaceOfTwoFamilies) {
    // Both filters are asked about the same controller state, which shows where their tables
    // differ. For VANDEL_6 at 9.00 the flash goes by the family SOLVANTIS and its limit 1.94,
    // while the reset looks for the controller name, finds no row and asks for an upgrade.
    // VANDEL_2 has a reset row, so at 1.94 both pass.
    struct Case {
        const char* family;
        const char* name;
        const char* version;
        std::string reset, flash;
    } cases[] = {
        // A SOLVANTIS controller outside the rows: never reset, flashed from 1.94.
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SOLVANTIS, ATTR_VALUE_CONTROLLER_NAME_VANDEL_6, "9.00",
         UPGRADE, ""},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MIRELO, ATTR_VALUE_CONTROLLER_NAME_ULMAR_4, "9.00",
         UPGRADE, ""},
        // Row C at 1.94, row H at 1.54 and just below.
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SOLVANTIS, ATTR_VALUE_CONTROLLER_NAME_VANDEL_2, "1.94",
         "", ""},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SOLVANTIS, ATTR_VALUE_CONTROLLER_NAME_VANDEL_8E, "1.93",
         UPGRADE, UPGRADE},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MIRELO, ATTR_VALUE_CONTROLLER_NAME_ORVETT, "1.54", "",
         ""},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MIRELO, ATTR_VALUE_CONTROLLER_NAME_ULMAR_8E, "1.53",
         UPGRADE, UPGRADE},
        {"", ATTR_VALUE_CONTROLLER_NAME_BRAKK_A8, "1.72", "", ""},
        {"", ATTR_VALUE_CONTROLLER_NAME_BRAKK_B16, "2.48", UPGRADE, UPGRADE},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DKV_HALDRIM, "", "1.54", "", ""},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX, "", "0.01", UPGRADE, UPGRADE},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL, "", "0", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + c.name + " " + c.version);
        Family(c.family, c.name, c.version);
        EXPECT_EQ(c.reset, ResetReason(controllerSep));
        EXPECT_EQ(c.flash, FlashReason(controllerSep));
    }
    // The product test comes before the firmware rules.
    Family(ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX, "", "0.01");
    // Two rules would refuse this processor: the controller at ZANTHEX 0.01 asks for an upgrade in
    // the table above, and the product is not reset with 0xEF. The reason returned shows which is
    // asked first.
    EXPECT_EQ(CANNOT_RESET, ResetReason(Add(controller, MakeSep(MODE0E_PRODUCT, "2.00"))));
    // And the controller status before both.
    Set(controller, ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_FAILED");
    // The controller is still at ZANTHEX 0.01, which by itself gives the upgrade reason, so this
    // answer shows that the status wins.
    EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK, ResetReason(controllerSep));
}

// --- Capability ---------------------------------------------------------------------------

using FlashTests::Children;
using FlashTests::Classes;
using FlashTests::Text;

TEST_F(SesFilters, CapabilityListsSixModesAndTheDriverMaxima) {
    // The driver name picks the largest chunk: 258048 bytes, which is 63 times 4096, for the first
    // two names, and 16777215, the largest number that fits the 24-bit length of WRITE BUFFER, for
    // the rest. The comparison is case-sensitive, as SISRAID in capitals gets the wide limit.
    struct Case {
        const char* driver;
        std::string chunkMaximum;
    } cases[] = {
        {"rezari.sys", "258048"},
        {"sisraid", "258048"},
        {"SISRAID", "16777215"},
        {"other.sys", "16777215"},
        {nullptr, "16777215"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver ? c.driver : "(no driver name)");
        if (c.driver) {
            Set(controller, ATTR_NAME_DRIVER_NAME, c.driver);
        } else {
            // Without the removal the value "other.sys" of the previous row would remain and the
            // missing attribute would go untested.
            controller->RemoveAttribute(ATTR_NAME_DRIVER_NAME);
        }
        Operations::WriteFlashSESFirmware operation;
        // This root is the top of the capability tree and hides the fixture's device root inside
        // the loop. The levels alternate: a class names an argument and its limits, its children
        // are the values on offer, and a mode's children are again classes, the further arguments
        // of that mode.
        shared_ptr<Core::Capability> root = operation.CreateCapability(controllerSep);
        std::vector<shared_ptr<Core::Capability>> classes = Children(root);
        ASSERT_EQ(2u, classes.size());

        EXPECT_EQ(ATTR_NAME_SCSI_WRITE_BUFFER_ID, Text(classes[0], ATTR_NAME_ATTRIBUTE_NAME));
        EXPECT_EQ(ATTR_VALUE_INSTANCE_TYPE_NUMERIC, Text(classes[0], ATTR_NAME_INSTANCE_TYPE));
        EXPECT_EQ(ATTR_VALUE_INSTANCE_RANGE_OPEN, Text(classes[0], ATTR_NAME_INSTANCE_RANGE));
        EXPECT_EQ("255", Text(classes[0], ATTR_NAME_MAXIMUM_VALUE));
        std::vector<shared_ptr<Core::Capability>> ids = Children(classes[0]);
        ASSERT_EQ(1u, ids.size());
        EXPECT_EQ("0", Text(ids[0], ATTR_NAME_SCSI_WRITE_BUFFER_ID));
        EXPECT_EQ(ATTR_VALUE_DEFAULT_VALUE_TRUE, Text(ids[0], ATTR_NAME_DEFAULT_VALUE));
        EXPECT_EQ(ATTR_VALUE_CURRENT_VALUE_TRUE, Text(ids[0], ATTR_NAME_CURRENT_VALUE));

        EXPECT_EQ(ATTR_NAME_SCSI_WRITE_BUFFER_MODE, Text(classes[1], ATTR_NAME_ATTRIBUTE_NAME));
        EXPECT_EQ(ATTR_VALUE_INSTANCE_TYPE_STRING, Text(classes[1], ATTR_NAME_INSTANCE_TYPE));
        EXPECT_EQ(ATTR_VALUE_INSTANCE_RANGE_CLOSED, Text(classes[1], ATTR_NAME_INSTANCE_RANGE));
        std::vector<shared_ptr<Core::Capability>> modes = Children(classes[1]);
        std::vector<std::string> values;
        for (const auto& mode : modes) {
            values.push_back(Text(mode, ATTR_NAME_SCSI_WRITE_BUFFER_MODE));
            EXPECT_FALSE(mode->HasAttribute(ATTR_NAME_DEFAULT_VALUE));
        }
        // The order counts as well as the content, because the checks below pick modes by index: 0
        // is mode 1, 1 is mode 5 and 5 is mode 15.
        EXPECT_EQ((std::vector<std::string>{"1", "5", "7", "14", "239", "15"}), values);

        // For rezari.sys this is a transfer size up to 258048, an address without a maximum and a
        // buffer size up to 4294967295, the largest 32-bit number. The driver limits the chunk and
        // not the whole image, which is cut into chunks.
        const std::string chunked = ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE + std::string("[") +
                                    c.chunkMaximum + "] " + ATTR_NAME_BUFFER_ADDRESS + "[] " +
                                    ATTR_NAME_BUFFER_SIZE + "[4294967295]";
        for (size_t i : {0u, 2u, 3u, 4u}) {
            EXPECT_EQ(chunked, Classes(modes[i])) << values[i];
            EXPECT_EQ("4096", Text(Children(Children(modes[i])[0])[0],
                                   ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE));
        }
        // Mode 5 sends the image in one command, so it has no transfer size and the driver's limit
        // falls on the buffer size itself.
        EXPECT_EQ(ATTR_NAME_BUFFER_ADDRESS + std::string("[] ") + ATTR_NAME_BUFFER_SIZE + "[" +
                      c.chunkMaximum + "]",
                  Classes(modes[1]));
        EXPECT_EQ("", Classes(modes[5]));
        // One address class object shared by the five; new transfer-size classes.
        EXPECT_EQ(Children(modes[0])[1].get(), Children(modes[1])[0].get());
        // The pointers are compared, not the contents. The address class sits at index 0 under
        // mode 5 and at index 1 under the chunked modes, which have the transfer size in front of
        // it.
        EXPECT_EQ(Children(modes[0])[1].get(), Children(modes[4])[1].get());
        EXPECT_NE(Children(modes[0])[0].get(), Children(modes[2])[0].get());
        EXPECT_NE(Children(modes[0])[2].get(), Children(modes[2])[2].get());
    }
    // Without an owning array controller: the wide maxima.
    Operations::WriteFlashSESFirmware operation;
    // The parent is an adapter, so no controller driver name is there to narrow the limit. The
    // indexes below lead to the mode class and then to mode 5, whose buffer size shows the limit
    // directly.
    shared_ptr<Core::Capability> behindAdapter = operation.CreateCapability(adapterSep);
    EXPECT_EQ(ATTR_NAME_BUFFER_ADDRESS + std::string("[] ") + ATTR_NAME_BUFFER_SIZE + "[16777215]",
              Classes(Children(Children(behindAdapter)[1])[1]));
}

TEST_F(SesFilters, ResetPublishesNoArgument) {
    Operations::WriteResetSEP operation;
    shared_ptr<Core::Capability> root = operation.CreateCapability(controllerSep);
    EXPECT_TRUE(Children(root).empty());
}

} // namespace
