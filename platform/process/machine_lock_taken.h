// What both forms of the machine lock do once they hold it: ask the hook
// the library set (SetMachineTakenHook) whether the machine's state reads.
#pragma once

#include "platform/process/machine_lock.h"

#include <string>

namespace Platform {

// The hook SetMachineTakenHook set, or null.
bool (*MachineTakenHook())(std::string& path, std::string& cause);

// For a lock just taken (`answer` Held): the hook's answer. A state that
// does not read lets go of the lock (`release`) and answers StateUnreadable
// with the state file's path; a hook that throws lets go of it too, and the
// exception goes on (no run holds a lock it never got the answer of).
template <typename Release> void AskMachineTakenHook(MachineLockAnswer& answer, Release release) {
    bool (*hook)(std::string&, std::string&) = MachineTakenHook();
    std::string state;
    bool stateRead = true;
    try {
        stateRead = hook == nullptr || hook(state, answer.cause);
    } catch (...) {
        release();
        throw;
    }
    if (!stateRead) {
        release();
        answer.outcome = MachineLockAnswer::StateUnreadable;
        answer.path = state;
    }
}

} // namespace Platform
