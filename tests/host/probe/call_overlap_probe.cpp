// A program that loads the component library VASK_LIBRARY names, as a host
// with several threads does, and calls Install; as the Install's callback
// gets its first "Requesting flash" line (a flash under way), a second call
// is made:
//
//   VASK_PROBE_SECOND   the export of the second call: "Install",
//                       "GetProperty" (the install status, property 5) or
//                       "GetCurrentVersion"; absent: none
//   VASK_PROBE_FROM     "thread": the second call runs on a thread of its
//                       own, and the callback returns only once that call
//                       said it waits ("vaskflash: <export> waits until the
//                       Install under way in this process ends" on standard
//                       error, which this program reads through a pipe) or
//                       has ended; "callback": the callback makes it itself,
//                       on the Install's thread; "after": made once the
//                       Install has returned, on its thread (what the
//                       others are compared with)
//
// Nothing sleeps: the overlap is made, not hoped for. Prints, after the
// library was unloaded:
//
//   first answered <n>
//   first text <<<the Install's buffer>>>
//   second answered <n>              (when a second call was made)
//   second status <s>                (GetProperty)
//   second text <<<its buffer>>>     (Install, GetCurrentVersion)
//   second waited <yes|no>           (said it waits)
//   second ended within the first <yes|no>
//
// Exits 0 when the calls were made, 2 when they could not be.
#include "host/component_loader.h"
#include "host/host_os.h"
#include "host/wide_printf.h"
#include "tests/support/system.h"

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kTextUnits = 64 * 1024;

// Standard error read through a pipe, copied on to where it went before,
// and watched for a call that says it waits.
class WatchedStandardError {
public:
    bool Start() {
        int ends[2];
        original_ = ::dup(2);
        if (original_ < 0 || !TestSupport::MakePipe(ends) || ::dup2(ends[1], 2) < 0) {
            return false;
        }
        ::close(ends[1]);
        reading_ = ends[0];
        reader_ = std::thread([this] { Read(); });
        return true;
    }
    // Puts standard error back; the reader ends with the pipe.
    void Stop() {
        std::fflush(stderr);
        ::dup2(original_, 2);
        reader_.join();
        ::close(reading_);
        ::close(original_);
    }
    std::mutex lock;
    std::condition_variable changed;
    bool waitSaid = false;

private:
    void Read() {
        std::string text;
        char chunk[4096];
        for (;;) {
            ssize_t got = ::read(reading_, chunk, sizeof(chunk));
            if (got <= 0) {
                return;
            }
            ssize_t written = 0;
            while (written < got) {
                ssize_t now =
                    ::write(original_, chunk + written, static_cast<size_t>(got - written));
                if (now <= 0) {
                    break;
                }
                written += now;
            }
            text.append(chunk, static_cast<size_t>(got));
            if (text.find(" waits until the Install under way in this process ends\n") !=
                std::string::npos) {
                std::lock_guard<std::mutex> guard(lock);
                waitSaid = true;
                changed.notify_all();
            }
        }
    }
    int original_ = -1;
    int reading_ = -1;
    std::thread reader_;
};

struct Second {
    std::string exported;
    bool fromCallback = false;
    bool afterFirst = false;
    int32_t answered = -1;
    std::vector<char16_t> record = std::vector<char16_t>(Host::kInstallStatusUnits, 0);
    std::vector<char16_t> text = std::vector<char16_t>(kTextUnits, 0);
    bool ended = false; // under the watch's lock
    bool endedWithinFirst = false;
};

Host::ComponentLibrary component;
WatchedStandardError watch;
Second second;
std::thread secondThread;
bool secondMade = false;

int Quiet(const char16_t* /*format*/, ...) {
    return 0;
}

void CallSecond() {
    if (second.exported == "Install") {
        second.answered = component.install(0, &Quiet, second.text.data(), 0, nullptr);
    } else if (second.exported == "GetProperty") {
        second.answered =
            component.getProperty(5, second.record.data(), Host::kInstallStatusUnits, u"en");
    } else if (second.exported == "GetCurrentVersion") {
        second.answered = component.getCurrentVersion(second.text.data(),
                                                      static_cast<int32_t>(second.text.size()));
    }
    std::lock_guard<std::mutex> guard(watch.lock);
    second.ended = true;
    watch.changed.notify_all();
}

// The first Install's callback: makes the second call at the first flash.
int FirstCallback(const char16_t* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string line = Host::FormatWide(format, arguments);
    va_end(arguments);
    if (!secondMade && !second.exported.empty() && !second.afterFirst &&
        line.find("Requesting flash") != std::string::npos) {
        secondMade = true;
        if (second.fromCallback) {
            CallSecond();
        } else {
            secondThread = std::thread(CallSecond);
            std::unique_lock<std::mutex> guard(watch.lock);
            watch.changed.wait(guard, [] { return watch.waitSaid || second.ended; });
        }
    }
    if (line.find("Install Finished") != std::string::npos && secondThread.joinable()) {
        // Still inside the first Install.
        std::lock_guard<std::mutex> guard(watch.lock);
        second.endedWithinFirst = second.ended;
    }
    return 0;
}

std::string Text(const std::vector<char16_t>& units) {
    return Host::Utf8Of(std::u16string(units.data()));
}

} // namespace

int main() {
    // Its lines the same bytes on every system.
    Host::HostOs::BinaryStandardStreams();
    const char* library = std::getenv("VASK_LIBRARY");
    const char* exported = std::getenv("VASK_PROBE_SECOND");
    const char* from = std::getenv("VASK_PROBE_FROM");
    if (library == nullptr) {
        std::fprintf(stderr, "call_overlap_probe: VASK_LIBRARY must be set\n");
        return 2;
    }
    second.exported = exported != nullptr ? exported : "";
    second.fromCallback = from != nullptr && std::strcmp(from, "callback") == 0;
    second.afterFirst = from != nullptr && std::strcmp(from, "after") == 0;
    if (!watch.Start()) {
        std::perror("call_overlap_probe: standard error through a pipe");
        return 2;
    }
    std::string error;
    if (!component.Load(library, error)) {
        watch.Stop();
        std::fprintf(stderr, "call_overlap_probe: %s\n", error.c_str());
        return 2;
    }
    std::vector<char16_t> text(kTextUnits, 0);
    const int32_t answered = component.install(0, &FirstCallback, text.data(), 0, nullptr);
    if (secondThread.joinable()) {
        secondThread.join();
    }
    if (second.afterFirst && !second.exported.empty()) {
        secondMade = true;
        CallSecond();
    }
    component.Unload();
    watch.Stop();
    std::printf("first answered %d\nfirst text <<<%s>>>\n", static_cast<int>(answered),
                Text(text).c_str());
    if (secondMade) {
        std::printf("second answered %d\n", static_cast<int>(second.answered));
        if (second.exported == "GetProperty") {
            int32_t status = 0;
            std::memcpy(&status, second.record.data(), sizeof(status));
            std::printf("second status %d\n", static_cast<int>(status));
        } else {
            std::printf("second text <<<%s>>>\n", Text(second.text).c_str());
        }
        std::printf("second waited %s\nsecond ended within the first %s\n",
                    watch.waitSaid ? "yes" : "no", second.endedWithinFirst ? "yes" : "no");
    }
    return 0;
}
