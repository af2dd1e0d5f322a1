#include "host/run_json.h"

#include "host/host_os.h"
#include "platform/process/environment.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Host {

namespace {

constexpr char kOption[] = "--json";

// The temporary name of the write under way (empty: none), for a forced end
// to remove without allocating.
char unfinished[4096];
std::atomic<bool> writing{false};

// The most an error of a write says, and the most the last-resort document
// takes: each of its five texts at its limit, every byte of it escaped.
constexpr std::size_t kErrorSize = 4096 + 256;
constexpr std::size_t kLastResortSize = 5 * 6 * kLastResortTextLimit + 1024;

const char kNoMemoryForTheDocument[] = "the host ran out of memory making the JSON document: its "
                                       "device list and versions could not be given";

// Where a document's text goes: a string that grows (the whole document;
// an allocation that fails throws, leaving nothing half made) or a fixed
// buffer (the last-resort document: never written past, `fits` false once
// something did not fit).
struct StringSink {
    std::string& text;
    void Put(const char* bytes, std::size_t size) { text.append(bytes, size); }
};

struct BufferSink {
    char* at;
    char* end;
    bool fits = true;
    void Put(const char* bytes, std::size_t size) {
        if (!fits || size > static_cast<std::size_t>(end - at)) {
            fits = false;
            return;
        }
        std::memcpy(at, bytes, size);
        at += size;
    }
};

// The length of the UTF-8 character at `bytes` (at most `left` bytes); 0
// when they begin none.
std::size_t CharacterLength(const unsigned char* bytes, std::size_t left) {
    const unsigned char c = bytes[0];
    if (c < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (length > left || bytes[1] < low || bytes[1] > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (bytes[i] < 0x80 || bytes[i] > 0xBF) {
            return 0;
        }
    }
    return length;
}

// JSON written as it goes, indented by two blanks, into a sink. Allocates
// nothing of its own. Texts are escaped, at most `textLimit` bytes of each
// (cut before a character; 0: all), and a byte that begins no UTF-8
// character is U+FFFD: text read from a device is never a reason to give no
// document.
template <typename Sink> class Writer {
public:
    Writer(Sink& sink, std::size_t textLimit) : sink_(sink), textLimit_(textLimit) {}

    void BeginObject() { Open('{'); }
    void EndObject() { Close('}'); }
    void BeginArray() { Open('['); }
    void EndArray() { Close(']'); }
    // The key of the object's next member.
    void Key(const char* key) {
        NextMember();
        String(key, std::strlen(key));
        Put(": ");
        keyed_ = true;
    }

    void Null() { Scalar("null"); }
    void Bool(bool value) { Scalar(value ? "true" : "false"); }
    void Number(long long value) {
        char digits[32];
        const int size = std::snprintf(digits, sizeof(digits), "%lld", value);
        Before();
        sink_.Put(digits, size > 0 ? static_cast<std::size_t>(size) : 0);
    }
    void NumberOrNull(bool known, long long value) {
        if (known) {
            Number(value);
        } else {
            Null();
        }
    }
    void Text(const char* text) { Text(text, std::strlen(text)); }
    void Text(const std::string& text) { Text(text.data(), text.size()); }
    void Text(const char* text, std::size_t size) {
        Before();
        String(text, size);
    }
    // Null for a text that says nothing (empty, or "unknown").
    void TextOrNull(const std::string& text) {
        if (text.empty() || text == "unknown") {
            Null();
        } else {
            Text(text);
        }
    }
    // `key`: `value`, for the common members.
    template <typename Value> void Member(const char* key, const Value& value) {
        Key(key);
        Text(value);
    }

private:
    void Put(const char* text) { sink_.Put(text, std::strlen(text)); }

    void Indent() {
        static const char kBlanks[] = "                ";
        sink_.Put(kBlanks, std::min<std::size_t>(2 * depth_, sizeof(kBlanks) - 1));
    }
    // A member of the object or an element of the array open now: after a
    // comma unless it is the first, on a line of its own.
    void NextMember() {
        if (depth_ > 0) {
            Put(empty_[depth_] ? "\n" : ",\n");
            empty_[depth_] = false;
            Indent();
        }
    }
    // Before a value: an element of an array starts its own line; a
    // member's value follows its key.
    void Before() {
        if (keyed_) {
            keyed_ = false;
        } else {
            NextMember();
        }
    }
    void Scalar(const char* text) {
        Before();
        Put(text);
    }
    void Open(char bracket) {
        Before();
        sink_.Put(&bracket, 1);
        if (depth_ + 1 < kDepth) {
            ++depth_;
        }
        empty_[depth_] = true;
    }
    void Close(char bracket) {
        const bool empty = empty_[depth_];
        if (depth_ > 0) {
            --depth_;
        }
        if (!empty) {
            Put("\n");
            Indent();
        }
        sink_.Put(&bracket, 1);
    }
    void String(const char* text, std::size_t size) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text);
        const std::size_t limit = textLimit_ == 0 ? size : std::min(size, textLimit_);
        Put("\"");
        std::size_t i = 0;
        while (i < size) {
            const std::size_t length = CharacterLength(bytes + i, size - i);
            if (i + (length == 0 ? 1 : length) > limit) {
                break;
            }
            const unsigned char c = bytes[i];
            if (length == 0) {
                Put("\xEF\xBF\xBD"); // U+FFFD
                i += 1;
                continue;
            }
            const char* escaped = c == '"'    ? "\\\""
                                  : c == '\\' ? "\\\\"
                                  : c == '\b' ? "\\b"
                                  : c == '\f' ? "\\f"
                                  : c == '\n' ? "\\n"
                                  : c == '\r' ? "\\r"
                                  : c == '\t' ? "\\t"
                                              : nullptr;
            if (escaped != nullptr) {
                Put(escaped);
            } else if (c < 0x20) {
                char code[8];
                std::snprintf(code, sizeof(code), "\\u%04x", c);
                sink_.Put(code, 6);
            } else {
                sink_.Put(text + i, length);
            }
            i += length;
        }
        Put("\"");
    }

