// Expanders behind a simulated array controller: listed in the controller's
// physical report (device type 5, the device number in LUN bytes 6-7:
// number = ((byte 7 & 0x3F) - 1) x 256 + byte 6) with a fixed identify
// record (opcode 0x15). SEPs behind the controller are ControllerSeps'
// (platform/sim/controller/controller_seps.h).
//
// Records are written field by field at the record's byte offsets.
#pragma once

#include "platform/sim/addresses.h"
#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/bytes.h"
#include "platform/sim/controller/drives/physical_drive_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Platform {
namespace Sim {

// Identify-record offsets of an expander.
constexpr size_t kExpanderRecordVendor = 12;    // 8 characters
constexpr size_t kExpanderRecordProduct = 52;   // 16 characters
constexpr size_t kExpanderRecordFirmware = 92;  // 8 characters
constexpr size_t kExpanderRecordPort = 112;     // 2 characters
constexpr size_t kExpanderRecordBox = 114;      // u8
constexpr size_t kExpanderRecordWwid = 142;     // 8 bytes
constexpr size_t kExpanderRecordBoxIndex = 1220; // u8

struct ControllerExpanderSpec {
    uint16_t number = 0;
    uint8_t boxIndex = 0xFF; // the box the controller files it under
    uint8_t box = 1;
    std::string vendor = "VASKSIM", product, firmware;
    std::string port = "1I";
    SasAddress wwid{};
    std::vector<DrivePhySpec> phys; // phys 0, 1, ...
};

Bytes ControllerExpanderRecord(const ControllerExpanderSpec& spec);

// Lists the expander (type 5) and answers its record.
void AddControllerExpander(ArrayController& controller, PhysicalDriveRecords& records,
                           const ControllerExpanderSpec& spec);

// The unit serial number page (INQUIRY VPD 80h) of a text: a 4-byte header
// with the page length at byte 3, then the text.
Bytes UnitSerialNumberPage(const std::string& serial);

} // namespace Sim
} // namespace Platform
