// Enclosure processors and expanders behind a simulated array controller:
// each is listed in the controller's physical report (device type 6 or 5,
// its device number in LUN bytes 6-7: number = ((byte 7 & 0x3F) - 1) x 256
// + byte 6), answers the controller's identify record (opcode 0x15) and, for
// a SEP, is reached at its LUN through the controller pass-through. A SEP's
// record reports the revision its firmware store runs at the time asked.
// A number's identify fails once its record source answers an empty record
// (PhysicalDriveRecords::SetSource).
//
// Records are written field by field at the record's byte offsets.
#pragma once

#include "platform/sim/adapter.h"
#include "platform/sim/addresses.h"
#include "platform/sim/array_controller.h"
#include "platform/sim/bytes.h"
#include "platform/sim/controller/physical_drive_records.h"
#include "platform/sim/controller/record_fields.h"
#include "platform/sim/enclosure/sep.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform {
namespace Sim {

// Identify-record offsets of SEPs and expanders.
constexpr size_t kSepRecordVendor = 12;        // 8 characters
constexpr size_t kSepRecordProduct = 20;       // 16 characters
constexpr size_t kExpanderRecordProduct = 52;  // 16 characters
constexpr size_t kSepRecordFirmware = 92;      // 8 characters
constexpr size_t kSepRecordPort = 112;         // 2 characters
constexpr size_t kSepRecordBox = 114;          // u8
constexpr size_t kSepRecordWwid = 142;         // 8 bytes
constexpr size_t kSepRecordBoxIndex = 1220;    // u8
constexpr size_t kSepRecordPathMap = 1736;     // u8
constexpr size_t kSepRecordActivePath = 1738;  // u8
constexpr size_t kSepRecordPathPorts = 1739;   // 2 characters x 8
constexpr size_t kSepRecordPathBoxes = 1755;   // u8 x 8
constexpr size_t kSepRecordLongNames = 1951;   // 8 characters x 8

struct ControllerSepSpec {
    uint16_t number = 0;
    uint8_t boxIndex = 0xFF; // the box the controller files it under
    uint8_t box = 1;
    std::string vendor = "VASKSIM", product;
    std::string port = "1I";
    SasAddress wwid{};
    uint8_t pathMap = 0, activePath = 0;
    std::vector<std::string> pathPorts;  // 2 characters each, at most 8
    std::vector<uint8_t> pathBoxes;      // at most 8
    std::vector<std::string> longNames;  // 8 characters each, at most 8
    std::vector<DrivePhySpec> phys;      // phys 0, 1, ...
};

// The LUN address of a device number behind the controller.
LunAddress DeviceNumberLun(uint16_t number);

// The identify record of a SEP running `firmware`; with `expander` the
// product sits at the expander's offset instead.
Bytes ControllerSepRecord(const ControllerSepSpec& spec, const std::string& firmware,
                          bool expander = false);

// Lists the SEP (type 6), answers its record from its firmware store and
// adds it as the adapter's target at its LUN.
void AddControllerSep(Adapter& adapter, ArrayController& controller, PhysicalDriveRecords& records,
                      const ControllerSepSpec& spec, std::shared_ptr<Sep> sep);
// Lists an expander (type 5) with a fixed record; `spec.product` at 52.
void AddControllerExpander(ArrayController& controller, PhysicalDriveRecords& records,
                           const ControllerSepSpec& spec, const std::string& firmware);

// The unit serial number page (INQUIRY VPD 80h) of a text: a 4-byte header
// with the page length at byte 3, then the text.
Bytes UnitSerialNumberPage(const std::string& serial);

} // namespace Sim
} // namespace Platform
