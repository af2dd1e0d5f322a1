/*
 * Converts between UTF-16 and multibyte text, called like the Windows functions of the same names.
 * Each direction checks its arguments, converts the whole input into a temporary string, then
 * measures or copies it, so the count returned for a zero destinationSize is what the copying call
 * needs. A failure returns 0 and sets the last error.
 */
#include "platform/wide_text.h"

#include <cstring>
#include <string>

namespace Platform {

int WideCharToMultiByte(unsigned codePage, DWORD /*flags*/, const WCHAR* source, int sourceLength,
                        char* destination, int destinationSize, const char* /*defaultChar*/,
                        BOOL* usedDefaultChar) {
    if (usedDefaultChar != nullptr) {
        *usedDefaultChar = 0;
    }
    if ((codePage != CP_UTF8 && codePage != CP_ACP) || source == nullptr || sourceLength < -1 ||
        destinationSize < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With an explicit length no NUL is added: "ab" gives 3 units for -1, but 2 for 2.
    size_t length = sourceLength == -1 ? WideLength(source) + 1 // the NUL is converted too
                                       : static_cast<size_t>(sourceLength);
    std::string text = NarrowText(std::u16string(source, length));
    if (destinationSize == 0) {
        return static_cast<int>(text.size());
    }
    if (destination == nullptr || text.size() > static_cast<size_t>(destinationSize)) {
        // Only CP_ACP leaves the part that fits, without a NUL; the call still fails.
        if (destination != nullptr && codePage == CP_ACP) {
            size_t cut = static_cast<size_t>(destinationSize);
            // text is longer than cut, so text[cut] exists. With size 4 and bytes 61 62 63 C3 A9,
            // cut moves from 4 to 3 and "abc" is copied.
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
                --cut; // back to the first byte of the character that does not fit
            }
            std::memcpy(destination, text.data(), cut);
        }
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(destination, text.data(), text.size());
    return static_cast<int>(text.size());
}

int MultiByteToWideChar(unsigned codePage, DWORD /*flags*/, const char* source, int sourceLength,
                        WCHAR* destination, int destinationSize) {
    if ((codePage != CP_UTF8 && codePage != CP_ACP) || source == nullptr || sourceLength < -1 ||
        destinationSize < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t length = sourceLength == -1 ? std::strlen(source) + 1 : static_cast<size_t>(sourceLength);
    std::u16string text = WidenText(std::string(source, length));
    if (destinationSize == 0) {
        return static_cast<int>(text.size());
    }
    // Sizes here count WCHARs, not bytes; a short buffer is left untouched for both code pages.
    if (destination == nullptr || text.size() > static_cast<size_t>(destinationSize)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(destination, text.data(), text.size() * sizeof(WCHAR));
    return static_cast<int>(text.size());
}

} // namespace Platform
