// The worker of a product's flash: its time budget on the virtual clock with
// the message pump between slices, the stop at an interrupt, the give-up of a
// worker that cannot end, and the wait and the pump themselves.
#include "component/enclosureflash/driver/discovery_run.h"
#include "component/enclosureflash/engine/checks.h"
#include "component/enclosureflash/engine/enclosures/enclosure_road.h"
#include "component/enclosureflash/engine/enclosures/enclosure_scan.h"
#include "component/enclosureflash/engine/enclosures/flash_worker.h"
#include "component/enclosureflash/engine/enclosures/product_flash.h"
#include "component/enclosureflash/engine/run_interrupt.h"
#include "component/enclosureflash/version_number.h"
#include "platform/crt/file_stream.h"
#include "platform/path_map.h"
#include "platform/process/interrupts.h"
#include "platform/process/stop_signals.h"
#include "platform/threads/message_pump.h"
#include "platform/threads/thread.h"
#include "tests/component/enclosureflash/engine/enclosures/sep_flash_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <vector>

namespace {

using namespace EngineTest;

TEST_F(SepFlashRoad, ThreeProcessorsAtTheDefaultTimeOut) {
    auto enclosure = Enclosure(controller, "enc", "SEP A");
    for (const char* name : {"s1", "s2", "s3"}) {
        Sep(enclosure, name, "SEP A", "1.00")->downloadMs = 899000;
    }
    Register();
    Configure(1, "SEP A", "2.00", "a.bin", "2.00");
    const uint64_t start = Platform::TickMilliseconds();
    EXPECT_EQ(0, CheckHBA(controller));
    // 2,697 s of downloads fit the 2,700 s budget; the duration text counts
    // the three processors twice (before and after the worker added them).
    EXPECT_EQ(start + 3 * 899000u, Platform::TickMilliseconds());
    EXPECT_TRUE(Logged("Requesting flash - this could take up to 1 hour...\n"));
    EXPECT_FALSE(Logged("Forcing"));
    EXPECT_FALSE(Logged("45 minutes")); // the three counted once
}

// The calling thread's message queue, emptied, with one timer message queued.
class PumpWatch {
public:
    PumpWatch() : self(Platform::GetCurrentThreadId()) {
        Platform::MessagePump::Reset(self);
        Platform::MessagePump::SetDispatchHook([this](const Platform::MSG& message) {
            dispatched.push_back(message.message);
            return intptr_t(0);
        });
        Platform::PostThreadMessageW(self, Platform::WM_TIMER, 0, 0);
    }
    ~PumpWatch() {
        Platform::MessagePump::SetDispatchHook(nullptr);
        Platform::MessagePump::Reset(self);
    }
    Platform::DWORD self;
    std::vector<Platform::UINT> dispatched;
};

TEST_F(SepFlashRoad, ABudgetRunOutStopsTheWorkerBetweenProcessorsNeverMidDownload) {
    auto enclosure = Enclosure(controller, "enc", "SEP A");
    std::vector<Common::shared_ptr<Node>> seps;
    for (const char* name : {"s1", "s2", "s3"}) {
        seps.push_back(Sep(enclosure, name, "SEP A", "1.00"));
        seps.back()->downloadMs = 45000;
    }
    Register();
    Configure(1, "SEP A", "2.00", "a.bin", "2.00");
    gblFlashTimeout = 20; // "-xd20": 20 s x 3 processors = 60 s
    PumpWatch pump;
    const uint64_t start = Platform::TickMilliseconds();

    EXPECT_EQ(8, CheckHBA(controller));
    const uint64_t end = Platform::TickMilliseconds();
    // The second download (45-90 s) was running at the budget's end (60.25 s)
    // and finished; the third never started.
    EXPECT_EQ(start + 90000, end);
    EXPECT_EQ(std::vector<std::string>({"s1", "s2"}), sepFlash->started);
    EXPECT_EQ("2.00", seps[0]->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION));
    EXPECT_EQ("2.00", seps[1]->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION));
    EXPECT_EQ("1.00", seps[2]->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION));
    EXPECT_TRUE(Logged("Forcing the device: SEP A thread flash to terminate\n"));
    EXPECT_EQ(1, CountLogged("Failed Updating: SEP A to 2.00\n"));
    EXPECT_FALSE(Logged("Updated: SEP A"));
    // 90 s in 360 slices of 250 ms: a pump after each of the 240 budget
    // slices and after each of the 119 slices waited after the stop request
    // (none after the one last look before it).
    EXPECT_EQ(359, Platform::MessagePump::CountsOf(pump.self).queueStatus);
    EXPECT_EQ(std::vector<Platform::UINT>({Platform::WM_TIMER}), pump.dispatched);
    EXPECT_TRUE(gblFlashedWwids.empty()); // nothing recorded as flashed by a stopped worker

    // A second engine run in the process flashes the one left behind.
    gblFlashTimeout = 900;
    ClearLog();
    EXPECT_EQ(0, CheckHBA(controller));
    EXPECT_EQ(std::vector<std::string>({"s3"}), sepFlash->Calls().back().uniqueIds);
    EXPECT_EQ("2.00", seps[2]->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION));
    EXPECT_TRUE(Logged("Updated: SEP A to 2.00\n"));
}

