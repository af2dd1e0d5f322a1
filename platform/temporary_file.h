// A temporary file of one writer, beside a file that is written whole under
// it and then renamed to its name: in the same folder (so the rename stays
// within one file system), named "vask-<process id>-<n>.tmp" (n counts the
// process's temporary files) and made only when no entry has that name. Two
// writers, in two processes or two threads, never share one, and the name is
// short whatever the length of the name it stands in for (a name the file
// system takes is never refused for its temporary file).
#pragma once

#include <cstdio>
#include <string>

namespace Platform {

// Creates the temporary file beside `path` (a Windows, relative or host path,
// through the mapping of platform/path_map.h) and opens it for writing;
// `temporaryPath` is its path in the form of `path`. Null, with errno set,
// when it cannot be made (the folder missing or not writable, ...).
FILE* CreateTemporaryFileBeside(const std::string& path, std::string& temporaryPath);

} // namespace Platform
