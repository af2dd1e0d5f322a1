// What the machine lock's two forms share (platform/process/posix/ and
// windows/machine_lock.cpp): the hook asked once the lock is held.
#include "platform/process/machine_lock_taken.h"

#include <atomic>

namespace Platform {

namespace {

std::atomic<bool (*)(std::string&, std::string&)> takenHook{nullptr};

} // namespace

void SetMachineTakenHook(bool (*hook)(std::string& path, std::string& cause)) {
    takenHook.store(hook);
}

bool (*MachineTakenHook())(std::string& path, std::string& cause) {
    return takenHook.load();
}

} // namespace Platform
