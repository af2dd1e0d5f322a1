/*
 * Reads device identifiers from the Windows configuration manager, and turns slot numbers into
 * text and file version strings into pass numbers. The two readers ask for the size first, then
 * fetch wide text into a zero-filled buffer with room for a terminator and convert it to UTF-8.
 * The other two functions work on their arguments alone.
 */
#include "sysmod/discovery/os_probes.h"

#include "foundation/conversions.h"
#include "sysmod/discovery/storage_adapters.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace Interface {
namespace SysMod {
namespace Discovery {

std::string ReadInterfaceInstanceId(const Platform::WCHAR* interfacePath) {
    Platform::DEVPROPTYPE type = 0;
    Platform::ULONG size = 0;
    // Called without a buffer, this only reports the byte count needed; its status is not used,
    // and a size still 0 ends the read.
    Platform::CM_Get_Device_Interface_PropertyW(interfacePath, &Platform::DEVPKEY_Device_InstanceId,
                                                &type, nullptr, &size, 0);
    if (size == 0) {
        return std::string();
    }
    std::vector<Platform::BYTE> buffer(size + 2, 0);
    if (Platform::CM_Get_Device_Interface_PropertyW(interfacePath,
                                                    &Platform::DEVPKEY_Device_InstanceId, &type,
                                                    buffer.data(), &size, 0) != Platform::CR_SUCCESS) {
        return std::string();
    }
    // The bytes are copied into WCHAR elements for proper alignment, and the spare zero element
    // ends the text even if the property has no terminator.
    std::vector<Platform::WCHAR> text(buffer.size() / 2 + 1, 0);
    std::memcpy(text.data(), buffer.data(), buffer.size() / 2 * 2);
    return WideToUtf8(text.data());
}

bool ReadDeviceId(Platform::DEVINST node, std::string& id) {
    Platform::ULONG size = 0;
    if (Platform::CM_Get_Device_ID_Size(&size, node, 0) != Platform::CR_SUCCESS) {
        return false;
    }
    // The size reported leaves out the terminating NUL, hence the extra element.
    std::vector<Platform::WCHAR> buffer(size + 1, 0);
    if (Platform::CM_Get_Device_IDW(node, buffer.data(), size + 1, 0) != Platform::CR_SUCCESS) {
        return false;
    }
    buffer.back() = 0;
    id = WideToUtf8(buffer.data());
    return true;
}

std::string SlotText(std::uint32_t uiNumber, bool cellSystem) {
    if (uiNumber == 0) {
        return "UNKNOWN";
    }
    if (cellSystem) {
        std::string digits = Common::NumberToString<unsigned int>(uiNumber);
        // 1234 is padded to 01234 and gives C:0:0:0:1:2:34, the last two digits staying together;
        // six digits or more do not fit this layout.
        if (digits.size() < 5) {
            digits.insert(0, 5 - digits.size(), '0');
        }
        if (digits.size() > 5) {
            return "C:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN";
        }
        return std::string("C:0:0:") + digits[0] + ":" + digits[1] + ":" + digits[2] + ":" +
               digits.substr(3, 2);
    }
    if (uiNumber <= 128) {
        return "S:" + Common::NumberToString<unsigned int>(uiNumber);
    }
    // Each byte gives one field, except the second lowest, which is split into its two halves:
    // 0x01022304 becomes M:1:2:2:3:4.
    unsigned byte1 = (uiNumber >> 8) & 0xFF;
    return "M:" + Common::NumberToString<unsigned int>((uiNumber >> 24) & 0xFF) + ":" +
           Common::NumberToString<unsigned int>((uiNumber >> 16) & 0xFF) + ":" +
           Common::NumberToString<unsigned int>(byte1 >> 4) + ":" +
           Common::NumberToString<unsigned int>(byte1 & 0x0F) + ":" +
           Common::NumberToString<unsigned int>(uiNumber & 0xFF);
}

int ParseFileVersionPass(const std::string& fileVersion) {
    // "<word> Pass <n>" read without a scan into a fixed buffer: the first
    // word is skipped, then the keyword and a decimal number must follow.
    const char* keyword = nullptr;
    // The spelling picked here, from anywhere in the text, is the one demanded after the first
    // word; "PASS" gives 0.
    if (fileVersion.find("Pass") != std::string::npos) {
        keyword = "Pass";
    } else if (fileVersion.find("pass") != std::string::npos) {
        keyword = "pass";
    } else {
        return 0;
    }
    const std::string& t = fileVersion;
    size_t i = 0;
    auto space = [&](size_t k) {
        return k < t.size() && std::isspace(static_cast<unsigned char>(t[k])) != 0;
    };
    while (space(i)) {
        ++i;
    }
    if (i >= t.size() || t[i] == '\0') {
        return 0;
    }
    while (i < t.size() && t[i] != '\0' && !space(i)) {
        ++i;
    }
    while (space(i)) {
        ++i;
    }
    // i is at most the length here, so compare cannot throw, and a text that ends early simply
    // differs. For "Pass 3" alone, the skipped first word is "Pass" itself and the answer is 0.
    if (t.compare(i, 4, keyword) != 0) {
        return 0;
    }
    i += 4;
    while (space(i)) {
        ++i;
    }
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    if (i >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i]))) {
        return 0;
    }
    // Unsigned, so a long run of digits wraps instead of overflowing a signed int; "-3" is formed
    // as 0 - 3 and converts to -3.
    std::uint32_t value = 0;
    for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i) {
        value = value * 10u + static_cast<std::uint32_t>(t[i] - '0');
    }
    return static_cast<int>(negative ? 0u - value : value);
}

} // namespace Discovery
} // namespace SysMod
} // namespace Interface
