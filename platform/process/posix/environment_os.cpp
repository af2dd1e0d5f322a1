/*
 * Sets and removes variables in the process's own environment; setting replaces an existing value.
 */
#include "platform/process/environment.h"

#include <cstdlib>

namespace Platform {

bool SetEnvironmentText(const char* name, const std::string& value) {
    return ::setenv(name, value.c_str(), 1) == 0;
}

void UnsetEnvironmentText(const char* name) {
    ::unsetenv(name);
}

} // namespace Platform
