/*
 * Builds the identify record of an expander behind an array controller and lists the expander
 * there, and makes the unit serial number page.
 */
#include "platform/sim/enclosure/controller_sep_records.h"

#include "platform/sim/controller/controller_seps.h"
#include "platform/sim/controller/record_fields.h"

#include <algorithm>
#include <cstring>

namespace Platform {
namespace Sim {

Bytes ControllerExpanderRecord(const ControllerExpanderSpec& spec) {
    Bytes record(kDriveRecordSize, 0);
    PutRecordText(record, kExpanderRecordVendor, 8, spec.vendor);
    PutRecordText(record, kExpanderRecordProduct, 16, spec.product);
    PutRecordText(record, kExpanderRecordFirmware, 8, spec.firmware);
    PutRecordText(record, kExpanderRecordPort, 2, spec.port);
    record[kExpanderRecordBox] = spec.box;
    std::memcpy(&record[kExpanderRecordWwid], spec.wwid.data(), spec.wwid.size());
    record[kExpanderRecordBoxIndex] = spec.boxIndex;
    // The index in the vector is the phy number.
    for (size_t i = 0; i < spec.phys.size(); ++i) {
        SetDrivePhy(record, static_cast<unsigned>(i), spec.phys[i]);
    }
    return record;
}

void AddControllerExpander(ArrayController& controller, PhysicalDriveRecords& records,
                           const ControllerExpanderSpec& spec) {
    // The report entry and the record must use the same number, as the LUN the host sees is
    // derived from it.
    controller.ReportPhysicalDevice(ControllerSeps::SepLun(spec.number), 5);
    records.Set(spec.number, ControllerExpanderRecord(spec));
}

Bytes UnitSerialNumberPage(const std::string& serial) {
    // Capped at 251 so that the whole page stays within 255 bytes and the length fits byte 3; a
    // longer serial number is cut.
    const size_t length = std::min<size_t>(serial.size(), 251);
    Bytes page(4 + length, 0);
    page[1] = 0x80;
    page[3] = static_cast<uint8_t>(length);
    std::copy(serial.begin(), serial.begin() + static_cast<std::ptrdiff_t>(length), page.begin() + 4);
    return page;
}

} // namespace Sim
} // namespace Platform
