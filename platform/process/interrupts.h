// Interrupts of the process (SIGINT: Ctrl+C at the console; SIGTERM: a
// request to stop) while a long piece of work runs that must not be cut in
// the middle: the console-control handlers of the system.
//
// While an InterruptCatcher lives, the first SIGINT or SIGTERM no longer
// ends the process: its handler writes the catcher's notice to standard
// error (one write, nothing else the handler could not do safely) and marks
// the process interrupted, which the work asks with InterruptReceived and
// answers by stopping at its next safe point. A second one, of either
// signal, writes the catcher's last notice, restores the default action of
// the signal and raises it again, so the process ends at once by that signal
// (its exit status names it). When the catcher ends, the actions it replaced
// come back: outside a catcher SIGINT and SIGTERM do what they did before.
//
// The handlers touch nothing but a lock-free counter, the two texts and the
// signal calls: a signal may arrive on any thread, at any point (also in a
// thread that holds a lock).
#pragma once

#include <memory>

namespace Platform {

class InterruptCatcher {
public:
    // The texts must outlive the catcher; each is written as it stands (end
    // it with "\n"). Catchers may nest: the inner one's texts apply while it
    // lives, and the count goes on.
    InterruptCatcher(const char* notice, const char* lastNotice);
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// True once SIGINT or SIGTERM arrived while the catchers living now did
// (false when none lives). Safe from any thread.
bool InterruptReceived();

} // namespace Platform
