// The one way the engine opens a file: by its Windows-style name through the
// platform's path mapping, so every file lands in the sandbox.
#pragma once

#include <cstdio>
#include <string>

// A stdio file opened by the Windows-style name in the given mode; null when
// it cannot be opened.
FILE* OpenEngineFile(const std::string& path, const char* mode);
