/*
 * Builds the key in one pass: ASCII capitals become small letters and each run of separators one
 * backslash, so "C:/A//b" gives "c:\a\b".
 */
#include "platform/os/file_key.h"

namespace Platform {
namespace Os {

std::string FileKey(const std::string& path) {
    std::string key;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!key.empty() && key.back() == '\\') {
                continue;
            }
            key.push_back('\\');
        } else {
            key.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
        }
    }
    return key;
}

} // namespace Os
} // namespace Platform
