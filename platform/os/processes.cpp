/*
 * Simulates process start: CreateProcessW looks up a script by program name, records the start and
 * hands out two handles on one shared Run that holds the end tick and exit code. Nothing has to
 * end a process; waiting and exit code queries just compare the current tick with the end tick.
 * Scripts, recorded starts and plain device names sit behind one mutex and are keyed, where they
 * have a key, by folded text so that case does not matter.
 */
#include "platform/os/processes.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/threads/clock.h"
#include "platform/devices/handle.h"
#include "platform/process/process_objects.h"

namespace Platform {

namespace Os {

namespace {

struct ProcessState {
    std::mutex lock;
    std::map<std::u16string, ProcessScript> scripts; // by folded program
    std::vector<StartedProcess> started;
    std::set<std::string> plainDevices;               // folded
    DWORD nextId = 1000;
};

ProcessState& State() {
    static ProcessState* state = MakeProcessObject<ProcessState>();
    return *state;
}

template <class Text>
Text Folded(const Text& text) {
    return FoldText(text);
}

// Skips leading spaces, then takes the text between quotes, or up to the next space. For "C:\My
// Tools\run.exe" /q, with the quotes, it gives C:\My Tools\run.exe; unquoted, the same line would
// give C:\My. An unclosed quote takes the rest, and a blank line gives an empty name.
std::u16string ProgramOf(const std::u16string& commandLine) {
    std::size_t at = 0;
    while (at < commandLine.size() && commandLine[at] == u' ') {
        ++at;
    }
    if (at < commandLine.size() && commandLine[at] == u'"') {
        std::size_t end = commandLine.find(u'"', at + 1);
        return commandLine.substr(at + 1, end == std::u16string::npos ? end : end - at - 1);
    }
    std::size_t end = commandLine.find(u' ', at);
    return commandLine.substr(at, end == std::u16string::npos ? end : end - at);
}

// One running (or ended) simulated process; both handles share it.
struct Run {
    uint64_t endTick = 0;
    DWORD exitCode = 0;
};

class ProcessHandle : public WaitableObject {
public:
    explicit ProcessHandle(std::shared_ptr<Run> run) : run(std::move(run)) {}
    // With 300 ms left, a wait of 100 sleeps 100 and times out, while a wait of 300 or INFINITE
    // sleeps just the 300 and succeeds. A process of zero duration has ended before the first
    // wait.
    DWORD Wait(DWORD milliseconds) override {
        uint64_t now = TickMilliseconds();
        if (now >= run->endTick) {
            return WAIT_OBJECT_0;
        }
        uint64_t left = run->endTick - now;
        if (milliseconds == INFINITE || milliseconds >= left) {
            Sleep(static_cast<uint32_t>(left));
            return WAIT_OBJECT_0;
        }
        Sleep(milliseconds);
        return WAIT_TIMEOUT;
    }
    std::shared_ptr<Run> run;
};

} // namespace

void ScriptProcess(const std::u16string& program, const ProcessScript& script) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().scripts[Folded(program)] = script;
}

std::vector<StartedProcess> StartedProcesses() {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().started;
}

void AddPlainDevice(const std::string& path) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().plainDevices.insert(Folded(path));
}

bool IsPlainDevice(const std::string& path) {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().plainDevices.count(Folded(path)) != 0;
}

void ResetProcesses() {
    std::lock_guard<std::mutex> guard(State().lock);
    State().scripts.clear();
    State().started.clear();
    State().plainDevices.clear();
}

} // namespace Os

BOOL CreateProcessW(const WCHAR* application, WCHAR* commandLine, void*, void*,
                    BOOL inheritHandles, DWORD creationFlags, void*, const WCHAR* currentDirectory,
                    STARTUPINFOW* startup, PROCESS_INFORMATION* information) {
    if ((application == nullptr && commandLine == nullptr) || startup == nullptr ||
        information == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string line = commandLine != nullptr ? WideFrom(commandLine) : WideFrom(application);
    // An explicit application name wins over the command line for the script lookup, while the
    // recorded start keeps the line.
    std::u16string program = application != nullptr ? WideFrom(application) : Os::ProgramOf(line);
    Os::ProcessScript script;
    {
        std::lock_guard<std::mutex> guard(Os::State().lock);
        auto found = Os::State().scripts.find(Os::Folded(program));
        if (found != Os::State().scripts.end()) {
            script = found->second;
        }
        // A scripted failure returns before the start is recorded and before ids are used up.
        if (script.failsToStart) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        Os::StartedProcess started;
        started.commandLine = line;
        started.currentDirectory = WideFrom(currentDirectory);
        started.creationFlags = creationFlags;
        started.inheritHandles = inheritHandles;
        Os::State().started.push_back(started);
        // Both ids come from one counter under the lock, so the first start gets 1000 and 1001 and
        // the next 1002 and 1003. ResetProcesses does not rewind it.
        information->dwProcessId = Os::State().nextId++;
        information->dwThreadId = Os::State().nextId++;
    }
    // The process and thread handles share this Run, so both become signalled at the same tick,
    // and it lives on until the last owner lets go.
    auto run = std::make_shared<Os::Run>();
    run->endTick = TickMilliseconds() + script.durationMilliseconds;
    run->exitCode = script.exitCode;
    information->hProcess = MakeHandle(new Os::ProcessHandle(run));
    information->hThread = MakeHandle(new Os::ProcessHandle(run));
    return 1;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
    // The cast turns away handles of other kinds. The thread handle is a ProcessHandle too, so it
    // is accepted as well.
    auto* handle = dynamic_cast<Os::ProcessHandle*>(LookupHandle(process));
    if (handle == nullptr || exitCode == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    *exitCode = TickMilliseconds() >= handle->run->endTick ? handle->run->exitCode : STILL_ACTIVE;
    return 1;
}

BOOL VirtualLock(void* address, std::size_t) {
    return address != nullptr ? 1 : 0;
}

BOOL VirtualUnlock(void* address, std::size_t) {
    return address != nullptr ? 1 : 0;
}

} // namespace Platform
