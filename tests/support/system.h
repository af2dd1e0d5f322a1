// What the tests ask of the system they run on beyond the C++ library: a
// form per system (tests/support/posix/, tests/support/windows/).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace TestSupport {

// Whether the system has POSIX processes and signals (fork, kill, signal
// actions, resource limits, FIFOs): Linux, not Windows.
bool PosixSystem();

// The running process's id.
long ProcessId();

// A symbolic link at `link` to `target` (which need not exist); false when
// the system or the user's rights allow none.
bool MakeLink(const std::string& target, const std::string& link);

// A FIFO at `path`; false where the system has none (Windows).
bool MakeFifo(const std::string& path);

// A pseudo-terminal: its two ends; false where the system has none that a
// program's standard error can be (Windows).
bool MakeTerminal(int& master, int& slave);

// A pipe of the C runtime's descriptors whose ends block, as pipe() makes
// them; false when none can be made.
bool MakePipe(int ends[2]);

// A copy of this process (fork) that runs `body` and exits with what it
// answers. Only where PosixSystem(): elsewhere it never starts.
class ForkedCopy {
public:
    explicit ForkedCopy(const std::function<int()>& body);
    // Waits for the copy when it still runs.
    ~ForkedCopy();
    ForkedCopy(const ForkedCopy&) = delete;
    ForkedCopy& operator=(const ForkedCopy&) = delete;

    bool Started() const { return id_ > 0; }
    long Id() const { return id_; }
    // Without waiting: whether it ended, and then its exit status (-1 when a
    // signal ended it).
    bool Ended(int& status);
    // Waits for it: its exit status, -1 when a signal ended it or it never
    // started.
    int Wait();

private:
    long id_ = -1;
    bool reaped_ = false;
    int status_ = -1;
};

// The test program's own handler of a signal while it lives (the action
// before comes back after), with no flags; the C runtime's signal() on
// Windows.
class OwnSignalHandler {
public:
    OwnSignalHandler(int signal, void (*handler)(int));
    ~OwnSignalHandler();
    OwnSignalHandler(const OwnSignalHandler&) = delete;
    OwnSignalHandler& operator=(const OwnSignalHandler&) = delete;

private:
    struct Before;
    int signal_;
    std::unique_ptr<Before> before_;
};

} // namespace TestSupport

// Skips the rest of a test on a system without POSIX processes and signals,
// saying what the test needs of them.
#define VASK_NEEDS_POSIX(what)                                                                     \
    do {                                                                                           \
        if (!::TestSupport::PosixSystem()) {                                                       \
            GTEST_SKIP() << "needs POSIX " << (what) << ", which Windows has not";                 \
        }                                                                                          \
    } while (0)

// Skips the rest of a test on Windows, where what it holds does not hold
// yet: `what` says what fails there (docs/windows.md, "Not yet").
#define VASK_NOT_YET_ON_WINDOWS(what)                                                              \
    do {                                                                                           \
        if (!::TestSupport::PosixSystem()) {                                                       \
            GTEST_SKIP() << "not yet on Windows: " << (what) << " (docs/windows.md, \"Not yet\")"; \
        }                                                                                          \
    } while (0)
