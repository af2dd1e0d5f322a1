/*
 * Reports an exception from inside its handler without allocating: the first call fetches the
 * text, the second joins the pieces in a stack buffer and writes them out.
 */
#include "platform/process/escaped_exceptions.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <unistd.h>

namespace Platform {

const char* CurrentExceptionText() {
    try {
        throw; // the exception being handled, as it is: nothing is copied
    } catch (const std::exception& exception) {
        // The text belongs to the exception, so it must be used before the handler ends.
        return exception.what();
    } catch (...) {
        return "an exception that is no std::exception";
    }
}

void WriteToStandardError(std::initializer_list<const char*> pieces) {
    char line[1024];
    std::size_t used = 0;
    for (const char* piece : pieces) {
        if (piece == nullptr) {
            continue;
        }
        const std::size_t length = std::strlen(piece);
        // Pieces past the buffer's end are cut, a closing newline included.
        const std::size_t fits = length < sizeof(line) - used ? length : sizeof(line) - used;
        std::memcpy(line + used, piece, fits);
        used += fits;
    }
    const char* next = line;
    while (used > 0) {
        // A write may take only part of the line; the loop sends the rest.
        const ssize_t written = ::write(STDERR_FILENO, next, used);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        next += written;
        used -= static_cast<std::size_t>(written);
    }
}

} // namespace Platform
