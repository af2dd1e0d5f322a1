// A temporary file of one writer, beside a file that is written whole under
// it and then renamed to its name: in the same folder (so the rename stays
// within one file system), named "vask-<process id>-<n>.tmp" (n counts the
// process's temporary files) and made only when no entry has that name. Two
// writers, in two processes or two threads, never share one, and the name is
// short whatever the length of the name it stands in for (a name the file
// system takes is never refused for its temporary file).
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace Platform {

// The name the next temporary file made under `stem` would try first:
// "<stem><process id>-<n>.tmp", n counting the temporary files of the
// process. Each call takes a name.
std::string NextTemporaryName(const std::string& stem);

// Makes a file of this writer's own under `stem`: `create` is tried on the
// names NextTemporaryName gives until it makes one (true; `made` is its
// name). A name that exists (`create` fails with EEXIST) is passed over,
// never opened; any other failure ends the attempt (false, errno kept).
bool CreateUnderOwnName(const std::string& stem, const std::function<bool(const std::string&)>& create,
                        std::string& made);

// Creates the temporary file beside `path` (a Windows, relative or host path,
// through the mapping of platform/path_map.h) and opens it for writing;
// `temporaryPath` is its path in the form of `path`. Null, with errno set,
// when it cannot be made (the folder missing or not writable, ...).
FILE* CreateTemporaryFileBeside(const std::string& path, std::string& temporaryPath);

} // namespace Platform
