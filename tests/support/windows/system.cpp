#include "tests/support/system.h"

#include "platform/windows/wide_path.h"

#include <atomic>
#include <windows.h>

#include <csignal>
#include <fcntl.h>
#include <io.h>

namespace TestSupport {

bool PosixSystem() {
    return false;
}

long ProcessId() {
    return static_cast<long>(::GetCurrentProcessId());
}

bool MakeLink(const std::string& target, const std::string& link) {
    // Without the developer mode's flag a link needs the right to make them.
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    const DWORD targetAttributes =
        ::GetFileAttributesW(Platform::WindowsText::Wide(target).c_str());
    if (targetAttributes != INVALID_FILE_ATTRIBUTES &&
        (targetAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    }
    const std::wstring name = Platform::WindowsText::Wide(link);
    if (::CreateSymbolicLinkW(name.c_str(), Platform::WindowsText::Wide(target).c_str(), flags) ==
        0) {
        return false;
    }
    // Wine answers success and makes nothing: only a link that stands there
    // counts.
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool MakeFifo(const std::string&) {
    return false;
}

bool MakeTerminal(int&, int&) {
    return false;
}

bool MakePipe(int ends[2]) {
    return ::_pipe(ends, 64 * 1024, _O_BINARY) == 0;
}

ForkedCopy::ForkedCopy(const std::function<int()>&) {}

ForkedCopy::~ForkedCopy() {}

bool ForkedCopy::Ended(int& status) {
    status = -1;
    return true;
}

int ForkedCopy::Wait() {
    return -1;
}

struct OwnSignalHandler::Before {
    void (*handler)(int);
};

namespace {

// The C runtime puts the default back before it calls a handler: the
// program's handler stays as POSIX's does by installing itself again.
constexpr int kHandledSignals = 32;
std::atomic<void (*)(int)> ownHandlers[kHandledSignals];

void CallOwnHandler(int signal) {
    std::signal(signal, &CallOwnHandler);
    if (signal >= 0 && signal < kHandledSignals) {
        if (void (*handler)(int) = ownHandlers[signal].load()) {
            handler(signal);
        }
    }
}

} // namespace

OwnSignalHandler::OwnSignalHandler(int signal, void (*handler)(int))
    : signal_(signal), before_(new Before) {
    if (signal >= 0 && signal < kHandledSignals) {
        ownHandlers[signal].store(handler);
    }
    before_->handler = std::signal(signal, &CallOwnHandler);
}

OwnSignalHandler::~OwnSignalHandler() {
    std::signal(signal_, before_->handler);
    if (signal_ >= 0 && signal_ < kHandledSignals) {
        ownHandlers[signal_].store(nullptr);
    }
}

} // namespace TestSupport
