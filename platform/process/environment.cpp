/*
 * Reads through getenv, so the text remains the C runtime's own.
 */
#include "platform/process/environment.h"

#include <cstdlib>

namespace Platform {

const char* GetEnvironmentText(const char* name) {
    return std::getenv(name);
}

} // namespace Platform
