// The report channel during Install: lines reach the host's callback as "%s"
// arguments, only ever on the host's thread; a worker's lines wait for the
// host's thread to hand them over.
#include "component/enclosureflash/component_log.h"
#include "component/enclosureflash/host_interface/report_channel.h"
#include "platform/wide_text.h"

#include "../engine_fixture.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks on which thread report lines reach the host and what becomes of lines still waiting at
// close. Callback records each line and its thread in two vectors, which SetUp empties because
// they outlive a test. Each test opens the channel on its own thread, which thereby plays the
// host, and prints from a short-lived worker.
std::vector<std::string> delivered;
std::vector<std::thread::id> deliveredOn;

int Callback(const char16_t* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // The read below takes one char16_t pointer, which is right only for this format.
    EXPECT_EQ(std::u16string(format), u"%s");
    delivered.push_back(Platform::NarrowText(va_arg(arguments, const char16_t*)));
    va_end(arguments);
    deliveredOn.push_back(std::this_thread::get_id());
    return 0;
}

class ReportChannelTest : public EngineTest::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        delivered.clear();
        deliveredOn.clear();
    }
    void TearDown() override {
        // Closing also runs after a test that already closed the channel, so a second close has to
        // be harmless.
        CloseReportChannel();
        EngineFixture::TearDown();
    }
};

TEST_F(ReportChannelTest, HostThreadLinesAtOnceWorkerLinesWhenHandedOver) {
    OpenReportChannel(&Callback);
    PrintToReport(Log(), "Device : %s\n", "SEP-PRODUCT-01");
    EXPECT_EQ(delivered, std::vector<std::string>{"Device : SEP-PRODUCT-01\n"});

    std::thread worker([] {
        PrintToReport(Log(), "Requesting flash - this could take up to %s...\n", "15 minutes");
        PrintToReport(Log(), "Flash complete.\n");
        DeliverQueuedReportLines(); // not the host's thread: nothing
    });
    // After the join the worker's lines are all queued, and the unlocked vectors can be read
    // without a race.
    worker.join();
    // Still one line: the worker's own hand-over call delivered nothing.
    EXPECT_EQ(delivered.size(), 1u);
    DeliverQueuedReportLines();
    EXPECT_EQ(delivered, (std::vector<std::string>{"Device : SEP-PRODUCT-01\n",
                                                   "Requesting flash - this could take up to 15 minutes...\n",
                                                   "Flash complete.\n"}));
    for (std::thread::id id : deliveredOn) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
}

TEST_F(ReportChannelTest, ClosingHandsOverWhatIsLeftThenDropsLines) {
    OpenReportChannel(&Callback);
    std::thread worker([] { PrintToReport(Log(), "Flash complete.\n"); });
    worker.join();
    // No explicit hand-over comes before this, so the worker's line can only arrive through the
    // close.
    CloseReportChannel();
    EXPECT_EQ(delivered, std::vector<std::string>{"Flash complete.\n"});
    PrintToReport(Log(), "after the run\n"); // no report path: dropped
    EXPECT_EQ(delivered.size(), 1u);
}

} // namespace
