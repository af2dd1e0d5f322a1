// Runs vaskflash-host as a child process in a run folder of its own: the
// sample package copied in (optionally without some files), the sandbox
// folder with the log folder, virtual time, the component library built
// beside the host. Standard output and error are kept.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace HostTest {

struct HostRun {
    int exitCode = -1; // -1 when the child did not exit
    int signal = 0;    // the signal that ended the child, 0 when it exited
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

    // A variable of the host's environment for this folder's later runs,
    // replacing one Run sets itself (VASK_LIBRARY, VASK_MACHINE, ...).
    void SetEnvironment(const std::string& name, const std::string& value) {
        environment_[name] = value;
    }

    // Later runs of this folder are killed (SIGKILL) when they have not
    // ended after `seconds` of real time, and the test fails: for a run that
    // would hang if the host regressed (a FIFO it must not read).
    void KillAfter(int seconds) { killAfter_ = seconds; }

    const std::filesystem::path& Path() const { return path_; }
    std::string Read(const std::string& name) const;
    void Write(const std::string& name, const std::string& content) const;
    std::string LogText() const { return Read("sandbox/c/vlmsystem/log/R2470.log"); }

private:
    void Fill(const std::filesystem::path& package, const std::vector<std::string>& leaveOut);

    std::filesystem::path path_;
    std::map<std::string, std::string> environment_;
    int killAfter_ = 0; // seconds; 0: wait as long as the run lasts
};

// The revisions of the machine state file of the folder's last run, by
// processor ("<adapter path>/<address>").
std::map<std::string, std::string> ReadMachineState(const RunFolder& folder);

// The default machine's processors as the state file names them, with their
// revisions before any flash; the sample package carries 2.00.
extern const std::map<std::string, std::string> kDefaultMachineOldRevisions;

// The n-th (from 1) control request of the class (its request kind or its
// command, as the request list names them) on the adapter in a run's request
// list, counting only requests numbered after `after`; 0 when there is none.
size_t NthRequest(const std::string& requests, const std::string& path, const std::string& what,
                  int n, size_t after = 0);

// Whether the child's standard error holds a sanitizer report.
bool HasSanitizerReport(const std::string& err);

// The temporary files (".tmp") left in the run folder itself.
std::vector<std::string> TemporaryFiles(const RunFolder& folder);

} // namespace HostTest
