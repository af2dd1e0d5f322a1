// A path of the platform's (UTF-8) as the Windows calls take it. For the
// Windows units alone.
#pragma once

#include "platform/process/command_line.h"

#include <windows.h>

#include <string>

namespace Platform {
namespace WindowsText {

inline std::wstring Wide(const std::string& text) {
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(units > 0 ? static_cast<size_t>(units) : 1, L'\0');
    if (units > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], units);
    }
    wide.resize(wide.size() - 1);
    return wide;
}

inline std::string Narrow(const wchar_t* text, int units) {
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
    std::string narrow(bytes > 0 ? static_cast<size_t>(bytes) : 0, '\0');
    if (bytes > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text, units, &narrow[0], bytes, nullptr, nullptr);
    }
    return narrow;
}

// One argument of a command line as the C runtime's reader splits it back
// into it: the platform's own quoting (platform/process/command_line.h).
inline std::wstring QuotedArgument(const std::wstring& argument) {
    const std::u16string quoted = QuoteCommandLineArgument(std::u16string(argument.begin(), argument.end()));
    return std::wstring(quoted.begin(), quoted.end());
}

} // namespace WindowsText
} // namespace Platform
