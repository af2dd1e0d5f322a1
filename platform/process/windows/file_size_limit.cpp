#include "platform/process/write_failures.h"

namespace Platform {

// Windows sets a process no file-size limit.
bool FileSizeLimit(uint64_t& /*bytes*/) {
    return false;
}

} // namespace Platform