// An interrupt (a real SIGINT, while the Install's handlers are in place)
// lets the processor downloading finish and starts nothing new: the rest of
// the product and the products after it are named as left, and the run ends
// as interrupted when nothing was flashed, as a partial success when
// something was.
TEST_F(SepFlashRoad, AnInterruptFinishesTheDownloadAndStartsNothingNew) {
    struct Case {
        const char* at; // the processor during whose download it arrives; null: before the check
        std::vector<std::string> started;
        bool productAFailed; // "Failed Updating: SEP A" (some of it flashed)
        int32_t flashed;
        int32_t result; // after the end rules
    } cases[] = {
        {nullptr, {}, false, 0, EngineResult::Interrupted},
        {"s1", {"s1"}, true, 1, EngineResult::PartialSuccess},
        {"s2", {"s1", "s2"}, true, 1, EngineResult::PartialSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at == nullptr ? "before" : c.at);
        Restart({"SEP"});
        sepFlash->started.clear();
        auto enclosure = Enclosure(controller, "enc", "SEP A");
        std::vector<Common::shared_ptr<Node>> seps;
        for (const char* name : {"s1", "s2", "s3"}) {
            seps.push_back(Sep(enclosure, name, "SEP A", "1.00"));
            seps.back()->downloadMs = 45000;
        }
        Sep(Enclosure(controller, "e2", "SEP B"), "b1", "SEP B", "1.00");
        Register();
        Configure(1, "SEP A", "2.00", "a.bin", "2.00");
        Configure(1, "SEP B", "2.00", "b.bin", "2.00");
        InstallInterruptScope interrupts;
        testing::internal::CaptureStderr();
        const std::string at = c.at == nullptr ? std::string() : c.at;
        sepFlash->onStart = [at](const std::string& uniqueId) {
            if (uniqueId == at) {
                Platform::RaiseStop(Platform::kSignalInterrupt);
            }
        };
        if (c.at == nullptr) {
            Platform::RaiseStop(Platform::kSignalInterrupt);
        }

        EXPECT_EQ(0, CheckHBA(controller));
        sepFlash->onStart = nullptr;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), kInterruptNotice);
        EXPECT_EQ(c.started, sepFlash->started);
        for (size_t i = 0; i < seps.size(); ++i) {
            EXPECT_EQ(i < c.started.size() ? "2.00" : "1.00",
                      seps[i]->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION))
                << i;
        }
        EXPECT_EQ(1, CountLogged(kInterruptNotice));
        EXPECT_EQ(c.productAFailed ? 1 : 0, CountLogged("Failed Updating: SEP A to 2.00\n"));
        EXPECT_EQ(1, CountLogged("Not flashed (run interrupted): SEP A\n"));
        EXPECT_EQ(1, CountLogged("Not flashed (run interrupted): SEP B\n"));
        // Each processor left is named with its place; none flashed is.
        for (size_t i = 0; i < seps.size(); ++i) {
            EXPECT_EQ(
                i < c.started.size() ? 0 : 1,
                CountLogged("Left by the interrupt: SEP A PORT: 1I BOX: 1 at [1.00] UNIQUE ID: " +
                            seps[i]->name + "\n"))
                << i;
        }
        EXPECT_EQ(1, CountLogged(
                         "Left by the interrupt: SEP B PORT: 1I BOX: 1 at [1.00] UNIQUE ID: b1\n"));
        EXPECT_FALSE(Logged("Updated: "));
        EXPECT_EQ(c.flashed, gblFlashed);
        EXPECT_EQ(1, gblSomeFailed);
        EXPECT_EQ(c.result, ApplyEndRules(EngineResult::Success));
    }
}

