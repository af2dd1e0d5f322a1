#include "component/enclosureflash/engine/outcome/run_records.h"
#include "component/enclosureflash/engine/outcome/engine_verdict.h"
#include "component/enclosureflash/host_interface/vask_flash_component.h"

#include "component/enclosureflash/driver/argument_rewrites.h"
#include "component/enclosureflash/driver/discovery_run.h"

#include "component/enclosureflash/engine/device_collection.h"
#include "component/enclosureflash/engine/discovery_state.h"
#include "component/enclosureflash/component_log.h"
#include "component/enclosureflash/driver/flash_engine.h"
#include "component/enclosureflash/driver/option_parser.h"
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/engine/run_interrupt.h"
#include "component/enclosureflash/host_interface/report_channel.h"
#include "platform/process/log_lines.h"
#include "platform/process/command_line.h"
#include "platform/process/load_settings.h"
#include "platform/process/machine_lock.h"
#include "platform/os/security.h"
#include "platform/wide_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int kMaximumArguments = 32;
constexpr size_t kArgumentBlock = 1024;
constexpr size_t kVersionTextSize = 1024;
constexpr size_t kVersionLineSize = 250;

VaskFlashComponent* theComponent = nullptr;

// An argument vector handed to the engine: kept while the option parser may
// still point into it (a later run continues inside the element an earlier
// one stopped in), released once it does not, so a host that keeps the
// library loaded and calls it for ever holds at most the vector the parser
// stands in and the current one.
struct ArgumentVector {
    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<char*> pointers;

    bool Holds(const char* position) const {
        for (const std::unique_ptr<char[]>& block : blocks) {
            const uintptr_t at = reinterpret_cast<uintptr_t>(position);
            const uintptr_t start = reinterpret_cast<uintptr_t>(block.get());
            if (at >= start && at < start + kArgumentBlock) {
                return true;
            }
        }
        return false;
    }

    void Add(const char* text) {
        std::unique_ptr<char[]> block(new char[kArgumentBlock]());
        std::strncpy(block.get(), text, kArgumentBlock - 1);
        pointers.push_back(block.get());
        blocks.push_back(std::move(block));
    }
};

std::vector<std::unique_ptr<ArgumentVector>>& KeptVectors() {
    static std::vector<std::unique_ptr<ArgumentVector>> vectors;
    return vectors;
}

// How each argument is rewritten: the replacement, or null to keep it.
typedef const char* (*Rewrite)(const char* argument);

// Splits the host's command line into the kept vector (at most 32 arguments,
// each converted to the ANSI code page and cut at 1,023 bytes). Null when
// the command line does not split (the message is printed).
ArgumentVector* BuildArgumentVector(Rewrite rewrite, bool& discoveryAsked) {
    int count = 0;
    Platform::WCHAR** wide = Platform::CommandLineToArgvW(Platform::GetCommandLineW(), &count);
    if (wide == nullptr) {
        std::fputs("CommandLineToArgvW failed\n", stdout);
        std::fflush(stdout);
        return nullptr;
    }
    if (count > kMaximumArguments) {
        std::printf("Only %d arguments supported. Extra arguments will be ignored\n", kMaximumArguments);
        std::fflush(stdout);
        count = kMaximumArguments;
    }
    std::unique_ptr<ArgumentVector> vector(new ArgumentVector());
    discoveryAsked = false;
    for (int i = 0; i < count; ++i) {
        char narrow[kArgumentBlock] = {0};
        Platform::WideCharToMultiByte(Platform::CP_ACP, 0, wide[i], -1, narrow, kArgumentBlock - 1,
                                      nullptr, nullptr);
        narrow[kArgumentBlock - 1] = '\0';
        const char* replaced = rewrite(narrow);
        vector->Add(replaced != nullptr ? replaced : narrow);
        if (std::strcmp(narrow, "-d") == 0 || std::strcmp(narrow, "/d") == 0) {
            discoveryAsked = true;
        }
    }
    Platform::LocalFree(wide);
    std::vector<std::unique_ptr<ArgumentVector>>& kept = KeptVectors();
    const char* position = OptionParserPosition();
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [position](const std::unique_ptr<ArgumentVector>& earlier) {
                                  return position == nullptr || !earlier->Holds(position);
                              }),
               kept.end());
    kept.push_back(std::move(vector));
    return KeptVectors().back().get();
}

