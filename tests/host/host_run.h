// Runs vaskflash-host as a child process in a run folder of its own (a form
// per system: tests/host/posix/, tests/host/windows/; on Windows a run is
// started, bounded and waited for, and no more: no cut or held output, no
// stop, no limits, no descriptor for standard error): the
// sample package copied in (optionally without some files), the sandbox
// folder with the log folder, virtual time, the component library built
// beside the host, SIGINT, SIGTERM, SIGHUP and SIGXCPU at their default
// actions (a test process started in the background ignores SIGINT, and
// the host keeps a signal it was started with ignored). Standard output and
// error are kept.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace HostTest {

struct HostRun {
    int exitCode = -1;     // -1 when the child did not exit
    int signal = 0;        // the signal that ended the child, 0 when it exited
    double cpuSeconds = 0; // the CPU time it used (user and system)
    std::string out;
    std::string err;
};

class RunFolder {
public:
    // A fresh folder with the package, less the files named in `leaveOut`.
    explicit RunFolder(const std::vector<std::string>& leaveOut = {});
    // The same with another package: a folder of packages/ (e.g.
    // "controller-flash").
    RunFolder(const std::string& package, const std::vector<std::string>& leaveOut);
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // Runs the host with the arguments; `machine` (not empty) is written to
    // machine.xml and named by VASK_MACHINE.
    HostRun Run(const std::vector<std::string>& arguments, const std::string& machine = "") const;

    // Where a run's standard output is cut.
    enum class CutOutput {
        FullDevice, // /dev/full: every write fails (ENOSPC)
        // A pipe whose reader closes once the host's first line is in it
        // (the rest of the host's output cannot fit before that: each later
        // write fails with EPIPE). A bounded real wait for that line.
        ClosedPipe,
    };
    // Runs the host as Run does with its standard output cut; `out` stays
    // empty.
    HostRun RunWithCutOutput(const std::vector<std::string>& arguments, const std::string& machine,
                             CutOutput cut) const;

    // Runs the host as Run does, its standard output on a pipe that is full
    // until `untilErr` has come on its standard error: the host's next
    // write to standard output waits there. Then `whileHeld` acts on the
    // folder (or the host's process), and the pipe is read to its end (`out`). A bounded real wait
    // for the text (a minute): a run that ends or does not write it in time
    // fails the test.
    HostRun RunWithOutputHeld(const std::vector<std::string>& arguments, const std::string& machine,
                              const std::string& untilErr,
                              const std::function<void(pid_t host)>& whileHeld) const;

    // A variable of the host's environment for this folder's later runs,
    // replacing one Run sets itself (VASK_LIBRARY, VASK_MACHINE, ...).
    void SetEnvironment(const std::string& name, const std::string& value) {
        environment_[name] = value;
    }

    // Runs the host as Run does, its machine description stopping it
    // (a signal fault with signal="STOP", docs/simulator.md); once it
    // stopped, `whileStopped` acts on the folder and the host is continued
    // (SIGCONT). A bounded real wait for the stop (KillAfter's, else a
    // minute): a run that ends or does not stop in time fails the test.
    HostRun RunStoppedOnce(const std::vector<std::string>& arguments, const std::string& machine,
                           const std::function<void()>& whileStopped) const;

    // Later runs (Run) write their standard error to `descriptor` (a
    // pseudo-terminal's slave, say) in place of host.err; -1 ends it.
    void SetStandardError(int descriptor) { errorDescriptor_ = descriptor; }

    // Later runs start this program in place of vaskflash-host, with the
    // same folder, environment and arguments.
    void SetProgram(const std::string& path) { program_ = path; }

    // Later runs of this folder are killed (SIGKILL) when they have not
    // ended after `seconds` of real time, and the test fails: for a run that
    // would hang if the host regressed (a FIFO it must not read).
    void KillAfter(int seconds) { killAfter_ = seconds; }

    // Later runs (Run) get a file-size limit of `bytes` ("ulimit -f": the
    // soft RLIMIT_FSIZE, set in the child before it starts the host);
    // their standard output and error reach host.out and host.err through
    // pipes, which no limit cuts. NoFileSizeLimit ends it.
    void LimitFileSize(uint64_t bytes) {
        limited_ = true;
        fileSizeLimit_ = bytes;
    }
    void NoFileSizeLimit() { limited_ = false; }
    // Later runs (Run) get a stack of at most `bytes` ("ulimit -s": the soft
    // RLIMIT_STACK, set in the child before it starts the host, so its main
    // thread's stack, and the size glibc gives the threads it starts).
    void LimitStack(uint64_t bytes) { stackLimit_ = bytes; }

    // Later runs (Run) get a CPU-time limit ("ulimit -t": RLIMIT_CPU, soft
    // and hard, in seconds of CPU time, set in the child before it starts
    // the host), their outputs reaching host.out and host.err as under a
    // file-size limit. NoCpuTimeLimit ends it.
    void LimitCpuTime(unsigned soft, unsigned hard) {
        cpuLimited_ = true;
        cpuSoft_ = soft;
        cpuHard_ = hard;
    }
    void NoCpuTimeLimit() { cpuLimited_ = false; }

