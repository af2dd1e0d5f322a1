/*
 * Reads the soft limit on file size, answering false with `bytes` untouched when it is unlimited
 * or unreadable.
 */
#include "platform/process/write_failures.h"

#include <sys/resource.h>

namespace Platform {

bool FileSizeLimit(uint64_t& bytes) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return false;
    }
    bytes = static_cast<uint64_t>(limit.rlim_cur);
    return true;
}

} // namespace Platform
