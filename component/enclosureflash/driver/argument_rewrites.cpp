/*
 * Maps single command-line arguments to fixed replacements by exact, case-sensitive comparison, so
 * "/FORCE" is kept.
 */
#include "component/enclosureflash/driver/argument_rewrites.h"

#include <cstring>

const char* InstallArgumentRewrite(const char* argument) {
    if (std::strcmp(argument, "/force") == 0 || std::strcmp(argument, "-force") == 0) {
        return "/f";
    }
    if (std::strcmp(argument, "/silent") == 0 || std::strcmp(argument, "-silent") == 0) {
        return "/s";
    }
    return nullptr;
}

const char* StatusArgumentRewrite(const char* argument) {
    static const char* const kBlanked[] = {"-i", "-f", "-force", "/i", "/f", "/force"};
    for (const char* blanked : kBlanked) {
        if (std::strcmp(argument, blanked) == 0) {
            // An empty string is a replacement while null means keep, so callers must test the
            // pointer, not the text.
            return "";
        }
    }
    return nullptr;
}
