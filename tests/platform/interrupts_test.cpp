// The console-control layer: SIGINT and SIGTERM while a catcher lives. The
// signals are real, raised in the test process.
#include "platform/process/interrupts.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <signal.h>

namespace {

using Platform::InterruptCatcher;
using Platform::InterruptReceived;

const char kNotice[] = "first notice\n";
const char kLastNotice[] = "last notice\n";

int ownHandlerCalls = 0;
void OwnHandler(int) {
    ++ownHandlerCalls;
}

void (*HandlerOf(int signal))(int) {
    struct sigaction action;
    sigaction(signal, nullptr, &action);
    return action.sa_handler;
}

// For each signal: the first one is counted and its notice written, the
// process goes on; outside the catcher the actions before it are back and
// the mark is gone.
TEST(Interrupts, TheFirstSignalIsNotedAndTheHandlersBeforeComeBack) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        struct sigaction own;
        std::memset(&own, 0, sizeof(own));
        own.sa_handler = &OwnHandler;
        struct sigaction before;
        ASSERT_EQ(sigaction(signal, &own, &before), 0);
        ownHandlerCalls = 0;
        {
            InterruptCatcher catcher(kNotice, kLastNotice);
            EXPECT_FALSE(InterruptReceived());
            EXPECT_NE(HandlerOf(signal), &OwnHandler);
            testing::internal::CaptureStderr();
            std::raise(signal);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), kNotice);
            EXPECT_TRUE(InterruptReceived());
            {
                // A nested catcher keeps the mark and gives the outer one its
                // handlers back.
                InterruptCatcher inner(kNotice, kLastNotice);
                EXPECT_TRUE(InterruptReceived());
            }
            EXPECT_NE(HandlerOf(signal), &OwnHandler);
        }
        EXPECT_FALSE(InterruptReceived());
        EXPECT_EQ(HandlerOf(signal), &OwnHandler);
        std::raise(signal);
        EXPECT_EQ(ownHandlerCalls, 1);
        {
            InterruptCatcher next(kNotice, kLastNotice);
            EXPECT_FALSE(InterruptReceived()); // a new catcher starts unmarked
        }
        sigaction(signal, &before, nullptr);
    }
}

// A signal the process was started with ignored stays ignored while a
// catcher lives: raising it changes nothing.
TEST(Interrupts, AnIgnoredSignalStaysIgnored) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        struct sigaction ignore;
        std::memset(&ignore, 0, sizeof(ignore));
        ignore.sa_handler = SIG_IGN;
        struct sigaction before;
        ASSERT_EQ(sigaction(signal, &ignore, &before), 0);
        {
            InterruptCatcher catcher(kNotice, kLastNotice);
            EXPECT_EQ(HandlerOf(signal), SIG_IGN);
            std::raise(signal);
            EXPECT_FALSE(InterruptReceived());
        }
        EXPECT_EQ(HandlerOf(signal), SIG_IGN);
        sigaction(signal, &before, nullptr);
    }
}

// A second signal, of either kind, ends the process by that signal after
// the last notice.
TEST(InterruptsDeathTest, ASecondSignalEndsTheProcessByIt) {
    struct Case {
        int first;
        int second;
    } cases[] = {{SIGINT, SIGINT}, {SIGINT, SIGTERM}, {SIGTERM, SIGINT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        EXPECT_EXIT(
            {
                InterruptCatcher catcher(kNotice, kLastNotice);
                std::raise(c.first);
                std::raise(c.second);
                std::exit(0); // not reached
            },
            testing::KilledBySignal(c.second), "first notice\nlast notice\n");
    }
}

} // namespace
