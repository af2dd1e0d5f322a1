// Drives behind the simulated array controller: the special inquiry (opcode
// 0x92, 802 bytes) per device number, and the whole road of one drive or
// tape: its entry in the physical report (device type 1; non-disk devices
// with the tape flag, bit 0 of byte 17), its identify-physical-drive record (opcode 0x15) and its
// special inquiry. The number n is addressed by the LUN {.., byte 6 = n low,
// byte 7 = 1 + n high, ..}; both commands carry it in block byte 2 (low) and
// byte 9 (high). A number without a reply answers CHECK CONDITION, ILLEGAL
// REQUEST, INVALID FIELD IN CDB.
//
// Replies are written field by field at the structures' byte offsets.
#pragma once

#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/bytes.h"
#include "platform/sim/controller/drives/physical_drive_records.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Platform {
namespace Sim {

// PASS_THROUGH_SPECIAL_INQUIRY offsets.
constexpr size_t kSpecialInquirySize = 802;
constexpr size_t kInquiryPeripheral = 14;     // u8, standard inquiry byte 0
constexpr size_t kInquiryVendor = 22;         // 8 characters
constexpr size_t kInquiryProduct = 30;        // 16 characters
constexpr size_t kInquiryRevision = 46;       // 4 characters
constexpr size_t kInquiryVendorSpecific = 58; // 12 characters
constexpr size_t kInquiryDeviceType = 280;    // u8, device-information page
constexpr size_t kInquirySerial = 284;        // 64 characters
constexpr size_t kInquiryPageVendor = 554;    // 8 characters
constexpr size_t kInquiryPageProduct = 562;   // 16 characters
constexpr size_t kInquiryPageRevision = 578;  // 4 characters

// Further identify-physical-drive offsets used for drives.
constexpr size_t kDriveBox = 114;              // u8
constexpr size_t kDriveBay = 115;              // u8
constexpr size_t kDriveWwid = 142;             // 8 bytes used

struct SpecialInquirySpec {
    uint8_t peripheral = 0x01;
    std::string vendor = "VASKSIM ", product, revision, vendorSpecific, serial;
    uint8_t deviceType = 0x01;
    std::string pageVendor, pageProduct, pageRevision;
};
Bytes SpecialInquiryReply(const SpecialInquirySpec& spec);

class SpecialInquiries : public ControllerPart {
public:
    static std::shared_ptr<SpecialInquiries> Attach(ArrayController& controller);
    void Set(uint16_t number, const Bytes& reply) { replies_[number] = reply; }
    void Remove(uint16_t number) { replies_.erase(number); }
    ScsiReply Answer(const ControllerCommand& command) const;

    // <special-inquiry number length> with each reply's bytes.
    void Write(std::vector<XmlElement>& elements) const override;

private:
    std::map<uint16_t, Bytes> replies_;
};

// The LUN of device number n.
LunAddress DeviceNumberLun(uint16_t number);

struct ControllerDriveSpec {
    uint16_t number = 0;
    bool tape = false;            // reported as a non-disk device
    Bytes record;                 // the 0x15 record; empty: none
    Bytes inquiry;                // the 0x92 reply; empty: none
};

// Reports the device and serves its record and inquiry.
void AddControllerDrive(ArrayController& controller, PhysicalDriveRecords& records,
                        SpecialInquiries& inquiries, const ControllerDriveSpec& spec);

} // namespace Sim
} // namespace Platform
