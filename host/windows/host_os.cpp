/*
 * Does the host's process, stream and file work through Windows calls. It can run the program
 * again as a child and pass on the child's exit status, set standard output aside for a document,
 * and move a finished document over the old one.
 */
#include "host/host_os.h"

#include "platform/windows/wide_path.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <process.h>

namespace Host {
namespace HostOs {

long RestartMark() {
    return static_cast<long>(::GetCurrentProcessId());
}

// Finds this process in a snapshot and returns its parent's id, or 0 when that cannot be found. In
// a process begun by StartAgain, this equals what RestartMark gave in the one that started it.
long RestartOrigin() {
    const DWORD self = ::GetCurrentProcessId();
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    long parent = 0;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            parent = static_cast<long>(entry.th32ParentProcessID);
            break;
        }
    }
    ::CloseHandle(snapshot);
    return parent;
}

// Returns only on failure, with error filled in. On success it waits for the child and exits with
// its status.
void StartAgain(const std::vector<std::string>& arguments, std::string& error) {
    wchar_t program[32768];
    const DWORD length =
        ::GetModuleFileNameW(nullptr, program, sizeof(program) / sizeof(program[0]));
    // A path that does not fit comes back cut, with the buffer size as its length, so that counts
    // as failure too.
    if (length == 0 || length >= sizeof(program) / sizeof(program[0])) {
        error = "the program's own path cannot be read (error " + std::to_string(::GetLastError()) +
                ")";
        return;
    }
    std::wstring line;
    for (const std::string& argument : arguments) {
        // Windows hands over one command line, so each argument is quoted to survive being split
        // again.
        line += (line.empty() ? L"" : L" ") +
                Platform::WindowsText::QuotedArgument(Platform::WindowsText::Wide(argument));
    }
    // Empties the buffers first, so that this process's output comes before the child's.
    std::fflush(stdout);
    std::fflush(stderr);
    STARTUPINFOW start{};
    start.cb = sizeof(start);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                          &started)) {
        error =
            "the program cannot be started again (error " + std::to_string(::GetLastError()) + ")";
        return;
    }
    // The console's events reach both: the new process takes them, this
    // one only waits for its end.
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    ::WaitForSingleObject(started.hProcess, INFINITE);
    // Stays 1 if the exit code cannot be read, so that case does not look like success.
    DWORD status = 1;
    ::GetExitCodeProcess(started.hProcess, &status);
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    ::ExitProcess(status);
}

// In text mode, the runtime would write each "\n" as "\r\n".
void BinaryStandardStreams() {
    for (int descriptor : {0, 1, 2}) {
        ::_setmode(descriptor, _O_BINARY);
    }
}

// The copy has to be taken before descriptor 1 is pointed at standard error, or the original
// output would be lost. On -1, nothing was redirected.
int KeepOutputForDocument() {
    const int kept = ::_dup(1);
    if (kept < 0) {
        return -1;
    }
    ::SetHandleInformation(reinterpret_cast<HANDLE>(::_get_osfhandle(kept)), HANDLE_FLAG_INHERIT,
                           0);
    ::_setmode(kept, _O_BINARY);
    ::_dup2(2, 1);
    return kept;
}

const char kPathSeparators[] = "/\\";
const int kDocumentOpenFlags = _O_NOINHERIT | _O_BINARY;

bool FlushToDisk(int descriptor) {
    return ::_commit(descriptor) == 0;
}

bool PutDocumentInPlace(const char* temporary, const char* path) {
    // The wide names in buffers of their own: nothing is allocated here.
    wchar_t from[4096];
    wchar_t to[4096];
    // If either name does not convert or fit, the move uses the narrow names instead.
    const bool wide = ::MultiByteToWideChar(CP_UTF8, 0, temporary, -1, from, 4096) > 0 &&
                      ::MultiByteToWideChar(CP_UTF8, 0, path, -1, to, 4096) > 0;
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    // A reader may hold the old document open a moment.
    for (int tries = 0; tries < 200; ++tries) {
        if (wide ? ::MoveFileExW(from, to, flags) : ::MoveFileExA(temporary, path, flags)) {
            return true;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) {
            break;
        }
        ::Sleep(10);
    }
    errno = EACCES;
    return false;
}

} // namespace HostOs
} // namespace Host