    static constexpr std::size_t kDepth = 8;
    Sink& sink_;
    const std::size_t textLimit_;
    std::size_t depth_ = 0;
    bool empty_[kDepth] = {true};
    bool keyed_ = false;
};

// One device of the document.
template <typename Sink> void WriteDevice(Writer<Sink>& out, const Outcome::Record& record) {
    out.BeginObject();
    out.Member("kind", Outcome::KindWord(record.kind));
    out.Member("product", record.product);
    out.Member("place", Outcome::PlaceText(record));
    out.Key("unique_id");
    out.TextOrNull(record.uniqueId);
    out.Key("before");
    out.TextOrNull(record.before);
    out.Key("target");
    out.TextOrNull(record.target);
    out.Key("after");
    out.TextOrNull(Outcome::RunsAfter(record));
    out.Member("outcome", Outcome::OutcomeWord(record));
    // An undecided record says so, as its line does.
    out.Key("cause");
    out.TextOrNull(record.result == Outcome::Result::Open && record.cause.empty()
                       ? std::string("outcome not recorded")
                       : record.cause);
    out.Key("reboot_required");
    out.Bool(Outcome::WaitsForReboot(record));
    out.EndObject();
}

// The document: whole (`lastResortWhy` null), or the last-resort one, with
// no versions and no devices, `why` its device list's note.
template <typename Sink>
void WriteDocument(Writer<Sink>& out, const RunDocument& document, const char* lastResortWhy) {
    const bool whole = lastResortWhy == nullptr;
    out.BeginObject();
    out.Key("schema_version");
    out.Number(1);
    out.Member("result", document.result);
    out.Key("exit_status");
    out.Number(document.exitStatus);
    out.Key("error");
    out.TextOrNull(document.error);
    out.Member("machine", document.machine);
    out.Key("package");
    out.BeginObject();
    out.Member("folder", document.packageFolder);
    out.Key("name");
    out.TextOrNull(document.packageName);
    out.EndObject();
    out.Key("install_status");
    out.NumberOrNull(document.statusAsked, document.installStatus);
    out.Key("install_returned");
    out.NumberOrNull(document.installCalled, document.installReturned);
    // "<name>: <version>" per device the component found.
    out.Key("versions_found");
    out.BeginArray();
    for (size_t i = 0; whole && i < document.versionsFound.size(); ++i) {
        const std::string& entry = document.versionsFound[i];
        const size_t colon = entry.rfind(": ");
        out.BeginObject();
        out.Key("name");
        out.Text(entry.data(), colon == std::string::npos ? entry.size() : colon);
        out.Key("version");
        if (colon == std::string::npos) {
            out.Null();
        } else {
            out.Text(entry.data() + colon + 2, entry.size() - colon - 2);
        }
        // The package's version of it and whether a run with these options
        // flashes it: null when the host did not decide.
        const FlashDecision* decision =
            i < document.flashDecisions.size() ? &document.flashDecisions[i] : nullptr;
        out.Key("package_version");
        if (decision != nullptr && decision->packageNames) {
            out.Text(decision->packageVersion.data(), decision->packageVersion.size());
        } else {
            out.Null();
        }
        out.Key("would_flash");
        if (decision != nullptr) {
            out.Bool(decision->wouldFlash);
        } else {
            out.Null();
        }
        out.EndObject();
    }
    out.EndArray();
    out.Key("cut_short");
    out.Bool(document.cutShort);
    const bool listWhole = whole && document.listWhole && !document.cutShort;
    out.Key("device_list_whole");
    out.Bool(listWhole);
    out.Key("device_list_note");
    if (listWhole) {
        out.Null();
    } else {
        out.Text(whole ? document.listNote.c_str() : lastResortWhy);
    }
    out.Key("reboot_required_devices");
    out.NumberOrNull(whole, whole ? RebootRequiredDevices(document.devices) : 0);
    out.Key("devices");
    out.BeginArray();
    for (size_t i = 0; whole && i < document.devices.size(); ++i) {
        WriteDevice(out, document.devices[i]);
    }
    out.EndArray();
    out.EndObject();
}

