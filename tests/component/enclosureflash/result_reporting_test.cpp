/*
 * Checks how the result of a flash operation turns into a return code, success and failure flags,
 * log text and device records. The helpers build failed results by hand, with no machine involved,
 * and the tests pass them to the reporting functions and compare the log they write to the
 * character, spaces included. A success gives 0, a failure 10, and a failure holding a critical
 * code 9. Log text accumulates in the current log file, so a test that checks several cases
 * switches to a new file or empties the old one. The last two tests need no fixture: they cover
 * the wording of durations and the time stamp.
 */
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/engine/outcome/device_outcome.h"
#include "component/enclosureflash/engine/outcome/run_records.h"
#include "component/enclosureflash/result_reporting.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/list.h"
#include "foundation/pair.h"
#include "platform/threads/clock.h"

#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// One entry of a failed list. The constructor puts the failure status in first, yet the expected
// logs show it after the attributes added here.
Core::OperationReturn Element(std::initializer_list<std::pair<const char*, const char*>> attributes) {
    Core::OperationReturn element(ATTR_VALUE_STATUS_FAILURE);
    for (const auto& attribute : attributes) {
        element.SetAttribute(Attribute(attribute.first, Core::AttributeValue(attribute.second)));
    }
    return element;
}

// The list attribute is set even when `elements` is empty. That differs from a failure with no
// list at all: the log then says "No additional status information" instead of "No status
// information".
Core::OperationReturn FailedWith(std::initializer_list<Core::OperationReturn> elements) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_FAILURE);
    Common::list<Core::OperationReturn> list;
    for (const Core::OperationReturn& element : elements) {
        list.PushBack(element);
    }
    result.SetAttribute(Attribute(ATTR_NAME_OPERATION_RETURN_LIST, Core::AttributeValue(list)));
    return result;
}

class ResultReportingTest : public EngineTest::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        UseLog();
    }
};

// Expected once after the component lines of a code that has bit 31 set; codes without that bit
// must not produce it.
const char kCritical[] =
    "   critical error: SEP component failed to flash - replace\n"
    "   possible data loss - power off, unplug all cables, and contact support\n";

TEST_F(ResultReportingTest, SuccessAndFailureWithoutListSetTheirFlags) {
    EXPECT_EQ(ReportOperationResult(Core::OperationReturn(), "Flash SEP"), 0);
    EXPECT_EQ(gblSomeSucceeded, 1);
    EXPECT_EQ(gblSomeFailed, 0);
    // The earlier success flag is not checked again here; what counts is that a failure without a
    // list still gives 10 and sets its own flag.
    EXPECT_EQ(ReportOperationResult(Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE), "Flash SEP"), 10);
    EXPECT_EQ(gblSomeFailed, 1);
    EXPECT_EQ(LogText(),
              "The Flash SEP operation succeeded.\n"
              "The Flash SEP operation failed:\n"
              "   No status information is available.\n");
}

TEST_F(ResultReportingTest, CriticalFailureCodeGivesNineAndStaysNine) {
    // Bits 0 and 31: 0x80000001 as unsigned decimal.
    Core::OperationReturn result = FailedWith({Element({{ATTR_NAME_ADDITIONAL_STATUS, "2147483649"}}),
                                               Element({{ATTR_NAME_ADDITIONAL_STATUS, "1"}})});
    // The second element's code 1 would give 10 by itself, so 9 must survive a later, milder
    // element. 2147483649 does not fit a signed 32-bit integer but must still be read as the bit
    // pattern 0x80000001.
    EXPECT_EQ(ReportOperationResult(result, "X"), 9);
    EXPECT_EQ(LogText(),
              std::string("The X operation failed:\n"
                          "   ATTR_NAME_ADDITIONAL_STATUS = 2147483649\n"
                          "   Internal Failure code 0x80000001\n"
                          "     Backplane component 1 failed to flash - replace\n") +
                  kCritical +
                  "   ATTR_NAME_STATUS = ATTR_VALUE_STATUS_FAILURE\n"
                  "   ATTR_NAME_ADDITIONAL_STATUS = 1\n"
                  "   Internal Failure code 0x1\n"
                  "     Backplane component 1 failed to flash - replace\n"
                  "   ATTR_NAME_STATUS = ATTR_VALUE_STATUS_FAILURE\n");

    // A plain code first, a critical one later: 9 too.
    Core::OperationReturn later = FailedWith({Element({{ATTR_NAME_ADDITIONAL_STATUS, "16"}}),
                                              Element({{ATTR_NAME_ADDITIONAL_STATUS, "-2147483648"}})});
    // -2147483648 is the pattern 0x80000000 written as a signed number, so both spellings of bit
    // 31 must be recognised. Together with the case above, this shows that 9 wins over 10 in
    // either order.
    EXPECT_EQ(ReportOperationResult(later, "X"), 9);
}

