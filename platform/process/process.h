// Process-level queries and C stdio files.
#pragma once

#include <cstdio>
#include <string>

namespace Platform {

// Full path of the running program's image ("/path/to/host").
std::string GetModuleFileNameA();

// Full path of the loaded image (program or shared library) that holds
// `addressInside`; the program's path for null.
std::string GetModuleFileNameOf(const void* addressInside);

// Opens a stdio file; mode is "ab", "wb", "rb", "a+" and so on. Null on failure.
FILE* OpenFile(const std::string& path, const char* mode);

} // namespace Platform
