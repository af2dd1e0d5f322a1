// The console-control layer: SIGINT, SIGTERM, SIGHUP and SIGXCPU while a
// catcher lives, and SIGPIPE and SIGXFSZ, which never end the work. The signals are real,
// raised in the test process; the time between two of them is the virtual
// clock's, moved by the test.
#include "platform/process/interrupts.h"

#include "platform/threads/clock.h"
#include "platform/threads/clock_testing.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Platform::InterruptCatcher;
using Platform::InterruptReceived;
using Platform::kSameStopMilliseconds;

// Two signals far enough apart to be two requests to stop.
void ApartInTime() {
    Platform::SetVirtualTime(true);
    Platform::AdvanceVirtualTime(kSameStopMilliseconds);
}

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
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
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
        // The one signal was handed on to the handler the catcher replaced.
        EXPECT_EQ(ownHandlerCalls, 1);
        std::raise(signal);
        EXPECT_EQ(ownHandlerCalls, 2);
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
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGXCPU}) {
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

int handedOnCalls = 0;
int handedOnSignal = 0;
void HandedOnHandler(int signal) {
    ++handedOnCalls;
    handedOnSignal = signal;
}

// When the outermost catcher ends after exactly one signal, the handler of
// the program's own it replaced gets that signal once; no signal, a nested
// catcher's end, or a replaced default or ignoring action hands nothing on
// (a default action handed on would end this test process).
TEST(Interrupts, OneSignalIsHandedOnToTheHandlerReplaced) {
    struct Case {
        const char* name;
        void (*before)(int); // the action in place before the catchers
        int raised;          // 0: none
        bool nested;         // raised inside a nested catcher
        int handedOn;        // the calls of HandedOnHandler after the outer catcher
    } cases[] = {
        {"no signal", &HandedOnHandler, 0, false, 0},
        {"SIGINT", &HandedOnHandler, SIGINT, false, 1},
        {"SIGTERM", &HandedOnHandler, SIGTERM, false, 1},
        {"SIGHUP", &HandedOnHandler, SIGHUP, false, 1},
        {"SIGTERM inside a nested catcher", &HandedOnHandler, SIGTERM, true, 1},
        {"default action", SIG_DFL, SIGINT, false, 0},
        {"ignored", SIG_IGN, SIGTERM, false, 0},
        {"ignored hangup", SIG_IGN, SIGHUP, false, 0},
    };
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct sigaction own;
        std::memset(&own, 0, sizeof(own));
        own.sa_handler = c.before;
        struct sigaction before[3];
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(sigaction(signals[i], &own, &before[i]), 0);
        }
        handedOnCalls = 0;
        handedOnSignal = 0;
        testing::internal::CaptureStderr();
        {
            InterruptCatcher catcher(kNotice, kLastNotice);
            {
                InterruptCatcher inner(kNotice, kLastNotice);
                if (c.raised != 0 && c.nested) {
                    std::raise(c.raised);
                }
            }
            // The inner catcher's end hands nothing on: the outer one holds.
            EXPECT_EQ(handedOnCalls, 0);
            if (c.raised != 0 && !c.nested) {
                std::raise(c.raised);
            }
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(handedOnCalls, c.handedOn);
        if (c.handedOn > 0) {
            EXPECT_EQ(handedOnSignal, c.raised);
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(HandlerOf(signals[i]), c.before) << signals[i];
            sigaction(signals[i], &before[i], nullptr);
        }
    }
}

