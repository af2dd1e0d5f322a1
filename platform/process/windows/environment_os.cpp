/*
 * Changes the C runtime's environment, where an empty value removes the variable instead of
 * storing it.
 */
#include "platform/process/environment.h"

#include <cstdlib>

namespace Platform {

bool SetEnvironmentText(const char* name, const std::string& value) {
    return ::_putenv_s(name, value.c_str()) == 0;
}

void UnsetEnvironmentText(const char* name) {
    ::_putenv_s(name, "");
}

} // namespace Platform