TEST_F(ResultReportingTest, FailureCodeLinesPerBitInTableOrder) {
    Log().logPath = "codes.log";
    // 192 is 0x40 + 0x80, bits 6 and 7. Both bits carry the same text, so the two equal lines are
    // one per bit and not a repeat.
    EXPECT_EQ(ReportFailureCode(192), 10);
    EXPECT_EQ(ReadFile("codes.log"),
              "   Internal Failure code 0xc0\n"
              "    Fan Control Module failed to flash - replace\n"
              "    Fan Control Module failed to flash - replace\n");

    Log().logPath = "all.log";
    // With all 32 bits set, bits 0 to 12 give the thirteen component lines in ascending order, and
    // bit 31 adds the critical text after them. The first line is indented one space more than the
    // others, and one line has a double space; the comparison depends on both.
    EXPECT_EQ(ReportFailureCode(static_cast<int32_t>(0xFFFFFFFFu)), 9);
    EXPECT_EQ(ReadFile("all.log"),
              std::string("   Internal Failure code 0xffffffff\n"
                          "     Backplane component 1 failed to flash - replace\n"
                          "    Backplane component 2 failed to flash - replace\n"
                          "    Backplane component 3 failed to flash - replace\n"
                          "    Backplane component 4 failed to flash - replace\n"
                          "    Fan Control Module 1 failed to flash - replace\n"
                          "    Fan Control Module 2 failed to flash - replace\n"
                          "    Fan Control Module failed to flash - replace\n"
                          "    Fan Control Module failed to flash - replace\n"
                          "    HMM component 1 failed to flash - replace\n"
                          "    HMM component 2 failed to flash - replace\n"
                          "    HMM component  failed to flash - replace\n"
                          "    HMM component failed to flash - replace\n"
                          "    7 Segment display component failed to flash - replace\n") +
                  kCritical);

    Log().logPath = "high.log";
    EXPECT_EQ(ReportFailureCode(0x7FFFE000), 10); // bits 13 to 30 print nothing
    EXPECT_EQ(ReadFile("high.log"), "   Internal Failure code 0x7fffe000\n");
}

TEST_F(ResultReportingTest, SenseCodesAndEmptyElements) {
    Core::OperationReturn result = FailedWith({Element({{ATTR_NAME_SCSI_ASC, "38"}}),
                                               Element({{ATTR_NAME_SCSI_ASC, "37"}}),
                                               Element({{ATTR_NAME_SCSI_ASC, " +68x"}})});
    // 38 and 68 have an explanation line, 37 has none. " +68x" is read as 68 despite the leading
    // space, the sign and the trailing letter, while the log shows the attribute's text unchanged.
    EXPECT_EQ(ReportOperationResult(result, "Y"), 10);
    EXPECT_EQ(LogText(),
              "The Y operation failed:\n"
              "   ATTR_NAME_SCSI_ASC = 38\n"
              "      Invalid ROM image.\n"
              "   ATTR_NAME_STATUS = ATTR_VALUE_STATUS_FAILURE\n"
              "   ATTR_NAME_SCSI_ASC = 37\n"
              "   ATTR_NAME_STATUS = ATTR_VALUE_STATUS_FAILURE\n"
              "   ATTR_NAME_SCSI_ASC =  +68x\n"
              "      Hardware component not found.\n"
              "   ATTR_NAME_STATUS = ATTR_VALUE_STATUS_FAILURE\n");

    Log().logPath = "empty.log";
    Core::OperationReturn bare;
    // A default result already carries a success status, so it has to be cleared to get an element
    // with no attributes.
    bare.ClearAttributes();
    EXPECT_EQ(ReportOperationResult(FailedWith({}), "Z"), 10);
    // An element without attributes is reported just like an empty list. Both calls append to the
    // same file, hence the message twice.
    EXPECT_EQ(ReportOperationResult(FailedWith({bare}), "Z"), 10);
    EXPECT_EQ(ReadFile("empty.log"),
              "The Z operation failed:\n"
              "   No additional status information is available.\n"
              "The Z operation failed:\n"
              "   No additional status information is available.\n");
}

