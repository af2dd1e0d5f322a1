// Thread start, wait and termination.
#pragma once

#include "platform/types.h"

namespace Platform {

typedef unsigned (*ThreadEntry)(void* argument);

// The exit code of a thread whose entry ended by an exception.
constexpr DWORD kThreadEndedByException = 0xE0000001u;

// Starts a thread running entry(argument). Returns a closable handle and stores
// the thread id, or returns null when the thread could not be started (no
// thread, or no memory for its record); it never throws. An exception out of
// the entry does not end the process: the thread ends with
// kThreadEndedByException, after a line on standard error; what the entry
// had not yet reported stays unreported, so its starter counts it failed. A
// thread that finds no memory to take its place on the schedule at its start
// never runs the entry and ends the same way (what the argument holds is then
// still the starter's to free). Nothing but the entry runs where an
// exception could leave the thread.
HANDLE BeginThread(ThreadEntry entry, void* argument, DWORD* threadId);

// Waits until every thread started by BeginThread has ended (and the
// threads they started), and joins them: the library's unload
// (platform/process/process_objects.h). A thread whose handle was closed is
// waited for too; a thread given up (below) is not: it is waited for until
// it has stopped, kGivenUpStopMilliseconds of real time at most, and then
// left to the process. Never throws.
void EndStartedThreads();

// Joins every started thread whose work has ended (those still leaving
// are waited for; a thread still at its work is left for later): the end
// of each of the library's entry points calls it, so an unload finds no
// thread still on its way out (on Windows the unload holds the loader's
// lock, and a thread's end waits for that lock). Never throws.
void JoinEndedThreads();

// Gives a thread up: one that has outlived every wait for it and cannot be
// made to end (it waits on something that never comes). From now on it
// stops at its next platform wait (Sleep, WaitForSingleObject, a contended
// critical section, a wait on the virtual schedule, the start of a thread),
// at once when it is in one, and so does every thread it started: it leaves
// the virtual schedule, lets the process's signals go to its other threads
// and blocks until the process ends. It runs none of the library's code
// again: its stack is never unwound, and a lock it holds stays held. From
// the first give-up on, the library stays loaded until the process ends (an
// unload leaves its code and its objects in place), and the process's exit
// destroys nothing of it (platform/process/process_objects.h). Waits,
// kGivenUpStopMilliseconds of real time at most, until the thread and those
// it started have stopped or ended, and answers whether they have; false
// for a handle of no thread. Never throws.
bool GiveUpThread(HANDLE thread);

// How long, in real time, the platform waits for a given-up thread to stop:
// one that runs reaches its next wait well within it.
constexpr unsigned kGivenUpStopMilliseconds = 2000;

// Waits, `milliseconds` of real time at most, until every thread given up,
// and every thread one started, has stopped or ended; answers whether they
// have. Never throws.
bool GivenUpThreadsStopped(unsigned milliseconds);

// For the platform's own waits: whether the calling thread was given up (it
// or a thread that started it), and the stop of such a thread, which never
// returns. A wait calls StopHereIfGivenUp holding no lock of its own.
bool CurrentThreadGivenUp();
void StopHereIfGivenUp();

// Waits for a thread to end: WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED. The
// timeout is in the system clock's milliseconds (virtual time when it is on).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Exit code of an ended thread; false while it still runs.
BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode);

DWORD GetCurrentThreadId();

// A fault at one thread start, for the tests of the failure roads and the
// simulator's machine description (docs/simulator.md, "A thread that cannot
// start or finds no memory").
enum class ThreadFault {
    NotStarted,      // BeginThread answers null, as a system out of threads
    NoMemoryAtStart, // std::bad_alloc on the new thread as it takes its place
    NoMemoryInWork,  // std::bad_alloc on the new thread as its entry begins
};
// The number-th BeginThread from now on (1: the next) takes the fault; one
// fault scripted at a time, a new call replaces it. Number 0 clears it.
void ScriptThreadFault(unsigned number, ThreadFault fault);
// Whether the scripted fault was taken.
bool ThreadFaultLanded();

} // namespace Platform
