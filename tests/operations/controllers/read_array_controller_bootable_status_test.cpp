/*
 * Checks the operation that tells whether a controller is the boot controller, by comparing its
 * slot and subsystem id with the first entry of a boot-order table kept in a system ROM variable.
 * Perform supplies a table, drops the loaded one, visits the fixture's controller and reads the
 * answer back. The filter refuses the controller here, so the comparison is reached by calling
 * visit directly. Both the variable and the loaded table outlive a test, so TearDown clears them.
 */
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/operations/filter.h"
#include "operations/controllers/read_array_controller_bootable_status.h"
#include "platform/devices/system_rom_variables.h"
#include "sysmod/discovery/storage_adapters.h"
#include "tests/operations/controllers/info/worker_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace WorkerTests;
using Operations::ReadArrayControllerBootableStatus;

// A boot-order table whose first entry is (subsystem id big-endian, slot).
std::vector<Platform::BYTE> BootOrder(uint32_t subsystemId, uint8_t slot) {
    // The id goes high byte first and the slot follows at index 4: 4660 is 0x1234 and gives 0, 0,
    // 0x12, 0x34. The bytes after the slot only lengthen the table past its first entry.
    return {static_cast<Platform::BYTE>(subsystemId >> 24), static_cast<Platform::BYTE>(subsystemId >> 16),
            static_cast<Platform::BYTE>(subsystemId >> 8), static_cast<Platform::BYTE>(subsystemId),
            slot, 0x11, 0x22, 0x33, 0x44, 0x55};
}

class BootableStatusTest : public WorkerFixture {
protected:
    // Both have to go: a table that is still loaded would be used by the next test even with the
    // variable cleared.
    void TearDown() override {
        Platform::ClearSystemRomVariables();
        Interface::SysMod::Discovery::ForgetBootOrderTable();
        WorkerFixture::TearDown();
    }

    // Asks the filter alone, without performing the operation.
    Core::FilterReturn Verdict(Common::shared_ptr<Core::Device> target) {
        return Core::Filter::Apply(*operation.GetFilter(), target);
    }

    // Performs the operation on the controller with the given boot-order
    // table and returns ATTR_NAME_IS_BOOT_CONTROLLER.
    std::string Perform(const std::vector<Platform::BYTE>& table) {
        Platform::SupplySystemRomVariable("VRHORD", table);
        // Without this the visit would compare with the table loaded by an earlier call and not
        // see the one just supplied.
        Interface::SysMod::Discovery::ForgetBootOrderTable();
        Core::OperationReturn result = operation.visit(*device);
        EXPECT_EQ(result.GetAttributeText(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_SUCCESS);
        return Text(ATTR_NAME_IS_BOOT_CONTROLLER);
    }

    ReadArrayControllerBootableStatus operation;
};

TEST_F(BootableStatusTest, NameKindAndPasses) {
    EXPECT_EQ(operation.GetName(), OPERATION_READ_ARRAY_CONTROLLER_BOOTABLE_STATUS);
    EXPECT_EQ(operation.GetKind(), Core::DeviceOperation::KIND_READ);
}

TEST_F(BootableStatusTest, FilterRefusesEveryControllerHere) {
    Set(ATTR_NAME_SLOT, "3");
    Set(ATTR_NAME_SUBSYSTEM_ID, "4660");
    // The table matches the slot and id set above, which shows that the refusal does not come from
    // a failed comparison.
    Platform::SupplySystemRomVariable("VRHORD", BootOrder(4660, 3)); // no back end still
    Core::FilterReturn verdict = Verdict(device);
    EXPECT_FALSE(verdict.available);
    EXPECT_EQ(verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON),
              ATTR_VALUE_UNAVAILABLE_REASON_EV_NOT_SUPPORTED);
    EXPECT_FALSE(verdict.HasAttribute(ATTR_NAME_UNAVAILABLE_REASON_COMMENT));

    // Not a controller: not applicable, before the table is asked about.
    verdict = Verdict(root);
    EXPECT_FALSE(verdict.available);
    EXPECT_EQ(verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON),
              ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
}

