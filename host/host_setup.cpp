#include "host/host_setup.h"

#include "component/enclosureflash/driver/engine_help.h"

#include "platform/path_map.h"

#include <algorithm>
#include <expat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Host {

namespace {

constexpr char kConfigFile[] = "Config.xml";

// The most of a description or "Config.xml" the checks read.
constexpr size_t kTextFileLimit = 16 * 1024 * 1024;

// The file, as many bytes as were read, at most `limit` of them; false with
// the cause (also for a file larger than `limit` when `whole` is set). A
// file only to be readable is read for its first byte.
bool ReadFile(const std::string& path, std::string& text, std::string& cause,
              size_t limit = kTextFileLimit, bool whole = true) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        cause = errno == ENOENT ? "not found" : std::string("cannot be opened: ") + std::strerror(errno);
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
    char buffer[64 * 1024];
    size_t read = 0;
    while (text.size() < limit &&
           (read = std::fread(buffer, 1, std::min(sizeof(buffer), limit - text.size()), file)) > 0) {
        text.append(buffer, read);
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
    int childIndex = 0;     // of the open "Device" or "vkxml"
    std::string* text = nullptr; // the field the open child fills
    std::string packageText;
};

void OnConfigStart(void* user, const XML_Char* name, const XML_Char** /*attributes*/) {
    ConfigReader& reader = *static_cast<ConfigReader*>(user);
    ++reader.depth;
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

// Whether a file can be made in the current folder: a probe made and removed
// (permission bits alone say nothing when the host runs as root).
std::string CheckWritable() {
    char name[] = "vaskflash-host-probe-XXXXXX";
    int descriptor = ::mkstemp(name);
    if (descriptor < 0) {
        return std::strerror(errno);
    }
    std::string cause;
    if (::write(descriptor, "x", 1) != 1) {
        cause = std::strerror(errno);
    }
    ::close(descriptor);
    ::unlink(name);
    return cause;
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
        problems.push_back(std::string(kConfigFile) + ": " + cause + " in the run folder " + folder);
    } else if (!(cause = ReadConfiguration(text, configuration)).empty()) {
        problems.push_back(std::string(kConfigFile) + ": " + cause);
    } else {
        for (const ConfiguredDevice& device : configuration.devices) {
            // Only buckets 0 and 1 are ever looked up (the number read as
            // the C runtime reads it: no digits give 0).
            const long bucket = std::strtol(device.bucket.c_str(), nullptr, 10);
            std::string image;
            if ((bucket == 0 || bucket == 1) && !device.image.empty() &&
                !ReadFile(Platform::MapWindowsPath(device.image), image, cause, 1, false)) {
                problems.push_back(device.image + " (the image " + kConfigFile + " names for " +
                                   device.name + "): " + cause);
            }
        }
        // The package file gives the tags; "-t" can give them instead.
        if (!configuration.packageName.empty() && !line.tagGiven) {
            const std::string tags = configuration.packageName + ".xml";
            std::string content;
            if (!ReadFile(Platform::MapWindowsPath(tags), content, cause, 1, false)) {
                problems.push_back(tags + " (the package file " + kConfigFile + " names): " + cause);
            }
        }
    }

    cause = CheckWritable();
    if (!cause.empty()) {
        problems.push_back("run folder " + folder + ": not writable: " + cause);
    }

    if (line.discovery && !line.discoveryTarget.empty()) {
        const std::string target = Platform::MapWindowsPath(line.discoveryTarget);
        if (!IsFolder(FolderOf(target))) {
            problems.push_back("discovery report " + line.discoveryTarget + ": its folder " +
                               FolderOf(target) + " does not exist");
        }
    }

    const std::string log = ComponentLogPath(line);
    if (!IsFolder(FolderOf(log))) {
        problems.push_back("component log " + log + ": its folder " + FolderOf(log) +
                           " does not exist");
    }

    const char* machine = std::getenv("VASK_MACHINE");
    if (machine != nullptr && machine[0] != '\0') {
        std::string description;
        if (!ReadFile(machine, description, cause)) {
            problems.push_back(std::string("VASK_MACHINE ") + machine + ": " + cause);
        } else if (!(cause = CheckWellFormed(description)).empty()) {
            problems.push_back(std::string("VASK_MACHINE ") + machine + ": " + cause);
        }
    }
    return problems;
}

std::string ComponentLogPath(const CommandLine& line) {
    return Platform::MapWindowsPath(line.logPath.empty() ? kDefaultComponentLogPath : line.logPath);
}

} // namespace Host
