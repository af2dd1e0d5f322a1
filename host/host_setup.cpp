#include "host/host_setup.h"

#include "component/enclosureflash/driver/engine_help.h"
#include "component/enclosureflash/text_helpers.h"
#include "component/enclosureflash/version_number.h"
#include "foundation/conversions.h"

#include "platform/devices/system_devices.h"
#include "platform/host_files.h"
#include "platform/path_map.h"
#include "platform/process/load_settings.h"
#include "platform/process/machine_files.h"
#include "platform/process/machine_lock.h"
#include "platform/process/write_failures.h"
#include "platform/sim/firmware/machine_state.h"
#include "platform/sim/machine_xml.h"

#include <algorithm>
#include <expat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Host {

namespace {

constexpr char kConfigFile[] = "Config.xml";
// The library's debug log, in the run folder.
constexpr char kDebugLogFile[] = "vasklog.txt";

// The most of a description or "Config.xml" the checks read.
constexpr size_t kTextFileLimit = 16 * 1024 * 1024;
// What one read of a file takes.
constexpr size_t kReadChunk = 64 * 1024;

// The file, as many bytes as were read, at most `limit` of them; false with
// the cause (also for a file larger than `limit` when `whole` is set). A
// file only to be readable is read for its first byte.
bool ReadFile(const std::string& path, std::string& text, std::string& cause,
              size_t limit = kTextFileLimit, bool whole = true) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        const int error = errno;
        struct stat status;
        // (Windows opens no folder: what stands there says why.)
        if (error != ENOENT && ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
            cause = "not a file";
        } else {
            cause = error == ENOENT ? "not found"
                                    : std::string("cannot be opened: ") + std::strerror(error);
        }
        return false;
    }
    struct stat status;
    if (::fstat(::fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
        std::fclose(file);
        cause = "not a file";
        return false;
    }
    if (whole && static_cast<unsigned long long>(status.st_size) > limit) {
        std::fclose(file);
        cause = "larger than " + std::to_string(limit / (1024 * 1024)) + " MiB";
        return false;
    }
    text.clear();
    // On the heap: the host may run with a small stack ("ulimit -s 64").
    std::vector<char> buffer(kReadChunk);
    size_t read = 0;
    while (text.size() < limit &&
           (read = std::fread(buffer.data(), 1, std::min(buffer.size(), limit - text.size()),
                              file)) > 0) {
        text.append(buffer.data(), read);
    }
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) {
        cause = std::string("cannot be read: ") + std::strerror(error);
        return false;
    }
    return true;
}

bool AllWhitespace(const std::string& text) {
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            return false;
        }
    }
    return true;
}

// Parses `text` with expat; `user` gets the element and text handlers set.
// Answers the cause when it is not well formed.
std::string Parse(const std::string& text, void* user, XML_StartElementHandler start,
                  XML_EndElementHandler end, XML_CharacterDataHandler data) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        return "no XML parser (out of memory)";
    }
    XML_SetUserData(parser, user);
    XML_SetElementHandler(parser, start, end);
    XML_SetCharacterDataHandler(parser, data);
    std::string cause;
    if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) != XML_STATUS_OK) {
        cause = "not well-formed XML: line " + std::to_string(XML_GetCurrentLineNumber(parser)) +
                ": " + XML_ErrorString(XML_GetErrorCode(parser));
    }
    XML_ParserFree(parser);
    return cause;
}

// Reading "Config.xml": the depth of the open element and what it feeds.
struct ConfigReader {
    Configuration* configuration;
    int depth = 0;
    std::string top;
    bool inDevice = false;
    bool inPackage = false;
    int childIndex = 0;          // of the open "Device" or "vkxml"
    std::string* text = nullptr; // the field the open child fills
    std::string packageText;
};

void OnConfigStart(void* user, const XML_Char* name, const XML_Char** /*attributes*/) {
    ConfigReader& reader = *static_cast<ConfigReader*>(user);
    ++reader.depth;
    if (reader.depth == 4 && reader.inDevice && reader.text != nullptr &&
        reader.text == &reader.configuration->devices.back().image) {
        reader.configuration->devices.back().imageHasElement = true;
    }
    if (reader.depth == 1) {
        reader.top = name;
    } else if (reader.depth == 2 && reader.top == "Devices") {
        reader.inDevice = std::strcmp(name, "Device") == 0;
        reader.inPackage = std::strcmp(name, "vkxml") == 0;
        reader.childIndex = 0;
        if (reader.inDevice) {
            reader.configuration->devices.emplace_back();
        }
        if (reader.inPackage) {
            reader.packageText.clear();
        }
    } else if (reader.depth == 3 && (reader.inDevice || reader.inPackage)) {
        reader.text = nullptr;
        if (reader.inDevice) {
            ConfiguredDevice& device = reader.configuration->devices.back();
            std::string* fields[] = {&device.bucket, &device.name, &device.image, &device.version};
            if (reader.childIndex < 4) {
                reader.text = fields[reader.childIndex];
            }
        } else if (reader.childIndex == 0) {
            reader.text = &reader.packageText;
        }
        ++reader.childIndex;
    }
}

