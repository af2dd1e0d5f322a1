#include "host/run_json.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Host {

namespace {

// Keys in the order they are set.
using Json = nlohmann::ordered_json;

constexpr char kOption[] = "--json";

// The temporary name of the write under way (empty: none), for a forced end
// to remove without allocating.
char unfinished[4096];
std::atomic<bool> writing{false};

Json TextOrNull(const std::string& text) {
    return text.empty() || text == "unknown" ? Json(nullptr) : Json(text);
}

Json DeviceJson(const Outcome::Record& record) {
    Json device;
    device["kind"] = Outcome::KindWord(record.kind);
    device["product"] = record.product;
    device["place"] = Outcome::PlaceText(record);
    device["unique_id"] = TextOrNull(record.uniqueId);
    device["before"] = TextOrNull(record.before);
    device["target"] = TextOrNull(record.target);
    device["after"] = TextOrNull(Outcome::RunsAfter(record));
    device["outcome"] = Outcome::OutcomeWord(record);
    // An undecided record says so, as its line does.
    device["cause"] = TextOrNull(record.result == Outcome::Result::Open && record.cause.empty()
                                     ? std::string("outcome not recorded")
                                     : record.cause);
    device["reboot_required"] = Outcome::WaitsForReboot(record);
    return device;
}

} // namespace

bool WriteAll(int descriptor, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(descriptor, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

void EmitDocument(const RunDocument& document, const JsonTarget& target, int descriptor) {
    if (!target.wanted) {
        return;
    }
    const std::string text = JsonText(document);
    std::string error;
    if (!target.file.empty()) {
        if (!WriteWholeFile(target.file, text, error)) {
            WriteAll(STDERR_FILENO, "vaskflash-host: the JSON document could not be written: " + error +
                                        "; nothing was left at its name\n");
        }
    } else if (descriptor < 0 || !WriteAll(descriptor, text)) {
        WriteAll(STDERR_FILENO, std::string("vaskflash-host: the JSON document could not be written to standard "
                                            "output") +
                                    (descriptor < 0 ? " (it was closed)" : std::string(": ") + std::strerror(errno)) +
                                    "\n");
    }
}

JsonOption TakeJsonOption(std::vector<std::string>& arguments) {
    JsonOption option;
    std::vector<std::string> left;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool plain = argument == kOption;
        const bool withFile = argument.compare(0, sizeof(kOption), std::string(kOption) + "=") == 0;
        if (i == 0 || (!plain && !withFile)) {
            left.push_back(argument);
            continue;
        }
        if (option.taken) {
            option.error = "option \"--json\" given twice";
            return option;
        }
        option.taken = true;
        option.target.wanted = true;
        option.target.file = plain ? std::string() : argument.substr(sizeof(kOption));
        if (withFile && option.target.file.empty()) {
            option.error = "option \"--json=\" needs a file name (\"--json\" alone writes to standard output)";
            return option;
        }
    }
    arguments.swap(left);
    return option;
}

std::string JsonRestartValue(int processId, const JsonTarget& target) {
    return std::to_string(processId) + ":" + target.file;
}

JsonTarget JsonOptionOfRestart(int processId) {
    JsonTarget target;
    const char* value = std::getenv(kJsonRestartVariable);
    if (value == nullptr) {
        return target;
    }
    const std::string text = value;
    ::unsetenv(kJsonRestartVariable);
    const size_t colon = text.find(':');
    if (colon != std::string::npos && text.substr(0, colon) == std::to_string(processId)) {
        target.wanted = true;
        target.file = text.substr(colon + 1);
    }
    return target;
}

int RebootRequiredDevices(const std::vector<Outcome::Record>& records) {
    int count = 0;
    for (const Outcome::Record& record : records) {
        count += Outcome::WaitsForReboot(record) ? 1 : 0;
    }
    return count;
}

std::string JsonText(const RunDocument& document) {
    Json json;
    json["schema_version"] = 1;
    json["result"] = document.result;
    json["exit_status"] = document.exitStatus;
    json["error"] = TextOrNull(document.error);
    json["machine"] = document.machine;
    json["package"] = {{"folder", document.packageFolder}, {"name", TextOrNull(document.packageName)}};
    json["install_status"] = document.statusAsked ? Json(document.installStatus) : Json(nullptr);
    json["install_returned"] =
        document.installCalled ? Json(document.installReturned) : Json(nullptr);
    // "<name>: <version>" per device the component found.
    Json versions = Json::array();
    for (const std::string& entry : document.versionsFound) {
        const size_t colon = entry.rfind(": ");
        versions.push_back(colon == std::string::npos
                               ? Json{{"name", entry}, {"version", nullptr}}
                               : Json{{"name", entry.substr(0, colon)}, {"version", entry.substr(colon + 2)}});
    }
    json["versions_found"] = versions;
    json["cut_short"] = document.cutShort;
    json["device_list_whole"] = document.listWhole && !document.cutShort;
    json["device_list_note"] = document.listWhole && !document.cutShort ? Json(nullptr)
                                                                         : Json(document.listNote);
    json["reboot_required_devices"] = RebootRequiredDevices(document.devices);
    Json devices = Json::array();
    for (const Outcome::Record& record : document.devices) {
        devices.push_back(DeviceJson(record));
    }
    json["devices"] = devices;
    // Text that is no valid UTF-8 (a product name read from a device) is
    // replaced, never a reason to give no document.
    return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool WriteWholeFile(const std::string& path, const std::string& text, std::string& error) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) {
        error = path + ": names a folder, not a file";
        return false;
    }
    struct stat status;
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        error = path + ": is a folder";
        return false;
    }
    // A name no entry has (one an earlier process of the same id left is
    // left as it is).
    std::string temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
        temporary = folder + ".vask-json-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
        if (temporary.size() >= sizeof(unfinished)) {
            error = path + ": the path is too long";
            return false;
        }
        descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (descriptor < 0 && errno != EEXIST) {
            break;
        }
    }
    if (descriptor < 0) {
        error = temporary + ": " + std::strerror(errno);
        return false;
    }
    // Only a name this write made is ever removed for it.
    std::memcpy(unfinished, temporary.c_str(), temporary.size() + 1);
    writing.store(true);
    bool whole = WriteAll(descriptor, text);
    int cause = whole ? 0 : errno;
    if (whole && ::fsync(descriptor) != 0) {
        whole = false;
        cause = errno;
    }
    if (::close(descriptor) != 0 && whole) {
        whole = false;
        cause = errno;
    }
    if (whole && ::rename(temporary.c_str(), path.c_str()) != 0) {
        whole = false;
        cause = errno;
    }
    if (!whole) {
        ::unlink(temporary.c_str());
        error = path + ": " + std::strerror(cause != 0 ? cause : EIO);
    }
    writing.store(false);
    return whole;
}

void RemoveUnfinishedJson() {
    if (writing.exchange(false)) {
        ::unlink(unfinished);
    }
}

} // namespace Host
