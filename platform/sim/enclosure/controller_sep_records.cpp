#include "platform/sim/enclosure/controller_sep_records.h"

#include <algorithm>
#include <cstring>

namespace Platform {
namespace Sim {

namespace {

constexpr uint8_t kExpanderType = 5, kSepType = 6;
constexpr size_t kPaths = 8;

} // namespace

LunAddress DeviceNumberLun(uint16_t number) {
    LunAddress lun{};
    lun[6] = static_cast<uint8_t>(number);
    lun[7] = static_cast<uint8_t>(1 + (number >> 8));
    return lun;
}

Bytes ControllerSepRecord(const ControllerSepSpec& spec, const std::string& firmware, bool expander) {
    Bytes record(kDriveRecordSize, 0);
    PutRecordText(record, kSepRecordVendor, 8, spec.vendor);
    PutRecordText(record, expander ? kExpanderRecordProduct : kSepRecordProduct, 16, spec.product);
    PutRecordText(record, kSepRecordFirmware, 8, firmware);
    PutRecordText(record, kSepRecordPort, 2, spec.port);
    record[kSepRecordBox] = spec.box;
    std::memcpy(&record[kSepRecordWwid], spec.wwid.data(), spec.wwid.size());
    record[kSepRecordBoxIndex] = spec.boxIndex;
    record[kSepRecordPathMap] = spec.pathMap;
    record[kSepRecordActivePath] = spec.activePath;
    PutRecordTexts(record, kSepRecordPathPorts, 2, spec.pathPorts, kPaths);
    PutRecordBytes(record, kSepRecordPathBoxes, spec.pathBoxes, kPaths);
    PutRecordTexts(record, kSepRecordLongNames, 8, spec.longNames, kPaths);
    for (size_t i = 0; i < spec.phys.size(); ++i) {
        SetDrivePhy(record, static_cast<unsigned>(i), spec.phys[i]);
    }
    return record;
}

void AddControllerSep(Adapter& adapter, ArrayController& controller, PhysicalDriveRecords& records,
                      const ControllerSepSpec& spec, std::shared_ptr<Sep> sep) {
    const LunAddress lun = DeviceNumberLun(spec.number);
    controller.ReportPhysicalDevice(lun, kSepType);
    std::weak_ptr<Sep> running = sep;
    records.SetSource(spec.number, [spec, running]() {
        std::shared_ptr<Sep> held = running.lock();
        return ControllerSepRecord(spec, held ? held->Firmware().Revision() : std::string());
    });
    adapter.AddCissTarget(lun, sep);
}

void AddControllerExpander(ArrayController& controller, PhysicalDriveRecords& records,
                           const ControllerSepSpec& spec, const std::string& firmware) {
    controller.ReportPhysicalDevice(DeviceNumberLun(spec.number), kExpanderType);
    records.Set(spec.number, ControllerSepRecord(spec, firmware, true));
}

Bytes UnitSerialNumberPage(const std::string& serial) {
    const size_t length = std::min<size_t>(serial.size(), 251);
    Bytes page(4 + length, 0);
    page[1] = 0x80;
    page[3] = static_cast<uint8_t>(length);
    std::copy(serial.begin(), serial.begin() + static_cast<std::ptrdiff_t>(length), page.begin() + 4);
    return page;
}

} // namespace Sim
} // namespace Platform
