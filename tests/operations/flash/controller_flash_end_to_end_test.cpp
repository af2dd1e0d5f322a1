// The controller flash end to end: a discovered array controller is flashed
// through the device's perform from a file, and the next re-enumeration
// reads the new running firmware version.
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device.h"
#include "core/devices/mod_root.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "operations/flash/controller/write_flash_array_controller_firmware.h"
#include "operations/registration/register_device_operations.h"
#include "platform/host_files.h"
#include "platform/path_map.h"
#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/controller/firmware_flash.h"
#include "platform/sim/controller/sense_replies.h"
#include "platform/sim/firmware/firmware_image.h"
#include "platform/sim/machine.h"
#include "sysmod/cache/cache_switches.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Common::shared_ptr;
using Core::Device;
using Platform::Sim::Bytes;

// Flashes a simulated array controller from a file and checks that the new version shows up in the
// device tree. The order matters: the sandbox and the image file come first, then the simulated
// machine with its controller at version 1.00, then a first enumeration, the flash, and a second
// enumeration. The image passes from the file through the device's Perform into the simulated
// firmware, and the second enumeration reads 3.05 back from there.
TEST(ControllerFlashEndToEnd, TheNextReenumerationReadsTheFlashedVersion) {
    const std::string sandbox = TestSupport::MakeScratchFolder("vask-ctrlflash-e2e");
    ASSERT_FALSE(sandbox.empty());
    Platform::SetSandboxRoot(sandbox);
    ASSERT_TRUE(Platform::HostFiles::MakeFolder((sandbox + "/c"), 0777));
    // The payload alone, 40,000 bytes, is more than two segments of 16,384 bytes (32,768), so the
    // transfer needs at least three segments.
    const Bytes image = Platform::Sim::BuildFirmwareImage("3.05", Bytes(40000, 0x5A));
    {
        // The inner scope closes the stream, so the bytes are flushed to the file before the
        // operation opens it. Binary mode keeps them unaltered.
        std::ofstream out(sandbox + "/c/ctrl.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()),
                  static_cast<std::streamsize>(image.size()));
    }

    RegisterDeviceOperations();
    auto machine = std::make_shared<Platform::Sim::Machine>();
    Platform::Sim::InstallMachine(machine);
    Interface::SysMod::CacheResetForTesting();
    auto adapter = machine->AddAdapter(Platform::Sim::DriverKind::ArrayController, "\\\\.\\Scsi0:");
    adapter->info.vendorId = 0xE7A0;
    adapter->info.deviceId = 0x0B21;
    adapter->info.subsystemVendorId = 0xE7A1;
    adapter->info.subsystemDeviceId = 0x3101;
    adapter->info.instanceId = "PCI\\A";
    adapter->info.service = "QZCISSS3";
    adapter->csmi.status = 1;
    auto sim = std::make_shared<Platform::Sim::ArrayController>();
    auto firmware = Platform::Sim::ControllerFirmware::Attach(
        *sim, Platform::Sim::IdentifyControllerReply(64, 256), "1.00");
    adapter->AddCissTarget(Platform::Sim::LunAddress{}, sim);

    shared_ptr<Device> root = (new Schema::ModRoot())->GetSharedThis();
    // The cache is emptied before each pass. Otherwise the second pass could be answered from data
    // cached before the flash and still show 1.00.
    auto reenumerate = [&root] {
        Interface::SysMod::CacheResetForTesting();
        Device::ReenumeratePredicate full;
        root->Reenumerate(full);
    };
    reenumerate();
    // This is an assertion because the next line dereferences the first child, which must exist.
    ASSERT_EQ(1, std::distance(root->ChildrenBegin(), root->ChildrenEnd()));
    shared_ptr<Device> controller = *root->ChildrenBegin();
    EXPECT_EQ("1.00", controller->GetAttributeText(ATTR_NAME_FIRMWARE_VERSION));

    shared_ptr<Core::DeviceOperation> flash(new Operations::WriteFlashArrayControllerFirmware());
    // The file was written as c/ctrl.bin under the sandbox, so this upper-case path works only if
    // the drive letter is mapped and the name is matched without regard to case.
    flash->AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, ATTR_NAME_FIRMWARE_FILE_NAME,
                       Core::AttributeValue("C:\\CTRL.BIN"));
    Core::OperationReturn result = controller->Perform(flash);
    EXPECT_TRUE(result.IsSuccess()) << result.GetAttributeText(ATTR_NAME_STATUS);
    EXPECT_EQ(image, firmware->InstalledImage());

    reenumerate();
    ASSERT_EQ(1, std::distance(root->ChildrenBegin(), root->ChildrenEnd()));
    // The child is fetched from the root again instead of through the earlier handle, because the
    // tree left by the second pass is what has to carry 3.05.
    EXPECT_EQ("3.05", (*root->ChildrenBegin())->GetAttributeText(ATTR_NAME_FIRMWARE_VERSION));

    root = shared_ptr<Device>();
    Platform::Sim::UninstallMachine();
    Interface::SysMod::CacheResetForTesting();
    std::error_code removing;
    // The error_code overload reports a failed removal instead of throwing, so it shows up as an
    // ordinary test failure.
    std::filesystem::remove_all(sandbox, removing);
    EXPECT_FALSE(removing) << removing.message();
}

} // namespace
