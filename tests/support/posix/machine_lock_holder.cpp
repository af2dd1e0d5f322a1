/*
 * Forks a child that takes the machine lock and sends the answer as raw bytes through a pipe,
 * which the constructor reads before it returns. A child that got the lock then sleeps until a
 * signal ends it; one that did not exits at once. Either way the parent keeps the process id until
 * Kill, which the destructor calls too, has ended and reaped it.
 */
#include "tests/support/machine_lock_holder.h"

#include "platform/path_map.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

namespace {

struct Answer {
    int outcome;
    long holder;
};

// A read may give fewer bytes than asked, so the loop goes on until all have come; end of file or
// an error before that answers false.
bool ReadWhole(int descriptor, void* data, size_t size) {
    char* at = static_cast<char*>(data);
    while (size > 0) {
        ssize_t got = ::read(descriptor, at, size);
        if (got <= 0) {
            return false;
        }
        at += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

} // namespace

MachineLockHolder::MachineLockHolder(const std::string& sandboxRoot) {
    int answer[2];
    if (::pipe(answer) != 0) {
        return;
    }
    child_ = ::fork();
    if (child_ == 0) {
        ::close(answer[0]);
        Platform::SetSandboxRoot(sandboxRoot);
        Platform::MachineLockAnswer taken = Platform::TakeMachineLock();
        Answer said{static_cast<int>(taken.outcome), taken.holder};
        bool told = ::write(answer[1], &said, sizeof(said)) == static_cast<ssize_t>(sizeof(said));
        if (!told || taken.outcome != Platform::MachineLockAnswer::Held) {
            ::_exit(0);
        }
        for (;;) {
            ::pause(); // holds the lock until it is killed
        }
    }
    ::close(answer[1]);
    // The parent's write end is closed by now, so a child that dies without answering gives end of
    // file here instead of an endless wait.
    Answer said{};
    if (child_ > 0 && ReadWhole(answer[0], &said, sizeof(said))) {
        outcome_ = static_cast<Platform::MachineLockAnswer::Outcome>(said.outcome);
        holder_ = said.holder;
    }
    ::close(answer[0]);
}

bool ServeAsHolder(int, char**, int&) {
    return false; // the holder is a fork here
}

MachineLockHolder::~MachineLockHolder() {
    Kill();
}

void MachineLockHolder::Kill() {
    if (child_ <= 0) {
        return;
    }
    ::kill(child_, SIGKILL);
    int status = 0;
    ::waitpid(child_, &status, 0);
    // Makes a second Kill, such as the destructor's, do nothing: the system may have given the
    // reaped id to another process.
    child_ = -1;
}

} // namespace TestSupport
