/*
 * Makes links, FIFOs, terminals and pipes with one POSIX call each, and gives form to two objects
 * that clean up after themselves. ForkedCopy runs a function in a forked child and reaps it once,
 * through Ended, Wait or the destructor, keeping the exit status for later calls. OwnSignalHandler
 * swaps a signal's action and restores the earlier one when destroyed.
 */
#include "tests/support/system.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

bool PosixSystem() {
    return true;
}

long ProcessId() {
    return static_cast<long>(::getpid());
}

bool MakeLink(const std::string& target, const std::string& link) {
    return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool MakeFifo(const std::string& path) {
    return ::mkfifo(path.c_str(), 0644) == 0;
}

bool MakeTerminal(int& master, int& slave) {
    return ::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0;
}

bool MakePipe(int ends[2]) {
    return ::pipe(ends) == 0;
}

namespace {

// A child that exits with 3 gives 3; one ended by a signal has no exit status and gives -1.
int StatusOf(int waited) {
    return WIFEXITED(waited) ? WEXITSTATUS(waited) : -1;
}

} // namespace

ForkedCopy::ForkedCopy(const std::function<int()>& body) {
    std::fflush(nullptr); // the copy must not write the parent's buffered output again
    const pid_t child = ::fork();
    if (child == 0) {
        const int status = body();
        // _exit flushes no streams, so what the body printed has to be written out first.
        std::fflush(nullptr);
        ::_exit(status);
    }
    id_ = child;
}

ForkedCopy::~ForkedCopy() {
    Wait();
}

bool ForkedCopy::Ended(int& status) {
    if (!reaped_ && id_ > 0) {
        int waited = 0;
        // With WNOHANG the answer is 0 while the child still runs; only its own id means that it
        // was reaped.
        if (::waitpid(static_cast<pid_t>(id_), &waited, WNOHANG) == static_cast<pid_t>(id_)) {
            reaped_ = true;
            status_ = StatusOf(waited);
        }
    }
    status = status_;
    return reaped_;
}

int ForkedCopy::Wait() {
    if (!reaped_ && id_ > 0) {
        int waited = 0;
        pid_t got = 0;
        while ((got = ::waitpid(static_cast<pid_t>(id_), &waited, 0)) < 0 && errno == EINTR) {
        }
        // Set even when the wait failed, so that later calls answer the stored -1 and do not wait
        // again.
        reaped_ = true;
        status_ = got == static_cast<pid_t>(id_) ? StatusOf(waited) : -1;
    }
    return status_;
}

struct OwnSignalHandler::Before {
    struct sigaction action;
};

OwnSignalHandler::OwnSignalHandler(int signal, void (*handler)(int))
    : signal_(signal), before_(new Before) {
    struct sigaction action;
    // Zeroed flags leave out SA_RESTART, so the signal can make a blocking call such as read fail
    // with EINTR.
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, &before_->action);
}

OwnSignalHandler::~OwnSignalHandler() {
    ::sigaction(signal_, &before_->action, nullptr);
}

} // namespace TestSupport
