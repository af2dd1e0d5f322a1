// vaskflash-host: the deployment host. Reads its command line first (help,
// and a refusal of what the component would not know, before anything
// runs), checks what it can name (Config.xml and its files, the run folder,
// the discovery report's folder, the component log's folder, VASK_MACHINE),
// loads the component library and checks its interface version, asks the
// install status and calls Install only when an update applies or an option
// widens what is flashed ("-f", "-g", "-e"), or straight away for a discovery
// report, "-d", or a hardware listing, "-q"; an interrupt before Install
// ends the run there ("Result: interrupted"). Then it
// prints the status text, the versions found, one line per device the run
// acted on (rendered from the outcome records the engine sent the host
// during the call, whatever became of the log file), "Install returned: N"
// and "Result: <word>" (the run's one verdict, Outcome::DecideRun), and exits
// with the status of its exit table (host/run_report.h).
// The component reads the host process's arguments itself: a host given its
// own option "--json" (host/run_json.h) starts itself again without it, and
// then writes the report as one JSON document too; so does one given
// "--platform=<sim|linux>" (host/host_options.h), with VASK_PLATFORM set
// for the library. A second interrupt that
// forces the end is told to a thread of the host (the forced-end channel,
// platform/process/interrupts.h), which says the device lines and writes the
// document from the records the run had sent, then ends the process by the
// signal.
#include "component/enclosureflash/driver/engine_help.h"
#include "host/allocation_faults.h"
#include "host/component_loader.h"
#include "host/forced_end.h"
#include "host/host_options.h"
#include "host/host_os.h"
#include "host/host_setup.h"
#include "host/progress_lines.h"
#include "host/run_json.h"
#include "host/run_report.h"
#include "host/wide_printf.h"
#include "platform/path_map.h"
#include "platform/process/environment.h"
#include "platform/process/interrupts.h"
#include "platform/process/load_settings.h"
#include "platform/process/log_lines.h"
#include "platform/process/stop_signals.h"
#include "platform/process/write_failures.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int32_t kExpectedInterface = 100;
constexpr size_t kTextBufferUnits = 64 * 1024;
constexpr size_t kVersionUnits = 4096;
// The most of the records one run sends that the host keeps (a record is a
// few hundred bytes; the large machine sends a few thousand).
constexpr size_t kLogReadLimit = 64 * 1024 * 1024;

// Set when the component said (its run note) it did not get the machine:
// another run holds it (or its lock could not be taken, or its state file
// read, or the library has no machine: its settings at load failed), so
// it acted on nothing.
// (Read by the forced end's thread too.)
std::atomic<bool> machineRefused{false};
// Set when the refusal was the computer's set-up (the machine's state file
// could not be read, or its lock could not be taken): a set-up error.
std::atomic<bool> stateUnreadable{false};
// The lock that could not be taken, as the component said it (the file and
// the cause); empty when none failed (the main thread's).
std::string lockProblem;

// The JSON document asked for ("--json", taken off the command line before
// the host started itself again), the option's own usage error, and the
// original standard output the document goes to when it names no file
// (standard output is then standard error's for everything else); -1 when
// none.
Host::JsonTarget jsonTarget;
std::string jsonOptionError;
// "--platform"'s usage error, or VASK_PLATFORM's.
std::string platformError;
int jsonOutput = -1;
// What the document will say, filled in as the run goes (the main thread's).
Host::RunDocument document;

// Writes the document where it was asked for, once: the whole document,
// or the last-resort one when there is no memory to make it (`why` its
// device list note; null: the memory ran out making the document), or that
// one straight away (`lastResortOnly`: the facts could not all be noted).
// The first attempt, of the main thread or of the forced end's, is the only
// one: it never ends without a document, since Host::EmitDocument, which
// lets nothing escape, falls back to the last-resort one within it when it
// cannot make the whole.
//
// The stop signals are held from before the document is claimed to its
// end, so a stop that comes meanwhile waits until it is written (every
// other thread of the host blocks them all). A forced end therefore meets
// the main thread either stopped in a signal's handler before it claimed
// the document, which it then never does (the forced end writes its own),
// or after its document is written. The one road on which the two can
// overlap is a stop that lands on a thread of the library still running
// unblocked beside the main thread (a flash worker given up that never
// reached a wait): the claim keeps it to one document, and the forced end
// waits for the main thread's (SayForcedEnd).
// documentBegun and documentWritten tell the forced end's thread how far
// the main thread's document got.
std::atomic<bool> documentBegun{false};
std::atomic<bool> documentWritten{false};

