// The other process on Windows: this test program started again with the
// holder's argument. Its answer comes on a pipe from its standard output;
// it holds the lock until its standard input (the other end kept here)
// closes or it is terminated.
#include "tests/support/machine_lock_holder.h"

#include "platform/path_map.h"
#include "platform/windows/wide_path.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace TestSupport {

// Runs in the started program. With the sandbox root alone argc is 3, with the computer's lock as
// well it is 4; any other count, or another first argument, answers false and leaves status as it
// was. The count is tested first, so argv[1] is not read when it may be missing.
bool ServeAsHolder(int argc, char** argv, int& status) {
    if ((argc != 3 && argc != 4) || std::strcmp(argv[1], kHolderArgument) != 0) {
        return false;
    }
    Platform::SetSandboxRoot(argv[2]);
    // Static, so the characters handed over as a bare pointer stay valid after this function has
    // returned.
    static std::string computer;
    if (argc == 4) {
        computer = argv[3];
        Platform::SetComputerLock(computer.c_str());
    }
    const Platform::MachineLockAnswer taken = Platform::TakeMachineLock();
    std::printf("%d %ld\n", static_cast<int>(taken.outcome), taken.holder);
    // The C runtime buffers output to a pipe: without the flush the parent would wait for the line
    // while this process blocks on its input.
    std::fflush(stdout);
    if (taken.outcome == Platform::MachineLockAnswer::Held) {
        char byte = 0;
        DWORD got = 0;
        // Bytes that arrive are dropped; the loop ends when the read fails, as it does once the
        // other end of the pipe is closed.
        while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got == 1) {
        }
    }
    status = 0;
    return true;
}

MachineLockHolder::MachineLockHolder(const std::string& sandboxRoot) {
    // TRUE makes all four pipe ends inheritable; the two ends kept here lose that again below.
    // Otherwise the child would own a copy of holdWrite, and its standard input would stay open
    // after this process closed its end.
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE answerRead = nullptr;
    HANDLE answerWrite = nullptr;
    HANDLE holdRead = nullptr;
    HANDLE holdWrite = nullptr;
    if (!::CreatePipe(&answerRead, &answerWrite, &inherited, 0)) {
        return;
    }
    if (!::CreatePipe(&holdRead, &holdWrite, &inherited, 0)) {
        ::CloseHandle(answerRead);
        ::CloseHandle(answerWrite);
        return;
    }
    ::SetHandleInformation(answerRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(holdWrite, HANDLE_FLAG_INHERIT, 0);
    std::vector<wchar_t> self(32768);
    const DWORD length =
        ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    std::wstring program(self.data(), length);
    // The program's name becomes the child's argv[0], so ServeAsHolder counts 3 arguments, or 4
    // when the computer's lock is added.
    std::wstring line =
        Platform::WindowsText::QuotedArgument(program) + L" " +
        Platform::WindowsText::Wide(kHolderArgument) + L" " +
        Platform::WindowsText::QuotedArgument(Platform::WindowsText::Wide(sandboxRoot));
    // The computer's lock this process has set, as a fork would inherit it.
    if (const char* computer = Platform::ComputerLockPath()) {
        line += L" " + Platform::WindowsText::QuotedArgument(Platform::WindowsText::Wide(computer));
    }
    STARTUPINFOW start{};
    start.cb = sizeof(start);
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = holdRead;
    start.hStdOutput = answerWrite;
    start.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    // CreateProcessW may change the command line in place, so it gets the string's own writable
    // buffer. Handle inheritance is on because the child needs its two pipe ends.
    const BOOL made = ::CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE, 0,
                                       nullptr, nullptr, &start, &started);
    ::CloseHandle(answerWrite);
    ::CloseHandle(holdRead);
    if (!made) {
        ::CloseHandle(answerRead);
        ::CloseHandle(holdWrite);
        return;
    }
    ::CloseHandle(started.hThread);
    process_ = started.hProcess;
    child_ = static_cast<pid_t>(started.dwProcessId);
    // The hold's end: closed when the holder is let go.
    hold_ = holdWrite;
    std::string said;
    char byte = 0;
    DWORD got = 0;
    // Reads only up to the line feed, because a child that holds the lock keeps the pipe open and
    // end of file would not come. One that ends without answering makes the read fail, since
    // answerWrite is already closed here.
    while (::ReadFile(answerRead, &byte, 1, &got, nullptr) && got == 1 && byte != '\n') {
        said += byte;
    }
    ::CloseHandle(answerRead);
    int outcome = 0;
    long holder = 0;
    // Text-mode output may leave a carriage return at the end of the line, which the two
    // conversions do not reach. With fewer than two numbers outcome_ stays Failed.
    if (std::sscanf(said.c_str(), "%d %ld", &outcome, &holder) == 2) {
        outcome_ = static_cast<Platform::MachineLockAnswer::Outcome>(outcome);
        holder_ = holder;
    }
}

MachineLockHolder::~MachineLockHolder() {
    Kill();
}

// TerminateProcess only starts the ending, so the wait has to come before the handle is closed. A
// null process_ marks that nothing is left to end, which lets the destructor follow an explicit
// Kill.
void MachineLockHolder::Kill() {
    if (process_ == nullptr) {
        return;
    }
    ::TerminateProcess(static_cast<HANDLE>(process_), 137);
    ::WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
    ::CloseHandle(static_cast<HANDLE>(process_));
    ::CloseHandle(static_cast<HANDLE>(hold_));
    process_ = nullptr;
    hold_ = nullptr;
    child_ = -1;
}

} // namespace TestSupport
