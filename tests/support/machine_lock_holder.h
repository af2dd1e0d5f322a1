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
    // Forks the child and waits for its answer.
    explicit MachineLockHolder(const std::string& sandboxRoot);
    // Kills the child (SIGKILL) when it still runs, and waits for it.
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
    Platform::MachineLockAnswer::Outcome outcome_ = Platform::MachineLockAnswer::Failed;
    long holder_ = 0;
};

} // namespace TestSupport
