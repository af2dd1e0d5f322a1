// The WMI computer-system query over the simulated WMI rows.
#include "component/framework/wmi_computer_system.h"

#include <gtest/gtest.h>

#include "framework_fixture.h"
#include "platform/os/os_reset.h"
#include "platform/os/wmi.h"

using namespace Framework;
using Platform::Os::ComputerSystemRow;

namespace {

using WmiTest = FrameworkTest::OsFixture;

// Trailing blanks and line ends are ignored in both the row and the argument, as is case. The rest
// must match in full: a mere beginning such as "Vask Server VS360" does not match, and neither
// does null.
TEST_F(WmiTest, ModelsMatchWithoutTrailingBlanksAndCase) {
    ComputerSystemRow first;
    first.model = u"Vask Server VS360 Gen2 \t\r\n";
    first.name = u"HOST1";
    ComputerSystemRow second;
    second.model = std::u16string(300, u'm');
    second.hasName = false;
    Platform::Os::SetComputerSystemRows({first, second});
    {
        // The object lives in an inner block so that its destructor has run before the COM and
        // object counts are checked for zero.
        CWmiComputerSystem wmi;
        EXPECT_EQ(0, wmi.GetErrorCode());
        ASSERT_EQ(1, wmi.RunQuery());
        ASSERT_EQ(2u, wmi.GetRecordCount());
        // This matches the first row and the long model below matches the second, so the search
        // covers all the records and not just the current one.
        EXPECT_EQ(1, wmi.ModelMatches(u"VASK server vs360 gen2"));
        EXPECT_EQ(1, wmi.ModelMatches(u"vask server vs360 gen2\r\n"));
        EXPECT_EQ(0, wmi.ModelMatches(u"Vask Server VS360"));
        EXPECT_EQ(0, wmi.ModelMatches(nullptr));
        // A 300-character model is cut at 255 and compares as cut.
        EXPECT_EQ(1, wmi.ModelMatches(std::u16string(255, u'M').c_str()));
        EXPECT_EQ(1, wmi.ModelMatches(std::u16string(300, u'm').c_str()));

        ASSERT_EQ(1, wmi.MoveFirst());
        const ComputerSystemRecord* record = wmi.GetCurrent();
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(u"HOST1", std::u16string(record->name));
        ASSERT_EQ(1, wmi.MoveNext());
        record = wmi.GetCurrent();
        EXPECT_EQ(255u, std::u16string(record->model).size());
        EXPECT_EQ(u"", std::u16string(record->name)); // a null property
        // Moving past the last record returns 0 and leaves no current record, so GetCurrent then
        // gives null.
        EXPECT_EQ(0, wmi.MoveNext());
        EXPECT_EQ(nullptr, wmi.GetCurrent());
        EXPECT_EQ(1, Platform::Os::ComInitialisations());
    }
    EXPECT_EQ(0, Platform::Os::ComInitialisations());
    EXPECT_EQ(0, Platform::Os::LiveWmiObjects());
}

// The constructor does the connecting and cannot return a result, so a failure shows in the error
// code. Whichever of the five steps fails, the code is 11 and later calls find no records instead
// of breaking.
TEST_F(WmiTest, AnyFailingConnectStepGivesErrorElevenAndNoRecords) {
    using Platform::Os::WmiStep;
    for (WmiStep step : {WmiStep::Initialize, WmiStep::Security, WmiStep::CreateLocator,
                         WmiStep::Connect, WmiStep::ProxyBlanket}) {
        SCOPED_TRACE(static_cast<int>(step));
        Platform::Os::ResetWmi();
        Platform::Os::FailWmiStep(step);
        {
            CWmiComputerSystem wmi;
            EXPECT_EQ(11, wmi.GetErrorCode());
            EXPECT_EQ(u"An error occurred initializing the COM environment.",
                      std::u16string(wmi.GetErrorText()));
            EXPECT_EQ(0, wmi.RunQuery());
            EXPECT_EQ(0u, wmi.GetRecordCount());
            EXPECT_EQ(0, wmi.MoveFirst());
            EXPECT_EQ(0, Platform::Os::ComInitialisations()); // released at the failure
        }
        // The count must still be zero after the destructor, which runs on an object that already
        // released COM.
        EXPECT_EQ(0, Platform::Os::ComInitialisations());
        EXPECT_EQ(0, Platform::Os::LiveWmiObjects());
    }
    Platform::Os::ResetWmi();
    // The query is not part of connecting: construction reports no error, and the failure appears
    // only as the 0 from RunQuery.
    Platform::Os::FailWmiStep(WmiStep::Query);
    CWmiComputerSystem wmi;
    EXPECT_EQ(0, wmi.GetErrorCode());
    EXPECT_EQ(0, wmi.RunQuery());
}

} // namespace
