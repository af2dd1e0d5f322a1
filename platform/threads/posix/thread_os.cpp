#include "platform/threads/thread_os.h"

#include <csignal>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {
namespace ThreadOs {

uint32_t CurrentThreadId() {
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

void TakeNoMoreSignals() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

void StayStopped() {
    for (;;) {
        ::pause(); // every signal blocked: until the process ends
    }
}

} // namespace ThreadOs
} // namespace Platform