// The location is known when slot and subsystem id are present, the slot is not the unknown value
// and no cabinet is set. Each step breaks one condition and the next restores it, so the failures
// stay separate.
TEST_F(BootableStatusTest, LocationTestOnceTheTableIsAvailable) {
    Set(ATTR_NAME_SLOT, "3");
    Set(ATTR_NAME_SUBSYSTEM_ID, "4660");
    EXPECT_TRUE(IsBootLocationKnown(*device));
    Set(ATTR_NAME_CABINET, "1");
    EXPECT_FALSE(IsBootLocationKnown(*device));
    device->RemoveAttribute(ATTR_NAME_CABINET);
    Set(ATTR_NAME_SLOT, ATTR_VALUE_SLOT_UNKNOWN);
    EXPECT_FALSE(IsBootLocationKnown(*device));
    Set(ATTR_NAME_SLOT, "3");
    device->RemoveAttribute(ATTR_NAME_SUBSYSTEM_ID);
    EXPECT_FALSE(IsBootLocationKnown(*device));
}

// Under DURNA slot "12" is compared as 1, under BROVANT as 12. The slot is held to one byte, so
// "300" becomes 300 - 256 = 44. The id is parsed as a 32-bit number with a leading blank and sign
// accepted, and "-1" becomes 0xFFFFFFFF.
TEST_F(BootableStatusTest, SlotAndSubsystemIdAreReadAsTheTableCompares) {
    const struct {
        const char* family;
        const char* slot;
        const char* subsystemId;
        uint32_t tableId;
        uint8_t tableSlot;
        // Whether the controller is expected to match the first entry; slot and id must both
        // agree.
        bool first;
    } cases[] = {
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DURNA, "12", "4660", 4660, 1, true},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DURNA, "12", "4660", 4660, 12, false},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DURNA, "3", "4660", 4660, 3, true},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT, "12", "4660", 4660, 12, true},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT, "12", "4660", 4660, 1, false},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT, "5", " +123", 123, 5, true},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT, "300", "7", 7, 44, true},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT, "5", "-1", 0xFFFFFFFFu, 5, true},
        // Wraps in 32 bits: 2^32 + 5 reads as 5.
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT, "5", "4294967301", 5, 5, true},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT, "5", "4660", 4661, 5, false},
    };
    // One controller serves all rows, so every row sets all three attributes again.
    for (const auto& c : cases) {
        Set(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, c.family);
        Set(ATTR_NAME_SLOT, c.slot);
        Set(ATTR_NAME_SUBSYSTEM_ID, c.subsystemId);
        EXPECT_EQ(Perform(BootOrder(c.tableId, c.tableSlot)),
                  c.first ? ATTR_VALUE_IS_BOOT_CONTROLLER_TRUE : ATTR_VALUE_IS_BOOT_CONTROLLER_FALSE)
            << c.family << " slot " << c.slot << " id " << c.subsystemId;
    }
}

TEST_F(BootableStatusTest, MissingAttributesReadAsZeroAndAShortTableAsNoEntry) {
    // Neither slot nor id is set on the controller; both read as 0 and match an entry of zeros.
    EXPECT_EQ(Perform(BootOrder(0, 0)), ATTR_VALUE_IS_BOOT_CONTROLLER_TRUE);
    // Four bytes hold an id but no slot, so there is no entry to match although the id would be 0.
    EXPECT_EQ(Perform({0, 0, 0, 0}), ATTR_VALUE_IS_BOOT_CONTROLLER_FALSE);
    Platform::ClearSystemRomVariables();
    Interface::SysMod::Discovery::ForgetBootOrderTable();
    // With no variable at all the visit still writes the attribute, as false.
    operation.visit(*device);
    EXPECT_EQ(Text(ATTR_NAME_IS_BOOT_CONTROLLER), ATTR_VALUE_IS_BOOT_CONTROLLER_FALSE);
}

TEST_F(BootableStatusTest, TableIsLoadedOncePerProcess) {
    Set(ATTR_NAME_SLOT, "3");
    Set(ATTR_NAME_SUBSYSTEM_ID, "9");
    EXPECT_EQ(Perform(BootOrder(9, 3)), ATTR_VALUE_IS_BOOT_CONTROLLER_TRUE);
    // A changed variable is not read again until the table is forgotten.
    Platform::SupplySystemRomVariable("VRHORD", BootOrder(9, 4));
    // The controller is in slot 3 and the new variable names slot 4, so a fresh load would have
    // turned the answer to false.
    operation.visit(*device);
    EXPECT_EQ(Text(ATTR_NAME_IS_BOOT_CONTROLLER), ATTR_VALUE_IS_BOOT_CONTROLLER_TRUE);
}

} // namespace
