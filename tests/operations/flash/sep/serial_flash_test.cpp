// The serial enclosure-processor flash end to end: pause, the captures, per
// SEP its download, activation, wait, rescan and identify walk, resume; each
// store holding exactly the image and reporting the new revision.
#include "tests/operations/flash/sep/sep_flash_fixture.h"

#include "foundation/list.h"
#include "operations/flash/flash_stop_request.h"

namespace {

using SepFlashTests::Arguments;
using SepFlashTests::Bytes;
using SepFlashTests::SepFlashFixture;
using Strings = std::vector<std::string>;

class SerialFlash : public SepFlashFixture {
public:
    Arguments ByIds(const Bytes& image, std::vector<uint16_t> numbers) {
        Arguments arguments = BufferArguments(image);
        for (uint16_t number : numbers) {
            arguments.push_back({ATTR_NAME_UNIQUE_ID, IdOf(number)});
        }
        arguments.push_back({ATTR_NAME_FLASH_TYPE, ATTR_VALUE_FLASH_TYPE_SERIAL});
        return arguments;
    }
};

TEST_F(SerialFlash, TwoSepsOfABinaryKeyFromTheBuffer) {
    TwoSeps("SEP-PRODUCT-06  ");
    Bytes image = Image("2.00", 10000); // 10,016 bytes: chunks 4096, 4096, 1824
    Core::OperationReturn result = FlashBelow(*controller, ByIds(image, {5, 6}));
    EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, result.GetAttributeText(ATTR_NAME_STATUS));

    EXPECT_EQ((Strings{"98(1)", "15(5)", "15(6)",
                       "S5:0E@0+4096", "S5:0E@4096+4096", "S5:0E@8192+1824", "S5:0F@0+0", "scan",
                       "15(5)",
                       "S6:0E@0+4096", "S6:0E@4096+4096", "S6:0E@8192+1824", "S6:0F@0+0", "scan",
                       "15(5)", "15(6)", "99(0)"}),
              Trace());
    EXPECT_EQ(135000u, Between("S5:0F@0+0", "scan"));
    for (uint16_t number : {5, 6}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(image, simSeps[number]->Firmware().InstalledImage());
        EXPECT_EQ("2.00", simSeps[number]->Firmware().Revision());
    }
    Discover();
    EXPECT_EQ("2.00", SepDevice(5)->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION));
    EXPECT_EQ("2.00", SepDevice(6)->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION));
}

TEST_F(SerialFlash, TwoSepsOfAnSRecordKeyAndTheRescanDelayArgument) {
    TwoSeps("SEP-PRODUCT-07  ");
    Bytes image = SRecordImage("3.10", 6000);
    Arguments arguments = ByIds(image, {5, 6});
    arguments.push_back({ATTR_NAME_RESCAN_DELAY, "30"});
    seps->ScriptRestart(5, 20000);
    seps->ScriptRestart(6, 20000);
    Core::OperationReturn result = FlashBelow(*controller, arguments);
    EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, result.GetAttributeText(ATTR_NAME_STATUS));

    // Groups of whole records of at least 11,264 characters, mode byte 0x0E.
    Strings trace = Trace(false);
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ("98(1)", trace.front());
    EXPECT_EQ("99(0)", trace.back());
    size_t groups = 0;
    for (const std::string& entry : trace) {
        groups += entry.compare(0, 6, "S5:0E@") == 0;
    }
    EXPECT_EQ((image.size() + 11263) / 11264, groups);
    EXPECT_EQ(30000u, Between("S5:0F@0+0", "scan"));
    for (uint16_t number : {5, 6}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(image, simSeps[number]->Firmware().InstalledImage());
        EXPECT_EQ("3.10", simSeps[number]->Firmware().Revision());
    }
}

TEST_F(SerialFlash, OneSepFromAFileAndFromABuffer) {
    AddSep(5, "SEP-PRODUCT-06  ", 2);
    seps->ScriptRestart(5, 60000);
    Discover();
    Bytes image = Image("2.00", 5000);
    std::string file = WriteFile("firmware.bin", image);
    machine->ClearRequestLog();

    Core::OperationReturn fromFile =
        FlashBelow(*SepDevice(5), {{ATTR_NAME_FIRMWARE_FILE_NAME, file}});
    EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, fromFile.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ(image, simSeps[5]->Firmware().InstalledImage());
    // Pause and resume pass through the SEP to its controller; the SEP is
    // found again by the first walk 15 s after its 60 s away... the first
    // walks find nothing.
    Strings trace = Trace(false);
    EXPECT_EQ("98(1)", trace.front());
    EXPECT_EQ("99(0)", trace.back());

    Bytes second = Image("2.50", 5000);
    Discover();
    Core::OperationReturn fromBuffer = FlashBelow(*SepDevice(5), BufferArguments(second));
    EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, fromBuffer.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ(second, simSeps[5]->Firmware().InstalledImage());
    EXPECT_EQ("2.50", simSeps[5]->Firmware().Revision());
}

} // namespace

namespace {

// The engine asks a worker whose time ran out to stop: the SEP downloading
// when it asks finishes and is activated, the next one is never started, is
// a failure in the return list and is noted on the request as not started
// (the one whose download ran is not), and background activity is resumed.
TEST_F(SerialFlash, AStopRequestStartsNoFurtherSep) {
    TwoSeps("SEP-PRODUCT-06  ");
    Operations::FlashStopRequest stop;
    Operations::FlashStopScope scope(&stop);
    simSeps[5]->OnActivation([&stop] { stop.Request(); });
    Bytes image = Image("2.00", 5000);
    Core::OperationReturn result = FlashBelow(*controller, ByIds(image, {5, 6}));

    ASSERT_EQ(ATTR_VALUE_STATUS_OPERATION_RETURN_LIST, result.GetAttributeText(ATTR_NAME_STATUS));
    auto failures = result.GetAttribute(ATTR_NAME_OPERATION_RETURN_LIST)
                        .Get<Common::list<Core::OperationReturn>>();
    ASSERT_EQ(1u, failures.Size());
    EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE, failures.Begin()->GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ(IdOf(6), failures.Begin()->GetAttributeText(ATTR_NAME_UNIQUE_ID));
    EXPECT_EQ(std::vector<std::string>{IdOf(6)}, stop.NotStarted());
    EXPECT_EQ(std::vector<std::string>{IdOf(6)}, Operations::ProcessorsNotStarted());
    EXPECT_EQ("2.00", simSeps[5]->Firmware().Revision());
    EXPECT_NE("2.00", simSeps[6]->Firmware().Revision());
    Strings trace = Trace();
    for (const std::string& entry : trace) {
        EXPECT_NE(0, entry.compare(0, 3, "S6:")) << entry;
    }
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ("99(0)", trace.back());
}

} // namespace
