/*
 * Turns what a run leaves behind (return values, status text, record lines, failed writes) into
 * the words and exit codes the host prints. Record lines pass through ReadRecords, which keeps one
 * settled record per device, and then ReportOf, which renders them as device lines and counts.
 * DecideInstall weighs such records against Install's answer, and ExitOf maps a verdict to an exit
 * status. LostWrites is the part with state: Add feeds it, and DeviceListNote has to run before
 * TakeLines, because the note decides whether and how the component log is told there. The other
 * functions keep nothing between calls.
 */
#include "host/run_report.h"

#include "component/enclosureflash/engine/outcome/device_outcome_record.h"
#include "platform/process/log_lines.h"

#include <map>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>
#include <sstream>

namespace Host {

namespace {

// Splits at "\n" alone, so a "\r" before it stays in the line and would defeat the exact
// comparisons made later. A final newline adds no empty entry: "a\n" gives one line, "a\n\nb"
// gives three with an empty one in the middle, and empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// Compares whole lines, so a longer line that merely contains the wanted words does not count.
bool HasLine(const std::vector<std::string>& lines, const char* wanted) {
    for (const std::string& line : lines) {
        if (line == wanted) {
            return true;
        }
    }
    return false;
}

} // namespace

// The exit-status table repeats by hand the values of the kExit constants and the verdict words.
// Nothing in the code ties them together, so a change to either has to be made here as well.
const char kHostHelp[] =
    "\n"
    "The host (vaskflash-host, or scripts/run.sh) runs in the folder that holds\n"
    "Config.xml and the images it names. -h, --help, -?, /? and /h show this help;\n"
    "an option the component does not know is refused before anything runs.\n"
    "\n"
    "--json gives the report as one JSON document on standard output, everything\n"
    "else on standard error; --json=FILE writes it to FILE (whole or not at all)\n"
    "and leaves standard output as it is. A run refused before it starts, and one\n"
    "a second interrupt ends (cut_short), write one too:\n"
    "  vaskflash-host --json=report.json; python3 -m json.tool report.json\n"
    "\n"
    "--platform=linux reaches the devices the Linux kernel shows (each SCSI host\n"
    "as a plain adapter, the processors through their sg nodes: run as root, or\n"
    "with read-write access to those nodes; docs/linux.md) instead of the\n"
    "simulated machine; on the Windows build --platform=windows reaches the\n"
    "storage adapters and disks Windows lists (run as an administrator;\n"
    "docs/windows.md); --platform=sim, the default, the simulated machine. It\n"
    "sets VASK_PLATFORM for the library; another value is a usage error.\n"
    "\n"
    "When Install is called: -d and -q call it at once. Otherwise the host asks\n"
    "the install status first and calls Install when it is 2 (an update applies),\n"
    "or whatever it is when -f (-force, /force: every supported processor), -g\n"
    "(downgrade) or -e (the same version again) is given; the verdict is then\n"
    "Install's. A SIGINT, SIGTERM, SIGHUP or SIGXCPU (the CPU-time limit) before\n"
    "Install ends the run there (interrupted): Install is not called; during\n"
    "Install the download under way finishes and no new one starts. Output that\n"
    "cannot be written (a closed pipe, a full device) ends nothing: the run goes\n"
    "on to its end and says so on standard error. Install brings every supported\n"
    "processor to the package's version, a newer one included (its line says\n"
    "\"downgraded\"). \"active after reboot\" marks a device whose new firmware waits\n"
    "for a reboot, whatever the verdict: a processor of a product whose image runs\n"
    "at the next power-on, a controller, a cache module; the others run theirs\n"
    "already. A line counts the devices a reboot activates. Such a line is not\n"
    "read back by this run: a cut or wrong image shows only when the next run\n"
    "finds the old revision and flashes it again. A processor the run sent no\n"
    "image (an interrupt or the time limit came first) says \"not flashed\". A\n"
    "processor below its product's minimum revision is never flashed (it needs an\n"
    "intermediate image first): every run lists it, one that ends at the install\n"
    "status under \"Devices the package may not flash:\".\n"
    "\n"
    "Exit status (the last line printed is \"Result: <word>\"). Exit 1 says the run\n"
    "changed nothing: a run that changed a device, or may have (its image reached\n"
    "it, or its flash was requested and the run did not see it end), is partial\n"
    "(4), whatever the component answered, and its lines name each such device.\n"
    "A success says a device changed: one answered with none changed, where the\n"
    "install status said an update applies and the device list is whole, is\n"
    "failed (1).\n"
    "  0      updated, nothing-to-do, newer-installed, discovered, help: success\n"
    "  3      updated-reboot-required: success, reboot required\n"
    "  4      partial: partial success, some devices failed (or the run was\n"
    "         interrupted, or stopped by the CPU-time limit, after something was\n"
    "         flashed), or any failure of Install after a device was changed\n"
    "  1      failed, no-device, interrupted: failure, and no device changed\n"
    "         (failed: also a success answered with no device changed where an\n"
    "         update applied, and an install-status query that could not run\n"
    "         or finish, out of memory or without its machine; no-device: only\n"
    "         when the install status found no supported device; interrupted:\n"
    "         also a signal or the CPU-time limit during the install-status\n"
    "         query or before Install)\n"
    "  2      usage-error: an unknown option, a missing option argument, a stray\n"
    "         argument, an option argument the component rewrites (-d -force),\n"
    "         that is one of its options (-d /q) or a help spelling (-l -?), a /d\n"
    "         path over 255 bytes: nothing ran\n"
    "  5      setup-error: the library, Config.xml (an entry's file name empty\n"
    "         or not plain text, its version not a number), an image it names,\n"
    "         the run folder or the component log's folder not writable, the /d\n"
    "         target's folder missing or the target a folder, VASK_MACHINE not\n"
    "         usable (unreadable, or a description the simulator refuses),\n"
    "         or the machine's state file, request log or lock in the\n"
    "         sandbox not a regular file (a folder, FIFO, device or link),\n"
    "         a line of the state file the machine cannot read, or the\n"
    "         component log at the file-size limit (ulimit -f): nothing ran\n"
    "  128+N  ended by a second interrupt: a second SIGINT (130, Ctrl+C pressed\n"
    "         again), 200 ms or more after the first SIGINT; a repeat sooner (as\n"
    "         timeout -s INT sends) and any SIGTERM or SIGHUP, however late, is\n"
    "         the same stop: the download under way finishes and the run ends\n"
    "         with its lines. A processor may be left mid-download. The CPU-time\n"
    "         limit (ulimit -t) stops the run at its soft limit (SIGXCPU, as an\n"
    "         interrupt, never a second one); its hard limit kills it (SIGKILL)\n"
    "\n"
    "Settings:\n"
    "  VASK_LIBRARY       the component library (default: libvaskflash.so beside\n"
    "                     the program)\n"
    "  VASK_SANDBOX       the folder standing for the drives (default: sandbox in\n"
    "                     the run folder)\n"
    "  VASK_MACHINE       a machine description (XML) replacing the default machine\n"
    "  VASK_VIRTUAL_TIME  1: device waits cost no real time\n"
    "\n"
    "Logs:\n"
    "  component log      <sandbox>/c/vlmsystem/log/R2470.log (\"C:\\vlmsystem\\log\\R2470.log\"),\n"
    "                     or the file given with -l\n"
    "  library debug log  vasklog.txt in the run folder\n"
    "  A file the run could not write in full (a full disk, the file-size limit\n"
    "  of ulimit -f) is named on standard error; when it is the component log, the\n"
    "  device list says it is incomplete.\n";

// Both paths are made absolute because they are later compared with the told paths as plain
// strings. A path spelled differently would be taken for some other file and get the general
// wording.
LostWrites::LostWrites(const std::string& componentLog, const std::string& stateFile)
    : componentLog_(Platform::AbsoluteHostPath(componentLog)), stateFile_(Platform::AbsoluteHostPath(stateFile)) {}

// Sorts what was told into two places: a drop on the log channel goes to channelDrop_, a real file
// to failures_. Calling it repeatedly with the same failures adds nothing new.
void LostWrites::Add(const std::vector<Platform::WriteFailure>& told) {
    for (const Platform::WriteFailure& failure : told) {
        if (failure.path == Platform::kLogLinesChannelName) {
            // Told once per stall, and a stall belongs to the call it came in.
            channelDrop_ = failure.error;
            // The channel name is not a file, so it must not reach failures_, where TakeLines
            // would report it as one. A second drop before TakeChannelDrop replaces the reason of
            // the first.
            continue;
        }
        // The first error told for a path is the one kept. A path that was already told stays
        // told, even when it fails again later.
        bool known = false;
        for (const Platform::WriteFailure& held : failures_) {
            known = known || held.path == failure.path;
        }
        if (!known) {
            failures_.push_back(failure);
            // told_ runs parallel to failures_: entry i of one belongs to entry i of the other, so
            // both have to grow together.
            told_.push_back(false);
        }
    }
}

// The swap leaves the member empty, so a second call returns "" until Add meets another drop.
std::string LostWrites::TakeChannelDrop() {
    std::string why;
    why.swap(channelDrop_);
    return why;
}

// The given reason is tested first and returns before any state changes. A component log that also
// lost a write is then still untold, and TakeLines names it later.
std::string LostWrites::DeviceListNote(bool fromChannel, const std::string& whyNotWhole) {
    if (!whyNotWhole.empty()) {
        return " (incomplete: " + whyNotWhole + ")";
    }
    for (size_t i = 0; i < failures_.size(); ++i) {
        if (failures_[i].path != componentLog_) {
            continue;
        }
        if (fromChannel) {
            // The log stays untold here on purpose: the list needs no mark, but TakeLines still
            // has to name the file, now with the ending that says the list came whole.
            listCameWhole_ = true;
            return std::string();
        }
        // The note below already carries the path and the error, so TakeLines must not say them a
        // second time.
        told_[i] = true;
        return " (incomplete: the component log " + componentLog_ + " could not be written in full: " +
               failures_[i].error + ")";
    }
    return std::string();
}

// Walks the failures in the order they were added and marks each as it goes. A later call
// therefore returns only files that Add brought in since, and an empty result means there is
// nothing new to say.
std::vector<std::string> LostWrites::TakeLines() {
    std::vector<std::string> lines;
    for (size_t i = 0; i < failures_.size(); ++i) {
        if (told_[i]) {
            continue;
        }
        told_[i] = true;
        const Platform::WriteFailure& failure = failures_[i];
        // The path chooses the wording, since the loss means something different for each file:
        // for the log, gaps in the account of the run; for the state file, processors that were
        // not updated.
        if (failure.path == componentLog_) {
            // listCameWhole_ is set only by DeviceListNote. If TakeLines ran first, the line would
            // end with the warning about missing content even for a list read whole from the
            // channel.
            lines.push_back("the component log " + failure.path + " could not be written in full: " +
                            failure.error +
                            (listCameWhole_ ? "; the device list came whole from the run"
                                            : "; what the run did is not all in it"));
        } else if (failure.path == stateFile_) {
            lines.push_back("the machine's state file " + failure.path + " could not be written: " +
                            failure.error +
                            "; the processors whose new firmware it could not keep were not updated");
        } else {
            lines.push_back(failure.path + " could not be written in full: " + failure.error);
        }
    }
    return lines;
}

// The call's result is tested before the status, so a failed query never passes as good news:
// answered 0 with status 1 is "failed", not "nothing-to-do". Status 2 (an update applies) also
// lands in the default, so this must not be used to judge a run that goes on to Install.
Verdict VerdictOfStatus(int32_t answered, int32_t status) {
    if (answered == 0) {
        return {kExitFailure, "failed"};
    }
    switch (status) {
    case 1: return {kExitSuccess, "nothing-to-do"};
    case 3: return {kExitSuccess, "newer-installed"};
    case 6: return {kExitFailure, "no-device"};
    default: return {kExitFailure, "failed"};
    }
}

// Asks VerdictOfStatus what counts as a failure, so the line and the exit status cannot disagree.
// For example, (1, 3) gives no line, (0, 3) says that 3 is not an answer, (1, 7) says the status
// could not be told, and (1, 9) names 9 as unknown.
std::string StatusFailureLine(int32_t answered, int32_t status) {
    // The word is a plain character pointer. Wrapping it in a string compares the letters rather
    // than two addresses.
    if (std::string(VerdictOfStatus(answered, status).word) != "failed") {
        return std::string();
    }
    const std::string value = std::to_string(status);
    if (answered == 0) {
        return "the install-status query failed (GetProperty answered 0; the record's status " + value +
               " is not an answer): Install was not called";
    }
    if (status == 7) {
        return "the install-status query could not tell the status (7, a failure): Install was not called";
    }
    return "the install-status query answered " + value +
           ", no status the component gives: failed; Install was not called";
}

// The return value picks the group of verdicts and the text only refines it. "Partial Success"
// beside a return of 1 is therefore Failed, while 2 is accepted without looking at the text at
// all.
Outcome::Verdict AnswerOfInstall(int32_t returned, const std::string& text) {
    const std::vector<std::string> lines = Lines(text);
    switch (returned) {
    case 2: return Outcome::Verdict::UpdatedRebootRequired;
    case 1:
        // The order of the tests settles a text with both lines: discovery wins over the upgrade
        // line, as "Partial Success" wins over the two texts after it in the next case.
        if (HasLine(lines, "Discovery Successful")) {
            return Outcome::Verdict::Discovered;
        }
        if (HasLine(lines, "UPGRADE- OK")) {
            return Outcome::Verdict::Updated;
        }
        return Outcome::Verdict::Failed; // a success value without a success text
    case 0:
        if (HasLine(lines, "Partial Success")) {
            return Outcome::Verdict::Partial;
        }
        if (HasLine(lines, "No Device Found")) {
            return Outcome::Verdict::NoDevice;
        }
        if (HasLine(lines, "User Interrupted")) {
            return Outcome::Verdict::Interrupted;
        }
        return Outcome::Verdict::Failed;
    default: return Outcome::Verdict::Failed;
    }
}

// The exit code and the word are chosen together, so they always describe the same verdict. The
// switch has no default, which lets a compiler that checks enumerators point out one that was
// added without a case.
Verdict ExitOf(Outcome::Verdict verdict) {
    const char* word = Outcome::VerdictWord(verdict);
    switch (verdict) {
    case Outcome::Verdict::Updated:
    case Outcome::Verdict::Discovered:
    case Outcome::Verdict::Help: return {kExitSuccess, word};
    case Outcome::Verdict::UpdatedRebootRequired: return {kExitRebootRequired, word};
    case Outcome::Verdict::Partial: return {kExitPartial, word};
    case Outcome::Verdict::SetupError: return {kExitSetupError, word};
    case Outcome::Verdict::Failed:
    case Outcome::Verdict::NoDevice:
    case Outcome::Verdict::Interrupted: return {kExitFailure, word};
    }
    // Reached by a value that no case names. It replaces the word too, so an unknown verdict
    // cannot print a success word beside a failure status.
    return {kExitFailure, "failed"};
}

// Reads Install's answer from its return value and text, adds the caller's facts and leaves the
// weighing to DecideRun. The result still has to go through ExitOf to become an exit status.
Outcome::Decision DecideInstall(int32_t returned, const std::string& text,
                                const std::vector<Outcome::Record>& records, const InstallFacts& facts) {
    Outcome::RunFacts run;
    run.answer = AnswerOfInstall(returned, text);
    run.stateUnreadable = facts.stateUnreadable;
    run.flashingAsked = facts.flashingAsked;
    run.changeExpected = facts.changeExpected;
    // Set here for every Install rather than taken from the caller, because the meaning of exit 1
    // must not vary from run to run.
    run.failureMeansNothingChanged = true;
    return Outcome::DecideRun(records, run);
}

// A shortcut that fills in only changeExpected. The other facts keep their default of false, so a
// caller that knows flashing was asked for or the state file was unreadable has to use
// DecideInstall and ExitOf instead.
Verdict VerdictOfInstall(int32_t returned, const std::string& text, const std::vector<Outcome::Record>& records,
                         bool changeExpected) {
    InstallFacts facts;
    facts.changeExpected = changeExpected;
    return ExitOf(DecideInstall(returned, text, records, facts).verdict);
}

// For example, "Install Started\nError - Other\nInstall Finished\n" gives "Error - Other", and two
// remaining lines A and B give "A; B". A text holding nothing but the two frame lines gives an
// empty answer.
std::string AnswerOf(const std::string& text) {
    std::string answer;
    for (const std::string& line : Lines(text)) {
        if (!line.empty() && line != "Install Started" && line != "Install Finished") {
            // The separator goes in front of a line, and only once something is there, so the
            // answer neither starts nor ends with "; ".
            answer += (answer.empty() ? "" : "; ") + line;
        }
    }
    return answer;
}

// Treats "\r" and "\n" alike as the end of a line and drops the empty pieces between them. "\r\nA:
// 1\n\r\nB: 2\n" thus gives "A: 1" and "B: 2".
std::vector<std::string> VersionLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!line.empty()) {
                lines.push_back(line);
            }
            line.clear();
        } else {
            line += c;
        }
    }
    // Without this, a text that does not end in a line break would lose its last entry.
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

