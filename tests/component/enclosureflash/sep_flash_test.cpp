// The enclosure road: which processors are chosen and sent to the worker, the
// worker's time budget on the virtual clock with the message pump between
// slices, and the failures a flash reports.
#include "component/enclosureflash/engine/checks.h"
#include "component/enclosureflash/driver/discovery_run.h"
#include "component/enclosureflash/engine/run_interrupt.h"
#include "component/enclosureflash/sep_flash.h"
#include "component/enclosureflash/version_number.h"
#include "platform/crt/file_stream.h"
#include "platform/threads/message_pump.h"
#include "platform/path_map.h"
#include "platform/threads/thread.h"
#include "tests/component/enclosureflash/engine_tree_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <vector>

namespace {

using namespace EngineTest;

class SepFlashRoad : public EngineTreeFixture {
public:
    void SetUp() override {
        EngineTreeFixture::SetUp();
        AddTag("SEP");
        controller = Controller();
    }
    // A fresh engine state, log and tree with one controller, and the tags.
    void Restart(const std::vector<const char*>& tags) {
        ResetEnclosureFlashForTesting();
        UseLog(true);
        ClearLog();
        for (const char* tag : tags) {
            AddTag(tag);
        }
        root = (new Schema::ModRoot())->GetSharedThis();
        controller = Controller();
    }
    std::vector<std::string> Sent(size_t call = 0) {
        std::vector<Call> calls = sepFlash->Calls();
        return call < calls.size() ? calls[call].uniqueIds : std::vector<std::string>();
    }
    Common::shared_ptr<Node> controller;
};

TEST_F(SepFlashRoad, OnlyTheOlderProcessorIsSentUnlessForced) {
    struct Case {
        int32_t force;
        std::vector<std::string> sent;
    } cases[] = {{0, {"old"}}, {1, {"old", "new"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.force);
        Restart({"SEP"});
        auto enclosure = Enclosure(controller, "enc", "SEP A");
        Sep(enclosure, "old", "SEP A", "1.10");
        auto current = Sep(enclosure, "new", "SEP A", "2.00");
        Register();
        Configure(1, "SEP A", "2.00", "sepa.bin", "2.00 image");
        gblForceFlashing = c.force;
        std::vector<Call> before = sepFlash->Calls();

        EXPECT_EQ(0, CheckHBA(controller));
        std::vector<Call> calls = sepFlash->Calls();
        ASSERT_EQ(before.size() + 1, calls.size()); // one worker
        const Call& call = calls.back();
        EXPECT_EQ(c.sent, call.uniqueIds);
        EXPECT_EQ(ATTR_VALUE_FLASH_TYPE_SERIAL, call.arguments.at(ATTR_NAME_FLASH_TYPE));
        EXPECT_EQ("10", call.arguments.at(ATTR_NAME_BUFFER_SIZE)); // the file's size
        EXPECT_EQ("2.00 image", call.image);
        EXPECT_TRUE(Logged("Updated: SEP A to 2.00\n"));
        EXPECT_TRUE(Logged("Thread["));
        // The processor now reads the new revision.
        Common::shared_ptr<Core::Device> old = *FindDevices(root, Attribute(ATTR_NAME_UNIQUE_ID, Core::AttributeValue("old"))).Begin();
        EXPECT_EQ("2.00 image", old->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION));
        EXPECT_EQ(1, gblFlashed);
    }
}

TEST_F(SepFlashRoad, EachProductsWorkerSendsItsOwnProcessorsAndImage) {
    Sep(Enclosure(controller, "e1", "SEP A"), "a1", "SEP A", "1.00");
    auto second = Enclosure(controller, "e2", "SEP B");
    Sep(second, "b1", "SEP B", "1.00");
    Sep(second, "b2", "SEP B", "1.00");
    Register();
    Configure(1, "SEP A", "2.00", "a.bin", "2.00-A");
    Configure(1, "SEP B", "2.00", "b.bin", "2.00-B");

    EXPECT_EQ(0, CheckHBA(controller));
    std::vector<Call> calls = sepFlash->Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(std::vector<std::string>({"a1"}), calls[0].uniqueIds);
    EXPECT_EQ("2.00-A", calls[0].image);
    EXPECT_EQ(std::vector<std::string>({"b1", "b2"}), calls[1].uniqueIds);
    EXPECT_EQ("2.00-B", calls[1].image);
    EXPECT_EQ(1, CountLogged("Updated: SEP A to 2.00\n"));
    EXPECT_EQ(1, CountLogged("Updated: SEP B to 2.00\n"));
}

TEST_F(SepFlashRoad, AQueryRunRecordsEveryProcessorAndStartsNoWorker) {
    auto enclosure = Enclosure(controller, "enc", "SEP A");
    Sep(enclosure, "s1", "SEP A", "1.00");
    Sep(enclosure, "s2", "SEP A", "2.00");
    Register();
    Configure(1, "SEP A", "2.00", "a.bin", "2.00");
    gblFlashing = 0;
    EXPECT_EQ(0, CheckHBA(controller));
    EXPECT_TRUE(sepFlash->Calls().empty());
    EXPECT_EQ(2, discoveredDeviceCount);
    EXPECT_EQ(DEVICE_ACTION_UPGRADE, deviceCollection[0].action);
    EXPECT_EQ(DEVICE_ACTION_SAME, deviceCollection[1].action);
    EXPECT_EQ(2, gblFound);
    EXPECT_FALSE(Logged("Thread["));
}

// A processor whose record does not fit the full device collection is never
// selected: the run counts it as a failed step, names it, and ends in
// "Partial Success" when another was flashed, in a failure when none was.
TEST_F(SepFlashRoad, AProcessorLeftOutOfAFullCollectionFailsTheRun) {
    struct Case {
        int before; // records in the collection before the scan
        std::vector<std::string> sent;
        std::vector<std::string> dropped; // WWIDs named as not recorded
        int32_t result;                   // after the end rules
    } cases[] = {
        {kDeviceCollectionSize - 1, {"a1"}, {"5000b1"}, EngineResult::PartialSuccess},
        {kDeviceCollectionSize, {}, {"5000a1", "5000b1"}, EngineResult::Failure},
        {kDeviceCollectionSize - 2, {"a1", "b1"}, {}, EngineResult::Flashed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        Restart({"SEP"});
        Log().verbose = 0;
        for (int i = 0; i < c.before; ++i) {
            addToDeviceCollection("ARRAY CONTROLLER", "FILL", "NA", "FILL", "9.00", 0, "", "", 3);
        }
        Log().verbose = 1;
        Sep(Enclosure(controller, "e1", "SEP A"), "a1", "SEP A", "1.00");
        Sep(Enclosure(controller, "e2", "SEP B"), "b1", "SEP B", "1.50");
        Register();
        Configure(1, "SEP A", "2.00", "a.bin", "2.00-A");
        Configure(1, "SEP B", "2.00", "b.bin", "2.00-B");
        std::vector<Call> before = sepFlash->Calls();

        EXPECT_EQ(0, CheckHBA(controller));
        std::vector<std::string> sent;
        std::vector<Call> calls = sepFlash->Calls();
        for (size_t i = before.size(); i < calls.size(); ++i) {
            sent.insert(sent.end(), calls[i].uniqueIds.begin(), calls[i].uniqueIds.end());
        }
        EXPECT_EQ(c.sent, sent);
        EXPECT_EQ(kDeviceCollectionSize, discoveredDeviceCount); // the table keeps its size
        EXPECT_EQ(c.dropped.empty() ? 0 : 1, gblSomeFailed);
        for (const std::string& wwid : c.dropped) {
            std::string product = wwid == "5000a1" ? "SEP A" : "SEP B";
            EXPECT_EQ(1, CountLogged("Device collection full (1024 records): Expander " + wwid +
                                     ", product " + product + ", not recorded\n"))
                << LogText().substr(LogText().size() > 2000 ? LogText().size() - 2000 : 0);
        }
        EXPECT_EQ(c.result, ApplyEndRules(EngineResult::Success));
    }
}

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
    EXPECT_EQ(6, gblSepCount);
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
                std::raise(SIGINT);
            }
        };
        if (c.at == nullptr) {
            std::raise(SIGINT);
        }

        EXPECT_EQ(0, CheckHBA(controller));
        sepFlash->onStart = nullptr;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), kInterruptNotice);
        EXPECT_EQ(c.started, sepFlash->started);
        for (size_t i = 0; i < seps.size(); ++i) {
            EXPECT_EQ(i < c.started.size() ? "2.00" : "1.00", seps[i]->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION))
                << i;
        }
        EXPECT_EQ(1, CountLogged(kInterruptNotice));
        EXPECT_EQ(c.productAFailed ? 1 : 0, CountLogged("Failed Updating: SEP A to 2.00\n"));
        EXPECT_EQ(1, CountLogged("Not flashed (run interrupted): SEP A\n"));
        EXPECT_EQ(1, CountLogged("Not flashed (run interrupted): SEP B\n"));
        // Each processor left is named with its place; none flashed is.
        for (size_t i = 0; i < seps.size(); ++i) {
            EXPECT_EQ(i < c.started.size() ? 0 : 1,
                      CountLogged("Left by the interrupt: SEP A PORT: 1I BOX: 1 at [1.00] UNIQUE ID: " +
                                  seps[i]->name + "\n"))
                << i;
        }
        EXPECT_EQ(1, CountLogged("Left by the interrupt: SEP B PORT: 1I BOX: 1 at [1.00] UNIQUE ID: b1\n"));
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
        std::raise(SIGINT);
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
        EXPECT_EQ(1, CountLogged("The flash thread of SEP A has not ended after its time budget and the "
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

TEST_F(SepFlashRoad, FailuresAndRefusals) {
    struct Case {
        const char* name;
        void (*edit)(SepFlashRoad&, Node& controller, Node& sep);
        int32_t result;
        size_t performs;
        std::vector<std::string> logged;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"missing image", [](SepFlashRoad& t, Node&, Node&) { t.WriteFile("a.bin", ""); std::remove("a.bin"); },
         5, 0, {"Unable to open the Config file\n", "Failed Updating: SEP A to 2.00\n"}, {"Updated:"}},
        {"image cut short on reading",
         [](SepFlashRoad& t, Node&, Node&) {
             t.WriteFile("a.bin", std::string(64, 'x'));
             Platform::Crt::ScriptShortRead(Platform::MapWindowsPath("a.bin"), 10, 5);
         },
         5, 0, {"Unable to open the Config file\n", "Failed Updating: SEP A to 2.00\n"}, {"Updated:"}},
        {"controller without the operation", [](SepFlashRoad&, Node& c, Node&) { c.offers.clear(); },
         8, 0, {"Device refused OPERATION_WRITE_FLASH...\n", "Failed Updating: SEP A"}, {"Updated:"}},
        {"critical failure code", [](SepFlashRoad&, Node&, Node& s) { s.failCode = "2147483649"; },
         9, 1,
         {"   Internal Failure code 0x80000001\n",
          "   critical error: SEP component failed to flash - replace\n",
          "   possible data loss - power off, unplug all cables, and contact support\n",
          "Failed Updating: SEP A to 2.00\n"},
         {"Updated:"}},
        {"invalid image", [](SepFlashRoad&, Node&, Node& s) { s.failCode = "1"; s.failAsc = "38"; },
         10, 1, {"      Invalid ROM image.\n", "Failed Updating: SEP A to 2.00\n"}, {"Updated:"}},
        {"zoned model", [](SepFlashRoad&, Node& c, Node& s) {
             c.Set(ATTR_NAME_ZONING_ENABLED, ATTR_VALUE_ZONING_ENABLED_TRUE);
             s.Set(ATTR_NAME_PRODUCT_ID, "K4712");
         },
         0, 0, {"Controller has zoning enabled. Expander Flash not supported.\n"}, {"Updated:", "Failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart({"SEP", "K4712"});
        auto sep = Sep(Enclosure(controller, "enc", "SEP A"), "s1", "SEP A", "1.00");
        Configure(1, "SEP A", "2.00", "a.bin", "2.00");
        Configure(1, "K4712", "2.00", "a.bin", "2.00");
        c.edit(*this, *controller, *sep);
        if (std::string(c.name) == "zoned model") {
            Enclosure(controller, "enc", "K4712"); // the enclosure's record decides the pruning
        }
        Register();
        size_t before = sepFlash->Calls().size();
        EXPECT_EQ(c.result, CheckHBA(controller));
        EXPECT_EQ(c.performs, sepFlash->Calls().size() - before);
        for (const std::string& line : c.logged) {
            EXPECT_TRUE(Logged(line)) << line;
        }
        for (const std::string& line : c.absent) {
            EXPECT_FALSE(Logged(line)) << line;
        }
        Platform::Crt::ResetFileHooks();
    }
}

TEST_F(SepFlashRoad, ADuplicateWwidSkipsOnlyItselfAndPlaceholderWwidsNameNothing) {
    auto enclosure = Enclosure(controller, "enc", "SEP A");
    Sep(enclosure, "s1", "SEP A", "1.00", "5000AAAA");
    Sep(enclosure, "s2", "SEP A", "1.00", "5000AAAA");
    Sep(enclosure, "s3", "SEP A", "1.00", "0000000000000000");
    Sep(enclosure, "s4", "SEP A", "1.00", "0000000000000000");
    Register();
    Configure(1, "SEP A", "2.00", "a.bin", "2.00");
    EXPECT_EQ(0, CheckHBA(controller));
    EXPECT_EQ(std::vector<std::string>({"s1", "s3", "s4"}), Sent());
    EXPECT_EQ(1, CountLogged("SEP is already updated, double flashing of sep is not supported\n"));
    EXPECT_EQ(std::list<std::string>({"5000AAAA"}), gblFlashedWwids);
    EXPECT_TRUE(Logged("Updated: SEP A to 2.00\n"));
}

TEST_F(SepFlashRoad, AFailedProcessorIsNotRecordedAsFlashed) {
    auto sep = Sep(Enclosure(controller, "enc", "SEP A"), "s1", "SEP A", "1.00", "5000BBBB");
    sep->failCode = "1";
    Register();
    Configure(1, "SEP A", "2.00", "a.bin", "2.00");
    EXPECT_EQ(10, CheckHBA(controller));
    EXPECT_TRUE(gblFlashedWwids.empty());
    sep->failCode.clear();
    EXPECT_EQ(0, CheckHBA(controller));
    EXPECT_EQ(std::vector<std::string>({"s1"}), Sent(1));
    EXPECT_EQ("2.00", sep->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION));
}

TEST_F(SepFlashRoad, ALaterFailureReplacesAnEarlierOneAndALaterSuccessKeepsIt) {
    struct Case {
        const char* first; // failure codes of products A and B ("" succeeds)
        const char* second;
        int32_t result;
    } cases[] = {{"1", "2147483648", 9}, {"2147483648", "1", 10}, {"1", "", 10}, {"", "", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + "/" + c.second);
        Restart({"SEP"});
        Sep(Enclosure(controller, "e1", "SEP A"), "a1", "SEP A", "1.00")->failCode = c.first;
        Sep(Enclosure(controller, "e2", "SEP B"), "b1", "SEP B", "1.00")->failCode = c.second;
        Register();
        Configure(1, "SEP A", "2.00", "a.bin", "2.00");
        Configure(1, "SEP B", "2.00", "b.bin", "2.00");
        EXPECT_EQ(c.result, CheckHBA(controller));
    }
}

TEST_F(SepFlashRoad, ANameWithoutProcessorsInTheScanStartsNoWorker) {
    // A record selected by an earlier run names a product no longer present.
    addToDeviceCollection("Expander", "SEP GONE", "W", "U", "1.00", 1, "", "", 2);
    Sep(Enclosure(controller, "enc", "SEP A"), "s1", "SEP A", "1.00");
    Register();
    Configure(1, "SEP A", "2.00", "a.bin", "2.00");
    Configure(1, "SEP GONE", "2.00", "g.bin", "2.00");
    EXPECT_EQ(0, CheckHBA(controller));
    std::vector<Call> calls = sepFlash->Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(std::vector<std::string>({"s1"}), calls[0].uniqueIds);
    EXPECT_TRUE(Logged("No processor of SEP GONE below this controller, no worker started\n"));
    EXPECT_FALSE(Logged("Failed Updating"));
}

// Processors of the scan that are gone from the tree when their product's
// worker runs (a re-read after an earlier product's flash could not read
// their enclosure) are not flashed: the product fails, with a line per
// processor, never "nothing to do"; those still found are flashed, and the
// run counts both.
TEST_F(SepFlashRoad, AProcessorOfTheScanGoneFromTheTreeFailsItsProduct) {
    struct Case {
        const char* name;
        std::vector<std::string> gone; // of b1, b2
        std::vector<std::string> sent; // to product B's worker
    } cases[] = {
        {"every processor of the product gone", {"b1", "b2"}, {}},
        {"one of two gone", {"b2"}, {"b1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart({"SEP"});
        Sep(Enclosure(controller, "e1", "SEP A"), "a1", "SEP A", "1.00");
        auto second = Enclosure(controller, "e2", "SEP B");
        auto b1 = Sep(second, "b1", "SEP B", "1.00");
        auto b2 = Sep(second, "b2", "SEP B", "1.00");
        Register();
        Configure(1, "SEP A", "2.00", "a.bin", "2.00");
        Configure(1, "SEP B", "2.00", "b.bin", "2.00");
        bool removed = false; // after product A's flash only
        sepFlash->afterPerform = [&] {
            for (const std::string& gone : c.gone) {
                if (!removed) {
                    second->RemoveChild(gone == "b1" ? b1 : b2);
                }
            }
            removed = true;
        };
        SetEnclosureFlashFailed(false);
        const size_t before = sepFlash->Calls().size();
        EXPECT_EQ(EngineResult::Failure, CheckHBA(controller));
        EXPECT_TRUE(EnclosureFlashFailed());
        std::vector<Call> calls = sepFlash->Calls();
        ASSERT_EQ(before + (c.sent.empty() ? 1u : 2u), calls.size());
        if (!c.sent.empty()) {
            EXPECT_EQ(c.sent, calls.back().uniqueIds);
        }
        for (const std::string& gone : c.gone) {
            EXPECT_TRUE(Logged("Processor " + gone +
                               " of SEP B not found again below its controller, not flashed\n"))
                << gone;
        }
        EXPECT_TRUE(Logged("Updated: SEP A to 2.00\n"));
        EXPECT_TRUE(Logged("Failed Updating: SEP B to 2.00\n"));
        EXPECT_FALSE(Logged("Updated: SEP B"));
        EXPECT_EQ(1, gblSomeFailed);
        EXPECT_EQ(c.sent.empty() ? 1 : 2, gblFlashed);
    }
}

// A product no enclosure holds, whose processor sits below the controller
// itself (outside every box), is flashed by its own worker at a revision no
// other processor has (the record of another controller's processor of the
// product, at yet another revision, selects nothing of it): the run does not
// end in success with that processor still old.
TEST_F(SepFlashRoad, AProcessorOutsideEveryEnclosureIsFlashedToo) {
    addToDeviceCollection("Expander", "SEP B", "W", "U", "1.10", 1, "", "", 2);
    Sep(Enclosure(controller, "enc", "SEP A"), "a1", "SEP A", "1.00");
    Sep(controller, "b1", "SEP B", "1.30");
    Register();
    Configure(1, "SEP A", "2.00", "a.bin", "2.00");
    Configure(1, "SEP B", "2.00", "b.bin", "2.00");
    EXPECT_EQ(0, CheckHBA(controller));
    std::vector<Call> calls = sepFlash->Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(std::vector<std::string>({"a1"}), calls[0].uniqueIds);
    EXPECT_EQ(std::vector<std::string>({"b1"}), calls[1].uniqueIds);
    EXPECT_TRUE(Logged("Updating: SEP B PORT: 1I BOX: 1 from [1.30] to [2.00]\n"));
    EXPECT_TRUE(Logged("Updated: SEP B to 2.00\n"));
    EXPECT_FALSE(Logged("no worker started"));
}

// A processor below the controller or adapter outside every enclosure goes
// through the steps of an enclosure's: counted, classified against the
// package, recorded (and so listed), its version among those the selection
// prunes, flashed when out of date at a revision no other processor has.
TEST_F(SepFlashRoad, AProcessorOutsideEveryEnclosureIsExaminedAsAnEnclosuresIs) {
    struct Case {
        const char* name;
        const char* inEnclosure;   // SEP A's revision in the enclosure; null: no enclosure
        const char* outsideProduct;
        const char* outsideRevision;
        std::vector<std::vector<std::string>> sent; // per worker
        int32_t action;                             // of the outside processor's record
        int found;
    } cases[] = {
        {"alone out of date", "2.00", "SEP A", "1.64", {{"b1"}}, DEVICE_ACTION_UPGRADE, 2},
        {"beside another out-of-date one of its product", "1.40", "SEP A", "1.64", {{"a1", "b1"}},
         DEVICE_ACTION_UPGRADE, 2},
        {"beside another out-of-date product", "1.40", "SEP B", "1.64", {{"a1"}, {"b1"}}, DEVICE_ACTION_UPGRADE,
         2},
        {"no enclosure at all", nullptr, "SEP B", "1.64", {{"b1"}}, DEVICE_ACTION_UPGRADE, 1},
        {"newer than the package", "2.00", "SEP A", "2.50", {}, DEVICE_ACTION_DOWNGRADE, 2},
        {"at the package's version", "1.40", "SEP A", "2.00", {{"a1"}}, DEVICE_ACTION_SAME, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart({"SEP"});
        if (c.inEnclosure != nullptr) {
            Sep(Enclosure(controller, "enc", "SEP A"), "a1", "SEP A", c.inEnclosure);
        }
        auto outside = Sep(controller, "b1", c.outsideProduct, c.outsideRevision);
        outside->Set(ATTR_NAME_PORT, "1I");
        outside->Set(ATTR_NAME_BOX, "3");
        Register();
        Configure(1, "SEP A", "2.00", "a.bin", "2.00");
        Configure(1, "SEP B", "2.00", "b.bin", "2.00");
        const size_t before = sepFlash->Calls().size();
        EXPECT_EQ(0, CheckHBA(controller));
        std::vector<Call> calls = sepFlash->Calls();
        std::vector<std::vector<std::string>> sent;
        for (size_t i = before; i < calls.size(); ++i) {
            sent.push_back(calls[i].uniqueIds);
        }
        EXPECT_EQ(c.sent, sent);
        EXPECT_EQ(c.found, gblFound);
        ASSERT_EQ(c.found, discoveredDeviceCount);
        const DeviceRecord& record = deviceCollection[c.found - 1];
        EXPECT_EQ(c.outsideProduct, record.name.str());
        EXPECT_EQ("b1", record.uniqueText.str());
        EXPECT_EQ(c.action, record.action);
        // Its version stays among those the selection kept only when older.
        EXPECT_EQ(c.action == DEVICE_ACTION_UPGRADE ? 1u : 0u,
                  gblSepVersions.count(ParseVersionNumber(c.outsideRevision)));
        const std::string updating =
            std::string("Updating: ") + c.outsideProduct + " PORT: 1I BOX: 3 from [" + c.outsideRevision + "]";
        EXPECT_EQ(c.action == DEVICE_ACTION_UPGRADE ? 1 : 0, CountLogged(updating)) << LogText();
        if (c.action == DEVICE_ACTION_UPGRADE) {
            EXPECT_EQ("2.00", outside->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION));
            EXPECT_TRUE(Logged(std::string("Updated: ") + c.outsideProduct + " to 2.00\n"));
        } else {
            EXPECT_EQ(c.outsideRevision, outside->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION));
        }
    }
}

// Outside every enclosure as in one: a processor whose flash is withheld
// below its product's minimum is named and not counted; a query run records
// and counts the processor and starts no worker; the backplane advisory
// refuses a legacy processor as it refuses a legacy enclosure.
TEST_F(SepFlashRoad, AProcessorOutsideEveryEnclosureKeepsTheEnclosuresRules) {
    {
        SCOPED_TRACE("below its product's minimum");
        Restart({"SEP-PRODUCT-02"});
        auto sep = Sep(controller, "u1", "SEP-PRODUCT-02  ", "1.10");
        sep->offers.clear();
        sep->refusal = ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION;
        Register();
        Configure(1, "SEP-PRODUCT-02", "2.00", "a.bin", "2.00");
        EXPECT_EQ(0, CheckHBA(controller));
        EXPECT_TRUE(Logged("Processor below the minimum revision: SEP-PRODUCT-02 PORT: 1I BOX: 1 at [1.10] "
                           "UNIQUE ID: u1, minimum 1.20\n"))
            << LogText();
        EXPECT_EQ(0, gblFound);
        EXPECT_TRUE(sepFlash->Calls().empty());
    }
    {
        SCOPED_TRACE("a query run");
        Restart({"SEP"});
        Sep(controller, "b1", "SEP A", "1.64");
        Register();
        Configure(1, "SEP A", "2.00", "a.bin", "2.00");
        gblFlashing = 0;
        EXPECT_EQ(0, CheckHBA(controller));
        EXPECT_TRUE(sepFlash->Calls().empty());
        ASSERT_EQ(1, discoveredDeviceCount);
        EXPECT_EQ(DEVICE_ACTION_UPGRADE, deviceCollection[0].action);
        EXPECT_EQ(1, gblFound);
        EXPECT_EQ(1, gblUpgrades);
    }
    {
        SCOPED_TRACE("the backplane advisory");
        Restart({"LX450"});
        Sep(controller, "s1", "LX450 SE", "1.40");
        Register();
        Configure(1, "LX450 SE", "1.50", "a.bin", "x");
        EXPECT_EQ(0, CheckHBA(controller));
        EXPECT_TRUE(Logged("This enclosure requires a backplane replacement before updating the firmware\n"));
        EXPECT_TRUE(sepFlash->Calls().empty());
        EXPECT_EQ(1, gblFound);
    }
}

TEST_F(SepFlashRoad, ALongNameIsHeldWholeAsTheTag) {
    const std::string name = "SEP " + std::string(300, 'L');
    Sep(Enclosure(controller, "enc", name), "s1", name, "1.00");
    Register();
    Configure(1, name, "2.00", "a.bin", "2.00");
    EXPECT_EQ(0, CheckHBA(controller));
    EXPECT_TRUE(Logged("FlashSEP: Starts. Tag: " + name + "\n"));
    EXPECT_EQ(std::vector<std::string>({"s1"}), Sent());
}

// ------------------------------------------------------------ CheckEnclosure

TEST_F(SepFlashRoad, CheckEnclosureRows) {
    struct Case {
        const char* name;
        const char* productId; // null: absent
        const char* revision;  // null: absent
        const char* recordName;
        const char* tag;
        bool result;
        const char* logged;
        int found;
    } cases[] = {
        {"no product id", nullptr, "1.00", "SEP A", "SEP", false, "  No product ID\n", 0},
        {"no revision", "SEP A", nullptr, "SEP A", "SEP", false, "  No firmware revision\n", 0},
        {"no record", "SEP A", "1.00", "SEP Z", "SEP", false, "Unsupported device: SEP A\n", 0},
        {"by tag", "SEP A", "1.00", " SEP A ", "sep", true, "Device is supported: SEP A\n", 1},
        {"by record name", "SEP A", "1.00", "SEP A", "XYZ", true, "Device is supported: SEP A\n", 1},
        {"neither", "SEP A", "1.00", " SEP A ", "XYZ", false, "Unsupported device: SEP A\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart({c.tag});
        auto enclosure = Enclosure(controller, "enc", "SEP A");
        auto sep = Sep(enclosure, "s1", "SEP A", "1.00");
        if (!c.productId) {
            sep->RemoveAttribute(ATTR_NAME_PRODUCT_ID);
        }
        if (!c.revision) {
            sep->RemoveAttribute(ATTR_NAME_FIRMWARE_REVISION);
        }
        Register();
        Configure(1, c.recordName, "2.00", "a.bin", "2.00");
        EnclosureEntry entry;
        EXPECT_EQ(c.result, CheckEnclosure(enclosure, entry));
        EXPECT_TRUE(Logged(c.logged));
        EXPECT_EQ(c.found, gblFound);
        EXPECT_EQ(c.found, gblUpgrades);
        EXPECT_EQ(static_cast<size_t>(c.found), entry.seps.size());
    }
}

// A processor whose flash operation is withheld for its revision below its
// product's minimum (SEP-PRODUCT-02: 1.20) is named, with that minimum, when
// the package carries its product; for any other reason, or a product the
// package has no entry for, it is passed over in silence.
TEST_F(SepFlashRoad, CheckEnclosureNamesAProcessorBelowItsMinimumRevision) {
    const std::string line = "Processor below the minimum revision: SEP-PRODUCT-02 PORT: 2E BOX: 4 at [1.10] "
                             "UNIQUE ID: u1, minimum 1.20\n";
    struct Case {
        const char* name;
        const char* reason;
        const char* recordName;
        bool logged;
    } cases[] = {
        {"below its minimum", ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION, "SEP-PRODUCT-02",
         true},
        {"another reason", ATTR_VALUE_UNAVAILABLE_REASON_SEP_NOT_FLASHABLE, "SEP-PRODUCT-02", false},
        {"no entry in the package", ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION, "SEP Z",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart({"SEP-PRODUCT-02"});
        auto enclosure = Enclosure(controller, "enc", "SEP-PRODUCT-02");
        auto sep = Sep(enclosure, "s1", "SEP-PRODUCT-02  ", "1.10");
        sep->offers.clear();
        sep->refusal = c.reason;
        sep->Set(ATTR_NAME_UNIQUE_ID, "u1");
        sep->Set(ATTR_NAME_ACTIVE_PATH_PORT, "2E");
        sep->Set(ATTR_NAME_ACTIVE_PATH_BOX, "4");
        Register();
        Configure(1, c.recordName, "2.00", "a.bin", "2.00");
        EnclosureEntry entry;
        EXPECT_FALSE(CheckEnclosure(enclosure, entry));
        EXPECT_EQ(CountLogged(line), c.logged ? 1 : 0) << LogText();
        EXPECT_EQ(CountLogged("Processor below the minimum revision"), c.logged ? 1 : 0);
        EXPECT_TRUE(entry.seps.empty());
        EXPECT_EQ(gblFound, 0);
    }
}

TEST_F(SepFlashRoad, CheckEnclosureCountsPortBoxAndTheBackplaneAdvisory) {
    auto enclosure = Enclosure(controller, "enc", "SEP A");
    auto same = Sep(enclosure, "s1", "SEP A", "2.00");
    same->Set(ATTR_NAME_ACTIVE_PATH_PORT, "2E");
    same->Set(ATTR_NAME_ACTIVE_PATH_BOX, "7");
    auto newer = Sep(enclosure, "s2", "SEP A", "3.00");
    newer->Set(ATTR_NAME_ACTIVE_PATH_PORT, "2E"); // no active box: port and box of the SEP
    auto offline = Sep(enclosure, "s3", "SEP A", "1.00");
    offline->offers.clear(); // not examined
    Register();
    Configure(1, "SEP A", "2.00", "a.bin", "2.00");
    EnclosureEntry entry;
    EXPECT_TRUE(CheckEnclosure(enclosure, entry));
    EXPECT_EQ(2, gblFound);
    EXPECT_EQ(1, gblRefresh);
    EXPECT_EQ(1, gblDowngrades);
    EXPECT_EQ(0, gblUpgrades);
    ASSERT_EQ(2u, entry.seps.size());
    EXPECT_EQ("2E/7", entry.seps.front().port + "/" + entry.seps.front().box);
    EXPECT_EQ("1I/1", entry.seps.back().port + "/" + entry.seps.back().box);
    EXPECT_EQ(1, entry.supported);

    struct Advisory {
        const char* current;
        const char* configured;
        bool skip;
        bool result;
        const char* logged;
    } rows[] = {
        {"1.40", "1.50", false, false, "This enclosure requires a backplane replacement before updating the firmware\n"},
        {"1.50", "1.40", false, false, "This enclosure cannot run firmware version 1.40.\n"},
        {"1.40", "1.50", true, true, nullptr},
        {"1.49", "1.50", false, true, nullptr}, // strict tests
    };
    for (const Advisory& row : rows) {
        SCOPED_TRACE(std::string(row.current) + " " + row.configured);
        Restart({"LX450"});
        auto legacy = Enclosure(controller, "enc", "LX450 SE");
        Sep(legacy, "s1", "LX450 SE", row.current);
        Register();
        Configure(1, "LX450 SE", row.configured, "a.bin", "x");
        gblSkipBackplaneCheck = row.skip ? 1 : 0;
        EnclosureEntry legacyEntry;
        EXPECT_EQ(row.result, CheckEnclosure(legacy, legacyEntry));
        if (row.logged) {
            EXPECT_TRUE(Logged(row.logged));
        }
        // A refused enclosure starts no worker.
        size_t before = sepFlash->Calls().size();
        processEnclosures(legacy->GetParent());
        EXPECT_EQ(row.result ? before + 1 : before, sepFlash->Calls().size());
    }
}

TEST_F(SepFlashRoad, WaitAndPumpAnswers) {
    Platform::HANDLE none = nullptr;
    bool signalled = false;
    EXPECT_TRUE(WaitForFlashThread(none, 250, &signalled));
    EXPECT_TRUE(signalled);
    Platform::HANDLE invalid = Platform::INVALID_HANDLE_VALUE;
    EXPECT_TRUE(WaitForFlashThread(invalid, 250, &signalled)); // a failed wait ends the wait...
    EXPECT_FALSE(signalled);                                    // ...but is no end of the worker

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
