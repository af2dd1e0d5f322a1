/*
 * Derives the port and box attributes of a device from its identify record, preferring the long
 * connector name of the active path over the two-character physical port.
 */
#include "operations/enclosures/identify_port.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/conversions.h"
#include "foundation/pair.h"
#include "operations/controllers/controller_reply_fields.h"

namespace Operations {

namespace {

// PHYSICAL_DRIVE_STATUS offsets.
constexpr std::size_t kPhysicalPort = 112, kPhysicalBox = 114, kActivePath = 1738,
                      kLongNames = 1951;

void SetText(Core::Device& device, const std::string& name, const std::string& value) {
    device.SetAttributeIfNotEmpty(Common::pair<std::string, Core::AttributeValue>(name, value), false);
}

} // namespace

std::string IdentifyPortText(const unsigned char* reply, std::size_t size, bool longNames) {
    const unsigned char path = ReplyValue<unsigned char>(reply, size, kActivePath);
    std::string port;
    if (longNames && path < 8) {
        port = Common::TrimString(ReplyText(reply, size, kLongNames + 8u * path, 8));
    }
    if (port.empty()) {
        port = ReplyText(reply, size, kPhysicalPort, 2);
    }
    return port == "??" ? std::string(ATTR_VALUE_PORT_UNKNOWN) : port;
}

void SetIdentifyPortAndBox(Core::Device& device, const unsigned char* reply, std::size_t size,
                           bool longNames) {
    SetText(device, ATTR_NAME_PORT, IdentifyPortText(reply, size, longNames));
    unsigned char box = ReplyValue<unsigned char>(reply, size, kPhysicalBox);
    // 0 and 255 are not taken as box numbers; the attribute then keeps whatever it had.
    if (box != 0 && box != 255) {
        SetText(device, ATTR_NAME_BOX, Common::FormatByteDecimal(box));
    }
}

} // namespace Operations
