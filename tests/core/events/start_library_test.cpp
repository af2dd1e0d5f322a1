/*
 * Checks that the first StartLibrary call fixes the two startup flags and registers one event
 * source, and that with both flags off a reenumeration leaves no trace of either. The flags, the
 * source list and Widget's operation list outlive a single test, so the fixture resets them around
 * each one.
 */
#include "core/events/start_library.h"

#include "core/constants/names.h"
#include "core/devices/device_publisher.h"
#include "core/events/start_library_testing.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "core/enumeration/startup_flags.h"
#include "foundation/conversions.h"
#include "tests/core/test_devices.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using CoreTest::Probe;
using CoreTest::Widget;

class StartLibraryTest : public ::testing::Test {
protected:
    void SetUp() override { ResetStartLibraryForTesting(); }
    void TearDown() override {
        ResetStartLibraryForTesting();
        // The list is shared by all widgets; a Probe left in it would add a result to later
        // reenumerations.
        Widget::GetOperationList()->Clear();
    }
};

TEST_F(StartLibraryTest, TheFirstCallStoresTheFlagsAndRegistersTheSourceOnce) {
    // Shows that the reset took effect, so the values seen below come from StartLibrary.
    EXPECT_FALSE(IsReenumerateXmlDumpOn());
    EXPECT_FALSE(IsOperationTimingOn());
    EXPECT_TRUE(EventSourceNamesForTesting().empty());

    const bool xmlDump = true;
    const bool timing = false;
    StartLibrary(xmlDump, timing);
    EXPECT_TRUE(IsReenumerateXmlDumpOn());
    EXPECT_FALSE(IsOperationTimingOn());
    EXPECT_EQ(EventSourceNamesForTesting(),
              std::vector<std::string>{"EVENT_SOURCE_VASKMOD_TREE_DELTA"});

    // A later call with other flags changes nothing.
    const bool noDump = false;
    const bool timingOn = true;
    // Both flags are the opposite of the first call's, so overwriting either one would show.
    StartLibrary(noDump, timingOn);
    EXPECT_TRUE(IsReenumerateXmlDumpOn());
    EXPECT_FALSE(IsOperationTimingOn());
    EXPECT_EQ(EventSourceNamesForTesting().size(), 1u);
}

TEST_F(StartLibraryTest, WithBothFlagsOffAReenumerationWritesNoXmlAndNoPerformTime) {
    const std::string xmlPath = Common::GetProcessImagePath() + ".xml";
    // A file left by an earlier run would fail the check at the end. The result is ignored because
    // the file need not exist.
    std::remove(xmlPath.c_str());
    Widget::GetOperationList()->PushBack(Common::shared_ptr<Core::DeviceOperation>(new Probe()));
    Common::shared_ptr<Widget> top = Widget::Make("top");
    Common::shared_ptr<Widget> device = Widget::Make("a");
    ASSERT_TRUE(Core::DevicePublisher::Publish(*top, device));

    const bool off = false;
    StartLibrary(off, off);
    Core::Device::ReenumeratePredicate full;
    Common::list<Core::OperationReturn> results = device->Reenumerate(full);

    // The exact count also ensures that the loop below has results to look at.
    ASSERT_EQ(results.Size(), 2u); // the probe's result and the summary
    for (auto it = results.Begin(); it != results.End(); ++it) {
        EXPECT_FALSE(it->HasAttribute(ATTR_NAME_PERFORM_TIME));
    }
    // Mode "r" never creates a file, so a null result here means that none was written.
    std::FILE* xml = std::fopen(xmlPath.c_str(), "r");
    EXPECT_EQ(xml, nullptr);
    if (xml != nullptr) {
        std::fclose(xml);
    }
}

} // namespace