void EmitDocument(const Host::RunDocument& facts, const char* why = nullptr,
                  bool lastResortOnly = false) {
    static std::atomic<bool> attempted{false};
    if (!jsonTarget.wanted) {
        return;
    }
    const Platform::StopSignalsHeld held;
    if (attempted.exchange(true)) {
        return; // written, or being written by the other thread
    }
    documentBegun = true;
    if (lastResortOnly) {
        Host::EmitLastResortDocument(
            facts, jsonTarget, jsonOutput,
            why != nullptr ? why : "the host ran out of memory noting the run's facts");
    } else {
        Host::EmitDocument(facts, jsonTarget, jsonOutput, why);
    }
    documentWritten = true;
}

// Waits, a bounded real time, until `flag` is set.
void WaitFor(const std::atomic<bool>& flag, int milliseconds) {
    for (int waited = 0; waited < milliseconds && !flag; waited += 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The callback the component prints through.
int PrintCallback(const char16_t* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = Host::FormatWide(format, arguments);
    va_end(arguments);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    return static_cast<int>(text.size());
}

// Standard output that could not be written (a pipe whose reader closed, a
// full device) does not stop the run: its lines are lost, the run goes on to
// its end, and the end says so on standard error (when that can be written).
// `cause` is the error of the last write, 0 when that one went through.
void ReportLostOutput(int cause) {
    if (!std::ferror(stdout)) {
        return;
    }
    const std::string why =
        cause != 0 ? std::string(" (") + std::strerror(cause) + ")" : std::string();
    std::fprintf(stderr,
                 "vaskflash-host: standard output could not be written%s: what it shows was cut; "
                 "the run went on to its end\n",
                 why.c_str());
}

// The channel the library's platform names the files it could not write
// in full on (-1: none yet).
int lostWritesChannel = -1;

// What the channel told so far.
Host::LostWrites& LostWritesOf(const Host::CommandLine& line) {
    static Host::LostWrites lost(Host::ComponentLogPath(line), Platform::GetSandboxRoot() + "/" +
                                                                   Platform::kMachineStateFileName);
    lost.Add(Platform::ReadWriteFailures(lostWritesChannel));
    return lost;
}

// Install has run, but the host ran out of memory reading what it did: what
// changed is not known, so the verdict never says that nothing did (exit 1)
// for a run that asked to flash. Allocates nothing.
int InstallNotRead(int32_t result, bool listing) {
    Host::ClaimReport();
    Host::Verdict verdict{Host::kExitPartial, "partial"};
    if (listing) {
        verdict = result == 1 ? Host::Verdict{Host::kExitSuccess, "discovered"}
                              : Host::Verdict{Host::kExitFailure, "failed"};
    } else if (result == 2) {
        verdict = {Host::kExitRebootRequired, "updated-reboot-required"};
    }
    std::fflush(stdout);
    std::fprintf(
        stderr,
        "vaskflash-host: out of memory reading what Install did (it returned %d): the device list "
        "cannot be given%s\n",
        static_cast<int>(result),
        listing ? "" : ", and devices may have changed; see the component log");
    std::printf("Install returned: %d\nResult: %s\n", static_cast<int>(result), verdict.word);
    std::fflush(stdout);
    // What was already known; the devices are not.
    static const char kNotRead[] = "the host ran out of memory reading what Install did";
    document.result = verdict.word;
    document.exitStatus = verdict.exitCode;
    document.installCalled = true;
    document.installReturned = result;
    document.devices.clear();
    document.listWhole = false;
    bool noted = false;
    try {
        document.listNote = kNotRead;
        noted = true;
    } catch (const std::bad_alloc&) {
    }
    EmitDocument(document, kNotRead, !noted);
    return verdict.exitCode;
}

// The verdict said: the run's last lines and its document. Once the verdict
// is known nothing takes it back: what cannot be said for want of memory is
// said to be missing.
int Finish(const Host::Verdict& verdict, const Host::CommandLine& line) {
    Host::ClaimReport();
    if (lostWritesChannel >= 0) {
        try {
            for (const std::string& lost : LostWritesOf(line).TakeLines()) {
                std::fprintf(stderr, "vaskflash-host: %s\n", lost.c_str());
            }
        } catch (const std::bad_alloc&) {
            std::fprintf(
                stderr,
                "vaskflash-host: out of memory reading which files the run could not write in "
                "full: they cannot be named\n");
        }
    }
    if (verdict.exitCode == Host::kExitFailure || verdict.exitCode == Host::kExitPartial ||
        verdict.exitCode == Host::kExitSetupError) {
        try {
            std::printf("Component log: %s\n", Host::ComponentLogPath(line).c_str());
        } catch (const std::bad_alloc&) {
            std::printf("Component log: (out of memory: not named)\n");
        }
    }
    errno = 0;
    std::printf("Result: %s\n", verdict.word);
    std::fflush(stdout);
    try {
        ReportLostOutput(errno);
    } catch (const std::bad_alloc&) {
        std::fputs("vaskflash-host: standard output could not be written: what it shows was cut\n",
                   stderr);
    }
    document.result = verdict.word;
    document.exitStatus = verdict.exitCode;
    EmitDocument(document);
    return verdict.exitCode;
}

int SetUpError(const std::string& problem, const Host::CommandLine& line) {
    std::fprintf(stderr, "vaskflash-host: %s\n", problem.c_str());
    document.error = problem;
    return Finish({Host::kExitSetupError, "setup-error"}, line);
}

// The run folder's "Config.xml", as the set-up check read it, and the
// options of the command line that change what is flashed: what the
// document's versions are weighed against (Host::DecideFlashes).
Host::Configuration runConfiguration;
Host::FlashOptions runFlashOptions;

// The versions the component found, under the title; nothing when it found
// none (a run refused the machine looked at nothing).
void PrintVersions(Host::ComponentLibrary& library, const char* title) {
    std::vector<char16_t> versions(kVersionUnits, 0);
    {
        Host::LibraryCall call;
        library.getCurrentVersion(versions.data(), static_cast<int32_t>(versions.size()));
    }
    versions.back() = 0;
    const std::vector<std::string> entries = Host::VersionLines(Host::Utf8Of(versions.data()));
    document.versionsFound = entries;
    document.flashDecisions = Host::DecideFlashes(entries, runConfiguration, runFlashOptions);
    if (entries.empty()) {
        return;
    }
    std::printf("%s\n", title);
    for (const std::string& entry : entries) {
        std::printf("  %s\n", entry.c_str());
    }
}

// Install is not called once an interrupt arrived before it: nothing was
// flashed.
int Interrupted(const Host::CommandLine& line, const char* when) {
    std::fprintf(stderr,
                 "vaskflash-host: interrupted%s %s: Install was not called, nothing was flashed\n",
                 Platform::CpuTimeLimitNoted() ? " by the CPU-time limit (SIGXCPU)" : "", when);
    return Finish({Host::kExitFailure, "interrupted"}, line);
}

// The options given that widen what is flashed, as the help names them.
std::string WideningOptions(const Host::CommandLine& line) {
    std::string named;
    for (const auto& option :
         {std::make_pair(line.force, "-f"), std::make_pair(line.downgrade, "-g"),
          std::make_pair(line.reflash, "-e")}) {
        if (option.first) {
            named += named.empty() ? option.second : std::string(", ") + option.second;
        }
    }
    return named;
}

// The component sends the outcome record of each device it acts on, every
// time it changes, on the pipe its log's lines take
// (platform/process/log_lines.h); the host keeps the records and drops the
// lines. Null when the channel could not be opened: the run's devices are
// then not known. It lives until the process ends: the library may still
// send as it unloads.
Platform::LogLineReceiver* logLines = nullptr;

// The channel's reader, stopped and started again around a copy of the
// process (allocation_faults.h).
void StopChannelReader() {
    logLines->Pause();
}

void StartChannelReader() {
    std::string error;
    if (!logLines->Resume(error)) {
        std::fprintf(
            stderr,
            "vaskflash-host: %s; the channel is read only as each call returns (what the pipe "
            "cannot hold meanwhile is dropped, and said)\n",
            error.c_str());
    }
}

// Where the channel stood before a call into the library.
struct LogMark {
    uint64_t channel = 0;
};

LogMark MarkLog() {
    LogMark mark;
    if (logLines != nullptr) {
        mark.channel = logLines->Mark();
    }
    return mark;
}

// The records of the devices one call acted on.
struct LoggedLines {
    std::vector<Outcome::Record> records;
    bool fromChannel = false;
    std::string notWhole; // why they are not all the call sent; "" when they are
};

// What the component sent since the mark; called once the call returned.
LoggedLines LinesSince(const LogMark& mark, const Host::CommandLine& line) {
    LoggedLines lines;
    // All the call sent is taken into the host's memory first (what waits
    // on the channels, drained, as the channel's reader takes it in: the
    // library's sending, not the host's reading). The host's own reading of
    // it begins there, with taking it out.
    {
        Host::LibraryCall sending;
        LostWritesOf(line);
        if (logLines != nullptr) {
            logLines->Mark();
        }
    }
    Host::CallReadBegins(jsonOutput, jsonTarget.wanted && !jsonTarget.file.empty()
                                         ? jsonTarget.file.c_str()
                                         : nullptr);
    // What the library told of the files it could not write, and of what it
    // dropped on its way here, during the call.
    const std::string dropped = LostWritesOf(line).TakeChannelDrop();
    Platform::LogLineReceiver::Received received;
    if (logLines != nullptr) {
        received = logLines->Since(mark.channel);
    }
    if (logLines == nullptr) {
        lines.notWhole = "the host's channel for the run's records could not be opened";
        return lines;
    }
    Host::RecordsRead read = Host::ReadRecords(received.records);
    lines.records = std::move(read.records);
    if (!read.refusal.empty()) {
        machineRefused = true;
        stateUnreadable =
            stateUnreadable || read.refusal == "state-unreadable" || read.refusal == "lock-failed";
        if (read.refusal == "lock-failed") {
            lockProblem = !read.refusalCause.empty() ? read.refusalCause
                                                     : "this machine's lock could not be taken";
        }
    }
    lines.fromChannel = true;
    if (!dropped.empty()) {
        lines.notWhole =
            "lines of the component log were dropped on their way to the host: " + dropped;
    } else if (received.outOfMemory) {
        lines.notWhole = "the host ran out of memory keeping the component log's lines";
    } else if (received.cut) {
        lines.notWhole = "the run wrote more than the " +
                         std::to_string(kLogReadLimit / (1024 * 1024)) +
                         " MiB of component log lines the host keeps";
    } else if (read.lost) {
        lines.notWhole = "the run ran out of memory keeping its devices' records";
    } else if (received.brokenRecords != 0 || read.unreadable != 0) {
        lines.notWhole = "records of the run came cut or unreadable on their way to the host";
    }
    return lines;
}

// What a forced end says, as the main thread last published it: the
// document so far, and where the Install's records begin once it was called.
struct ForcedEndView {
    Host::RunDocument document;
    bool installCalled = false;
    LogMark mark;
};
std::mutex forcedEndLock;
ForcedEndView forcedEndView;

// Publishes what a forced end would say from now on.
void PublishForForcedEnd(bool installCalled, const LogMark& mark) {
    std::lock_guard<std::mutex> guard(forcedEndLock);
    forcedEndView.document = document;
    forcedEndView.installCalled = installCalled;
    forcedEndView.mark = mark;
}

std::string SignalName(int signal) {
    switch (signal) {
    case Platform::kSignalInterrupt:
        return "SIGINT";
    case Platform::kSignalTerminate:
        return "SIGTERM";
    case Platform::kSignalHangup:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal);
    }
}

// Says the device lines and writes the document from the records the run
// had sent the host, each settled as it stood (a flash requested and never
// answered may have changed its device), marked cut short. Runs on the
// forced-end thread while the thread the signal interrupted waits in its
// handler: it takes no stdio lock (the interrupted thread may hold one) and
// writes with plain writes. The lock of what was published is waited for a
// bounded time only.
//
// When the main thread was saying the run's end already (`ours` false), its
// document is not cut: one it began is written whole (it was, unless the
// stop landed on a thread of the library, EmitDocument above; then the end
// waits for it, within the time the signal's handler gives the end,
// kForcedEndWaitMilliseconds), and the forced end writes its own only when
// the main thread began none.
void SayForcedEnd(int signal, bool ours) {
    const std::string name = SignalName(signal);
    if (!ours) {
        if (!jsonTarget.wanted || documentBegun) {
            if (jsonTarget.wanted) {
                WaitFor(documentWritten, 1200);
            }
            Host::WriteAll(STDERR_FILENO, "vaskflash-host: forced to end by a second interrupt (" +
                                              name + ") as the run's end was said; exit status " +
                                              std::to_string(128 + signal) + "\n");
            return;
        }
    }
    ForcedEndView view;
    bool viewed = false;
    for (int attempt = 0; attempt < 100 && !viewed; ++attempt) {
        std::unique_lock<std::mutex> guard(forcedEndLock, std::try_to_lock);
        if (guard.owns_lock()) {
            view = forcedEndView;
            viewed = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    const std::string note =
        "the run was forced to end by a second interrupt (" + name +
        "): the devices are as the run had told the host then; a processor may be "
        "left mid-download";
    Host::DeviceReport report;
    if (view.installCalled && logLines != nullptr) {
        Host::RecordsRead read = Host::ReadRecords(logLines->Since(view.mark.channel).records);
        report = machineRefused || !read.refusal.empty() ? Host::DeviceReport()
                                                         : Host::ReportOf(read.records);
    }
    std::string out;
    if (view.installCalled) {
        out += "Devices the run acted on (incomplete: " + note +
               "):" + (report.lines.empty() ? " none\n" : "\n");
        for (const std::string& line : report.lines) {
            out += "  " + line + "\n";
        }
        const std::string reboot = Host::RebootLine(report.activeAfterReboot);
        out += reboot.empty() ? std::string() : reboot + "\n";
    }
    if (ours) {
        Host::WriteAll(STDOUT_FILENO, out);
    }
    Host::WriteAll(STDERR_FILENO,
                   "vaskflash-host: forced to end by a second interrupt (" + name + ")" +
                       (!ours ? " as the run's end was said"
                        : view.installCalled
                            ? ": the device lines are those the run had told the host"
                            : " before Install: nothing was flashed") +
                       "; exit status " + std::to_string(128 + signal) + "\n");
    // (Not ours: the main thread began no document; this one is written
    // unless it claims one first.)
    Host::RunDocument facts = view.document;
    facts.result = "forced-end";
    facts.exitStatus = 128 + signal;
    facts.cutShort = true;
    facts.listWhole = false;
    facts.listNote = view.installCalled ? note
                                        : "the run was forced to end by a second interrupt (" +
                                              name + ") before Install: no device was flashed";
    facts.installCalled = false;
    facts.devices = report.records;
    // Written only when the main thread began none.
    EmitDocument(facts);
    if (!ours && jsonTarget.wanted) {
        WaitFor(documentWritten, 1200);
    }
}

// After a run that did not call Install: the processors its install-status
// query found that the package may not flash (below their product's minimum
// revision), from what the component wrote to its log during the query.
// Such a processor is left old by every run.
void PrintProcessorsNotFlashable(const LoggedLines& logged) {
    if (machineRefused) {
        return; // another run holds the machine: this one looked at nothing
    }
    const Host::DeviceReport report = Host::ReportOf(logged.records);
    const std::vector<std::string>& lines = report.mayNotFlash;
    document.devices.clear();
    for (const Outcome::Record& record : report.records) {
        if (record.belowMinimum) {
            document.devices.push_back(record);
        }
    }
    document.listWhole = logged.notWhole.empty();
    document.listNote = logged.notWhole;
    if (lines.empty() && logged.notWhole.empty()) {
        return;
    }
    const std::string note =
        logged.notWhole.empty() ? std::string() : " (incomplete: " + logged.notWhole + ")";
    std::printf("Devices the package may not flash%s:%s\n", note.c_str(),
                lines.empty() ? " none" : "");
    for (const std::string& device : lines) {
        std::printf("  %s\n", device.c_str());
    }
}

// The run, from the command line to the verdict; main reports an exception
// out of it.
int ReportInstall(Host::ComponentLibrary& library, const Host::CommandLine& line,
                  const LogMark& mark, std::vector<char16_t>& buffer, int32_t result, bool listing,
                  bool updateApplies);

// The progress records the library sends during a flash, and their lines
// on standard error (host/progress_lines.h).
constexpr const char kProgressRecord[] = "{\"v\":1,\"type\":\"progress\"";

uint64_t HostMilliseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

Host::ProgressLines& Progress() {
    static Host::ProgressLines lines(STDERR_FILENO, ::isatty(STDERR_FILENO) == 1);
    return lines;
}

void ShowProgress(const std::string& record) {
    Outcome::Progress progress;
    if (Outcome::ReadProgressLine(record, progress)) {
        Progress().Take(progress, HostMilliseconds());
    }
}

void TickProgress() {
    Progress().Tick(HostMilliseconds());
}

// The machine and the run folder the document names.
void NoteRunPlace() {
    const char* machine = std::getenv("VASK_MACHINE");
    const std::string system = Host::SystemPlatformName();
    document.machine = !system.empty()                            ? system
                       : machine != nullptr && machine[0] != '\0' ? machine
                                                                  : "default";
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    document.packageFolder = error ? std::string(".") : folder.u8string();
}

int RunHost(int argc, char** argv) {
    NoteRunPlace();
    Host::CommandLine line = Host::ReadCommandLine(std::vector<std::string>(argv, argv + argc));
    if (platformError.empty()) {
        platformError = Host::PlatformSettingProblem();
    }
    if (!jsonOptionError.empty() || !platformError.empty()) {
        line = Host::CommandLine();
        line.kind = Host::CommandKind::UsageError;
        line.error = !jsonOptionError.empty() ? jsonOptionError : platformError;
    }
    if (line.kind == Host::CommandKind::Help) {
        std::printf("Usage: vaskflash-host [options]\n");
        for (const char* help : kEngineHelpLines) {
            std::fputs(help, stdout);
        }
        std::fputs(Host::kHostHelp, stdout);
        std::printf("  here, the component log is %s\n", Host::ComponentLogPath(line).c_str());
        return Finish({Host::kExitSuccess, "help"}, line);
    }
    if (line.kind == Host::CommandKind::UsageError) {
        std::fprintf(stderr, "vaskflash-host: %s (see vaskflash-host -h); nothing was run\n",
                     line.error.c_str());
        document.error = line.error;
        return Finish({Host::kExitUsageError, "usage-error"}, line);
    }

    Host::Configuration& configuration = runConfiguration;
    runFlashOptions = Host::FlashOptionsOf(line);
    const std::vector<std::string> problems = Host::CheckSetUp(line, configuration);
    document.packageName = configuration.packageName;
    if (!problems.empty()) {
        for (const std::string& problem : problems) {
            std::fprintf(stderr, "vaskflash-host: %s\n", problem.c_str());
            document.error += (document.error.empty() ? "" : "; ") + problem;
        }
        std::fprintf(stderr, "vaskflash-host: nothing was run\n");
        return Finish({Host::kExitSetupError, "setup-error"}, line);
    }

    std::string error;
    lostWritesChannel = Platform::OpenWriteFailureChannel(error);
    if (lostWritesChannel < 0) {
        std::fprintf(stderr,
                     "vaskflash-host: %s; a file the run cannot write in full is named by the "
                     "library instead\n",
                     error.c_str());
    }
    logLines = new Platform::LogLineReceiver(kLogReadLimit, false);
    if (!(line.discovery || line.query)) {
        // How far each flash got, on standard error as it goes.
        logLines->Watch(kProgressRecord, &ShowProgress, &TickProgress);
    }
    if (!logLines->Open(error)) {
        delete logLines;
        logLines = nullptr;
        std::fprintf(stderr, "vaskflash-host: %s; the devices the run acts on cannot be listed\n",
                     error.c_str());
    } else {
        Host::SetSweepThreads(&StopChannelReader, &StartChannelReader);
    }
    Host::StartForcedEndWatch(&SayForcedEnd);
    Host::ComponentLibrary library;
    std::string path = Host::DefaultLibraryPath();
    if (!library.Load(path, error)) {
        return SetUpError(error, line);
    }
    // Unloaded by the process's exit, not before.
    library.LeaveLoadedUntilExit();
    int32_t interfaceVersion = 0;
    library.getInterfaceVersion(&interfaceVersion);
    if (interfaceVersion != kExpectedInterface) {
        return SetUpError(path + ": interface version " + std::to_string(interfaceVersion) +
                              ", expected " + std::to_string(kExpectedInterface),
                          line);
    }

    // From here a first SIGINT, SIGTERM or SIGHUP is noted (the component's
    // own handlers stand in while it holds them, and hand it on), and a
    // second one ends the host by that signal. SIGXCPU is noted from the
    // start (main).
    Platform::NoteInterrupts();

    // A discovery report or a hardware listing goes straight to Install:
    // the install-status run would add a discovery of its own.
    const bool listing = line.discovery || line.query;
    // The install-status query answered that an update applies (status 2).
    bool updateApplies = false;
    if (!listing) {
        const LogMark queryMark = MarkLog();
        std::vector<char16_t> record(Host::kInstallStatusUnits, 0);
        int32_t answered = 0;
        {
            Host::LibraryCall call;
            answered = library.getProperty(5, record.data(), Host::kInstallStatusUnits, u"en");
        }
        const LoggedLines queryLines = LinesSince(queryMark, line);
        int32_t status = 0;
        std::memcpy(&status, record.data(), sizeof(status));
        std::printf("Install status: %d\n", status);
        document.statusAsked = true;
        document.installStatus = status;
        PublishForForcedEnd(false, LogMark());
        updateApplies = answered != 0 && status == 2;
        if (Platform::InterruptNoted()) {
            Host::ClaimReport();
            PrintVersions(library, "Versions found:");
            return Interrupted(line, "during the install-status query");
        }
        if (line.WidensFlash()) {
            // The status cannot answer for these: Install decides, and its
            // answer is the verdict.
            const std::string options = WideningOptions(line);
            std::printf("Calling Install whatever the status: %s %s what is flashed\n",
                        options.c_str(),
                        options.find(',') == std::string::npos ? "widens" : "widen");
        } else if (answered == 0 || status != 2) {
            Host::ClaimReport();
            PrintVersions(library, "Versions found:");
            // The query refused for the computer's set-up: a lock that could
            // not be taken, as the component said it, or a state file changed
            // since the set-up check, which the component names on standard
            // error only (told by reading it again).
            const std::string stateProblem = status != 7            ? std::string()
                                             : !lockProblem.empty() ? lockProblem
                                                                    : Host::MachineStateProblem();
            if (!stateProblem.empty()) {
                return SetUpError(stateProblem, line);
            }
            PrintProcessorsNotFlashable(queryLines);
            // A query that failed is never taken for one that found no
            // device: said so after the component's own cause.
            const std::string failure = Host::StatusFailureLine(answered, status);
            if (!failure.empty()) {
                std::fflush(stdout);
                std::fprintf(stderr, "vaskflash-host: %s\n", failure.c_str());
            }
            return Finish(Host::VerdictOfStatus(answered, status), line);
        }
    }
    if (Platform::InterruptNoted()) {
        Host::ClaimReport();
        PrintVersions(library, "Versions found:");
        return Interrupted(line, "before Install");
    }

    const LogMark mark = MarkLog();
    PublishForForcedEnd(true, mark);
    std::vector<char16_t> buffer(kTextBufferUnits, 0);
    Host::LibraryRunBegins();
    int32_t result = 0;
    {
        Host::LibraryCall call;
        result = library.install(0, &PrintCallback, buffer.data(), 0, nullptr);
    }
    if (logLines != nullptr) {
        // The progress the call sent, shown before the run's end is read.
        logLines->Mark();
        logLines->ShowWatched();
    }
    Progress().End();
    try {
        return ReportInstall(library, line, mark, buffer, result, listing, updateApplies);
    } catch (const std::bad_alloc&) {
        return InstallNotRead(result, listing);
    }
}

// What Install did, read from its answer and the component log's lines: the
// verdict, the versions, the device lines. `updateApplies`: the run's
// install-status query said an update applies.
int ReportInstall(Host::ComponentLibrary& library, const Host::CommandLine& line,
                  const LogMark& mark, std::vector<char16_t>& buffer, int32_t result, bool listing,
                  bool updateApplies) {
    Host::ClaimReport();
    document.installCalled = true;
    document.installReturned = result;
    const LoggedLines logged = LinesSince(mark, line);
    buffer.back() = 0;
    const std::string text = Host::Utf8Of(buffer.data());
    std::printf("Install text:%s", text.c_str());
    // A run refused the machine acted on nothing.
    const Host::DeviceReport report =
        machineRefused ? Host::DeviceReport() : Host::ReportOf(logged.records);
    // A listing that found no device prints no list. What follows "Devices
    // the run acted on": empty when the list is whole.
    const bool listPrinted = !report.lines.empty() || !listing;
    const std::string listNote =
        listPrinted ? LostWritesOf(line).DeviceListNote(logged.fromChannel, logged.notWhole)
                    : std::string();
    // Only a whole list can say that nothing changed.
    const bool changeExpected = updateApplies && listNote.empty();
    document.devices = report.records;
    document.listWhole = listNote.empty();
    // " (incomplete: <why>)" -> "<why>".
    const std::string incomplete = " (incomplete: ";
    document.listNote =
        listNote.compare(0, incomplete.size(), incomplete) == 0
            ? listNote.substr(incomplete.size(), listNote.size() - incomplete.size() - 1)
            : listNote;
    Host::InstallFacts facts;
    facts.changeExpected = changeExpected;
    facts.flashingAsked = !listing;
    facts.stateUnreadable = stateUnreadable;
    const Outcome::Decision decision = Host::DecideInstall(result, text, report.records, facts);
    const Host::Verdict verdict = Host::ExitOf(decision.verdict);
    // Why the verdict is not the answer's, for standard error, with the
    // answer as the component's status text says it (the lines between
    // "Install Started" and "Install Finished"). Said at the end: the host
    // may yet run out of memory reading what Install did, and then gives
    // another verdict (InstallNotRead).
    const std::string answer = Host::AnswerOf(text);
    std::string reason;
    switch (decision.mend) {
    case Outcome::Mend::FailedAfterChange:
        // The component answered a failure after it changed devices: the
        // run is not one that changed nothing.
        reason = "Install answered \"" + answer +
                 "\" after it updated, downgraded or sent an image to " +
                 std::to_string(report.changed) + " device" + (report.changed == 1 ? "" : "s") +
                 " (the device list names them): partial, not failed";
        break;
    case Outcome::Mend::SuccessWithoutChange:
        // The component answered a success, though an update applied and
        // its records name no device changed: nothing was done.
        reason = "Install " +
                 (answer.empty()
                      ? "returned " + std::to_string(result)
                      : "answered \"" + answer + "\" (returned " + std::to_string(result) + ")") +
                 ", a success, though the install status said an update applies and the device "
                 "list names no "
                 "device updated, downgraded or sent its image: no device changed; failed, not a "
                 "success";
        break;
    case Outcome::Mend::StateUnreadable: {
        // The component could not take the machine's lock (said as it said
        // it), or could not read the machine's state file (changed since the
        // set-up check read it: named as the set-up check names it), on
        // standard error and in the document.
        const std::string problem =
            !lockProblem.empty() ? lockProblem : Host::MachineStateProblem();
        reason =
            problem.empty()
                ? std::string("the machine's state file could not be read: the component refused "
                              "the run, nothing was flashed")
                : problem;
        document.error = reason;
        break;
    }
    case Outcome::Mend::DiscoveredWhenFlashing:
        // Asked to flash, the component only looked: an install-status
        // query that stopped before its answer (status 7, its report not
        // written, then "-f") leaves flashing held off for the Install.
        reason = "Install flashed nothing and answered as a discovery, though this run asked to "
                 "flash: not a "
                 "success";
        break;
    default:
        break;
    }
    PrintVersions(library, listing ? "Versions found:" : "Versions found before flashing:");

    const std::vector<std::string>& devices = report.lines;
    if (listPrinted) {
        std::printf("Devices the run acted on%s:%s\n", listNote.c_str(),
                    devices.empty() ? " none" : "");
        for (const std::string& device : devices) {
            std::printf("  %s\n", device.c_str());
        }
    }
    if (report.activeAfterReboot > 0) {
        std::printf("%s\n", Host::RebootLine(report.activeAfterReboot).c_str());
    }
    std::printf("Install returned: %d\n", result);
    if (!reason.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "vaskflash-host: %s\n", reason.c_str());
    }
    return Finish(verdict, line);
}

// The document of a run an exception ended, `what` its text: "failed", as
// main's "Result:" line then says.
void DocumentTheException(const char* what) {
    if (!jsonTarget.wanted || Host::ForcedEndSays()) {
        return;
    }
    document.result = "failed";
    document.exitStatus = Host::kExitFailure;
    document.listWhole = false;
    bool noted = false;
    try {
        document.error = what;
        document.listNote = std::string("the host stopped by an exception: ") + what;
        noted = true;
    } catch (const std::bad_alloc&) {
    }
    EmitDocument(document,
                 "the host stopped by an exception and ran out of memory making the JSON document",
                 !noted);
}

// RunHost, with an exception out of it in the document too, whatever its
// type (main then says it on standard error and in the "Result:" line).
int RunHostWithDocument(int argc, char** argv) {
    try {
        return RunHost(argc, argv);
    } catch (const std::exception& error) {
        DocumentTheException(error.what());
        throw;
    } catch (...) {
        DocumentTheException(Host::kUnknownException);
        throw;
    }
}

// "--json" and "--platform" are the host's: the component reads the
// process's command line itself and would refuse them. So a host given
// either starts itself again (the same process) without them, the options
// in the environment ("--json" as the restart's variable, `target` null
// without it; "--platform" as VASK_PLATFORM, `platform` empty without it).
// Returns only when that could not be done (`error` says why).
void StartAgainWithoutHostOptions(const std::vector<std::string>& arguments,
                                  const Host::JsonTarget* target, const std::string& platform,
                                  std::string& error) {
    if (target != nullptr && !Platform::SetEnvironmentText(
                                 Host::kJsonRestartVariable,
                                 Host::JsonRestartValue(Host::HostOs::RestartMark(), *target))) {
        error = std::strerror(errno);
        return;
    }
    if (!platform.empty() && !Platform::SetEnvironmentText(Platform::kPlatformVariable, platform)) {
        error = std::strerror(errno);
        Platform::UnsetEnvironmentText(Host::kJsonRestartVariable);
        return;
    }
    Host::HostOs::StartAgain(arguments, error);
    Platform::UnsetEnvironmentText(Host::kJsonRestartVariable);
}

} // namespace

int main(int argc, char** argv) {
    Host::HostOs::BinaryStandardStreams();
    Host::ReadAllocationFaultSetting();
    // "--json": taken off the command line, or carried across the start
    // again that took it off.
    std::vector<std::string> arguments(argv, argv + argc);
    jsonTarget = Host::JsonOptionOfRestart(Host::HostOs::RestartOrigin());
    const Host::JsonOption option = Host::TakeJsonOption(arguments);
    const Host::PlatformOption platform = Host::TakePlatformOption(arguments);
    std::string restartError;
    if (option.taken) {
        jsonTarget = option.target;
        jsonOptionError = option.error;
    }
    platformError = platform.error;
    if ((option.taken || platform.taken) && option.error.empty() && platform.error.empty()) {
        StartAgainWithoutHostOptions(arguments, option.taken ? &option.target : nullptr,
                                     platform.value, restartError);
    }
    // The document alone on standard output: everything else, the
    // component's prints too, goes to standard error.
    if (jsonTarget.wanted && jsonTarget.file.empty()) {
        jsonOutput = Host::HostOs::KeepOutputForDocument();
    }
    // A closed output ("vaskflash-host | head") or a file-size limit
    // ("ulimit -f") fails the writes, never the run.
    Platform::IgnoreWriteSignals();
    // The CPU-time limit ("ulimit -t") is a stop, from the first moment: a
    // soft limit met while the library loads (it builds the machine) ends
    // the run before Install, with its verdict.
    Platform::NoteCpuTimeLimit();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!restartError.empty()) {
        // The component would read "--json" or "--platform" among its
        // options: nothing runs.
        NoteRunPlace();
        return SetUpError(
            "cannot start again without \"--json\" and \"--platform\" (the component would "
            "read them among its options): " +
                restartError + "; nothing was run",
            Host::CommandLine());
    }
    return Host::RunEnded(Host::RunReportingExceptions(&RunHostWithDocument, argc, argv));
}
