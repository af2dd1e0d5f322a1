// The blink on the default machine: discovery through the registered
// operations finds the controller's cage and drives, the operation is offered
// on them, and what reaches the controller's maintenance structure (read here
// at its byte offsets) names exactly their drives.
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/devices/device.h"
#include "core/devices/device_finder.h"
#include "core/devices/mod_root.h"
#include "core/operations/operation_registration.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "operations/registration/register_device_operations.h"
#include "platform/sim/controller/maintenance.h"
#include "platform/sim/builders/default_machine.h"
#include "platform/sim/builders/default_machine_drives.h"
#include "sysmod/cache/cache_switches.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using Common::shared_ptr;
using Core::Device;

// Byte offsets into the written structure. With 256 entries the legacy flags take bytes 8 to 263
// and the extended ones 512 to 767, so the two arrays do not overlap.
constexpr size_t DURATION = 0, FLAGS = 8, EXTENDED = 512;

class BlinkDefaultMachine : public ::testing::Test {
protected:
    // The steps depend on each other: the operations are registered and the machine installed
    // before the re-enumeration, which uses both to build the tree.
    void SetUp() override {
        RegisterDeviceOperations();
        for (const char* type : {ATTR_VALUE_TYPE_DRIVE_CAGE, ATTR_VALUE_TYPE_PHYSICAL_DRIVE}) {
            AllowOperation(type, OPERATION_WRITE_DEVICE_BLINK);
        }
        parts = Platform::Sim::BuildDefaultMachine();
        maintenance = parts.controller->EnableMaintenance(256); // the controller's maximum
        Platform::Sim::InstallMachine(parts.machine);
        // Drops answers cached from an earlier machine, so that discovery reads the one just
        // installed.
        Interface::SysMod::CacheResetForTesting();
        root = (new Schema::ModRoot())->GetSharedThis();
        Device::ReenumeratePredicate full;
        root->Reenumerate(full);
    }
    // The device tree goes first, while the machine is still installed, and the cache is emptied
    // last so that nothing of this machine reaches the next test.
    void TearDown() override {
        root = shared_ptr<Device>();
        Platform::Sim::UninstallMachine();
        Interface::SysMod::CacheResetForTesting();
    }

    std::vector<shared_ptr<Device>> All(const char* type) {
        Core::DeviceFinder finder(root);
        finder.AddAttribute(Common::pair<std::string, Core::AttributeValue>(ATTR_NAME_TYPE, type));
        Core::DeviceFinder::DeviceList found;
        finder.FindAll(found, Core::DeviceFinder::SEARCH_DOWN);
        return std::vector<shared_ptr<Device>>(found.begin(), found.end());
    }

    // Performs the offered blink with a 4-second interval.
    std::string Blink(Device& device) {
        shared_ptr<Core::DeviceOperation> operation = device.GetOperation(OPERATION_WRITE_DEVICE_BLINK);
        // The text is no status value, so a device without the operation fails the comparison with
        // a readable message.
        if (!operation) {
            return "not offered";
        }
        operation->AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, ATTR_NAME_BLINK_INTERVAL,
                               Core::AttributeValue("4"));
        return device.Perform(operation).GetAttributeText(ATTR_NAME_STATUS);
    }

    // Reads the latest write, so at least one must exist. Bit 0 of entry n stands for drive n:
    // with offset 512, set bits in bytes 512 and 515 give {0, 3}. A structure too short for the
    // range throws from at().
    std::set<unsigned> Blinking(size_t offset, size_t count) const {
        std::set<unsigned> drives;
        const Platform::Sim::Bytes& written = maintenance->Writes().back();
        for (size_t n = 0; n < count; ++n) {
            if (written.at(offset + n) & 1) {
                drives.insert(static_cast<unsigned>(n));
            }
        }
        return drives;
    }

    Platform::Sim::DefaultMachine parts;
    std::shared_ptr<Platform::Sim::MaintenanceOperation> maintenance;
    shared_ptr<Device> root;
};

TEST_F(BlinkDefaultMachine, CageAndDriveBlinkTheirDrives) {
    std::vector<shared_ptr<Device>> cages = All(ATTR_VALUE_TYPE_DRIVE_CAGE);
    ASSERT_FALSE(cages.empty());
    std::set<unsigned> cageDrives;
    for (const auto& cage : cages) {
        SCOPED_TRACE(cage->GetAttributeText(ATTR_NAME_UNIQUE_ID));
        EXPECT_EQ(Blink(*cage), ATTR_VALUE_STATUS_SUCCESS);
        ASSERT_FALSE(maintenance->Writes().empty());
        std::set<unsigned> drives = Blinking(EXTENDED, 256);
        // Gathered over all cages, because the comparison after the loop is made once for the
        // whole machine and not per cage.
        cageDrives.insert(drives.begin(), drives.end());
        EXPECT_EQ(Blinking(FLAGS, 256), std::set<unsigned>()); // the legacy array: zeros
    }
    EXPECT_EQ(cageDrives, std::set<unsigned>(Platform::Sim::DefaultCageDrives().begin(),
                                             Platform::Sim::DefaultCageDrives().end()));

    const std::vector<shared_ptr<Device>> drives = All(ATTR_VALUE_TYPE_PHYSICAL_DRIVE);
    EXPECT_EQ(drives.size(), 9u); // drives 0 to 8; the tape is not one
    for (const auto& drive : drives) {
        const std::string number = drive->GetAttributeText(ATTR_NAME_DEVICE_NUMBER);
        SCOPED_TRACE(number);
        EXPECT_EQ(Blink(*drive), ATTR_VALUE_STATUS_SUCCESS);
        // Exactly one flag may be set, at the drive's own number: drive 3 sets byte 515 and no
        // other entry.
        EXPECT_EQ(Blinking(EXTENDED, 256), std::set<unsigned>{static_cast<unsigned>(std::stoul(number))});
        const auto& written = maintenance->Writes().back();
        // The 4-second interval passed by Blink() arrives here as 41, not as the plain 4.
        EXPECT_EQ(written.at(DURATION), 41);
    }
}

} // namespace
