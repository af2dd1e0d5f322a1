#include "host/forced_end.h"

#include "host/run_json.h"
#include "platform/process/channel.h"
#include "platform/process/environment.h"
#include "platform/process/interrupts.h"
#include "platform/threads/thread_os.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

namespace Host {

namespace {

// Who says the run's end: the main thread (1) or the forced end (2); 0 while
// neither has begun.
std::atomic<int> reporter{0};

void WatchForcedEnd(int readEnd, void (*say)(int signal, bool ours)) {
    const Platform::AllSignalsHeld held; // for the rest of the thread
    unsigned char number = 0;
    Platform::Channel::Wake never; // nothing wakes the watch but the channel
    for (;;) {
        if (Platform::Channel::WaitReadable(readEnd, never, -1) ==
            Platform::Channel::Ready::Failed) {
            return;
        }
        const long got = Platform::Channel::ReadSome(readEnd, &number, 1);
        if (got == 1) {
            break;
        }
        if (got == 0 || (got < 0 && errno != EAGAIN)) {
            return; // the channel closed: no forced end to say
        }
    }
    int before = 0;
    const bool ours = reporter.compare_exchange_strong(before, 2);
    try {
        say(number, ours);
    } catch (...) {
        // Nothing more can be said: the end goes on.
    }
    // A document the main thread was writing is not left half made.
    RemoveUnfinishedJson();
    Platform::EndProcessBySignal(number);
}

} // namespace

void StartForcedEndWatch(void (*say)(int signal, bool ours)) {
    std::string error;
    const int readEnd = Platform::OpenForcedEndChannel(error);
    if (readEnd < 0) {
        std::fprintf(
            stderr,
            "vaskflash-host: %s; a second interrupt ends the run without its device lines\n",
            error.c_str());
        return;
    }
    try {
        std::thread(&WatchForcedEnd, readEnd, say).detach();
    } catch (const std::exception& failure) {
        // Nobody reads the channel: the handlers are not to wait on it.
        Platform::UnsetEnvironmentText(Platform::kForcedEndVariable);
        std::fprintf(stderr,
                     "vaskflash-host: the forced-end thread could not start (%s); a second "
                     "interrupt ends the run "
                     "without its device lines\n",
                     failure.what());
    }
}

void ClaimReport() {
    int before = 0;
    if (reporter.compare_exchange_strong(before, 1) || before == 1) {
        return;
    }
    Platform::ThreadOs::StayStopped();
}

bool ForcedEndSays() {
    return reporter.load() == 2;
}

} // namespace Host
