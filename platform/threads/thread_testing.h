// For tests only: how many started threads are not yet joined (their record
// and stack still held), so a test can show that the threads whose bodies
// have left are joined as new ones start, not kept until the unload.
#pragma once

#include <cstddef>

namespace Platform {

size_t StartedThreadsNotJoinedForTesting();

} // namespace Platform