    const std::filesystem::path& Path() const { return path_; }
    std::string Read(const std::string& name) const;
    void Write(const std::string& name, const std::string& content) const;
    std::string LogText() const { return Read("sandbox/c/vlmsystem/log/R2470.log"); }

private:
    // Starts the host in the folder, its standard output on `output` (a
    // descriptor of the test process) or, when that is -1, host.out; its
    // standard error on host.err. The child's id, 0 when it did not start.
    pid_t Start(const std::vector<std::string>& arguments, const std::string& machine,
                int output) const;
    // Starts the host as Start does, with the file-size, stack or CPU-time
    // limit, its standard output and error copied into host.out and host.err
    // until it closes them; the child's id, 0 when it did not start.
    pid_t StartLimited(std::vector<char*>& argv, std::vector<char*>& envp) const;
    // Waits for the child; its exit and standard error.
    HostRun Wait(pid_t child) const;
    // The child's environment: the inherited variables but the host's own
    // settings, then the run's (VASK_SANDBOX, VASK_VIRTUAL_TIME,
    // VASK_LIBRARY, VASK_MACHINE when `machine` is written) and the folder's.
    std::vector<std::string> ChildEnvironment(const std::vector<std::string>& inherited,
                                              const std::string& machine) const;
    void Fill(const std::filesystem::path& package, const std::vector<std::string>& leaveOut);

    std::filesystem::path path_;
    std::map<std::string, std::string> environment_;
    std::string program_ = VASK_HOST_PROGRAM;
    int killAfter_ = 0; // seconds; 0: wait as long as the run lasts
    int errorDescriptor_ = -1;
    bool limited_ = false;
    uint64_t fileSizeLimit_ = 0; // bytes, when limited_
    uint64_t stackLimit_ = 0;    // bytes; 0: the test process's
    bool cpuLimited_ = false;
    unsigned cpuSoft_ = 0; // seconds, when cpuLimited_
    unsigned cpuHard_ = 0;
};

// The whole of a file; empty when it cannot be read.
std::string ReadAll(const std::filesystem::path& path);

// The revisions of the machine state file of the folder's last run, by
// processor ("<adapter path>/<address>").
std::map<std::string, std::string> ReadMachineState(const RunFolder& folder);

// The default machine's processors as the state file names them, with their
// revisions before any flash; the sample package carries 2.00.
extern const std::map<std::string, std::string> kDefaultMachineOldRevisions;

// The product each of the default machine's processors reports, by its
// name in the state file.
extern const std::map<std::string, std::string> kDefaultMachineProducts;

// The description file of a sample machine (platform/sim/machines/<name>.xml,
// what `VASK_MACHINE=<name> scripts/run.sh` runs); a failure is added, and
// the text is empty, when it cannot be read.
std::string SampleMachine(const std::string& name);
// The description with `inside` added before its closing "</machine>" (a
// failure added when it has none).
std::string WithInside(std::string description, const std::string& inside);

// The default machine, stopping the run as its request `request` arrives
// (a signal fault with signal="STOP"), for RunFolder::RunStoppedOnce.
std::string StopAtRequest(size_t request);

// A request inside Install: the one of a clean run of the default machine
// (run here in a folder of its own) that starts the third download to the
// array controller's enclosure processors, two of them flashed by then. 0,
// and a failure added, when that run did not flash.
size_t ThirdDownloadOfADefaultRun();

// The n-th (from 1) control request of the class (its request kind or its
// command, as the request list names them) on the adapter in a run's request
// list, counting only requests numbered after `after`; 0 when there is none.
size_t NthRequest(const std::string& requests, const std::string& path, const std::string& what,
                  int n, size_t after = 0);

// A run's device list ("Devices the run acted on"): whether one was printed,
// whether its heading says it is incomplete, each device it names (as the
// list names it before the device's place, "processor SEP-PRODUCT-01",
// "cache module FBWC"), and each it says was updated or downgraded, as
// ChangedDevice names it; both sorted. `namingAChange` counts the lines that
// say the device changed or may have: all but those whose version after is
// "unchanged" and those whose outcome says nothing was done or decided
// ("not flashed ...", "not fully read ...", "outcome not recorded").
struct DeviceList {
    bool listed = false;
    bool incomplete = false;
    std::vector<std::string> named;
    std::vector<std::string> changed;
    size_t namingAChange = 0;
};
DeviceList ReadDeviceList(const std::string& out);
// "<name> -> <version>", the name as the list gives it before the device's
// place ("processor SEP-PRODUCT-01", "cache module FBWC"), the version as a
// number with two decimals ("5" and "5.00" alike).
std::string ChangedDevice(const std::string& name, const std::string& version);

// The word of the run's last line "Result: <word>"; empty when the output
// does not end with one.
std::string ResultWord(const std::string& out);
// The exit status the deployment guide's exit table gives a verdict word;
// -1 for a word it does not hold.
int ExitStatusOfWord(const std::string& word);

// Whether the child's standard error holds a sanitizer report.
bool HasSanitizerReport(const std::string& err);

// The temporary files (".tmp") left in the run folder itself.
std::vector<std::string> TemporaryFiles(const RunFolder& folder);

} // namespace HostTest
