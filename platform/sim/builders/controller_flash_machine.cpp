/*
 * Builds a machine with two array controllers by running one helper over two specs and sorting the
 * results into the cache and plain handles. For each spec the helper describes an adapter, patches
 * the identify reply, then attaches firmware, senses and, where asked, a cache module to one
 * shared controller object. The patch has to come before the firmware is attached, because the
 * firmware is handed that reply.
 */
#include "platform/sim/builders/controller_flash_machine.h"

#include "platform/sim/controller/sense_replies.h"
#include "platform/sim/builders/default_machine.h"

#include <cstdio>

namespace Platform {
namespace Sim {

namespace {

// IDENTIFY CONTROLLER: byte 3 of the supported-features bytes (from 118)
// tells a cache module supported (bit 1) and installed (bit 2).
constexpr size_t kIdentifyFeaturesByte3 = 121;
constexpr uint8_t kCacheSupported = 0x02;
constexpr uint8_t kCacheInstalled = 0x04;

struct ControllerSpec {
    unsigned index;           // adapter path "\\.\Scsi<index>:"
    uint16_t subsystemDevice; // subsystem vendor 0xE9B0
    // What identify claims, kept apart from whether a module is really attached: 0x06 is supported
    // and installed, 0x02 supported but absent, 0 neither.
    uint8_t cacheFeatures;    // identify byte 121
    bool cacheModule;
};

// The format must consume exactly one unsigned, and text beyond 63 characters is cut off. Format
// "VKCTL%04u" with 1 gives "VKCTL0001".
std::string Indexed(const char* format, unsigned index) {
    char text[64];
    std::snprintf(text, sizeof(text), format, index);
    return text;
}

void AddController(ControllerFlashMachine& parts, const ControllerSpec& spec) {
    auto adapter = parts.machine->AddAdapter(DriverKind::ArrayController,
                                             Indexed("\\\\.\\Scsi%u:", spec.index));
    adapter->info.vendorId = 0xE7A0;
    adapter->info.deviceId = 0x0D41;
    adapter->info.subsystemVendorId = 0xE9B0;
    adapter->info.subsystemDeviceId = spec.subsystemDevice;
    adapter->info.instanceId = Indexed("PCI\\VEN_E7A0&DEV_0D41\\4&%u", 11 + spec.index);
    adapter->info.service = "QZCISSS3";
    adapter->info.description = "Array controller";
    adapter->info.location = Indexed("PCI bus %u, device 0, function 0", 9 + spec.index);
    adapter->info.uiNumber = 3 + spec.index;
    adapter->csmi.status = 1;
    adapter->csmi.serialNumber = Indexed("VKCTL%04u", spec.index + 1);

    auto controller = std::make_shared<ArrayController>();
    Bytes identify = IdentifyControllerReply(64, 256);
    identify[kIdentifyFeaturesByte3] = spec.cacheFeatures;
    adapter->AddCissTarget(LunAddress{}, controller);
    std::shared_ptr<ControllerFirmware> firmware =
        ControllerFirmware::Attach(*controller, identify, kControllerFlashMachineFirmware);

    // The cache configuration status (0xC1, parameter 0, any unit) carries
    // the module's revision as it stands when asked.
    AttachWorkingControllerSenses(*controller);
    std::shared_ptr<CacheModule> module;
    if (spec.cacheModule) {
        module = CacheModule::Attach(*controller, kControllerFlashMachineCacheRevision);
        CacheModule::ReportInCacheStatus(*controller, module);
    }

    // A controller that supports a module but has none (features 0x02) still goes to the cache
    // handles, with a null module. Testing cacheModule alone would send it to the plain handles,
    // where the second controller would then replace it.
    if (spec.cacheModule || spec.cacheFeatures != 0) {
        parts.cacheAdapter = adapter;
        parts.cacheController = controller;
        parts.cacheFirmware = firmware;
        parts.cacheModule = module;
    } else {
        parts.plainAdapter = adapter;
        parts.plainController = controller;
        parts.plainFirmware = firmware;
    }
}

} // namespace

ControllerFlashMachine BuildControllerFlashMachine(const ControllerFlashMachineOptions& options) {
    ControllerFlashMachine parts;
    parts.machine = std::make_shared<Machine>();
    // The OR yields an int, so it is stored as uint8_t first; the braces of ControllerSpec would
    // refuse the narrowing.
    const uint8_t features =
        kCacheSupported | (options.cacheModuleInstalled ? kCacheInstalled : uint8_t(0));
    AddController(parts, ControllerSpec{0, 0x3304, features, options.cacheModuleInstalled});
    AddController(parts, ControllerSpec{1, 0x3301, 0, false});
    return parts;
}

} // namespace Sim
} // namespace Platform
