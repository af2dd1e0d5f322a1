/*
 * Packs and unpacks the 28-field text that names a device, derives typed values from single
 * fields, and opens or closes the OS device behind it. The getters hold no state: a call splits
 * its own copy of the text through SplitNodeAddress and then reads the field it needs. "CSMI:" and
 * "CISS:" prefixes decide how an address field is parsed, and an unrecognised form yields 0 or an
 * empty text instead of an error. OpenNode and OpenNodePath share one helper whose NodeHandle
 * carries either a usable handle or the OS error, and CloseNode ends its use.
 */
#include "sysmod/node_address.h"

#include "foundation/conversions.h"
#include "foundation/log.h"
#include "platform/devices/devio.h"

namespace Interface {
namespace SysMod {

using Platform::BYTE;
using Platform::DWORD;
using Platform::WORD;

namespace {

const char SEPARATOR[] = "\r\n";
const std::size_t SEPARATOR_LENGTH = 2;
const char CSMI_DEVICE_ID_MARKER[] = ":CSMIDEVID:";

// Splits the whole text for one field, so a caller that needs several fields does better to split
// once itself. The index must be below NODE_ADDRESS_FIELD_COUNT; a field the text does not reach
// reads as empty.
std::string Field(const std::string& nodeAddress, std::size_t index) {
    NodeAddressFields fields;
    SplitNodeAddress(nodeAddress, fields);
    return fields[index];
}

// A text shorter than the prefix compares unequal, so no length check is needed first.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// "CSMI:" port ":" address: the port, or 0 for any other form.
BYTE CsmiPortOf(const std::string& address) {
    if (!StartsWith(address, "CSMI:")) {
        return 0;
    }
    // The search starts behind the five characters of "CSMI:", so it finds the colon that ends the
    // port: in "CSMI:3:50" that is position 6, and the port text is the one character at 5. A
    // result of 0 can also be a real port 0.
    std::size_t colon = address.find(':', 5);
    if (colon == std::string::npos) {
        return 0;
    }
    return Common::ParseDecimalUInt8(address.substr(5, colon - 5));
}

NodeHandle Open(std::string path, bool readOnly, DWORD flags) {
    NodeHandle node;
    // The number must be read before the erase, which cuts the marker and everything behind it.
    // The marker is 11 characters and sizeof also counts its terminator, hence the minus 1:
    // "X:CSMIDEVID:4" gives device id 4 and path "X".
    std::size_t marker = path.find(CSMI_DEVICE_ID_MARKER);
    if (marker != std::string::npos) {
        node.csmiDeviceId =
            Common::ParseSignedInt(path.substr(marker + sizeof(CSMI_DEVICE_ID_MARKER) - 1));
        path.erase(marker);
    }
    node.path = path;
    DWORD access =
        readOnly ? Platform::GENERIC_READ : (Platform::GENERIC_READ | Platform::GENERIC_WRITE);
    node.handle = Platform::CreateFileA(path.c_str(), access,
                                        Platform::FILE_SHARE_READ | Platform::FILE_SHARE_WRITE,
                                        nullptr, Platform::OPEN_EXISTING, flags, nullptr);
    if (node.handle == Platform::INVALID_HANDLE_VALUE) {
        // Fetched before logging, because a later OS call may replace the thread's last error.
        // Senders report this code when they are given the unopened node.
        node.errorCode = Platform::GetLastError();
        Common::Log().Printf(0x10F0, "Error opening node (%s). Code: 0x%08X", path.c_str(),
                             node.errorCode);
    }
    return node;
}

} // namespace

std::string JoinNodeAddress(const NodeAddressFields& fields) {
    std::string text = fields[0];
    // Empty fields still get their separator, since a field is identified by its position alone.
    for (std::size_t i = 1; i < NODE_ADDRESS_FIELD_COUNT; ++i) {
        text += SEPARATOR;
        text += fields[i];
    }
    return text;
}

// The text is taken by value, so it stays intact even when the caller passes one of the fields
// that are cleared first.
void SplitNodeAddress(std::string nodeAddress, NodeAddressFields& fields) {
    for (std::string& field : fields) {
        field.clear();
    }
    std::size_t position = 0;
    for (std::size_t index = 0; index < NODE_ADDRESS_FIELD_COUNT; ++index) {
        std::size_t found = nodeAddress.find(SEPARATOR, position, SEPARATOR_LENGTH);
        // The last found text, or field 27, takes the whole remainder. "a\r\nb" fills fields 0 and
        // 1 and leaves the other 26 empty.
        if (found == std::string::npos || index == NODE_ADDRESS_FIELD_COUNT - 1) {
            fields[index].assign(nodeAddress, position, std::string::npos);
            return;
        }
        fields[index].assign(nodeAddress, position, found - position);
        position = found + SEPARATOR_LENGTH;
    }
}

bool IsSameNode(std::string a, std::string b) {
    NodeAddressFields first;
    NodeAddressFields second;
    SplitNodeAddress(a, first);
    SplitNodeAddress(b, second);
    return first[NODE_FIELD_INSTANCE_ID] == second[NODE_FIELD_INSTANCE_ID] &&
           first[NODE_FIELD_PROTOCOL_ADDRESS] == second[NODE_FIELD_PROTOCOL_ADDRESS];
}

std::string NormalizeNodePath(std::string nodeAddress) {
    return Field(nodeAddress, NODE_FIELD_INSTANCE_ID);
}

BYTE GetNodeDeviceKind(std::string nodeAddress) {
    std::string type = Field(nodeAddress, NODE_FIELD_DEVICE_TYPE);
    if (type == "SEP") {
        return 6;
    }
    if (type == "EXPANDER") {
        return 5;
    }
    if (type == "PHYSICAL_DRIVE") {
        return 0;
    }
    if (type == "TAPE_DRIVE") {
        return 1;
    }
    return 8;
}

WORD GetNodeDeviceNumber(std::string nodeAddress) {
    WORD number = 0;
    Common::ParseDecimalUInt16(Field(nodeAddress, NODE_FIELD_DEVICE_NUMBER), number);
    return number;
}

BYTE GetCISSDeviceIndex(std::string nodeAddress) {
    NodeAddressFields fields;
    SplitNodeAddress(nodeAddress, fields);
    const std::string& address = fields[NODE_FIELD_PROTOCOL_ADDRESS];
    if (!StartsWith(address, "CISS:")) {
        return 0;
    }
    // Zeroed first so that LUN bytes a short text does not cover count as 0. With LUN bytes 2 and
    // 3 of 0x03 and 0x41, a logical device gives 3 and any other type gives 0x41 & 0x3F = 1.
    BYTE lun[8] = {0};
    Common::HexTextToBytes(address.substr(5), lun, sizeof(lun));
    const std::string& type = fields[NODE_FIELD_DEVICE_TYPE];
    if (type == "EXTERNAL_LOGICAL_DEVICE" || type == "LOCAL_LOGICAL_DEVICE") {
        return lun[2];
    }
    return lun[3] & 0x3F;
}

BYTE GetCsmiPortNumber(std::string nodeAddress) {
    return CsmiPortOf(Field(nodeAddress, NODE_FIELD_PARENT_PROTOCOL_ADDRESS));
}

std::string GetCsmiSasAddress(std::string nodeAddress) {
    std::string address = Field(nodeAddress, NODE_FIELD_PARENT_PROTOCOL_ADDRESS);
    if (!StartsWith(address, "CSMI:")) {
        return std::string();
    }
    std::size_t colon = address.find(':', 5);
    if (colon == std::string::npos) {
        return std::string();
    }
    return address.substr(colon + 1);
}

BYTE GetCsmiPortNumberOfSecondField(std::string nodeAddress) {
    return CsmiPortOf(Field(nodeAddress, NODE_FIELD_PROTOCOL_ADDRESS));
}

std::string GetProtocolAddressText(std::string nodeAddress) {
    std::string address = Field(nodeAddress, NODE_FIELD_PROTOCOL_ADDRESS);
    if (StartsWith(address, "CSMI:")) {
        std::size_t colon = address.find(':', 5);
        return colon == std::string::npos ? std::string() : address.substr(colon + 1);
    }
    if (StartsWith(address, "CISS:")) {
        return address.substr(5);
    }
    return std::string();
}

// The caller supplies room for 8 bytes and clears it first if a short or empty address text has to
// read as zeros.
void GetProtocolAddressBytes(std::string nodeAddress, BYTE* address8) {
    Common::HexTextToBytes(GetProtocolAddressText(nodeAddress), address8, 8);
}

NodeHandle OpenNode(const NodeAddressFields& fields, bool readOnly) {
    return Open(fields[NODE_FIELD_DEVICE_PATH], readOnly, 0);
}

NodeHandle OpenNodePath(std::string path, bool readOnly) {
    return Open(path, readOnly, Platform::FILE_ATTRIBUTE_NORMAL);
}

void CloseNode(NodeHandle& node) {
    if (IsNodeOpen(node)) {
        Platform::CloseHandle(node.handle);
        node.handle = Platform::INVALID_HANDLE_VALUE;
    }
}

// Null counts as closed as well as INVALID_HANDLE_VALUE, so a default NodeHandle and one already
// closed are both refused by the senders.
bool IsNodeOpen(const NodeHandle& node) {
    return node.handle != Platform::INVALID_HANDLE_VALUE && node.handle != nullptr;
}

} // namespace SysMod
} // namespace Interface
