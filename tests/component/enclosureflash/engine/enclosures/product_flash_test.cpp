// One product's flash through the enclosure road: which processors are
// chosen and sent to the worker, the failures a flash reports and the end
// line of each product.
#include "component/enclosureflash/driver/discovery_run.h"
#include "component/enclosureflash/engine/checks.h"
#include "component/enclosureflash/engine/enclosures/enclosure_road.h"
#include "component/enclosureflash/engine/enclosures/enclosure_scan.h"
#include "component/enclosureflash/engine/enclosures/flash_worker.h"
#include "component/enclosureflash/engine/enclosures/product_flash.h"
#include "component/enclosureflash/engine/outcome/run_records.h"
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
#include <map>
#include <vector>

namespace {

using namespace EngineTest;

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
        Common::shared_ptr<Core::Device> old =
            *FindDevices(root, Attribute(ATTR_NAME_UNIQUE_ID, Core::AttributeValue("old"))).Begin();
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
        {"missing image",
         [](SepFlashRoad& t, Node&, Node&) {
             t.WriteFile("a.bin", "");
             std::remove("a.bin");
         },
         5,
         0,
         {"Unable to open the Config file\n", "Failed Updating: SEP A to 2.00\n"},
         {"Updated:"}},
        {"image cut short on reading",
         [](SepFlashRoad& t, Node&, Node&) {
             t.WriteFile("a.bin", std::string(64, 'x'));
             Platform::Crt::ScriptShortRead(Platform::MapWindowsPath("a.bin"), 10, 5);
         },
         5,
         0,
         {"Unable to open the Config file\n", "Failed Updating: SEP A to 2.00\n"},
         {"Updated:"}},
        {"controller without the operation",
         [](SepFlashRoad&, Node& c, Node&) { c.offers.clear(); },
         8,
         0,
         {"Device refused OPERATION_WRITE_FLASH...\n", "Failed Updating: SEP A"},
         {"Updated:"}},
        {"critical failure code",
         [](SepFlashRoad&, Node&, Node& s) { s.failCode = "2147483649"; },
         9,
         1,
         {"   Internal Failure code 0x80000001\n",
          "   critical error: SEP component failed to flash - replace\n",
          "   possible data loss - power off, unplug all cables, and contact support\n",
          "Failed Updating: SEP A to 2.00\n"},
         {"Updated:"}},
        {"invalid image",
         [](SepFlashRoad&, Node&, Node& s) {
             s.failCode = "1";
             s.failAsc = "38";
         },
         10,
         1,
         {"      Invalid ROM image.\n", "Failed Updating: SEP A to 2.00\n"},
         {"Updated:"}},
        {"zoned model",
         [](SepFlashRoad&, Node& c, Node& s) {
             c.Set(ATTR_NAME_ZONING_ENABLED, ATTR_VALUE_ZONING_ENABLED_TRUE);
             s.Set(ATTR_NAME_PRODUCT_ID, "K4712");
         },
         0,
         0,
         {"Controller has zoning enabled. Expander Flash not supported.\n"},
         {"Updated:", "Failed"}},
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

// FlashSEP on the calling thread: its result carries the count the request
// line's duration reads (the request's count plus each processor chosen, so
// the worker's three count twice), what it did, and the request mark is
// given before the operation is performed, never after.
TEST_F(SepFlashRoad, FlashSEPAnswersWhatItDidAndMarksTheRequestBeforeThePerform) {
    auto enclosure = Enclosure(controller, "enc", "SEP A");
    for (const char* name : {"s1", "s2", "s3"}) {
        Sep(enclosure, name, "SEP A", "1.00");
    }
    Register();
    Configure(1, "SEP A", "2.00", "a.bin", "2.00");
    gblSepVersions.insert(ParseVersionNumber("1.00"));
    SepFlashRequest request;
    request.processorCount = 3;
    size_t sentAtTheMark = 99;
    int marks = 0;
    request.onRequested = [&] {
        ++marks;
        sentAtTheMark = sepFlash->Calls().size();
    };
    SepFlashResult result = FlashSEP(controller, "SEP A", request);
    EXPECT_EQ(EngineResult::Success, result.code);
    EXPECT_TRUE(result.requested);
    EXPECT_TRUE(result.performed);
    EXPECT_TRUE(result.unflashed.empty());
    EXPECT_EQ(6, result.processorCount);
    EXPECT_EQ(1, marks);
    EXPECT_EQ(0u, sentAtTheMark);
    EXPECT_EQ(std::vector<std::string>({"s1", "s2", "s3"}), Sent());
    EXPECT_TRUE(Logged("Requesting flash - this could take up to 1 hour...\n"));

    // Nothing left to choose: no request, no mark, the count as given.
    SepFlashResult again = FlashSEP(controller, "SEP A", request);
    EXPECT_EQ(EngineResult::Success, again.code);
    EXPECT_FALSE(again.requested);
    EXPECT_FALSE(again.performed);
    EXPECT_EQ(3, again.processorCount);
    EXPECT_EQ(1, marks);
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

// An interrupt stops a product's flash between its processors, and the
// failure list of the flash holds an element that names no processor (the
// first processor's download failed; the stand-in's failure carries no
// unique id) beside those of the processors not started. What that element
// stands for is not known, so no processor of the product is known flashed:
// none is counted, logged or recorded as updated, and the run flashed
// nothing. The one the list does not name may have taken its image.
TEST_F(SepFlashRoad, AStopWhoseFailuresNameNoProcessorLeavesNoneKnownFlashed) {
    auto enclosure = Enclosure(controller, "enc", "SEP A");
    std::vector<Common::shared_ptr<Node>> seps;
    for (const char* name : {"s1", "s2", "s3"}) {
        seps.push_back(Sep(enclosure, name, "SEP A", "1.00"));
        seps.back()->downloadMs = 45000;
    }
    seps[0]->failCode = "1";
    Register();
    Configure(1, "SEP A", "2.00", "a.bin", "2.00");
    InstallInterruptScope interrupts;
    testing::internal::CaptureStderr();
    sepFlash->onStart = [](const std::string& uniqueId) {
        if (uniqueId == "s1") {
            Platform::RaiseStop(Platform::kSignalInterrupt);
        }
    };
    Outcome::BeginRecords();
    CheckHBA(controller);
    sepFlash->onStart = nullptr;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::vector<std::string>({"s1"}), sepFlash->started);
    EXPECT_FALSE(Logged("were flashed before the stop")) << LogText();
    EXPECT_FALSE(Logged("Updated: SEP A"));
    EXPECT_EQ(0, gblFlashed);
    EXPECT_TRUE(gblFlashedWwids.empty());
    EXPECT_EQ(EngineResult::Interrupted, ApplyEndRules(EngineResult::Success));
    std::map<std::string, Outcome::Result> results;
    for (const Outcome::Record& record : Outcome::CurrentRecords()) {
        EXPECT_NE(record.result, Outcome::Result::Updated)
            << record.uniqueId << ": " << record.cause;
        if (!record.uniqueId.empty()) {
            results[record.uniqueId] = record.result;
        }
    }
    // (The stand-in notes no processor as not started: the list's failures
    // of the two are theirs.)
    EXPECT_EQ(results,
              (std::map<std::string, Outcome::Result>{{"s1", Outcome::Result::PossiblyChanged},
                                                      {"s2", Outcome::Result::Failed},
                                                      {"s3", Outcome::Result::Failed}}));
}

} // namespace
