#include "platform/threads/thread_os.h"

#include <windows.h>

namespace Platform {
namespace ThreadOs {

uint32_t CurrentThreadId() {
    return static_cast<uint32_t>(::GetCurrentThreadId());
}

void TakeNoMoreSignals() {
    // The console's events interrupt no thread.
}

void StayStopped() {
    for (;;) {
        ::Sleep(INFINITE);
    }
}

} // namespace ThreadOs
} // namespace Platform