// Takes the machine for this process's runs: the lock is held until the
// library unloads, so nothing runs against the machine between the
// install-status query and the Install. False when the process has no
// machine because its settings at load failed (a run would take that for a
// machine without devices), when another process holds it (or it cannot be
// taken, or the machine's state file cannot be read): said on standard
// error and on the host's callback when there is one, and nothing of the
// run happens.
bool TakeMachine(Framework::HostTextCallback callback) {
    const char* notSetUp = Platform::LoadSettingsFailure();
    Platform::MachineLockAnswer lock;
    if (notSetUp == nullptr) {
        lock = Platform::TakeMachineLock();
        if (lock.outcome == Platform::MachineLockAnswer::Held) {
            return true;
        }
    }
    std::string message;
    Outcome::RunNote note;
    if (notSetUp != nullptr) {
        message = std::string("no machine to run on: ") + notSetUp + "\n";
        note.refusal = "no-machine";
    } else if (lock.outcome == Platform::MachineLockAnswer::HeldByOther) {
        message = lock.holder > 0
                      ? "another run is using this machine, process " + std::to_string(lock.holder) + "\n"
                      : std::string("another run is using this machine (its process id is unknown)\n");
        note.refusal = "machine-held";
    } else if (lock.outcome == Platform::MachineLockAnswer::StateUnreadable) {
        message = "cannot read this machine's state (" + lock.path + "): " + lock.cause + "\n";
        note.refusal = "state-unreadable";
    } else {
        message = "cannot lock this machine (" + lock.path + "): " +
                  (lock.cause.empty() ? std::string(std::strerror(lock.error)) : lock.cause) + "\n";
        note.refusal = "lock-failed";
    }
    // The host reads why from the note, not from the words.
    note.cause = message.substr(0, message.size() - 1);
    const std::string noteLine = Outcome::RunNoteLine(note);
    Platform::SendChannelRecord(noteLine.data(), noteLine.size());
    std::fputs(message.c_str(), stderr);
    std::fflush(stderr);
    if (callback != nullptr) {
        callback(u"%s", Platform::WidenText(message).c_str());
    }
    return false;
}

struct VersionTextState {
    char text[kVersionTextSize] = {0};
    bool firstCall = true;
};

VersionTextState& VersionText() {
    static VersionTextState state;
    return state;
}

} // namespace

void AppendToHostText(char16_t* buffer, const char16_t* text) {
    if (buffer == nullptr || text == nullptr) {
        return;
    }
    char16_t* end = buffer + Platform::WideLength(buffer);
    std::memcpy(end, text, (Platform::WideLength(text) + 1) * sizeof(char16_t));
}

VaskFlashComponent* GetVaskFlashComponent() {
    return theComponent;
}

void SetVaskFlashComponent(VaskFlashComponent* component) {
    theComponent = component;
}

VaskFlashComponent::~VaskFlashComponent() = default;

InstallOutcome MapEngineResult(int32_t engineResult) {
    switch (static_cast<uint32_t>(engineResult)) {
    case 0:
    case 1: return {u"\nComplete Success - Requires Reboot\n", 1, 2};
    case 2: return {u"\nUPGRADE- OK\n", -1, 1};
    case 3: return {u"\nRewrite OK\n", -1, 2};
    case 4: return {u"\nDongrade OK\n", -1, 2};
    case 5: return {u"\nNo Device Found\n", -1, 0};
    case 6: return {u"\nUser Interrupted\n", -1, 0};
    case 7:
    case 10:
    case 11: return {u"\nError\n", -1, 0};
    case 8: return {u"\nError - Other\n", -1, 0};
    case 9: return {u"\nCritical Error\n", -1, 0};
    case 12: return {u"\nDiscovery Successful\n", -1, 1};
    case 13: return {u"\nPartial Success\n", 13, 0};
    default: return {nullptr, -1, engineResult};
    }
}

