// The C runtime's view of the process environment.
#pragma once

namespace Platform {

// The value of an environment variable, null when it is not set.
const char* GetEnvironmentText(const char* name);

} // namespace Platform
