// What the host checks before it runs the component: each problem it can
// name is one line (the file and the cause), and any problem means nothing
// runs. The component itself would run on and answer with a code that does
// not say which file was missing ("Install status: 6", "No Device Found").
#pragma once

#include "host/host_options.h"

#include <string>
#include <vector>

namespace Host {

// One "Device" of "Config.xml": its four fields by position.
struct ConfiguredDevice {
    std::string bucket;
    std::string name;
    std::string image;
    std::string version;
    bool imageHasElement = false; // an element inside the file name's child
};

struct Configuration {
    std::vector<ConfiguredDevice> devices;
    std::string packageName; // the "vkxml" child's text: the tag file is "<name>.xml"
};

// Reads the "Config.xml" text as the component reads it: top element
// "Devices", each "Device" child's first four children by position, the last
// "vkxml". An empty answer means success; else the cause, without the name.
std::string ReadConfiguration(const std::string& text, Configuration& configuration);

// The version "Config.xml" gives the device the versions found name `name`,
// looked up as the component looks it up (LookedUp in host_setup.cpp): the
// newest entry of bucket 1 of that name, blanks and tabs trimmed, else (a
// controller, which the component looks up in bucket 0 whatever its name)
// the newest entry of bucket 0. False when neither exists.
bool PackageVersionOf(const Configuration& configuration, const std::string& name, std::string& version);

// Whether the component reads a version number from the text (a digit among
// the characters it reads); else it takes the version as 0.
bool ReadsAsVersionNumber(const std::string& version);

// Whether the text is well-formed XML; else the cause, naming the line.
std::string CheckWellFormed(const std::string& text);

// The checks, in the current folder (the run folder), for the command line:
// "Config.xml", and of each entry the component can look up its file name
// (plain text, not empty, a readable file) and its version (a number), the
// package file, the run folder writable, the discovery report's folder (and
// the report not a folder), the component log's folder writable (and the
// log itself below the file-size limit, "ulimit -f", when there is one),
// VASK_MACHINE (well formed, and a description the simulator reads), the
// machine's state file, request log and lock in the
// sandbox each a regular file (not a link) or absent, and so the component
// log and the library's debug log ("vasklog.txt"); and every line of the
// state file one the machine reads (MachineStateProblem). On the Linux
// platform (VASK_PLATFORM=linux) VASK_MACHINE and the state file are not
// checked, and every sg node of an enclosure processor the kernel shows must
// open for reading and writing (one problem per node that does not, naming
// it, the device and the rights it needs).
// Answers one line per problem; `configuration` is what "Config.xml" holds.
std::vector<std::string> CheckSetUp(const CommandLine& line, Configuration& configuration);

// The machine's state file in the sandbox read line by line as the library
// reads it (Platform::Sim::ReadFirmwareState): one problem naming the file
// and the first line the machine cannot read; empty when every line reads,
// or when the file is absent, no regular file or too large (CheckSetUp names
// those). The library refuses a run on such a file rather than start from
// factory revisions.
std::string MachineStateProblem();

// The host path of the component log: "-l"'s argument when given, else
// "C:\vlmsystem\log\R2470.log", through the platform's path mapping
// ($VASK_SANDBOX, else "sandbox" below the current folder, for "C:").
std::string ComponentLogPath(const CommandLine& line);

} // namespace Host