int RefuseInstall(char16_t* buffer) {
    InstallOutcome refused = MapEngineResult(EngineResult::NotOffered); // the failure row
    AppendToHostText(buffer, refused.text);
    return refused.returned;
}

int VaskFlashComponent::Install(int32_t /*first*/, Framework::HostTextCallback callback,
                                char16_t* buffer, int32_t /*second*/, const char16_t* /*language*/) {
    if (!TakeMachine(callback)) {
        return RefuseInstall(buffer);
    }
    // SIGINT, SIGTERM and SIGHUP stop the run cleanly while it lasts (a
    // closed output pipe does not stop it); an interrupt of an earlier call
    // in the process is not this one's.
    InstallInterruptScope interrupts;
    BeginEngineCall();
    bool discoveryAsked = false;
    ArgumentVector* vector = BuildArgumentVector(&InstallArgumentRewrite, discoveryAsked);
    if (vector == nullptr) {
        return 0;
    }
    if (!discoveryAsked) {
        vector->Add("/f");
    }
    int32_t engineResult;
    OpenReportChannel(callback);
    try {
        engineResult = RunFlashEngine(static_cast<int>(vector->pointers.size()), vector->pointers.data());
    } catch (...) {
        CloseReportChannel();
        Outcome::EndRecords();
        return 0;
    }
    CloseReportChannel();
    Outcome::EndRecords();
    // The run's verdict, over its devices' records and what the run tells
    // beside them; the row of the result table is the engine's own unless
    // the verdict moved it.
    Outcome::RunFacts facts;
    facts.answer = VerdictOfEngineResult(engineResult);
    facts.helpShown = engineResult == EngineResult::Help && EngineHelpWasShown();
    facts.discoveryWhole = !IsDiscoveryIncomplete();
    facts.flashingHeldOff = gblFlashing == 0;
    const Outcome::Decision decision = Outcome::DecideRun(Outcome::CurrentRecords(), facts);
    InstallOutcome outcome = MapEngineResult(engineResult);
    switch (decision.mend) {
    case Outcome::Mend::HelpShown:
        // Help is neither a rewrite nor a reason to reboot.
        outcome = InstallOutcome{nullptr, -1, 1};
        break;
    case Outcome::Mend::DiscoveryIncomplete:
    case Outcome::Mend::FlashingHeldOff:
        // A discovery that could not read everything is a failure, as for a
        // query of the same machine; flashing held off ("-q", "/d" in a
        // later run, ...) with nothing flashed is answered as a discovery,
        // never as an update done.
        outcome = MapEngineResult(decision.verdict == Outcome::Verdict::Discovered ? EngineResult::DiscoveryWritten
                                                                                 : EngineResult::Failure);
        break;
    default: break;
    }
    AppendToHostText(buffer, outcome.text);
    if (outcome.callbackValue >= 0 && callback != nullptr) {
        callback(u"Return code : %d\n", outcome.callbackValue);
    }
    return outcome.returned;
}

int VaskFlashComponent::CheckDependencies(char16_t* /*text*/, std::size_t /*length*/,
                                          const char16_t* /*language*/) {
    return 1;
}

const char* BuildVersionText() {
    VersionTextState& state = VersionText();
    for (int32_t i = 0; i < discoveredDeviceCount && i < kDeviceCollectionSize; ++i) {
        const DeviceRecord& record = deviceCollection[i];
        char line[kVersionLineSize];
        int length = std::snprintf(line, sizeof(line), "\r\n%s: %0.2f", record.name.c_str(),
                                   static_cast<double>(record.version));
        if (length < 0 || static_cast<size_t>(length) >= sizeof(line)) {
            continue; // the line does not fit: left out rather than cut
        }
        if (std::strstr(state.text, line) != nullptr) {
            continue;
        }
        size_t used = std::strlen(state.text);
        if (used + static_cast<size_t>(length) + 1 + 1 > sizeof(state.text)) {
            continue; // the line, its "\n" and the terminator must fit
        }
        std::memcpy(state.text + used, line, static_cast<size_t>(length));
        state.text[used + length] = '\n';
        state.text[used + length + 1] = '\0';
    }
    return state.text;
}

