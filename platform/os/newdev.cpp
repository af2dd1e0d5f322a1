/*
 * Answers driver-update calls from a table of scripted results and records each accepted call,
 * without installing anything. A script set for a hardware id is looked up at call time, and the
 * result, error and reboot flag go back to the caller. The error mode set through SetErrorMode is
 * shared state: it is stamped on each recorded call and on each recorded module load. One mutex
 * guards it all, so the readers return copies.
 */
#include "platform/os/newdev.h"

#include <map>
#include <mutex>

namespace Platform {

namespace {

struct NewdevState {
    std::mutex lock;
    std::map<std::u16string, Os::DriverUpdateScript> scripts;
    std::vector<Os::DriverUpdateCall> calls;
    std::vector<UINT> loadModes;
    UINT errorMode = 0;
};

NewdevState& State() {
    static NewdevState state;
    return state;
}

} // namespace

BOOL UpdateDriverForPlugAndPlayDevicesW(HWND, const WCHAR* hardwareId, const WCHAR* fullInfPath,
                                        DWORD installFlags, BOOL* rebootRequired) {
    // A call refused here is not recorded, so it does not show up in DriverUpdateCalls.
    if (hardwareId == nullptr || fullInfPath == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The default script means success without reboot, which is the answer for an id that has no
    // entry.
    Os::DriverUpdateScript script;
    {
        std::lock_guard<std::mutex> guard(State().lock);
        State().calls.push_back(Os::DriverUpdateCall{WideFrom(hardwareId), WideFrom(fullInfPath),
                                                     installFlags, State().errorMode});
        auto found = State().scripts.find(WideFrom(hardwareId));
        if (found != State().scripts.end()) {
            script = found->second;
        }
    }
    if (rebootRequired != nullptr) {
        *rebootRequired = script.reboot;
    }
    if (!script.result) {
        // The last error is set only on failure; a successful call leaves the earlier value in
        // place.
        SetLastError(script.error);
    }
    return script.result;
}

UINT SetErrorMode(UINT mode) {
    std::lock_guard<std::mutex> guard(State().lock);
    UINT previous = State().errorMode;
    State().errorMode = mode;
    return previous;
}

namespace Os {

void ScriptDriverUpdate(const std::u16string& hardwareId, const DriverUpdateScript& script) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().scripts[hardwareId] = script;
}

std::vector<DriverUpdateCall> DriverUpdateCalls() {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().calls;
}

std::vector<UINT> ModuleLoadErrorModes() {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().loadModes;
}

void RecordModuleLoadErrorMode() {
    std::lock_guard<std::mutex> guard(State().lock);
    State().loadModes.push_back(State().errorMode);
}

UINT CurrentErrorMode() {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().errorMode;
}

void ResetNewdev() {
    std::lock_guard<std::mutex> guard(State().lock);
    State().scripts.clear();
    State().calls.clear();
    State().loadModes.clear();
    State().errorMode = 0;
}

} // namespace Os
} // namespace Platform
