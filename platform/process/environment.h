// The C runtime's view of the process environment.
#pragma once

#include <string>

namespace Platform {

// The value of an environment variable, null when it is not set.
const char* GetEnvironmentText(const char* name);
// Sets or removes one (the system's form: setenv and unsetenv; _putenv_s on
// Windows); false with errno set when it cannot be set.
bool SetEnvironmentText(const char* name, const std::string& value);
void UnsetEnvironmentText(const char* name);

} // namespace Platform
