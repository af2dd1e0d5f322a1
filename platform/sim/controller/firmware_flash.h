// The simulated array controller's own firmware: the collection buffer it
// flashes from, the ROM toggle and the soft reset.
//
//   0x27 opcode 0xD3, no data: empties the collection.
//   0x27 opcode 0xD2, data out: collects one segment. Block bytes 2-5 are the
//     segment word as it arrives: high byte of the count N, high byte of the
//     number n, low byte of N, low byte of n. n runs from 1 to N; a segment
//     carries 1 to 16,384 bytes; every segment of one collection names the
//     same N (else ILLEGAL REQUEST, INVALID FIELD IN CDB 24h).
//   0x27 opcode 0xF7, no data, parameter 0 or 2 (24h for another): installs
//     the collection when it is complete (segments 1 to N, all but the last
//     16,384 bytes) and holds a valid image (platform/sim/firmware/
//     firmware_image.h). Then IDENTIFY CONTROLLER (0x11) reports the image's
//     revision in its running-firmware field (bytes 5-8). An incomplete
//     collection is refused with COMMAND SEQUENCE ERROR (2Ch), a corrupt
//     image with INVALID FIELD IN PARAMETER LIST (26h); neither changes the
//     running firmware. The collection stays until the next 0xD3.
//   0x27 opcode 0xFC and 0x40, no data: the ROM toggle and the soft reset,
//     counted.
// Every command is logged by the controller and can be failed there
// (ScriptControllerReply, ScriptCommandStatus) or by the adapter
// (FailControllerCommands); a segment can also be failed by its number.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/bytes.h"
#include "platform/sim/fault_countdown.h"

namespace Platform {
namespace Sim {

constexpr uint8_t CONTROLLER_COLLECT_BUFFER = 0xD2;
constexpr uint8_t CONTROLLER_FREE_COLLECTED_BUFFER = 0xD3;
constexpr uint8_t CONTROLLER_FLASH_FIRMWARE = 0xF7;
constexpr uint8_t CONTROLLER_TOGGLE_ACTIVE_ROM = 0xFC;
constexpr uint8_t CONTROLLER_SOFT_RESET = 0x40;
constexpr size_t kControllerSegmentSize = 16384;
// IDENTIFY CONTROLLER: the running firmware revision, four characters.
constexpr size_t kIdentifyRunningFirmwareRevision = 5;

// What a <controller-firmware> element sets (docs/simulator.md): the
// revision the controller runs.
struct ControllerFirmwareSettings {
    std::string revision;
};
template <class T> class StructFields;
const StructFields<ControllerFirmwareSettings>& ControllerFirmwareFields();

class ControllerFirmware : public ControllerPart {
public:
    // Serves the five commands on the controller, and its identify reply:
    // `identify` with `revision` (cut or blank-padded to 4) at bytes 5-8.
    static std::shared_ptr<ControllerFirmware> Attach(ArrayController& controller,
                                                      const Bytes& identify,
                                                      const std::string& revision = "1.00");

    // The next collect-buffer command for segment n answers the reply
    // instead of collecting (`times` such commands).
    void FailSegment(uint16_t segment, const ScsiReply& reply, int times = 1);

    const std::string& Revision() const { return revision_; }
    // The image installed by the last successful flash (empty before).
    const Bytes& InstalledImage() const { return installed_; }
    // The parameters of the flash commands taken (0 or 2), in order: the
    // last kDefaultLogEntries at least (request_log.h).
    const std::vector<uint32_t>& FlashParameters() const { return flashParameters_; }
    // Segments held now, by number.
    size_t CollectedSegments() const { return segments_.size(); }
    unsigned Toggles() const { return toggles_; }
    unsigned SoftResets() const { return softResets_; }

    // <controller-firmware revision="..."/>: the firmware running now, over
    // the identify reply the controller answers (written before it).
    void Write(std::vector<XmlElement>& elements) const override;

private:
    explicit ControllerFirmware(ArrayController& controller) : controller_(controller) {}
    void PublishIdentify();
    // A command without data: the effect, then GOOD.
    ScsiReply NoData(const ControllerCommand& command, const std::function<void()>& effect);
    ScsiReply Collect(const ControllerCommand& command);
    ScsiReply Flash(const ControllerCommand& command);

    ArrayController& controller_;
    Bytes identify_;
    std::string revision_;
    Bytes installed_;
    uint16_t count_ = 0; // N of the collection, 0 when empty
    std::map<uint16_t, Bytes> segments_;
    FaultCountdown<ScsiReply, uint16_t> faults_; // by segment number
    std::vector<uint32_t> flashParameters_;
    unsigned toggles_ = 0;
    unsigned softResets_ = 0;
};

} // namespace Sim
} // namespace Platform
