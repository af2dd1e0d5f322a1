// The flash pass-through of a simulated array controller: controller set
// commands 0x6C, routed by block byte 3 (parameter bits 16-23):
//   0  the flash-backed cache module (cache_module.h), as it answers;
//   1  the carrier of the drive numbered by block bytes 2 (low) and 9
//      (high) (platform/sim/drive/controller_drives.h);
//   2  the backplane controller (PIC) of the box whose index is block byte 2.
// Another byte 3, a part not attached, or a transfer length unlike the data
// sent: CHECK CONDITION, ILLEGAL REQUEST, INVALID FIELD IN CDB (24h).
// Failures are scripted on the controller (ScriptControllerReply with
// opcode 0x6C).
//
// A backplane controller takes a firmware image (firmware_image.h) whole:
// its revision read as a number becomes the PIC application version; a
// corrupt image answers ILLEGAL REQUEST 26h and changes nothing. Each flash
// runs the box's hook with the new version (the default machine rewrites
// the box's bus-parameters record, byte 1190, with it).
#pragma once

#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/bytes.h"
#include "platform/sim/controller/cache_module.h"
#include "platform/sim/controller/enclosure_boxes.h"
#include "platform/sim/drive/controller_drives.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace Platform {
namespace Sim {

// What a <backplane> element inside <flash-pass-through> sets
// (docs/simulator.md): the box index, the application version and whether
// a flash rewrites the box's record.
struct BackplaneSettings {
    uint8_t boxIndex = 0;
    uint8_t version = 0;
    bool updatesBox = false;
};
template <class T> class StructFields;
const StructFields<BackplaneSettings>& BackplaneFields();

class FlashPassThrough : public ControllerPart {
public:
    // Answers 0x6C sets on the controller (replaces an earlier handler, a
    // cache module's included: give the module to SetCacheModule).
    static std::shared_ptr<FlashPassThrough> Attach(ArrayController& controller);

    void SetCacheModule(std::shared_ptr<CacheModule> module) { cacheModule_ = std::move(module); }
    void SetCarriers(std::shared_ptr<ControllerDrives> drives) { carriers_ = std::move(drives); }
    void AddBackplane(uint8_t boxIndex, uint8_t applicationVersion,
                      std::function<void(uint8_t)> onFlash = nullptr);
    // A backplane whose flashes show in its box's record (byte 1190, the PIC
    // application version).
    void AddBoxBackplane(uint8_t boxIndex, uint8_t applicationVersion,
                         std::shared_ptr<EnclosureBoxes> boxes);

    uint8_t BackplaneVersion(uint8_t boxIndex) const;
    const Bytes& BackplaneImage(uint8_t boxIndex) const;
    int BackplaneFlashes(uint8_t boxIndex) const;

    ScsiReply Answer(const ControllerCommand& command);

    // <flash-pass-through carriers cache-module> with its <backplane>s.
    void Write(std::vector<XmlElement>& elements) const override;

private:
    struct Backplane {
        uint8_t version = 0;
        Bytes image;
        int flashes = 0;
        std::function<void(uint8_t)> onFlash;
        bool updatesBox = false;
    };
    ScsiReply TakeBackplaneImage(const ControllerCommand& command);

    std::weak_ptr<CacheModule> cacheModule_;
    std::shared_ptr<ControllerDrives> carriers_;
    std::map<uint8_t, Backplane> backplanes_;
};

} // namespace Sim
} // namespace Platform
