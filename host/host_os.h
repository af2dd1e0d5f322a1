// What the host does in the system's form (host/posix/host_os.cpp,
// host/windows/host_os.cpp): its start again without its own options, its
// standard output kept for the JSON document, and the document's file
// written whole. None of it allocates but StartAgain.
#pragma once

#include <string>
#include <vector>

namespace Host {
namespace HostOs {

// The process id the restart's variable carries (this process's), and the
// one a restarted process finds there: its own on Linux (exec keeps it),
// its parent's on Windows (a new process runs the program again).
long RestartMark();
long RestartOrigin();
// Runs the program again, the arguments given (`arguments[0]` the program)
// and the environment as it stands: returns only when that could not be
// done (`error` says why). On Windows this process waits for the new one,
// which has the console and its events, and ends with its exit status.
void StartAgain(const std::vector<std::string>& arguments, std::string& error);
// Standard input, output and error pass their bytes unchanged: on Windows
// no "\n" becomes "\r\n", so the lines and the document are the same
// bytes on every system.
void BinaryStandardStreams();
// A descriptor of standard output as it is now, not inherited by programs
// the host starts, and standard output then made standard error's; -1 when
// it cannot be kept (standard output is left as it was).
int KeepOutputForDocument();

// The characters that separate a path's folders: "/", and on Windows "\\"
// as well.
extern const char kPathSeparators[];
// Flags for open of the document's temporary file: never through a link,
// not inherited, (Windows) its bytes unchanged.
extern const int kDocumentOpenFlags;
// Writes the file's data out to the disk.
bool FlushToDisk(int descriptor);
// Puts the temporary file in the document's place, a file there replaced.
bool PutDocumentInPlace(const char* temporary, const char* path);

} // namespace HostOs
} // namespace Host