int VaskFlashComponent::GetVersionText(char16_t* buffer, std::size_t length) {
    char local[kVersionTextSize + 1] = {0};
    std::strncpy(local, BuildVersionText(), kVersionTextSize);
    VersionTextState& state = VersionText();
    if (local[0] == '\0' || !state.firstCall) {
        return 1;
    }
    int needed = Platform::MultiByteToWideChar(Platform::CP_ACP, Platform::MB_PRECOMPOSED, local, -1,
                                               nullptr, 0);
    if (buffer == nullptr || needed <= 0 || static_cast<std::size_t>(needed) > length) {
        return 0; // does not fit: nothing written, still to hand out
    }
    Platform::MultiByteToWideChar(Platform::CP_ACP, Platform::MB_PRECOMPOSED, local, -1, buffer,
                                  needed);
    state.firstCall = false;
    return 1;
}

int32_t RunPropertyEngine(int argumentCount, char** arguments) {
    GetComponentLog().verbose = 1;
    int32_t result = RunFlashEngine(argumentCount, arguments);
    if (result >= 5 && result <= 11) {
        return result;
    }
    bool upgrade = false;
    bool downgrade = false;
    bool same = false;
    for (int32_t i = 0; i < discoveredDeviceCount && i < kDeviceCollectionSize; ++i) {
        DeviceRecord& record = deviceCollection[i];
        if (record.action == DEVICE_ACTION_UPGRADE) {
            upgrade = true;
            record.selected = 1;
        } else if (record.action == DEVICE_ACTION_DOWNGRADE) {
            downgrade = true;
        } else if (record.action == DEVICE_ACTION_SAME) {
            same = true;
        }
        if (gblDiscovery == 0 && gblForceFlashing != 0) {
            record.selected = 1;
        }
    }
    gblFlashing = 1;
    if (!upgrade && IsDiscoveryIncomplete()) {
        // What could not be read may need the package: not "already there".
        return EngineResult::Failure;
    }
    return upgrade ? 2 : downgrade ? 4 : same ? 3 : 14;
}

int QueryInstallStatus() {
    if (!TakeMachine(nullptr)) {
        return 7; // failure
    }
    // SIGINT, SIGTERM and SIGHUP stop the query cleanly as they stop an
    // Install: it ends at its next check as a failure (7), its report not
    // written. Its notices say the run stops: nothing is being flashed.
    InstallInterruptScope interrupts(InterruptedCall::StatusQuery);
    BeginEngineCall();
    bool discoveryAsked = false;
    ArgumentVector* vector = BuildArgumentVector(&StatusArgumentRewrite, discoveryAsked);
    if (vector == nullptr) {
        return 0;
    }
    if (!discoveryAsked) {
        vector->Add("/d");
        vector->Add("discover.xml");
    }
    // Whatever the options say ("-c", or "/d" taken as another option's
    // argument or cut off), this run only looks.
    struct Hold {
        Hold() { HoldFlashingOff(true); }
        ~Hold() { HoldFlashingOff(false); }
    } hold;
    int32_t answer = RunPropertyEngine(static_cast<int>(vector->pointers.size()), vector->pointers.data());
    Outcome::EndRecords();
    switch (answer) {
    case 2: return 2;
    case 3: return 1;
    case 4: return 3;
    case 5:
    case 14: return 6;
    default: return 7;
    }
}

void ResetVersionTextForTesting() {
    VersionText() = VersionTextState();
}

size_t KeptArgumentVectorsForTesting() {
    return KeptVectors().size();
}