// Says on standard error that the document could not be written to its
// file (`error` names why), without allocating.
void SayNotWritten(const char* error) {
    static char line[kErrorSize + 128];
    const int size = std::snprintf(
        line, sizeof(line),
        "vaskflash-host: the JSON document could not be written: %s; nothing was left "
        "at its name\n",
        error);
    WriteAll(STDERR_FILENO, line,
             size > 0 ? std::min(static_cast<std::size_t>(size), sizeof(line) - 1) : 0);
}

// The same for standard output: closed (`cause` 0), or the write's error.
void SayNotWrittenToOutput(int cause) {
    char line[256];
    const int size = std::snprintf(
        line, sizeof(line),
        "vaskflash-host: the JSON document could not be written to standard output%s%s\n",
        cause == 0 ? " (it was closed)" : ": ", cause == 0 ? "" : std::strerror(cause));
    WriteAll(STDERR_FILENO, line,
             size > 0 ? std::min(static_cast<std::size_t>(size), sizeof(line) - 1) : 0);
}

} // namespace

bool WriteAll(int descriptor, const char* text, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(descriptor, text + done, size - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool WriteAll(int descriptor, const std::string& text) {
    return WriteAll(descriptor, text.data(), text.size());
}

void EmitDocument(const RunDocument& document, const JsonTarget& target, int descriptor,
                  const char* lastResortWhy) noexcept {
    if (!target.wanted) {
        return;
    }
    // Once the text went to its target, nothing more is written: a failure
    // is the target's, and the memory that ran out after it is the report's.
    bool handedOver = false;
    try {
        const std::string text = JsonText(document);
        static char error[kErrorSize];
        error[0] = '\0';
        handedOver = true;
        if (!target.file.empty()) {
            if (!WriteWholeFile(target.file.c_str(), text.data(), text.size(), error,
                                sizeof(error))) {
                SayNotWritten(error);
            }
        } else if (descriptor < 0 || !WriteAll(descriptor, text)) {
            SayNotWrittenToOutput(descriptor < 0 ? 0 : errno);
        }
    } catch (...) {
        if (!handedOver) {
            EmitLastResortDocument(document, target, descriptor,
                                   lastResortWhy != nullptr ? lastResortWhy
                                                            : kNoMemoryForTheDocument);
        }
    }
}

void EmitLastResortDocument(const RunDocument& document, const JsonTarget& target, int descriptor,
                            const char* why) noexcept {
    if (!target.wanted) {
        return;
    }
    static char text[kLastResortSize];
    static char error[kErrorSize];
    const std::size_t size = LastResortText(document, why, text, sizeof(text));
    error[0] = '\0';
    if (!target.file.empty()) {
        if (!WriteWholeFile(target.file.c_str(), text, size, error, sizeof(error))) {
            SayNotWritten(error);
        }
    } else if (descriptor < 0 || !WriteAll(descriptor, text, size)) {
        SayNotWrittenToOutput(descriptor < 0 ? 0 : errno);
    }
}

std::size_t LastResortText(const RunDocument& document, const char* why, char* buffer,
                           std::size_t size) noexcept {
    BufferSink sink{buffer, buffer + size};
    Writer<BufferSink> out(sink, kLastResortTextLimit);
    // Nothing here allocates: the last-resort document's versions and
    // devices are none, its texts those the run holds already.
    WriteDocument(out, document, why);
    sink.Put("\n", 1);
    return sink.fits ? static_cast<std::size_t>(sink.at - buffer) : 0;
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
            option.error =
                "option \"--json=\" needs a file name (\"--json\" alone writes to standard output)";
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
    Platform::UnsetEnvironmentText(kJsonRestartVariable);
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
    std::string text;
    StringSink sink{text};
    Writer<StringSink> out(sink, 0);
    WriteDocument(out, document, nullptr);
    text += "\n";
    return text;
}

bool WriteWholeFile(const char* path, const char* text, std::size_t size, char* error,
                    std::size_t errorSize) noexcept {
    // The temporary file lies in the document's folder: the move that puts
    // it in place never crosses file systems.
    const std::size_t pathLength = std::strlen(path);
    std::size_t folderEnd = pathLength;
    while (folderEnd > 0 && std::strchr(HostOs::kPathSeparators, path[folderEnd - 1]) == nullptr) {
        --folderEnd;
    }
    const int folderLength = static_cast<int>(folderEnd);
    if (path[folderLength] == '\0') {
        std::snprintf(error, errorSize, "%s: names a folder, not a file", path);
        return false;
    }
    struct stat status;
    if (::stat(path, &status) == 0 && S_ISDIR(status.st_mode)) {
        std::snprintf(error, errorSize, "%s: is a folder", path);
        return false;
    }
    // A name no entry has (one an earlier process of the same id left is
    // left as it is).
    char temporary[sizeof(unfinished)];
    int descriptor = -1;
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
        const int length =
            std::snprintf(temporary, sizeof(temporary), "%.*s.vask-json-%ld-%d.tmp", folderLength,
                          path, static_cast<long>(::getpid()), attempt);
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof(temporary)) {
            std::snprintf(error, errorSize, "%s: the path is too long", path);
            return false;
        }
        descriptor =
            ::open(temporary, O_WRONLY | O_CREAT | O_EXCL | HostOs::kDocumentOpenFlags, 0644);
        if (descriptor < 0 && errno != EEXIST) {
            break;
        }
    }
    if (descriptor < 0) {
        std::snprintf(error, errorSize, "%s: %s", temporary, std::strerror(errno));
        return false;
    }
    // Only a name this write made is ever removed for it.
    std::memcpy(unfinished, temporary, sizeof(temporary));
    writing.store(true);
    bool whole = WriteAll(descriptor, text, size);
    int cause = whole ? 0 : errno;
    if (whole && !HostOs::FlushToDisk(descriptor)) {
        whole = false;
        cause = errno;
    }
    if (::close(descriptor) != 0 && whole) {
        whole = false;
        cause = errno;
    }
    if (whole && !HostOs::PutDocumentInPlace(temporary, path)) {
        whole = false;
        cause = errno;
    }
    if (!whole) {
        ::unlink(temporary);
        std::snprintf(error, errorSize, "%s: %s", path, std::strerror(cause != 0 ? cause : EIO));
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
