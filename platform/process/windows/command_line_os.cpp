/*
 * Hands back the process's whole command line, unsplit, as UTF-16 text, or empty text when the
 * system gives none.
 */
#include "platform/process/command_line_os.h"

#include <windows.h>

namespace Platform {

std::u16string OwnCommandLine() {
    const wchar_t* line = ::GetCommandLineW();
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide text is 2-byte units");
    return line == nullptr ? std::u16string()
                           : std::u16string(reinterpret_cast<const char16_t*>(line));
}

} // namespace Platform
