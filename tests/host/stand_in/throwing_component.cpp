// A stand-in component library for the host's tests (VASK_LIBRARY): the
// five exports of the interface, of which the one VASK_STAND_IN_THROWS names
// ("GetInterfaceVersion", "Install") throws std::runtime_error out of the
// library, as no real component may, and the one named with ":bad_alloc"
// after it ("GetCurrentVersion:bad_alloc") throws std::bad_alloc, as the
// host's own allocations do when memory runs out, and the one named with
// ":other" ("Install:other") a value of a type of its own, no
// std::exception; the others answer as a
// component with an update to make (interface 100, install status 2, or
// the status VASK_STAND_IN_STATUS gives). What the host does with an
// exception out of its run is then seen from outside, through the binary.
// Install returns 0, or the value VASK_STAND_IN_INSTALL_RETURNS gives with
// the component's text for it (1: "UPGRADE- OK", 2: "Complete Success -
// Requires Reboot"), and writes no component log line: a success with no
// device changed.
// With VASK_STAND_IN_LOG_LINES the lines of its Install do not all reach
// the host: "dropped" tells the host, on the write-failure channel, that
// lines were dropped on their way to it (as the library's platform does when
// the host's pipe stays full); "past-limit" sends the host more bytes of log
// lines than it keeps (platform/process/log_lines.h).
// With VASK_STAND_IN_CHANNEL its Install sends the setting's bytes, as they
// are, on the host's channel for the records (records and pieces of them).
// With VASK_STAND_IN_AT_LOAD=SIGXCPU the library's load raises SIGXCPU, as
// the kernel sends it when the CPU-time limit is met while a library loads
// (the real one builds its machine then), before the host asked anything of
// it.
#include "platform/process/channel.h"
#include "platform/process/log_lines.h"
#include "platform/process/stop_signals.h"
#include "platform/process/write_failures.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// What ":other" throws: a type only this library knows.
struct StandInFailure {};

void ThrowWhenNamed(const char* exported) {
    const char* named = std::getenv("VASK_STAND_IN_THROWS");
    if (named != nullptr && std::strcmp(named, exported) == 0) {
        throw std::runtime_error(std::string("the stand-in library's ") + exported + " threw");
    }
    if (named != nullptr && std::string(named) == std::string(exported) + ":bad_alloc") {
        throw std::bad_alloc();
    }
    if (named != nullptr && std::string(named) == std::string(exported) + ":other") {
        throw StandInFailure{};
    }
}

// Run when the library is loaded.
__attribute__((constructor)) void RaiseAtLoad() {
    const char* named = std::getenv("VASK_STAND_IN_AT_LOAD");
    if (named != nullptr && std::strcmp(named, "SIGXCPU") == 0) {
        std::raise(Platform::kSignalCpuLimit); // set only where the system has the signal
    }
}

// The value the named setting gives, `otherwise` when it is not set.
int32_t SettingOr(const char* name, int32_t otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? static_cast<int32_t>(std::atoi(value)) : otherwise;
}

// Appends `text` to the host's buffer as Install's text.
void Answer(char16_t* buffer, const char* text) {
    if (buffer == nullptr) {
        return;
    }
    size_t at = 0;
    while (buffer[at] != 0) {
        ++at;
    }
    for (const char* c = text; *c != '\0'; ++c) {
        buffer[at++] = static_cast<char16_t>(*c);
    }
    buffer[at] = 0;
}

// Writes the whole of `text` to the descriptor the setting names (its end
// may be non-blocking), as far as it takes it.
void WriteToChannel(const char* variable, const std::string& text) {
    const char* named = std::getenv(variable);
    if (named == nullptr) {
        return;
    }
    const int channel = std::atoi(named);
    for (size_t sent = 0; sent < text.size();) {
        const long written =
            Platform::Channel::WriteSome(channel, text.data() + sent, text.size() - sent);
        if (written > 0) {
            sent += static_cast<size_t>(written);
        } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // until the reader made room
        } else {
            return;
        }
    }
}

// What VASK_STAND_IN_LOG_LINES asks of an Install's lines.
void LoseLogLines() {
    const char* how = std::getenv("VASK_STAND_IN_LOG_LINES");
    if (how == nullptr) {
        return;
    }
    if (std::strcmp(how, "dropped") == 0) {
        WriteToChannel(Platform::kWriteFailuresVariable,
                       std::string(Platform::kLogLinesChannelName) +
                           "\tthe pipe stayed full for 5000 ms\n");
    } else if (std::strcmp(how, "past-limit") == 0) {
        // Records the host keeps, past its limit.
        const std::string lines =
            std::string(1, Platform::kChannelRecordMark) + std::string(64 * 1024 - 2, 'x') + "\n";
        for (int i = 0; i <= 1024; ++i) {
            WriteToChannel(Platform::kLogLinesVariable, lines);
        }
    }
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t GetInterfaceVersion(int32_t* version) {
    ThrowWhenNamed("GetInterfaceVersion");
    *version = 100;
    return 1;
}

__attribute__((visibility("default"))) int32_t
GetProperty(int32_t type, void* record, int32_t length, const char16_t* /*language*/) {
    if (type == 5 && record != nullptr && length >= 2) {
        const int32_t status = SettingOr("VASK_STAND_IN_STATUS", 2); // 2: an update applies
        std::memcpy(record, &status, sizeof(status));
    }
    return 1;
}

__attribute__((visibility("default"))) int32_t Install(int32_t /*first*/,
                                                       int (* /*callback*/)(const char16_t*, ...),
                                                       char16_t* buffer, int32_t /*second*/,
                                                       const char16_t* /*language*/) {
    ThrowWhenNamed("Install");
    LoseLogLines();
    const char* channel = std::getenv("VASK_STAND_IN_CHANNEL");
    if (channel != nullptr) {
        WriteToChannel(Platform::kLogLinesVariable, channel);
    }
    const int32_t returned = SettingOr("VASK_STAND_IN_INSTALL_RETURNS", 0);
    Answer(buffer,
           returned == 1 ? "Install Started\n\n\nUPGRADE- OK\n\nInstall Finished\n"
           : returned == 2
               ? "Install Started\n\n\nComplete Success - Requires Reboot\n\nInstall Finished\n"
               : "");
    return returned;
}

__attribute__((visibility("default"))) int32_t GetCurrentVersion(char16_t* buffer, int32_t length) {
    ThrowWhenNamed("GetCurrentVersion");
    if (buffer != nullptr && length > 0) {
        buffer[0] = 0;
    }
    return 1;
}

__attribute__((visibility("default"))) int32_t UnInstall() {
    return 1;
}

} // extern "C"