// A normal return passes the body's status through and prints nothing here. Both handlers fall out
// to the shared lines at the end, so an exception of either kind ends with the same result line
// and status.
int RunReportingExceptions(int (*body)(int, char**), int argc, char** argv) {
    // Said without allocating: the exception may be that no memory is left.
    try {
        return body(argc, argv);
    } catch (const std::exception& error) {
        // Puts out the buffered standard output first, so that the error follows it where both
        // streams go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "vaskflash-host: %s\n", error.what());
    } catch (...) {
        std::fflush(stdout);
        std::fprintf(stderr, "vaskflash-host: %s\n", kUnknownException);
    }
    std::printf("Result: failed\n");
    std::fflush(stdout);
    return kExitFailure;
}

// Tries each line in turn as progress, record, run note and lost mark, and counts what is left as
// unreadable. A bad line therefore costs only itself, and the records around it are still used.
RecordsRead ReadRecords(const std::vector<std::string>& lines) {
    RecordsRead read;
    // Keyed by id, so a later line replaces the earlier one of the same device, and the result
    // comes out in ascending id. Lines for ids 2, 1, 2 give two records: device 1, then the last
    // state of device 2.
    std::map<uint32_t, Outcome::Record> latest;
    for (const std::string& line : lines) {
        Outcome::Record record;
        Outcome::RunNote note;
        Outcome::Progress progress;
        if (Outcome::ReadProgressLine(line, progress)) {
            continue; // how far a flash got: shown as it came, never a device
        }
        if (Outcome::ReadRecordLine(line, record)) {
            latest[record.id] = record;
        } else if (Outcome::ReadRunNoteLine(line, note)) {
            // A later note replaces an earlier one, refusal and cause together, so the two always
            // come from the same line.
            read.refusal = note.refusal;
            read.refusalCause = note.cause;
        } else if (line.find("\"type\":\"lost\"") != std::string::npos) {
            // A plain text search that depends on this exact spelling, with no space around the
            // colon. It comes after the real readers, so a line they accept is never taken for the
            // lost mark.
            read.lost = true;
        } else {
            ++read.unreadable;
        }
    }
    for (const auto& entry : latest) {
        // As it stood when the run ended or was cut: a flash requested and
        // never answered may have changed its device.
        Outcome::DeviceOutcome device(entry.second);
        // Settling waits until all lines are read. Done line by line, it would treat a flash as
        // unanswered although its answer stands in a later line.
        device.Settle();
        read.records.push_back(device.Get());
    }
    return read;
}

// Keeps lines[i] and records[i] on the same device. A device below its minimum appears in lines
// and again in mayNotFlash, and the two counts are taken independently, so one device can add to
// both.
DeviceReport ReportOf(const std::vector<Outcome::Record>& records) {
    DeviceReport report;
    report.records = records;
    for (const Outcome::Record& record : records) {
        const std::string line = Outcome::DeviceLine(record, records);
        report.lines.push_back(line);
        if (record.belowMinimum) {
            report.mayNotFlash.push_back(line);
        }
        report.activeAfterReboot += Outcome::WaitsForReboot(record) ? 1 : 0;
        report.changed += Outcome::Changed(record) ? 1 : 0;
    }
    return report;
}

// One device gives "1 device.", two give "2 devices.", and zero or less gives an empty string that
// the caller can test for.
std::string RebootLine(int devices) {
    if (devices <= 0) {
        return std::string();
    }
    return "A reboot activates the new firmware of " + std::to_string(devices) +
           (devices == 1 ? " device." : " devices.");
}

} // namespace Host
