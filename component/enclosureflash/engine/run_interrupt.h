// An interrupt of an Install (SIGINT, SIGTERM, SIGHUP) is a clean stop: the
// processor being flashed finishes, no new flash starts (no enclosure
// processor, controller firmware or cache module), and what the stop left is
// counted as a failed step, one log line per product, so the run ends as
// interrupted (6) when nothing was flashed and as a partial success (13)
// when something was. Only a second SIGINT ends the process at once; later
// SIGTERMs and SIGHUPs are the same stop (platform/process/interrupts.h).
//
// The platform's handler marks the interrupt; the engine notices it at its
// safe points (before each flash, while it waits for a flash worker, after
// the walk), on the thread that runs it. A flash worker's stop request
// follows the interrupt itself (Operations::FlashStopRequest), so a worker
// starts no further processor even before the engine has noticed.
#pragma once

#include "platform/process/interrupts.h"

#include <string>

// Written by the handler to standard error at the first signal, and the
// component log's line when the engine notices it.
extern const char kInterruptNotice[];
// Written by the handler at the second SIGINT, before the process ends.
extern const char kSecondInterruptNotice[];
// The same two during the install-status query, which flashes nothing.
extern const char kQueryInterruptNotice[];
extern const char kQuerySecondInterruptNotice[];

// The call an interrupt stops.
enum class InterruptedCall { Install, StatusQuery };

// The handlers for the length of an Install or of the install-status query
// (the previous ones come back after it), with the call's notices.
class InstallInterruptScope {
public:
    explicit InstallInterruptScope(InterruptedCall call = InterruptedCall::Install);
    ~InstallInterruptScope();
    InstallInterruptScope(const InstallInterruptScope&) = delete;
    InstallInterruptScope& operator=(const InstallInterruptScope&) = delete;

private:
    const char* loggedBefore_;
    Platform::InterruptCatcher catcher_;
};

// True once the run was interrupted (gblFlashInterrupt). The first time the
// platform's mark is seen, sets gblFlashInterrupt and writes the notice of
// the call under way to the component log. Call it on the engine's thread.
bool NoticeInterrupt();

// A product (or a controller's firmware, a cache module) the interrupt left
// unflashed: the log line "Not flashed (run interrupted): %s" with the id
// trimmed, and a failed step in a flashing run.
void ReportLeftByInterrupt(const std::string& product);