// The noting handlers: the first signal outside a catcher, or one a catcher
// hands on, only marks the process; a second SIGINT ends it by that signal,
// a second hangup changes nothing. In a child process, since they stay for
// the process.
TEST(InterruptsDeathTest, NotedInterruptsMarkThenEnd) {
    EXPECT_EXIT(
        {
            Platform::NoteInterrupts();
            if (Platform::InterruptNoted()) {
                std::exit(10);
            }
            {
                InterruptCatcher catcher("", "");
                std::raise(SIGTERM);
                if (Platform::InterruptNoted()) {
                    std::exit(11); // not handed on before the catcher ends
                }
            }
            if (!Platform::InterruptNoted()) {
                std::exit(12);
            }
            ApartInTime();
            std::raise(SIGINT); // the first SIGINT: the same stop
            ApartInTime();
            std::raise(SIGINT);
            std::exit(13); // not reached
        },
        testing::KilledBySignal(SIGINT), "");
    EXPECT_EXIT(
        {
            Platform::NoteInterrupts();
            std::raise(SIGINT);
            std::exit(Platform::InterruptNoted() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            Platform::NoteInterrupts();
            std::raise(SIGHUP);
            if (!Platform::InterruptNoted()) {
                std::exit(1);
            }
            ApartInTime();
            std::raise(SIGHUP);
            std::exit(Platform::InterruptNoted() ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

const char kCpuLimitNotice[] = "CPU-time limit reached (SIGXCPU): the run stops as when interrupted\n";

// The CPU-time limit's SIGXCPU (the kernel sends it at the soft limit, then
// each second until the hard one) is a stop as an interrupt is, said once,
// and never a second interrupt: after any number of them the process lives,
// and a SIGINT, SIGTERM or SIGHUP is still a first one. After the outermost
// catcher the program's own handlers get SIGXCPU once and the one
// interrupt.
TEST(Interrupts, ACpuTimeLimitStopsOnceAndIsNeverASecondInterrupt) {
    struct Case {
        const char* name;
        std::vector<int> raised;
        int handedOnCpuLimit;  // calls of the own handler of SIGXCPU after the catcher
        int handedOnInterrupt; // of SIGTERM's
    } cases[] = {
        {"the soft limit, then each second", {SIGXCPU, SIGXCPU, SIGXCPU, SIGXCPU}, 1, 0},
        {"a request to stop after it", {SIGXCPU, SIGXCPU, SIGTERM, SIGXCPU}, 1, 1},
        {"the limit after a request to stop", {SIGTERM, SIGXCPU, SIGXCPU}, 1, 1},
    };
    const int signals[] = {SIGXCPU, SIGTERM};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct sigaction own;
        std::memset(&own, 0, sizeof(own));
        own.sa_handler = &HandedOnHandler;
        struct sigaction before[2];
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(sigaction(signals[i], &own, &before[i]), 0);
        }
        handedOnCalls = 0;
        testing::internal::CaptureStderr();
        {
            InterruptCatcher catcher(kNotice, kLastNotice);
            EXPECT_NE(HandlerOf(SIGXCPU), &HandedOnHandler);
            for (int signal : c.raised) {
                std::raise(signal);
                EXPECT_TRUE(InterruptReceived());
            }
            EXPECT_EQ(handedOnCalls, 0);
        }
        const std::string said = testing::internal::GetCapturedStderr();
        // Said once, by the first stop.
        EXPECT_EQ(said, c.raised.front() == SIGXCPU ? std::string(kCpuLimitNotice) + kNotice
                                                     : std::string(kNotice));
        EXPECT_EQ(handedOnCalls, c.handedOnCpuLimit + c.handedOnInterrupt);
        EXPECT_FALSE(InterruptReceived());
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(HandlerOf(signals[i]), &HandedOnHandler) << signals[i];
            sigaction(signals[i], &before[i], nullptr);
        }
        {
            InterruptCatcher next(kNotice, kLastNotice);
            EXPECT_FALSE(InterruptReceived()); // a new catcher starts unmarked
        }
    }
}

// A second SIGINT still ends the process after the limit's stop: the
// SIGXCPU before them never counts. The noting handlers
// alike, and NoteCpuTimeLimit notes SIGXCPU alone. In child processes.
TEST(InterruptsDeathTest, ACpuTimeLimitNeverEndsTheProcess) {
    EXPECT_EXIT(
        {
            InterruptCatcher catcher(kNotice, kLastNotice);
            std::raise(SIGXCPU);
            std::raise(SIGXCPU);
            std::raise(SIGINT);
            std::raise(SIGXCPU);
            if (!InterruptReceived()) {
                std::exit(1);
            }
            ApartInTime();
            std::raise(SIGINT);
            std::exit(0); // not reached
        },
        testing::KilledBySignal(SIGINT), "CPU-time limit reached \\(SIGXCPU\\): the run stops as when "
                                         "interrupted\nfirst notice\nlast notice\n");
    EXPECT_EXIT(
        {
            Platform::NoteInterrupts();
            for (int i = 0; i < 5; ++i) {
                std::raise(SIGXCPU);
            }
            if (!Platform::InterruptNoted() || !Platform::CpuTimeLimitNoted()) {
                std::exit(1);
            }
            std::raise(SIGINT); // a first interrupt still
            std::raise(SIGXCPU);
            ApartInTime();
            std::raise(SIGINT);
            std::exit(2); // not reached
        },
        testing::KilledBySignal(SIGINT), "");
    EXPECT_EXIT(
        {
            Platform::NoteCpuTimeLimit();
            if (Platform::InterruptNoted()) {
                std::exit(1);
            }
            std::raise(SIGXCPU);
            std::raise(SIGXCPU);
            std::exit(Platform::InterruptNoted() && Platform::CpuTimeLimitNoted() ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

// A write to a pipe whose reader closed: -1 with EPIPE, the process lives.
bool WriteToClosedPipeFails() {
    int ends[2];
    if (pipe(ends) != 0) {
        return false;
    }
    close(ends[0]);
    errno = 0;
    const bool failed = write(ends[1], "x", 1) == -1 && errno == EPIPE;
    close(ends[1]);
    return failed;
}

// A write past the process's file-size limit: -1 with EFBIG, the process
// lives. The limit is lowered for the one write and put back.
bool WritePastFileSizeLimitFails() {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        return false;
    }
    struct rlimit before {};
    getrlimit(RLIMIT_FSIZE, &before);
    struct rlimit lowered = before;
    lowered.rlim_cur = 16;
    bool failed = false;
    if (setrlimit(RLIMIT_FSIZE, &lowered) == 0) {
        errno = 0;
        failed = pwrite(fileno(file), "x", 1, 16) == -1 && errno == EFBIG;
        setrlimit(RLIMIT_FSIZE, &before);
    }
    std::fclose(file);
    return failed;
}

// The signals a write raises when it cannot go through, each with a write
// that raises it.
struct WriteSignal {
    int signal;
    bool (*writeFails)();
};
const WriteSignal kWriteSignals[] = {{SIGPIPE, &WriteToClosedPipeFails},
                                     {SIGXFSZ, &WritePastFileSizeLimitFails}};

// While a catcher lives SIGPIPE and SIGXFSZ are ignored: a closed pipe or
// the file-size limit fails the write, a raised signal changes nothing and
// is no interrupt; after it, the action before is back.
TEST(Interrupts, AWriteThatCannotGoThroughNeverEndsTheWork) {
    for (const WriteSignal& w : kWriteSignals) {
        for (void (*action)(int) : {&OwnHandler, SIG_DFL}) {
            SCOPED_TRACE(w.signal);
            struct sigaction own;
            std::memset(&own, 0, sizeof(own));
            own.sa_handler = action;
            struct sigaction before;
            ASSERT_EQ(sigaction(w.signal, &own, &before), 0);
            ownHandlerCalls = 0;
            {
                InterruptCatcher catcher(kNotice, kLastNotice);
                EXPECT_EQ(HandlerOf(w.signal), SIG_IGN);
                testing::internal::CaptureStderr();
                EXPECT_TRUE(w.writeFails());
                std::raise(w.signal);
                EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
                EXPECT_FALSE(InterruptReceived());
            }
            EXPECT_EQ(HandlerOf(w.signal), action);
            EXPECT_EQ(ownHandlerCalls, 0); // nothing handed on
            sigaction(w.signal, &before, nullptr);
        }
    }
}

// IgnoreWriteSignals holds for the rest of the process, across catchers,
// for both signals. In a child process, as it stays.
TEST(InterruptsDeathTest, WriteSignalsIgnoredForTheProcess) {
    EXPECT_EXIT(
        {
            struct sigaction defaults;
            std::memset(&defaults, 0, sizeof(defaults));
            defaults.sa_handler = SIG_DFL;
            for (const WriteSignal& w : kWriteSignals) {
                sigaction(w.signal, &defaults, nullptr);
            }
            Platform::IgnoreWriteSignals();
            for (const WriteSignal& w : kWriteSignals) {
                if (!w.writeFails()) {
                    std::exit(1);
                }
            }
            {
                InterruptCatcher catcher("", "");
            }
            for (const WriteSignal& w : kWriteSignals) {
                std::raise(w.signal);
                if (!w.writeFails()) {
                    std::exit(2);
                }
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// One stop is one stop: of two stop signals, only a SIGINT after a SIGINT
// (a person's Ctrl+C pressed again) ends the process, by SIGINT after the
// last notice, and only once kSameStopMilliseconds have passed since the
// first SIGINT; every other pair, at once or apart (as far apart as a
// minute), is the one stop, said once, for a catcher and for the noting
// handlers alike. In child processes, as a second interrupt ends them.
TEST(InterruptsDeathTest, OnlyASecondInterruptEndsTheProcess) {
    const int kLives = 0;
    struct Pair {
        int first;
        int second;
        int endedApart; // the signal that ends the process when they come apart, or kLives
    } pairs[] = {
        {SIGINT, SIGINT, SIGINT},   {SIGTERM, SIGTERM, kLives}, {SIGHUP, SIGHUP, kLives},
        {SIGHUP, SIGTERM, kLives},  {SIGTERM, SIGHUP, kLives},  {SIGINT, SIGTERM, kLives},
        {SIGTERM, SIGINT, kLives},  {SIGINT, SIGHUP, kLives},   {SIGHUP, SIGINT, kLives},
    };
    const uint64_t kMinute = 60 * 1000;
    struct Apart {
        const char* name;
        uint64_t virtualAfter; // virtual milliseconds between the two
        uint64_t realAfter;    // real milliseconds (the virtual clock standing still)
        bool apart;            // past the same-stop window
    } aparts[] = {
        {"at once", 0, 0, false},
        {"just inside the window", kSameStopMilliseconds - 1, 0, false},
        {"inside the window on the real clock", 0, Platform::kSameStopRealMilliseconds / 2, false},
        {"past the window", kSameStopMilliseconds, 0, true},
        {"past the window on the real clock alone", 0, Platform::kSameStopRealMilliseconds, true},
        {"a minute apart", kMinute, kMinute, true},
    };
    for (const Pair& pair : pairs) {
        for (const Apart& apart : aparts) {
            for (bool catcher : {true, false}) {
                SCOPED_TRACE(std::to_string(pair.first) + "," + std::to_string(pair.second) + " " + apart.name +
                             (catcher ? " (catcher)" : " (noted)"));
                const auto run = [&] {
                    Platform::SetVirtualTime(true);
                    Platform::NoteInterrupts();
                    std::unique_ptr<InterruptCatcher> caught;
                    if (catcher) {
                        caught.reset(new InterruptCatcher(kNotice, kLastNotice));
                    }
                    std::raise(pair.first);
                    Platform::AdvanceVirtualTime(apart.virtualAfter);
                    Platform::AdvanceRealClockForTesting(apart.realAfter);
                    std::raise(pair.second);
                    const bool stopped = catcher ? InterruptReceived() : Platform::InterruptNoted();
                    caught.reset();
                    std::exit(stopped && Platform::InterruptNoted() ? 0 : 1);
                };
                const int ended = apart.apart ? pair.endedApart : kLives;
                const std::string said = !catcher ? "^$" : ended != kLives ? "^first notice\nlast notice\n$"
                                                                             : "^first notice\n$";
                if (ended != kLives) {
                    EXPECT_EXIT(run(), testing::KilledBySignal(ended), said);
                } else {
                    EXPECT_EXIT(run(), testing::ExitedWithCode(0), said);
                }
            }
        }
    }
}

// However many stop signals of other kinds come, and however late, a second
// SIGINT is measured from the first SIGINT: after a TERM the first SIGINT is
// the same stop and a second one ends the process (a repeat of it at once
// does not); the CPU-time limit's signals count for nothing. A SIGINT handed
// on by a catcher after a stop of another kind makes a SIGINT after the
// catcher the second one.
TEST(InterruptsDeathTest, ASecondInterruptIsCountedFromTheFirstInterrupt) {
    struct Signal {
        uint64_t after; // virtual milliseconds after the one before
        int signal;
    };
    const int kLives = 0;
    const uint64_t kLater = 5 * kSameStopMilliseconds;
    struct Case {
        const char* name;
        std::vector<Signal> raised; // under a catcher
        std::vector<Signal> afterCatcher;
        int ended;
    } cases[] = {
        {"TERM, INT later, INT at once", {{0, SIGTERM}, {kLater, SIGINT}, {0, SIGINT}}, {}, kLives},
        {"TERM, INT later, INT later again", {{0, SIGTERM}, {kLater, SIGINT}, {kLater, SIGINT}}, {}, SIGINT},
        {"TERMs and HUPs, late, then INT", {{0, SIGTERM}, {kLater, SIGHUP}, {kLater, SIGTERM}, {kLater, SIGINT}},
         {}, kLives},
        {"INT, TERMs and XCPU later, INT inside the first one's window",
         {{0, SIGINT}, {kSameStopMilliseconds / 2, SIGTERM}, {0, SIGXCPU}, {0, SIGHUP}},
         {{kSameStopMilliseconds / 2 - 1, SIGINT}}, kLives},
        {"HUP, INT under the catcher, INT after it", {{0, SIGHUP}, {kLater, SIGINT}}, {{kLater, SIGINT}}, SIGINT},
        {"HUP under the catcher, INT after it", {{0, SIGHUP}}, {{kLater, SIGINT}}, kLives},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = [&c] {
            Platform::SetVirtualTime(true);
            Platform::NoteInterrupts();
            {
                InterruptCatcher catcher(kNotice, kLastNotice);
                for (const Signal& s : c.raised) {
                    Platform::AdvanceVirtualTime(s.after);
                    std::raise(s.signal);
                }
            }
            for (const Signal& s : c.afterCatcher) {
                Platform::AdvanceVirtualTime(s.after);
                std::raise(s.signal);
            }
            std::exit(Platform::InterruptNoted() ? 0 : 1);
        };
        if (c.ended != kLives) {
            EXPECT_EXIT(run(), testing::KilledBySignal(c.ended), "first notice\n");
        } else {
            EXPECT_EXIT(run(), testing::ExitedWithCode(0), "^first notice\n$");
        }
    }
}

// A program that named a forced-end channel is told of the second signal
// first, by a catcher's handler and by a noting one, and ends the process by
// that signal itself (what it says then is on standard error before the
// end); the handler waits for it meanwhile.
void SayTheForcedEnd(int readEnd) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    unsigned char number = 0;
    struct pollfd waiting = {readEnd, POLLIN, 0};
    while (::poll(&waiting, 1, -1) < 0 || ::read(readEnd, &number, 1) != 1) {
    }
    const std::string told = "told " + std::to_string(number) + "\n";
    if (::write(STDERR_FILENO, told.data(), told.size()) < 0) {
        std::abort();
    }
    Platform::EndProcessBySignal(number);
}

TEST(InterruptsDeathTest, TheSecondSignalIsToldToTheProgramFirst) {
    for (const bool catching : {true, false}) {
        SCOPED_TRACE(catching ? "a catcher" : "the noting handlers");
        EXPECT_EXIT(
            {
                std::string error;
                const int readEnd = Platform::OpenForcedEndChannel(error);
                if (readEnd < 0) {
                    std::exit(20);
                }
                std::thread(&SayTheForcedEnd, readEnd).detach();
                Platform::NoteInterrupts();
                std::unique_ptr<InterruptCatcher> catcher(catching ? new InterruptCatcher(kNotice, kLastNotice)
                                                                   : nullptr);
                std::raise(SIGINT);
                ApartInTime();
                std::raise(SIGINT);
                std::exit(0); // not reached
            },
            testing::KilledBySignal(SIGINT),
            catching ? "first notice\nlast notice\ntold 2\n" : "told 2\n");
    }
}

// A repeat of SIGINT within kSameStopMilliseconds of the first one
// (`timeout -s INT` sends its signal to the process, then to its group) is
// the same request, for a catcher and for the noting handlers: said and
// counted once, handed on once, and the process lives. The window runs from
// the first one: a SIGINT after it is the second interrupt, however many
// repeats came within it. After the catcher a signal reaches the noting
// handlers, measured from when the first one came to the catcher. In child
// processes, as a second interrupt ends them.
TEST(InterruptsDeathTest, ARepeatAtOnceIsTheSameStop) {
    struct Signal {
        uint64_t after; // virtual milliseconds after the one before
        int signal;
        uint64_t realAfter = 0; // real milliseconds after it (the virtual clock standing still)
    };
    const int kLives = 0;
    struct Case {
        const char* name;
        bool catcher;               // raised under a catcher (else the noting handlers alone)
        std::vector<Signal> raised; // while the catcher lives
        Signal afterCatcher;        // then (none when its signal is 0)
        int ended;                  // the signal that ends the process, or kLives
        const char* said;           // standard error, whole
    } cases[] = {
        {"TERM twice at once", true, {{0, SIGTERM}, {0, SIGTERM}}, {0, 0}, kLives, "first notice\n"},
        {"INT then TERM at once", true, {{0, SIGINT}, {0, SIGTERM}}, {0, 0}, kLives, "first notice\n"},
        {"INT, then INT just inside the window", true, {{0, SIGINT}, {kSameStopMilliseconds - 1, SIGINT}},
         {0, 0}, kLives, "first notice\n"},
        {"INT twice at once, then INT past the window", true,
         {{0, SIGINT}, {0, SIGINT}, {kSameStopMilliseconds, SIGINT}}, {0, 0}, SIGINT,
         "first notice\nlast notice\n"},
        {"repeats inside the window, then one past it", true,
         {{0, SIGINT}, {kSameStopMilliseconds / 2, SIGINT}, {kSameStopMilliseconds / 2, SIGINT}}, {0, 0}, SIGINT,
         "first notice\nlast notice\n"},
        // The catcher hands the one stop on: a repeat that comes after it
        // is the same stop within the window of the first one...
        {"TERM to the catcher, its repeat after it at once", true, {{0, SIGTERM}}, {0, SIGTERM}, kLives,
         "first notice\n"},
        // ...and the second interrupt after it, however late the catcher
        // ended.
        {"INT to a catcher that ends later, INT after it", true, {{0, SIGINT}, {kSameStopMilliseconds, SIGXCPU}},
         {0, SIGINT}, SIGINT, "first notice\n"},
        // A repeat the real clock sees later is the second interrupt,
        // however still the virtual clock stood (a run that waits on
        // nothing).
        {"INT, then INT past the window on the real clock alone", true,
         {{0, SIGINT}, {0, SIGINT, Platform::kSameStopRealMilliseconds}}, {0, 0}, SIGINT,
         "first notice\nlast notice\n"},
        {"INT, then INT inside the window on the real clock alone", true,
         {{0, SIGINT}, {0, SIGINT, Platform::kSameStopRealMilliseconds / 2}}, {0, 0}, kLives, "first notice\n"},
        {"noted: INT, then INT past the window on the real clock alone", false,
         {{0, SIGINT}, {0, SIGINT, Platform::kSameStopRealMilliseconds}}, {0, 0}, SIGINT, ""},
        {"noted: TERM twice at once", false, {{0, SIGTERM}, {0, SIGTERM}}, {0, 0}, kLives, ""},
        {"noted: INT, then INT past the window", false, {{0, SIGINT}, {kSameStopMilliseconds, SIGINT}},
         {0, 0}, SIGINT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = [&c] {
            Platform::SetVirtualTime(true);
            Platform::NoteInterrupts();
            {
                std::unique_ptr<InterruptCatcher> catcher;
                if (c.catcher) {
                    catcher.reset(new InterruptCatcher(kNotice, kLastNotice));
                }
                for (const Signal& s : c.raised) {
                    Platform::AdvanceVirtualTime(s.after);
                    Platform::AdvanceRealClockForTesting(s.realAfter);
                    std::raise(s.signal);
                }
                if (c.catcher ? !InterruptReceived() : !Platform::InterruptNoted()) {
                    std::exit(1);
                }
            }
            if (!Platform::InterruptNoted()) {
                std::exit(2); // the catcher handed nothing on
            }
            if (c.afterCatcher.signal != 0) {
                Platform::AdvanceVirtualTime(c.afterCatcher.after);
                std::raise(c.afterCatcher.signal);
            }
            std::exit(0);
        };
        const std::string said = std::string("^") + c.said + "$";
        if (c.ended != kLives) {
            EXPECT_EXIT(run(), testing::KilledBySignal(c.ended), said);
        } else {
            EXPECT_EXIT(run(), testing::ExitedWithCode(0), said);
        }
    }
}

} // namespace
