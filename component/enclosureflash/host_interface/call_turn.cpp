#include "component/enclosureflash/host_interface/call_turn.h"

#include "foundation/mutex.h"
#include "platform/process/escaped_exceptions.h"
#include "platform/process/process_objects.h"
#include "platform/threads/thread.h"

#include <atomic>

namespace {

struct Turn {
    Common::Synchronization::ProcessMutex lock;
    // The thread whose call holds the lock and that call's export name
    // (0 and null while no call runs); written only by the holder.
    std::atomic<Platform::DWORD> holder{0};
    std::atomic<const char*> heldBy{nullptr};
};

Turn& TheTurn() {
    static Turn* turn = Platform::MakeProcessObject<Turn>();
    return *turn;
}

} // namespace

void PrepareCallTurn() {
    TheTurn();
}

CallTurn::CallTurn(const char* exportName) {
    Turn& turn = TheTurn();
    const Platform::DWORD self = Platform::GetCurrentThreadId();
    if (turn.holder.load() == self) {
        const char* running = turn.heldBy.load();
        // Only this thread writes its own id there: its own call runs.
        Platform::WriteToStandardError({"vaskflash: ", exportName, " refused: the library takes one call at a time, ",
                                        "and it was called from within ", running != nullptr ? running : "a call",
                                        " on the same thread\n"});
        return;
    }
    if (turn.holder.load() != 0) {
        // The holder may end meanwhile: then the call takes the turn at once.
        const char* running = turn.heldBy.load();
        Platform::WriteToStandardError({"vaskflash: ", exportName, " waits until the ",
                                        running != nullptr ? running : "call",
                                        " under way in this process ends\n"});
    }
    turn.lock.Lock();
    turn.heldBy.store(exportName);
    turn.holder.store(self);
    taken_ = true;
}

CallTurn::~CallTurn() {
    if (!taken_) {
        return;
    }
    Turn& turn = TheTurn();
    turn.holder.store(0);
    turn.heldBy.store(nullptr);
    turn.lock.Unlock();
}