// A worker that cannot end (its download waits, holding the tree's lock, on
// something that does not come for ten minutes) and an interrupt: once the
// budget has run out the run gives the worker up after one more slice, reads
// no device after it (the next product is named left by the interrupt
// without its processors) and ends with its answer. The worker given up has
// stopped at its wait by then: what it waited for comes, and it runs on no
// further (it would otherwise flash on beside the run's answer, and under
// the process's exit). In a child process: the stopped worker holds the
// tree's lock until its process ends, which then destroys nothing.
using SepFlashRoadDeathTest = SepFlashRoad;
TEST_F(SepFlashRoadDeathTest, AWorkerThatCannotEndIsGivenUpOnceItsBudgetIsOutAndTheRunInterrupted) {
    Sep(Enclosure(controller, "enc", "SEP A"), "s1", "SEP A", "1.00");
    Sep(Enclosure(controller, "e2", "SEP B"), "b1", "SEP B", "1.00");
    Register();
    Configure(1, "SEP A", "2.00", "a.bin", "2.00");
    Configure(1, "SEP B", "2.00", "b.bin", "2.00");
    gblFlashTimeout = 20; // "-xd20": 20 s for the one processor
    std::atomic<bool> release{false};
    std::atomic<bool> returned{false};
    sepFlash->onStart = [&](const std::string&) {
        Platform::RaiseStop(Platform::kSignalInterrupt);
        const uint64_t until = Platform::TickMilliseconds() + 600000;
        while (!release && Platform::TickMilliseconds() < until) {
            Platform::Sleep(1000);
        }
        returned = true;
    };
    const auto run = [&] {
        InstallInterruptScope interrupts;
        const uint64_t start = Platform::TickMilliseconds();

        EXPECT_EQ(8, CheckHBA(controller));
        const uint64_t end = Platform::TickMilliseconds();
        // The budget (20 s), one more slice, the stop request and one slice after it.
        EXPECT_EQ(start + 20500, end);
        EXPECT_FALSE(returned);
        EXPECT_TRUE(FlashWorkerGivenUp());
        EXPECT_TRUE(Logged("Forcing the device: SEP A thread flash to terminate\n"));
        EXPECT_EQ(
            1, CountLogged("The flash thread of SEP A has not ended after its time budget and the "
                           "interrupt: the run stops without it\n"));
        EXPECT_EQ(1, CountLogged("Failed Updating: SEP A to 2.00\n"));
        EXPECT_FALSE(Logged("Not flashed (run interrupted): SEP A"));
        EXPECT_EQ(1, CountLogged("Not flashed (run interrupted): SEP B\n"));
        EXPECT_FALSE(Logged("Left by the interrupt: "));
        EXPECT_FALSE(Logged("has not stopped at a wait"));
        EXPECT_TRUE(Platform::GivenUpThreadsStopped(0));

        // What it waited for comes, and the clock passes its wake-up many
        // times over: it stays stopped.
        release = true;
        Platform::Sleep(60000);
        EXPECT_FALSE(returned);
        EXPECT_EQ(std::vector<std::string>({"s1"}), sepFlash->started);
        // The exit keeps the status (the failures are on standard error).
        std::exit(testing::Test::HasFailure() ? 1 : 0);
    };
    // Standard error holds the notice alone.
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), std::string("^") + kInterruptNotice + "$");
}

TEST_F(SepFlashRoad, ADayTimesTwentyFiveProcessorsDoesNotWrap) {
    auto enclosure = Enclosure(controller, "enc", "SEP A");
    for (int i = 0; i < 25; ++i) {
        Sep(enclosure, "s" + std::to_string(i), "SEP A", "1.00")->downloadMs = 1000;
    }
    Register();
    Configure(1, "SEP A", "2.00", "a.bin", "2.00");
    gblFlashTimeout = 86400;
    EXPECT_EQ(0, CheckHBA(controller));
    EXPECT_EQ(25u, sepFlash->Calls().front().uniqueIds.size());
    EXPECT_EQ(25u, sepFlash->started.size());
    EXPECT_FALSE(Logged("Forcing"));
    EXPECT_TRUE(Logged("Updated: SEP A to 2.00\n"));
}

TEST_F(SepFlashRoad, WaitAndPumpAnswers) {
    Platform::HANDLE none = nullptr;
    bool signalled = false;
    EXPECT_TRUE(WaitForFlashThread(none, 250, &signalled));
    EXPECT_TRUE(signalled);
    Platform::HANDLE invalid = Platform::INVALID_HANDLE_VALUE;
    EXPECT_TRUE(WaitForFlashThread(invalid, 250, &signalled)); // a failed wait ends the wait...
    EXPECT_FALSE(signalled);                                   // ...but is no end of the worker

    Platform::DWORD self = Platform::GetCurrentThreadId();
    Platform::MessagePump::Reset(self);
    Platform::PostThreadMessageW(self, 0x0400, 0, 0);
    EXPECT_TRUE(PumpWindowMessages()); // no paint or timer message: nothing removed
    EXPECT_EQ(1, Platform::MessagePump::QueuedCount(self));
    Platform::PostThreadMessageW(self, Platform::WM_PAINT, 0, 0);
    Platform::PostQuitMessage(0);
    EXPECT_FALSE(PumpWindowMessages());
    EXPECT_EQ(0, Platform::MessagePump::QueuedCount(self));
    EXPECT_EQ(3, Platform::MessagePump::CountsOf(self).dispatches);
    Platform::MessagePump::Reset(self);
}

} // namespace
