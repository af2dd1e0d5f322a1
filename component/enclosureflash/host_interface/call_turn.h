// One call of the library's exports at a time in a process. The engine's
// state (options, counters, the device collection, the component log) is
// the process's, so two calls that ran at once would mix their runs: a
// status query's discovery-only settings inside a running Install, two runs
// sending one processor its image, a walk over devices another run frees.
//
// GetProperty, Install and GetCurrentVersion each hold a CallTurn for the
// whole call. A call made while another thread's call is under way waits
// until it ends, then runs as a call of its own; before it waits it says so
// on standard error ("vaskflash: GetProperty waits until the Install under
// way in this process ends"). A call made on the thread whose call is under
// way (a host callback calling an export from inside Install) cannot wait
// for itself: it is refused, said on standard error ("vaskflash:
// GetProperty refused: ... from within Install on the same thread"), and
// answers as a failure. GetInterfaceVersion and UnInstall touch no state of
// the library and answer at once.
//
// The turn is a process-wide object of the library, made at load, kept
// until the library unloads (platform/process/process_objects.h), on the
// platform's critical section: a call that waits counts as blocked on the
// virtual schedule, so the run it waits for can still move the clock.
#pragma once

#include "foundation/non_copyable.h"

namespace Common {
namespace Synchronization {
class ProcessMutex;
}
} // namespace Common

class CallTurn : public Common::NonCopyable {
public:
    // Waits for the turn (see above); `exportName` names the call in the
    // lines on standard error and must outlive the turn (a literal).
    explicit CallTurn(const char* exportName);
    ~CallTurn() override;

    // False when the call was refused: the calling thread's own call is
    // under way. Nothing is held then.
    bool Taken() const { return taken_; }

private:
    bool taken_ = false;
};

// Makes the turn's lock (at load, so that no call waits on its making).
void PrepareCallTurn();
