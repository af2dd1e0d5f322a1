/*
 * Rebuilds the process's command line as one quoted string from the NUL-terminated arguments the
 * kernel lists; an unreadable list gives no arguments.
 */
#include "platform/process/command_line_os.h"

#include "platform/process/command_line.h"
#include "platform/process/process.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace Platform {

std::u16string OwnCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::u16string> arguments;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\0', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        arguments.push_back(WidenText(bytes.substr(start, end - start)));
        // Skips the NUL: "a", NUL, NUL, "b", NUL gives a, an empty argument and b.
        start = end + 1;
    }
    return QuoteCommandLineArguments(arguments);
}

} // namespace Platform
