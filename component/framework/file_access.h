// Files of the component framework: every path goes through the platform's
// one Windows-path mapping.
#pragma once

#include <cstdio>
#include <string>

namespace Framework {

// Opens a file by its Windows (or host) path; null on failure.
FILE* OpenComponentFile(const std::u16string& path, const char* mode);

} // namespace Framework
