// A machine for the controller-firmware and cache-module flash roads: two
// array controllers of the DURNA family on the CISS driver, each with its own
// firmware (platform/sim/controller/firmware_flash.h) at an older revision.
//
// - "\\.\Scsi0:": subsystem E9B0:3304 (the "DURNA 8" name, whose cache
//   module the engine flashes), firmware "1.00", a flash-backed cache module
//   at revision 3 (platform/sim/controller/cache_module.h) that its identify
//   reports supported and installed and its cache status (0xC1) reports at
//   offset 221;
// - "\\.\Scsi1:": subsystem E9B0:3301 (the plain "DURNA" name), firmware
//   "1.00", no cache module.
//
// Neither controller has boxes, drives or logical drives. The controllers'
// senses (0x64, 0x66, 0x70, 0x72, 0xC1) answer as the default machine's do.
// The machine alone keeps every part answering (the handlers hold them).
#pragma once

#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/controller/cache_module.h"
#include "platform/sim/controller/firmware_flash.h"
#include "platform/sim/machine.h"

#include <memory>
#include <string>

namespace Platform {
namespace Sim {

struct ControllerFlashMachineOptions {
    // The first controller's identify reports its cache module installed
    // (else supported but absent, and no module answers 0x6C).
    bool cacheModuleInstalled = true;
};

struct ControllerFlashMachine {
    std::shared_ptr<Machine> machine;
    std::shared_ptr<Adapter> cacheAdapter, plainAdapter;
    std::shared_ptr<ArrayController> cacheController, plainController;
    std::shared_ptr<ControllerFirmware> cacheFirmware, plainFirmware;
    std::shared_ptr<CacheModule> cacheModule; // null without one
};

ControllerFlashMachine BuildControllerFlashMachine(
    const ControllerFlashMachineOptions& options = ControllerFlashMachineOptions());

// The revisions the machine starts at.
constexpr char kControllerFlashMachineFirmware[] = "1.00";
constexpr uint8_t kControllerFlashMachineCacheRevision = 3;

} // namespace Sim
} // namespace Platform
