// Runs of the host as a child process on Windows: CreateProcessW in the run
// folder, its standard output and error in host.out and host.err, its input
// the null device, its end waited for within the folder's bound. What only
// POSIX gives (a cut or held output, a stopped host, resource limits, a
// terminal on standard error) fails the test that asks for it: such tests
// say so first and are skipped here.
#include "platform/process/stop_signals.h"
#include "tests/host/host_run.h"

#include "platform/windows/wide_path.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

namespace HostTest {

namespace {

using Platform::WindowsText::Narrow;
using Platform::WindowsText::Wide;

// Copies the block Windows returns: entries each end with a null and an empty entry ends the
// block, so the walk steps by the entry's length plus one. "A=1\0B=2\0\0" gives two strings. No
// block gives an empty list.
std::vector<std::string> InheritedEnvironment() {
    std::vector<std::string> inherited;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) {
        return inherited;
    }
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
        if (entry[0] != L'=') { // the drives' current folders
            inherited.push_back(Narrow(entry, static_cast<int>(wcslen(entry))));
        }
    }
    ::FreeEnvironmentStringsW(block);
    return inherited;
}

// The TRUE makes the handle inheritable; without it the child could not use it as a standard
// handle. The sharing flags let the file be opened elsewhere while the child still has it. Failure
// is INVALID_HANDLE_VALUE, not null, and the caller closes the handle.
HANDLE OpenForChild(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return ::CreateFileW(path.wstring().c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

double Seconds(const FILETIME& time) {
    // A FILETIME counts 100 ns steps in two 32-bit halves; the high half is widened before the
    // shift, or its bits would be lost. 25,000,000 steps give 2.5 s.
    const unsigned long long ticks =
        (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<double>(ticks) / 1e7;
}

// The started children's handles, by id, until they are waited for.
std::mutex childrenLock;
// Read and changed under childrenLock. The open handle also keeps Windows from giving the id to
// another process while its entry is here.
std::vector<std::pair<pid_t, HANDLE>> children;

// Hands the handle over and removes its entry: the caller must close it, and a second call for the
// same id gets null.
HANDLE TakeChild(pid_t child) {
    std::lock_guard<std::mutex> guard(childrenLock);
    for (auto it = children.begin(); it != children.end(); ++it) {
        if (it->first == child) {
            HANDLE process = it->second;
            children.erase(it);
            return process;
        }
    }
    return nullptr;
}

} // namespace

HostRun RunFolder::Run(const std::vector<std::string>& arguments,
                       const std::string& machine) const {
    if (limited_ || stackLimit_ != 0 || cpuLimited_ || errorDescriptor_ >= 0) {
        ADD_FAILURE() << "a run with limits or a terminal is POSIX's alone";
        return HostRun();
    }
    const pid_t child = Start(arguments, machine, -1);
    if (child == 0) {
        return HostRun();
    }
    HostRun run = Wait(child);
    // Read once the child has ended; Wait fills in host.err but leaves host.out to its caller.
    run.out = ReadAll(path_ / "host.out");
    return run;
}

HostRun RunFolder::RunWithCutOutput(const std::vector<std::string>&, const std::string&,
                                    CutOutput) const {
    ADD_FAILURE() << "a cut standard output is POSIX's alone";
    return HostRun();
}

HostRun RunFolder::RunWithOutputHeld(const std::vector<std::string>&, const std::string&,
                                     const std::string&, const std::function<void(pid_t)>&) const {
    ADD_FAILURE() << "a held standard output is POSIX's alone";
    return HostRun();
}

HostRun RunFolder::RunStoppedOnce(const std::vector<std::string>&, const std::string&,
                                  const std::function<void()>&) const {
    ADD_FAILURE() << "a stopped host is POSIX's alone";
    return HostRun();
}

pid_t RunFolder::Start(const std::vector<std::string>& arguments, const std::string& machine,
                       int output) const {
    if (output >= 0) {
        ADD_FAILURE() << "a standard output of the test's own is POSIX's alone";
        return 0;
    }
    std::wstring environment;
    // Each variable ends with a null and one more closes the block, the layout CreateProcessW
    // takes; CREATE_UNICODE_ENVIRONMENT tells it the text is UTF-16.
    for (const std::string& variable : ChildEnvironment(InheritedEnvironment(), machine)) {
        environment += Wide(variable);
        environment += L'\0';
    }
    environment += L'\0';
    const std::wstring program = Wide(program_);
    // Windows passes one command line, not a list, so each argument is quoted to reach the child
    // whole; the program goes first, as argument 0.
    std::wstring line = Platform::WindowsText::QuotedArgument(program);
    for (const std::string& argument : arguments) {
        line += L" " + Platform::WindowsText::QuotedArgument(Wide(argument));
    }
    HANDLE in = OpenForChild("NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = OpenForChild(path_ / "host.out", GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = OpenForChild(path_ / "host.err", GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW start{};
    start.cb = sizeof(start);
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in;
    start.hStdOutput = out;
    start.hStdError = err;
    PROCESS_INFORMATION started{};
    // The && chain starts no process unless all three files opened. The line is passed as a
    // writable buffer because CreateProcessW may change it.
    const BOOL made = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE &&
                      err != INVALID_HANDLE_VALUE &&
                      ::CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE,
                                       CREATE_UNICODE_ENVIRONMENT, &environment[0],
                                       path_.wstring().c_str(), &start, &started);
    // A started child has its own copies by now, so the parent's are closed whether or not the
    // start worked.
    for (HANDLE handle : {in, out, err}) {
        if (handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);
        }
    }
    if (!made) {
        ADD_FAILURE() << "cannot start " << program_ << " (error " << ::GetLastError() << ")";
        return 0;
    }
    ::CloseHandle(started.hThread);
    // The process handle stays open for Wait, which finds it by the id returned here.
    std::lock_guard<std::mutex> guard(childrenLock);
    children.emplace_back(static_cast<pid_t>(started.dwProcessId), started.hProcess);
    return static_cast<pid_t>(started.dwProcessId);
}

pid_t RunFolder::StartLimited(std::vector<char*>&, std::vector<char*>&) const {
    ADD_FAILURE() << "resource limits are POSIX's alone";
    return 0;
}

HostRun RunFolder::Wait(pid_t child) const {
    HostRun run;
    HANDLE process = TakeChild(child);
    if (process == nullptr) {
        ADD_FAILURE() << "no child " << child;
        return run;
    }
    // killAfter_ is in seconds: 30 becomes 30000 ms, and 0 or less waits without end.
    const DWORD bound = killAfter_ > 0 ? static_cast<DWORD>(killAfter_) * 1000 : INFINITE;
    // TerminateProcess returns before the process is gone, so a second wait comes before the exit
    // code is read. 137 is 128 + 9, the form of the codes looked for below.
    if (::WaitForSingleObject(process, bound) != WAIT_OBJECT_0) {
        ::TerminateProcess(process, 137);
        ::WaitForSingleObject(process, INFINITE);
        ADD_FAILURE() << "the host had not ended after " << killAfter_ << " s: killed";
    }
    DWORD code = 0;
    if (::GetExitCodeProcess(process, &code)) {
        run.exitCode = static_cast<int>(code);
        // A stop that ends the process ends it with 128 + the signal's
        // number (there are no signals to end it by): told as that end.
        for (const int stop : {Platform::kSignalInterrupt, Platform::kSignalTerminate,
                               Platform::kSignalHangup, Platform::kSignalKill}) {
            // For a stop numbered 15, code 143 becomes signal 15 with exitCode -1; a code that
            // matches no stop, such as 3, stays in exitCode.
            if (code == static_cast<DWORD>(128 + stop)) {
                run.signal = stop;
                run.exitCode = -1;
            }
        }
    }
    FILETIME created, ended, kernel, user;
    // The times can still be read after the process has ended, as long as its handle is open, so
    // the handle is closed after this.
    if (::GetProcessTimes(process, &created, &ended, &kernel, &user)) {
        run.cpuSeconds = Seconds(kernel) + Seconds(user);
    }
    ::CloseHandle(process);
    run.err = ReadAll(path_ / "host.err");
    return run;
}

} // namespace HostTest
