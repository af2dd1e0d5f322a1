// Thread start, wait and termination.
#pragma once

#include "platform/types.h"

namespace Platform {

typedef unsigned (*ThreadEntry)(void* argument);

// The exit code of a thread whose entry ended by an exception.
constexpr DWORD kThreadEndedByException = 0xE0000001u;

// Starts a thread running entry(argument). Returns a closable handle and stores
// the thread id, or returns null when the thread could not be started. An
// exception out of the entry does not end the process: the thread ends with
// kThreadEndedByException, after a line on standard error; what the entry
// had not yet reported stays unreported, so its starter counts it failed.
HANDLE BeginThread(ThreadEntry entry, void* argument, DWORD* threadId);

// Waits for a thread to end: WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED. The
// timeout is in the system clock's milliseconds (virtual time when it is on).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Exit code of an ended thread; false while it still runs.
BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode);

DWORD GetCurrentThreadId();

// The next `count` BeginThread calls fail (null, no thread started), as a
// system out of threads would; 0 ends it. For tests of the failure roads.
void SetThreadStartFailures(int count);

} // namespace Platform
