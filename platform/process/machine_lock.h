// One run at a time per machine: the machine lock.
//
// The lock is two advisory locks: a flock of the sandbox root itself (the
// folder that stands for the machine's drives) and a record lock on the file
// "vask-machine.lock" in it. The folder's lock is the one that keeps other
// runs out: removing the lock file, or putting another file at its name,
// while a run holds the machine undoes nothing, and a second run is refused
// all the same. The file's lock is the one earlier versions take, and it
// tells a refused process the holder's id; with the file removed or replaced
// the kernel's list of locks (/proc/locks) tells it from the folder's lock,
// and when neither can, the id is said to be unknown. The kernel lets both
// go when the holding process ends, however it ends, so a run that crashed
// or was killed never blocks the next one. The holder writes its process id
// into the file (for a person looking).
//
// The lock belongs to the process: taken once, it is held until
// ReleaseMachineLock (the library's unload) or the process's end, and every
// thread of the process shares it. A child process holds nothing of it: a
// forked child closes its copies of the descriptors at the fork, before it
// runs anything else, and an executed program gets none (close-on-exec). The
// folder's flock belongs to the open folder the child's copy shares, so the
// holder's release unlocks it before closing: a child that has not yet run
// (the parent may go on first) or was made without the fork handlers holds
// nothing once the holder let go. (Only a holder that ends without its
// release, killed, while such a child still keeps its copy leaves the
// folder locked by that child until the child closes it, runs a program or
// ends.)
// Nothing else in the process may open the lock file: closing any
// descriptor of it would let the file's lock go (other descriptors of the
// folder do no harm).
//
// The lock is taken for a run only (the component's install-status query or
// Install), never at unload, and only its holder writes the machine's files.
//
// The lock file is a regular file or absent (platform/process/machine_files.h):
// it is opened without following a link, never truncated at open, and the
// holder's id is written only once the lock is held. A refused process opens
// it only to read who holds it, and never makes it.
//
// The computer's lock. The sandbox stands for the simulated machine, but the
// Linux kernel's devices belong to the whole computer: two runs in two
// sandbox folders would both reach them. With that back end installed
// (SetComputerLock, at load), taking the machine also takes a flock of one
// file for the whole computer, kComputerLockPath, made when absent (mode
// 0644, so that another user's run can open it too), only a regular file,
// never through a link and never waiting. It is opened for reading only and
// nothing is written in it; a refused process learns the holder's id from
// the kernel's list of locks. It is held, let go and kept from forked
// children as the folder's flock is.
#pragma once

#include <string>

namespace Platform {

constexpr const char* kMachineLockFileName = "vask-machine.lock";
constexpr const char* kComputerLockPath = "/run/lock/vaskflash.lock";

struct MachineLockAnswer {
    enum Outcome {
        Held,            // this process holds the lock
        HeldByOther,     // another process holds it: `holder` is its process id, 0 when
                         // it could not be learned
        Failed,          // the sandbox root (then `path`), the computer's lock (then
                         // `path`) or the lock file could not be opened or locked:
                         // `error` (errno), or `cause` when the file is not a
                         // regular file
        StateUnreadable, // the lock was free, but the taken hook could not read the
                         // machine's state: `path` is that file, `cause` says why;
                         // the lock was let go again
    };
    Outcome outcome = Failed;
    long holder = 0;
    int error = 0;
    std::string cause;
    std::string path; // the lock file (the state file for StateUnreadable)
};

// Takes the lock of the machine the sandbox root stands for, and the
// computer's lock when one is set, without waiting. Answers Held at once
// when this process already holds them. A lock held for another sandbox
// root (only tests move the root) is let go first.
MachineLockAnswer TakeMachineLock();

// From the next time the lock is taken, it takes the computer's lock at
// `path` too (kComputerLockPath; tests name a file of their own), null:
// none (the simulated machine). `path` must outlive every run.
void SetComputerLock(const char* path);
// The path SetComputerLock set, null for none.
const char* ComputerLockPath();

// Runs `hook` each time this process newly takes the lock (not when it
// already held it). The library's load settings read the machine's state
// file again there: a process that loaded while another run held the
// machine must start from what that run left, not from what it read at load.
// A hook that answers false (naming the file and why) refuses the run: the
// lock is let go again and the answer is StateUnreadable. A hook that throws
// lets the lock go too, and the exception leaves TakeMachineLock.
void SetMachineTakenHook(bool (*hook)(std::string& path, std::string& cause));

// Whether this process holds the lock of the machine the folder stands for
// (a sandbox root). Only then may it write that machine's files (its state
// file and request log, platform/process/load_settings.h): a process that
// was refused, whose attempt failed, or that never asked, writes nothing.
bool HoldsMachineLockOf(const std::string& sandboxRoot);

// Empties the lock file and lets the lock go; nothing when not held.
void ReleaseMachineLock();

} // namespace Platform