void OnConfigEnd(void* user, const XML_Char* /*name*/) {
    ConfigReader& reader = *static_cast<ConfigReader*>(user);
    if (reader.depth == 3 && reader.text != nullptr) {
        if (AllWhitespace(*reader.text)) {
            reader.text->clear();
        }
        reader.text = nullptr;
    } else if (reader.depth == 2 && reader.inPackage) {
        reader.configuration->packageName = reader.packageText;
        reader.inPackage = false;
    }
    --reader.depth;
}

void OnConfigText(void* user, const XML_Char* text, int length) {
    ConfigReader& reader = *static_cast<ConfigReader*>(user);
    if (reader.depth == 3 && reader.text != nullptr) {
        reader.text->append(text, static_cast<size_t>(length));
    }
}

void OnAnyStart(void*, const XML_Char*, const XML_Char**) {}
void OnAnyEnd(void*, const XML_Char*) {}
void OnAnyText(void*, const XML_Char*, int) {}

std::string CurrentFolder() {
    char path[4096];
    return ::getcwd(path, sizeof(path)) != nullptr ? std::string(path) : std::string(".");
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Whether a file can be made in the folder: a probe made, written and
// removed (permission bits alone say nothing when the host runs as root, and
// nothing of an immutable folder). Empty when it can; else the cause.
std::string CheckWritable(const std::string& folder) {
    std::string name = folder + "/vaskflash-host-probe-XXXXXX";
    int descriptor = ::mkstemp(&name[0]);
    if (descriptor < 0) {
        return std::strerror(errno);
    }
    std::string cause;
    if (::write(descriptor, "x", 1) != 1) {
        cause = std::strerror(errno);
    }
    ::close(descriptor);
    if (::unlink(name.c_str()) != 0 && cause.empty()) {
        cause = std::string("the probe file could not be removed: ") + std::strerror(errno);
    }
    return cause;
}

// A file the component appends to that is already at or past the process's
// file-size limit ("ulimit -f"): no line could be written to it, and the
// host's device lines are read from those lines. Empty when it is not.
std::string FileSizeLimitProblem(const std::string& path) {
    uint64_t limit = 0;
    struct stat status {};
    if (!Platform::FileSizeLimit(limit) || ::stat(path.c_str(), &status) != 0 ||
        !S_ISREG(status.st_mode) || static_cast<uint64_t>(status.st_size) < limit) {
        return std::string();
    }
    return std::to_string(static_cast<long long>(status.st_size)) +
           " bytes, at or past the file-size limit of " + std::to_string(limit) +
           " bytes (ulimit -f): no line could be written to it";
}

// The entries of "Config.xml" whose file and version the component ever
// reads: every read goes through its lookup, which answers the newest entry
// of bucket 0 whatever the key, and of bucket 1 the newest entry of the name
// asked (names compared with blanks and tabs trimmed); bucket 2 is never
// looked up, and an entry of another bucket is dropped. The bucket number is
// read as the component reads it. The last entry of the file is the newest.
std::vector<bool> LookedUp(const Configuration& configuration) {
    const std::vector<ConfiguredDevice>& devices = configuration.devices;
    std::vector<bool> used(devices.size(), false);
    bool bucketZeroSeen = false;
    std::vector<std::string> namesSeen;
    for (size_t i = devices.size(); i-- > 0;) {
        const int32_t bucket = Common::ParseSignedInt(devices[i].bucket);
        if (bucket == 0) {
            used[i] = !bucketZeroSeen;
            bucketZeroSeen = true;
        } else if (bucket == 1) {
            const std::string name = TrimBlanksAndTabs(devices[i].name);
            used[i] = std::find(namesSeen.begin(), namesSeen.end(), name) == namesSeen.end();
            namesSeen.push_back(name);
        }
    }
    return used;
}

// What is wrong with an entry the component reads, for the set-up check:
// empty when nothing is.
std::string EntryProblem(const ConfiguredDevice& device) {
    if (device.imageHasElement) {
        return "the file name (its third child) holds an element, not only text";
    }
    if (device.image.empty()) {
        return "the file name (its third child) is empty";
    }
    if (!ReadsAsVersionNumber(device.version)) {
        return "the version (its fourth child) \"" + device.version +
               "\" is not a version number: the component would read it as 0";
    }
    return std::string();
}

} // namespace

