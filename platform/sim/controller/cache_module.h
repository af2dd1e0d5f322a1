// The flash-backed cache module of a simulated array controller: it takes a
// firmware image in one controller set command 0x6C (parameter 0, byte 9 0,
// the image whole) and then reports the image's revision as its cache
// revision, the byte a controller's cache configuration status (0xC1) carries
// at offset 221.
//
// The image is the simulator's firmware image (platform/sim/firmware): the
// revision it installs is read as a number ("0007" gives 7). A corrupt image
// is refused with CHECK CONDITION, ILLEGAL REQUEST, 26h (the revision stays);
// a block whose parameter or byte 9 is not 0 with 24h. Other failures are
// scripted on the controller (ScriptControllerReply with opcode 0x6C).
#pragma once

#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/bytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Platform {
namespace Sim {

constexpr uint8_t CONTROLLER_FLASH_PASS_THROUGH = 0x6C;
constexpr uint8_t CONTROLLER_CACHE_STATUS = 0xC1;
constexpr size_t kCacheAutoRevisionOffset = 221; // in the 0xC1 reply

// What a <cache-module> element sets (docs/simulator.md).
struct CacheModuleSettings {
    uint8_t revision = 0;
    bool inCacheStatus = true;
};
template <class T> class StructFields;
const StructFields<CacheModuleSettings>& CacheModuleFields();

class CacheModule : public ControllerPart {
public:
    // Serves 0x6C sets on the controller; the module starts at `revision`.
    // The controller keeps the module (a part, written <cache-module>).
    static std::shared_ptr<CacheModule> Attach(ArrayController& controller, uint8_t revision);

    // From now on the controller's good cache configuration status replies
    // (0xC1, whatever answers them now) carry the module's revision at
    // offset 221, as it stands when asked.
    static void ReportInCacheStatus(ArrayController& controller,
                                    const std::shared_ptr<CacheModule>& module);
    bool ReportsInCacheStatus() const { return inCacheStatus_; }

    void Write(std::vector<XmlElement>& elements) const override;

    uint8_t Revision() const { return revision_; }
    // Images accepted so far.
    int Flashes() const { return flashes_; }
    // Writes the current revision into a 0xC1 reply at its offset.
    void PutRevision(Bytes& cacheReply) const;

    // A flash pass-through set addressed to the module (the controller's
    // 0x6C handler; flash_pass_through.h routes to it by block byte 3).
    ScsiReply Take(const ControllerCommand& command);

private:
    uint8_t revision_ = 0;
    int flashes_ = 0;
    bool inCacheStatus_ = false;
};

} // namespace Sim
} // namespace Platform
