// The host's reading of its command line, before anything runs. The
// component reads the same arguments itself (from the process's command
// line); the host runs the component's own option parser over a copy of
// them, rewritten as the component rewrites them, to find help, refuse what
// the component would ignore or stumble on, and learn which run is asked for.
#pragma once

#include <string>
#include <vector>

namespace Host {

enum class CommandKind {
    Run,        // go on: check the set-up, then run the component
    Help,       // show the help; nothing runs
    UsageError, // refused: `error` says why; nothing runs
};

struct CommandLine {
    CommandKind kind = CommandKind::Run;
    std::string error;           // UsageError: one line naming the argument
    bool discovery = false;      // "-d <file>" in any spelling: a discovery report
    bool query = false;          // "-q" in any spelling: list the hardware
    std::string discoveryTarget; // the last "-d" argument
    std::string logPath;         // the last "-l" argument; empty: the default log
    bool tagGiven = false;       // "-t <tag>": a tag beside the package file's
    // Options that widen what is flashed, in any spelling: "-f" ("-force",
    // "/force", "--force", ...): every supported processor; "-g": a
    // downgrade; "-e": the same version again. The install-status query
    // cannot answer for them (it blanks "-f" and "-force", and weighs no
    // option's intent): with any of them the host calls Install whatever the
    // status says.
    bool force = false;
    bool downgrade = false;
    bool reflash = false;

    bool WidensFlash() const { return force || downgrade || reflash; }
};

// Reads the arguments (`arguments[0]` is the program). Never changes them.
CommandLine ReadCommandLine(const std::vector<std::string>& arguments);

// "--platform=<sim|linux>", the host's own option: where the devices are
// (platform/process/load_settings.h, VASK_PLATFORM). The component reads
// the process's command line itself and would refuse it, so the host takes
// it off and starts itself again with VASK_PLATFORM set.
struct PlatformOption {
    bool taken = false;
    std::string value;
    std::string error; // a usage error: no value, an unknown one, the other system's, given twice
};
// Takes the option off `arguments` (never `arguments[0]`).
PlatformOption TakePlatformOption(std::vector<std::string>& arguments);

// The usage error of the VASK_PLATFORM the host was started with; empty
// when it names a platform of this build (or is not set).
std::string PlatformSettingProblem();

// The system whose devices the run reaches (VASK_PLATFORM): "linux" or
// "windows"; empty on the simulated machine or an unknown platform.
std::string SystemPlatformName();

// The most arguments after the program the component reads, and the longest
// argument it keeps whole.
constexpr size_t kMostArguments = 31;
constexpr size_t kLongestArgument = 1023;

} // namespace Host