std::string ReadConfiguration(const std::string& text, Configuration& configuration) {
    configuration = Configuration();
    ConfigReader reader;
    reader.configuration = &configuration;
    std::string cause = Parse(text, &reader, OnConfigStart, OnConfigEnd, OnConfigText);
    if (!cause.empty()) {
        configuration = Configuration();
        return cause;
    }
    if (reader.top != "Devices") {
        configuration = Configuration();
        return "its top element is <" + reader.top + ">, not <Devices>";
    }
    return std::string();
}

bool PackageVersionOf(const Configuration& configuration, const std::string& name,
                      std::string& version) {
    const std::vector<ConfiguredDevice>& devices = configuration.devices;
    const std::vector<bool> used = LookedUp(configuration);
    const std::string wanted = TrimBlanksAndTabs(name);
    const ConfiguredDevice* bucketZero = nullptr;
    for (size_t i = 0; i < devices.size(); ++i) {
        if (!used[i]) {
            continue;
        }
        const int32_t bucket = Common::ParseSignedInt(devices[i].bucket);
        if (bucket == 1 && TrimBlanksAndTabs(devices[i].name) == wanted) {
            version = devices[i].version;
            return true;
        }
        if (bucket == 0) {
            bucketZero = &devices[i];
        }
    }
    if (bucketZero == nullptr) {
        return false;
    }
    version = bucketZero->version;
    return true;
}

bool ReadsAsVersionNumber(const std::string& version) {
    // The component's reading skips what is no digit and stops after a few
    // characters: with every 0 read as 1, it reads a number above 0 exactly
    // when a digit stands among the characters it reads.
    std::string ones = version;
    std::replace(ones.begin(), ones.end(), '0', '1');
    return ParseVersionNumber(ones) > 0.0f;
}

std::string CheckWellFormed(const std::string& text) {
    return Parse(text, nullptr, OnAnyStart, OnAnyEnd, OnAnyText);
}

