// Enclosure processors behind a simulated array controller, the whole road:
// a Sep (platform/sim/enclosure/sep.h) as the CISS target at its LUN, its
// entry in the controller's physical report (device type 6), and its
// identify-physical-drive record (opcode 0x15) made afresh at each command
// from its placement and running firmware:
//   12-19 vendor, 20-35 product id, 92-99 running revision, 112-113 port,
//   114 box, 142-149 WWID, 1220 box index, 1736 path-present map, 1738 active
//   path, 1739 + 2n path n's port, 1755 + n path n's box.
// The device number n is addressed by the LUN {.., byte 6 = n low,
// byte 7 = 1 + n high, ..}.
//
// After an activation (WRITE BUFFER mode 0Fh) a SEP scripted with
// ScriptRestart leaves: its LUN answers nothing (controller pass-through
// command status 4), the physical report leaves it out and its identify is
// refused, for the scripted virtual interval (kForever: for good); it
// returns with the scripted changes (WWID last byte +/- 8, another port, box
// or active path).
#pragma once

#include "platform/sim/adapters/adapter.h"
#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/controller/drives/physical_drive_records.h"
#include "platform/sim/description/struct_fields.h"
#include "platform/sim/enclosure/sep.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Platform {
namespace Sim {

struct ControllerSepPlacement {
    std::string vendor = "VASKSIM";
    std::string product = "SEP-PRODUCT-01  "; // 16 characters as reported
    std::string port = "1I";                  // 2 characters
    uint8_t box = 1;
    uint8_t boxIndex = 0xFF;
    std::array<uint8_t, 8> wwid{{0x50, 0x01, 0x43, 0x80, 0x00, 0x00, 0x00, 0x10}};
    uint8_t pathMap = 0;
    uint8_t activePath = 0;
    std::string pathPorts; // 2 characters per path
    std::array<uint8_t, 8> pathBoxes{};
};

// What a SEP looks like when it comes back after a restart.
struct SepReturnChange {
    int wwidLastByteDelta = 0; // e.g. +8 or -8, modulo 256
    std::string port;          // empty: unchanged
    uint8_t box = 0;           // 0: unchanged
    int activePath = -1;       // -1: unchanged
};

// The attributes of <controller-sep> and of its <restart>.
const StructFields<ControllerSepPlacement>& PlacementFields();
const StructFields<SepReturnChange>& ReturnChangeFields();

class ControllerSeps : public ControllerPart {
public:
    // Serves the controller's identify records through `records` (attached
    // here when null).
    ControllerSeps(Adapter& adapter, ArrayController& controller,
                   std::shared_ptr<PhysicalDriveRecords> records = nullptr);

    // One made and kept by the controller as its part (written into its
    // description).
    static std::shared_ptr<ControllerSeps> Attach(Adapter& adapter, ArrayController& controller,
                                                  std::shared_ptr<PhysicalDriveRecords> records = nullptr);

    static LunAddress SepLun(uint16_t number);

    void Add(uint16_t number, std::shared_ptr<Sep> sep, const ControllerSepPlacement& placement);
    // After each activation of the SEP it is away for `awayMilliseconds`
    // (kForever: never returns) and comes back with `change`.
    void ScriptRestart(uint16_t number, int64_t awayMilliseconds,
                       const SepReturnChange& change = SepReturnChange());

    std::shared_ptr<Sep> SepAt(uint16_t number) const;
    // The placement (changes show at the next identify).
    const ControllerSepPlacement& Placement(uint16_t number) const;
    ControllerSepPlacement& Placement(uint16_t number) { return entries_.at(number)->placement; }
    const std::shared_ptr<PhysicalDriveRecords>& Records() const { return records_; }

    // The identify record as the controller answers it now (empty while the
    // SEP is away).
    Bytes Record(uint16_t number) const;

    // <controller-sep> per SEP (docs/simulator.md).
    void Write(std::vector<XmlElement>& elements) const override;
    void PlacedLuns(std::vector<LunAddress>& luns) const override;
    // The restart scripted for the SEP (its away time in the SEP's restart).
    const SepReturnChange& ReturnChange(uint16_t number) const { return entries_.at(number)->change; }

private:
    struct Entry {
        std::weak_ptr<Sep> sep;
        ControllerSepPlacement placement;
        SepReturnChange change;
    };
    static Bytes CurrentRecord(const Entry& entry);

    ArrayController& controller_;
    Adapter& adapter_;
    std::shared_ptr<PhysicalDriveRecords> records_;
    std::map<uint16_t, std::shared_ptr<Entry>> entries_;
};

} // namespace Sim
} // namespace Platform
