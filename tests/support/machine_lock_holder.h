// Another process on the same machine: a child process that takes the
// machine lock of a sandbox root through the platform, says how that went,
// and (when it got the lock) holds it until it is killed. Deterministic:
// the constructor returns once the child has answered; nothing waits on a
// clock.
#pragma once

#include "platform/process/machine_lock.h"

#include <string>
#include <sys/types.h>

namespace TestSupport {

class MachineLockHolder {
public:
    // Starts the child (a fork; on Windows this test program again, with
    // kHolderArgument) and waits for its answer.
    explicit MachineLockHolder(const std::string& sandboxRoot);
    // Kills the child (SIGKILL; TerminateProcess) when it still runs, and
    // waits for it.
    ~MachineLockHolder();
    MachineLockHolder(const MachineLockHolder&) = delete;
    MachineLockHolder& operator=(const MachineLockHolder&) = delete;

    pid_t Pid() const { return child_; }
    // What the child's TakeMachineLock answered (Failed when the child could
    // not be started or did not answer).
    Platform::MachineLockAnswer::Outcome Outcome() const { return outcome_; }
    // The holder the child was told of (HeldByOther).
    long Holder() const { return holder_; }
    bool Holds() const { return outcome_ == Platform::MachineLockAnswer::Held; }

    // SIGKILL, as a crash would end it; waits until it is gone.
    void Kill();

private:
    pid_t child_ = -1;
    void* process_ = nullptr; // Windows: the child's handle
    void* hold_ = nullptr;    // and the end of its standard input kept here
    Platform::MachineLockAnswer::Outcome outcome_ = Platform::MachineLockAnswer::Failed;
    long holder_ = 0;
};

// The argument that makes a test program the holder: followed by the
// sandbox root and, when this process set one, the computer's lock. A test program's main hands its
// arguments to ServeAsHolder first; it answers true, with the exit status, when it was the holder
// (it took the lock, said how on its standard output and held the lock until its standard input
// closed).
constexpr const char* kHolderArgument = "--vask-machine-lock-holder";
bool ServeAsHolder(int argc, char** argv, int& status);

} // namespace TestSupport
