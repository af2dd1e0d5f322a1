// The cache-module road end to end: the engine's check over a Schema array
// controller on the simulated stack, the registered cache-module flash
// operation, and the simulated module taking the image's revision.
#include "component/enclosureflash/component_log.h"
#include "component/enclosureflash/discovery_info.h"
#include "component/enclosureflash/engine/checks.h"
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/host_interface/component_testing.h"
#include "core/constants/operation_names.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "core/operations/operation_registration.h"
#include "operations/flash/register_flash_operations.h"
#include "operations/registration/register_device_operations.h"
#include "platform/sim/controller/cache_module.h"
#include "platform/sim/firmware/firmware_image.h"
#include "tests/operations/controllers/info/controller_info_fixture.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using Platform::Sim::Bytes;

// Joins the two sides of a flash: the attributes and discovery entry that the engine's check
// reads, and the simulated module that receives the command. Both start at revision 3 and the
// image carries 5, so the module counts as older until a flash succeeds.
class CacheModuleEndToEnd : public InfoTests::ControllerInfoFixture {
public:
    void SetUp() override {
        ControllerInfoFixture::SetUp();
        ResetEnclosureFlashForTesting();
        previous = std::filesystem::current_path();
        folder = TestSupport::MakeScratchFolder("cachee2e");
        ASSERT_FALSE(folder.empty());
        // The image is written and registered under the bare name pic.bin, so the scratch folder
        // has to be the working directory before either happens.
        std::filesystem::current_path(folder);
        RegisterDeviceOperations();
        RegisterFlashOperations();
        AllowOperation(ATTR_VALUE_TYPE_ARRAY_CONTROLLER, OPERATION_WRITE_FLASH_FBWC);
        MakeController("Controller");
        Set(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK);
        Set(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUARVO);
        Set(ATTR_NAME_QUARVO_CACHE_SUPPORTED, ATTR_VALUE_QUARVO_CACHE_SUPPORTED_TRUE);
        Set(ATTR_NAME_QUARVO_CACHE_INSTALLED, ATTR_VALUE_QUARVO_CACHE_INSTALLED_TRUE);
        // Has to agree with the revision given to the simulated module below.
        Set(ATTR_NAME_CACHE_AUTO_REVISION, "3");
        root = (new Schema::ModRoot())->GetSharedThis();
        // The device goes below the root first, because the registration that follows walks down
        // from the root.
        Core::DevicePublisher::Publish(*root, device);
        Core::Device::ReenumeratePredicate full;
        Core::Device::RegisterWriteOperationsTopDown(root, full);
        module = Platform::Sim::CacheModule::Attach(*sim, 3);
        image = Platform::Sim::BuildFirmwareImage("0005", Bytes(200, 0x33));
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the discovery entry names it.
        std::ofstream("pic.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
        GetDiscoveryInfo().AddDevice(1, "FBWC", "pic.bin", "5");
    }
    // Leaves the scratch folder before deleting it, so the process isn't left in a folder that is
    // gone. The error code overload keeps a failed removal from throwing.
    void TearDown() override {
        root = Common::shared_ptr<Core::Device>();
        ResetEnclosureFlashForTesting();
        std::filesystem::current_path(previous);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        ControllerInfoFixture::TearDown();
    }
    // Counts the received commands with opcode 0x6C, the one that carries the image; each
    // comparison adds 0 or 1.
    int Sets() const {
        int count = 0;
        for (const auto& command : sim->ReceivedControllerCommands()) {
            count += command.opcode == 0x6C;
        }
        return count;
    }

    std::filesystem::path previous, folder;
    Common::shared_ptr<Core::Device> root;
    std::shared_ptr<Platform::Sim::CacheModule> module;
    Bytes image;
};

TEST_F(CacheModuleEndToEnd, AnOlderModuleGetsTheWholeImageInOneCommand) {
    // Without the registered operation the check would have nothing to run, so the test stops
    // here.
    ASSERT_TRUE(device->HasOperation(OPERATION_WRITE_FLASH_FBWC));
    EXPECT_EQ(0, checkArrayForFBWC(device, "FBWC"));
    // The probe went without arguments and sent nothing; the flash sent one
    // command with the whole file.
    ASSERT_EQ(1, Sets());
    EXPECT_EQ(image, Sent(0x6C)->dataOut);
    EXPECT_EQ(5, module->Revision());
    EXPECT_EQ(1, gblFlashed);
    EXPECT_EQ(1, gblUpgrades);
}

// The query run must leave the module at 3 without sending anything. That makes the single command
// counted after the second run the failed one, and shows that it was not sent again.
TEST_F(CacheModuleEndToEnd, AQueryRunOnlyProbesAndAFailedCommandIsReported) {
    gblFlashing = 0;
    EXPECT_EQ(0, checkArrayForFBWC(device, "FBWC"));
    EXPECT_EQ(0, Sets());
    EXPECT_EQ(3, module->Revision());

    gblFlashing = 1;
    sim->ScriptControllerReply(Platform::Sim::CheckCondition(0x04, 0x44, 0x00), 1, 0x6C);
    // The failure comes back as 10 and in gblSomeFailed, and the module keeps its old revision.
    EXPECT_EQ(10, checkArrayForFBWC(device, "FBWC"));
    EXPECT_EQ(1, Sets());
    EXPECT_EQ(3, module->Revision());
    EXPECT_EQ(1, gblSomeFailed);
}

} // namespace
