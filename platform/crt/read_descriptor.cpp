/*
 * Repeats read until the buffer is full or the file ends, so one short read is not taken for the
 * end.
 */
#include "platform/crt/read_descriptor.h"

#include <cerrno>
#include <unistd.h>

namespace Platform {

long ReadUpTo(int descriptor, char* buffer, std::size_t size, int& error) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t count = ::read(descriptor, buffer + got, size - got);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            // A failure after some data still gives -1; the count so far is lost.
            error = errno;
            return -1;
        }
        if (count == 0) {
            break;
        }
        got += static_cast<std::size_t>(count);
    }
    return static_cast<long>(got);
}

} // namespace Platform
