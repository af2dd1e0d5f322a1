// A path of the platform's (UTF-8) as the Windows calls take it. For the
// Windows units alone.
#pragma once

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
// into it: left as it is when it holds no blank or quote, else in quotes,
// a quote inside it and the backslashes before one (or before the closing
// quote) doubled.
inline std::wstring QuotedArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

} // namespace WindowsText
} // namespace Platform
