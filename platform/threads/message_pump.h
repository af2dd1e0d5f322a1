// The window-message queue of a thread: what a thread that waits for a worker
// pumps between its wait slices. Each thread has its own queue, made on first
// use; tests post to it (PostThreadMessageW) and read how often each call ran.
// There are no windows: dispatching a message hands it to the thread's
// dispatch hook, if any.
#pragma once

#include "platform/types.h"

#include <cstdint>
#include <functional>

namespace Platform {

typedef uint32_t UINT;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef void* HWND;

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
};

constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_TIMER = 0x0113;

// Queue-status kinds.
constexpr UINT QS_KEY = 0x0001;
constexpr UINT QS_POSTMESSAGE = 0x0008;
constexpr UINT QS_TIMER = 0x0010;
constexpr UINT QS_PAINT = 0x0020;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// High word: the asked kinds now queued; low word: the asked kinds queued
// since the previous status call or peek of this thread.
DWORD GetQueueStatus(UINT flags);
// The first queued message whose number is within [min, max] (both 0: any),
// removed with PM_REMOVE; false when none.
BOOL PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlag);
// A key-down message queues a character message after it; true for those.
BOOL TranslateMessage(const MSG* message);
// Hands the message to the thread's dispatch hook; answers the hook's answer (0
// without one).
intptr_t DispatchMessageW(const MSG* message);
// Queues a message for a thread (by id); false for an id no queue of which
// exists and which is not the caller's.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Queues the quit message for the calling thread.
void PostQuitMessage(int exitCode);

// Test view of the calling thread's queue.
namespace MessagePump {
struct Counts {
    int queueStatus = 0;
    int peeks = 0;
    int translates = 0;
    int dispatches = 0;
};
// How often each call ran on the thread with that id.
Counts CountsOf(DWORD threadId);
// Messages still queued for the thread.
int QueuedCount(DWORD threadId);
// The dispatch hook of the calling thread (empty: none).
void SetDispatchHook(std::function<intptr_t(const MSG&)> hook);
// Empties the thread's queue and counts.
void Reset(DWORD threadId);
} // namespace MessagePump

} // namespace Platform
