/*
 * Serves inquiry replies by device number and reports drives on a controller. AddControllerDrive
 * lists the device and files its record and inquiry, Answer looks the inquiry up in replies_, and
 * SpecialInquiryReply builds one from a spec. Attach comes first, since it creates the table that
 * answers the controller's command.
 */
#include "platform/sim/controller/drives/device_inquiries.h"

#include "platform/sim/description/xml_element.h"

#include "platform/sim/sense.h"

#include <algorithm>
#include <cstring>

namespace Platform {
namespace Sim {

namespace {

void PutText(Bytes& reply, size_t offset, size_t width, const std::string& text) {
    // Longer text is cut at the field's width. Shorter text gets no terminator or padding, so the
    // bytes already in the reply remain after it.
    std::memcpy(&reply[offset], text.data(), std::min(width, text.size()));
}

} // namespace

Bytes SpecialInquiryReply(const SpecialInquirySpec& spec) {
    Bytes reply(kSpecialInquirySize, 0);
    reply[kInquiryPeripheral] = spec.peripheral;
    PutText(reply, kInquiryVendor, 8, spec.vendor);
    PutText(reply, kInquiryProduct, 16, spec.product);
    PutText(reply, kInquiryRevision, 4, spec.revision);
    PutText(reply, kInquiryVendorSpecific, 12, spec.vendorSpecific);
    reply[kInquiryDeviceType] = spec.deviceType;
    PutText(reply, kInquirySerial, 64, spec.serial);
    PutText(reply, kInquiryPageVendor, 8, spec.pageVendor);
    PutText(reply, kInquiryPageProduct, 16, spec.pageProduct);
    PutText(reply, kInquiryPageRevision, 4, spec.pageRevision);
    return reply;
}

std::shared_ptr<SpecialInquiries> SpecialInquiries::Attach(ArrayController& controller) {
    auto table = std::make_shared<SpecialInquiries>();
    // The handler and the caller share the table, so replies set after this call are served too.
    controller.SetHandler(false, 0x92, [table](const ControllerCommand& command) {
        return table->Answer(command);
    });
    controller.AddPart("special-inquiries", table);
    return table;
}

void SpecialInquiries::Write(std::vector<XmlElement>& elements) const {
    // The map is ordered, so elements come out by rising device number.
    for (const auto& entry : replies_) {
        XmlElement inquiry("special-inquiry");
        inquiry.Number("number", entry.first);
        inquiry.SparseBytes(entry.second);
        elements.push_back(inquiry);
    }
}

ScsiReply SpecialInquiries::Answer(const ControllerCommand& command) const {
    if (command.cdb.size() < 10) {
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
    }
    const uint16_t number = static_cast<uint16_t>(command.cdb[2] | (command.cdb[9] << 8));
    auto found = replies_.find(number);
    if (found == replies_.end()) {
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
    }
    ScsiReply reply;
    reply.data = found->second;
    return reply;
}

LunAddress DeviceNumberLun(uint16_t number) {
    LunAddress lun{};
    lun[6] = static_cast<uint8_t>(number);
    // Number 261 (0x0105) gives byte 6 = 5 and byte 7 = 2.
    lun[7] = static_cast<uint8_t>(1 + (number >> 8));
    return lun;
}

void AddControllerDrive(ArrayController& controller, PhysicalDriveRecords& records,
                        SpecialInquiries& inquiries, const ControllerDriveSpec& spec) {
    // The device is reported even without replies. An empty record or inquiry skips its Set call,
    // so whatever was filed for the number before stays.
    controller.ReportPhysicalDevice(DeviceNumberLun(spec.number), 1,
                                    spec.tape ? 0x01 : 0x00);
    if (!spec.record.empty()) {
        records.Set(spec.number, spec.record);
    }
    if (!spec.inquiry.empty()) {
        inquiries.Set(spec.number, spec.inquiry);
    }
}

} // namespace Sim
} // namespace Platform