std::vector<std::string> CheckSetUp(const CommandLine& line, Configuration& configuration) {
    std::vector<std::string> problems;
    const std::string folder = CurrentFolder();

    std::string text;
    std::string cause;
    const std::string configPath = Platform::MapWindowsPath(kConfigFile);
    if (!ReadFile(configPath, text, cause)) {
        problems.push_back(std::string(kConfigFile) + ": " + cause + " in the run folder " +
                           folder);
    } else if (!(cause = ReadConfiguration(text, configuration)).empty()) {
        problems.push_back(std::string(kConfigFile) + ": " + cause);
    } else {
        const std::vector<bool> used = LookedUp(configuration);
        for (size_t i = 0; i < configuration.devices.size(); ++i) {
            const ConfiguredDevice& device = configuration.devices[i];
            if (!used[i]) {
                continue;
            }
            std::string image;
            const std::string problem = EntryProblem(device);
            if (!problem.empty()) {
                problems.push_back(std::string(kConfigFile) + ": Device \"" + device.name +
                                   "\": " + problem);
            } else if (!ReadFile(Platform::MapWindowsPath(device.image), image, cause, 1, false)) {
                problems.push_back(device.image + " (the image " + kConfigFile + " names for " +
                                   device.name + "): " + cause);
            }
        }
        // The package file gives the tags; "-t" can give them instead.
        if (!configuration.packageName.empty() && !line.tagGiven) {
            const std::string tags = configuration.packageName + ".xml";
            std::string content;
            if (!ReadFile(Platform::MapWindowsPath(tags), content, cause, 1, false)) {
                problems.push_back(tags + " (the package file " + kConfigFile +
                                   " names): " + cause);
            }
        }
    }

    cause = CheckWritable(".");
    if (!cause.empty()) {
        problems.push_back("run folder " + folder + ": not writable: " + cause);
    }

    if (line.discovery && !line.discoveryTarget.empty()) {
        const std::string target = Platform::MapWindowsPath(line.discoveryTarget);
        if (!IsFolder(FolderOf(target))) {
            problems.push_back("discovery report " + line.discoveryTarget + ": its folder " +
                               FolderOf(target) + " does not exist");
        } else if (IsFolder(target)) {
            problems.push_back("discovery report " + line.discoveryTarget + ": is a folder");
        }
    }

    const std::string log = ComponentLogPath(line);
    if (!IsFolder(FolderOf(log))) {
        problems.push_back("component log " + log + ": its folder " + FolderOf(log) +
                           " does not exist");
    } else if (!(cause = CheckWritable(FolderOf(log))).empty()) {
        // The component drops log lines it cannot write, and the host's
        // device lines are read from them.
        problems.push_back("component log " + log + ": its folder " + FolderOf(log) +
                           " is not writable: " + cause);
    }
    if (!(cause = FileSizeLimitProblem(log)).empty()) {
        problems.push_back("component log " + log + ": " + cause);
    }

    // On a system's devices there is no simulated machine: its description
    // and state file are not read.
    const bool onSystem = !SystemPlatformName().empty();
    const char* machine = std::getenv("VASK_MACHINE");
    if (!onSystem && machine != nullptr && machine[0] != '\0') {
        std::string description;
        if (!ReadFile(machine, description, cause)) {
            problems.push_back(std::string("VASK_MACHINE ") + machine + ": " + cause);
        } else if (!(cause = CheckWellFormed(description)).empty()) {
            problems.push_back(std::string("VASK_MACHINE ") + machine + ": " + cause);
        } else if (!Platform::Sim::ReadMachineXml(description, cause)) {
            // Read as the library will read it: a description it refuses
            // would leave the run on no machine at all.
            problems.push_back(std::string("VASK_MACHINE ") + machine +
                               ": not a machine description the simulator reads: " + cause);
        }
    }

    // The machine's own files in the sandbox are regular files or absent:
    // the library never reads, writes or locks through anything else, and
    // would refuse the run. So are the two logs: the library writes neither
    // through a link (as root it would truncate or append to a file
    // elsewhere) nor into a FIFO or a device (a write could block the run
    // for ever).
    const std::string root = Platform::GetSandboxRoot();
    const std::pair<const char*, std::string> regularFiles[] = {
        {"machine state file", root + "/" + Platform::kMachineStateFileName},
        {"request log", root + "/" + Platform::kRequestCountFileName},
        {"machine lock", root + "/" + Platform::kMachineLockFileName},
        {"component log", log},
        {"library debug log", folder + "/" + kDebugLogFile},
    };
    for (const auto& file : regularFiles) {
        if (!(cause = Platform::MachineFileProblem(file.second)).empty()) {
            problems.push_back(std::string(file.first) + " " + file.second + ": " + cause);
        }
    }
    const std::string statePath = root + "/" + Platform::kMachineStateFileName;
    unsigned long long stateSize = 0;
    if (!onSystem && Platform::HostFiles::RegularFileSize(statePath, stateSize) &&
        stateSize > Platform::kMachineStateFileLimit) {
        problems.push_back("machine state file " + statePath + ": is larger than " +
                           std::to_string(Platform::kMachineStateFileLimit / 1024) + " KiB");
    }
    if (!onSystem && !(cause = MachineStateProblem()).empty()) {
        problems.push_back(cause);
    }
    // Every device node of the system's a run needs must open for reading
    // and writing (an enclosure processor's sg node on Linux, a storage
    // adapter on Windows): a run without the right would find the devices
    // and fail each one.
    if (onSystem) {
        for (const std::string& problem : Platform::SystemDeviceAccessProblems()) {
            problems.push_back(problem);
        }
    }
    return problems;
}

std::string MachineStateProblem() {
    const std::string path = Platform::GetSandboxRoot() + "/" + Platform::kMachineStateFileName;
    unsigned long long size = 0;
    if (!Platform::HostFiles::RegularFileSize(path, size) ||
        size > Platform::kMachineStateFileLimit) {
        return std::string();
    }
    std::string text;
    std::string cause;
    if (!ReadFile(path, text, cause, Platform::kMachineStateFileLimit)) {
        return "machine state file " + path + ": " + cause;
    }
    std::map<std::string, std::string> revisions;
    cause = Platform::Sim::ReadFirmwareState(text, revisions);
    if (cause.empty()) {
        return std::string();
    }
    return "machine state file " + path + ": " + cause +
           "; the machine cannot read the file (mend the line, or remove the file to start from "
           "the "
           "factory revisions)";
}

std::string ComponentLogPath(const CommandLine& line) {
    return Platform::MapWindowsPath(line.logPath.empty() ? kDefaultComponentLogPath : line.logPath);
}

} // namespace Host
