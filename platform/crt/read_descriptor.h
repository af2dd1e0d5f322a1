// Reading a file whole through its descriptor, up to a limit.
#pragma once

#include <cstddef>

namespace Platform {

// Reads until `size` bytes are in `buffer` or the file ends, an interrupted
// read tried again: the bytes read, or -1 with errno's value in `error`.
long ReadUpTo(int descriptor, char* buffer, std::size_t size, int& error);

} // namespace Platform
