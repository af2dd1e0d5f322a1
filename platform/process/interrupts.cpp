#include "platform/process/interrupts.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <signal.h>
#include <unistd.h>

namespace Platform {

namespace {

const int kSignals[] = {SIGINT, SIGTERM};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// What the handler reads: lock-free, so a signal arriving on a thread that is
// changing them still reads a whole value.
std::atomic<int> interrupts{0};
std::atomic<const char*> noticeText{nullptr};
std::atomic<const char*> lastNoticeText{nullptr};
static_assert(std::atomic<int>::is_always_lock_free, "the handler's counter must be lock-free");
static_assert(std::atomic<const char*>::is_always_lock_free, "the handler's texts must be lock-free");

// Catchers living (made and ended by the thread that runs the work; read by
// any).
std::atomic<int> depth{0};

void WriteToStandardError(const char* text) {
    if (text == nullptr) {
        return;
    }
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t written = ::write(STDERR_FILENO, text, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text += written;
        left -= static_cast<size_t>(written);
    }
}

void OnInterrupt(int signal) {
    const int savedErrno = errno;
    if (interrupts.fetch_add(1) == 0) {
        WriteToStandardError(noticeText.load());
    } else {
        WriteToStandardError(lastNoticeText.load());
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
        // Blocked while its handler runs: delivered, with the default
        // action, as soon as the handler returns.
        ::raise(signal);
    }
    errno = savedErrno;
}

} // namespace

struct InterruptCatcher::Saved {
    struct sigaction actions[kSignalCount];
    const char* notice = nullptr;
    const char* lastNotice = nullptr;
};

InterruptCatcher::InterruptCatcher(const char* notice, const char* lastNotice) : saved_(new Saved) {
    saved_->notice = noticeText.load();
    saved_->lastNotice = lastNoticeText.load();
    if (depth.fetch_add(1) == 0) {
        interrupts.store(0);
    }
    noticeText.store(notice);
    lastNoticeText.store(lastNotice);
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) {
        sigaddset(&action.sa_mask, signal); // one handler at a time, in order
    }
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kSignalCount; ++i) {
        ::sigaction(kSignals[i], nullptr, &saved_->actions[i]);
        // A signal the process was started with ignored (a background job of
        // a shell) stays ignored: nobody asked to interrupt by it.
        if (saved_->actions[i].sa_handler != SIG_IGN) {
            ::sigaction(kSignals[i], &action, nullptr);
        }
    }
}

InterruptCatcher::~InterruptCatcher() {
    for (size_t i = 0; i < kSignalCount; ++i) {
        ::sigaction(kSignals[i], &saved_->actions[i], nullptr);
    }
    noticeText.store(saved_->notice);
    lastNoticeText.store(saved_->lastNotice);
    depth.fetch_sub(1);
}

bool InterruptReceived() {
    return depth.load() > 0 && interrupts.load() > 0;
}

} // namespace Platform