// Each element of a failed list is the failure of the device it names: one
// that names none keeps its own cause, never given to the next element's
// device, and the processor the list does not name is not taken for
// flashed.
TEST_F(ResultReportingTest, AnElementThatNamesNoDeviceIsAFailureOfItsOwn) {
    Outcome::BeginRecords();
    Outcome::ProcessorChosen("SEP A", "1I", "1", "s1", "1.00", "2.00");
    Outcome::ProcessorChosen("SEP A", "1I", "2", "s2", "1.00", "2.00");
    Outcome::ProcessorFlashRequested();
    // The first element has a cause but no device; the second names s2 but has no cause. Nothing
    // names s1.
    EXPECT_EQ(ReportOperationResult(FailedWith({Element({{ATTR_NAME_SCSI_ASC, "38"}}),
                                                Element({{ATTR_NAME_UNIQUE_ID, "s2"}})}),
                                    "SEP flash"),
              10);
    // Closing the product as failed settles s1: it is recorded as failed with the unnamed
    // element's cause, while s2 keeps only its own plain "failure".
    Outcome::ProductFailed("SEP A", "SEP A to 2.00");
    EXPECT_EQ(Outcome::DeviceLines(Outcome::CurrentRecords()),
              (std::vector<std::string>{"processor SEP A (port 1I, box 1): 1.00 -> 2.00, failed (its product's flash "
                                        "named a failure without naming its processor: failure: Invalid ROM image)",
                                        "processor SEP A (port 1I, box 2): 1.00 -> 2.00, failed (failure)"}));
}

// The name loses ATTR_NAME_ and shows its underscores as spaces. The value loses ATTR_VALUE_ and
// then the attribute's own name: ATTR_VALUE_TYPE_SEP under TYPE becomes SEP, but OTHER_KIND_X does
// not start with TYPE and stays whole, underscores included.
TEST_F(ResultReportingTest, PrintAttributeShortensNameAndValue) {
    struct Case {
        const char* name;
        const char* value;
        const char* line;
    };
    const Case cases[] = {
        {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SUCCESS", "   STATUS = SUCCESS\n"},
        {"ATTR_NAME_FIRMWARE_VERSION", "1.50", "   FIRMWARE VERSION = 1.50\n"},
        {"ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_SEP", "   TYPE = SEP\n"},
        {"ATTR_NAME_TYPE", "ATTR_VALUE_OTHER_KIND_X", "   TYPE = OTHER_KIND_X\n"},
        {"PLAIN_NAME", "PLAIN_NAME_VALUE", "   PLAIN NAME = VALUE\n"},
        {"ATTR_NAME_X", "", "   X = \n"},
    };
    for (const Case& c : cases) {
        Log().logPath = "attr.log";
        // Emptied for each case, since all of them share one file and each expects a single line.
        WriteFile("attr.log", "");
        PrintAttribute(c.name, c.value);
        EXPECT_EQ(ReadFile("attr.log"), c.line) << c.name << " " << c.value;
    }

    Core::OperationReturn device;
    device.SetAttribute(Attribute(ATTR_NAME_FIRMWARE_VERSION, Core::AttributeValue("2.10")));
    Log().logPath = "device.log";
    PrintDeviceAttributes(device);
    // The STATUS line comes from the default constructor, not from an attribute set here.
    EXPECT_EQ(ReadFile("device.log"), "   FIRMWARE VERSION = 2.10\n   STATUS = SUCCESS\n");
    EXPECT_EQ(GetAttributeOrDefault(device, ATTR_NAME_FIRMWARE_VERSION, "none"), "2.10");
    EXPECT_EQ(GetAttributeOrDefault(device, ATTR_NAME_TYPE, "none"), "none");
}

// The unit is chosen before rounding, so 3599 stays in minutes and reads "60 minutes". An exact
// half rounds down: 90 s is 1 minute and 91 s is 2. Hours are the largest unit. The greatest
// 32-bit value guards against wrapping: adding half an hour to it before dividing would overflow
// 32 bits.
TEST(FormatDurationTest, RoundsToTheLargestUnit) {
    struct Case {
        uint32_t seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 seconds"},     {1, "1 second"},      {59, "59 seconds"},   {60, "1 minute"},
        {89, "1 minute"},     {90, "1 minute"},     {91, "2 minutes"},    {900, "15 minutes"},
        {3599, "60 minutes"}, {3600, "1 hour"},     {5400, "1 hour"},     {5401, "2 hours"},
        {86400, "24 hours"},  {4294967295u, "1193046 hours"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
    }
}

TEST(TimeStampTest, FormatsThePlatformClockInOneBuffer) {
    // 2026-03-05 12:34:56 UTC; local time may differ in hour and day.
    Platform::SetCalendarTimeOverride(1772714096);
    // The expected text is built from the same local time conversion, so the test holds in any
    // time zone.
    std::tm local = Platform::LocalTime(1772714096);
    char expected[100];
    std::strftime(expected, sizeof(expected), "%d %b %Y - %X", &local);
    const char* first = TimeStamp();
    EXPECT_STREQ(first, expected);
    // 61 s changes both the minute and the second, and shows that the overridden calendar time
    // moves with virtual time.
    Platform::AdvanceVirtualTime(61000);
    const char* second = TimeStamp();
    // `first` now reads as the new stamp too, so a caller that needs the old text must copy it
    // before the next call.
    EXPECT_EQ(first, second); // the same buffer, overwritten
    EXPECT_STRNE(second, expected);
    // No fixture cleans up after this test, so it resets the override itself.
    Platform::SetCalendarTimeOverride(0);
}

} // namespace
