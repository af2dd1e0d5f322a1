// A run a person forces to end (a second interrupt): the host still says
// what it holds before the process ends by that signal.
//
// The handler that takes the second interrupt writes the signal's number on
// the forced-end channel and waits (platform/process/interrupts.h); a thread
// of the host, every signal blocked, reads it, has the run's end said
// (`say`), unless the main thread is saying it already, and ends the process
// by the signal. The main thread and the forced end never both say it: the
// main thread claims the saying before it begins (ClaimReport), and waits
// for the end when the forced end has it. When the main thread has it, `say`
// is still called (`ours` false): a document the main thread is writing is
// then waited for (bounded) rather than cut.
#pragma once

namespace Host {

// Opens the channel and starts the thread; without them a second interrupt
// ends the process at once, saying nothing (said on standard error).
// `say` runs on that thread with the signal's number, and whether the
// forced end took the saying (`ours`) or the main thread has it; it must take
// no lock the interrupted thread may hold (no stdio: plain writes).
void StartForcedEndWatch(void (*say)(int signal, bool ours));

// The main thread is about to say the run's end. Returns at once unless a
// forced end is saying it: then it never returns (the forced end ends the
// process).
void ClaimReport();

// Whether a forced end took the saying of the run's end.
bool ForcedEndSays();

} // namespace Host
