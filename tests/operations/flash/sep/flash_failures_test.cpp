// How the enclosure-processor flash reports what went wrong: a refused
// chunk, a SEP gone mid-download, a malformed S-record image, a failed
// activation; each SEP activated on its own outcome.
#include "tests/operations/flash/sep/sep_flash_fixture.h"

#include "operations/flash/flash_stop_request.h"
#include "sysmod/passthrough.h"

#include <algorithm>

namespace {

using Platform::Sim::Sense;
using Platform::Sim::SenseFormat;
using SepFlashTests::Arguments;
using SepFlashTests::Bytes;
using SepFlashTests::FlashLog;
using SepFlashTests::SepFlashFixture;
using Strings = std::vector<std::string>;
typedef std::map<std::string, std::string> Attributes;

// The attributes compared by the tests, including the additional status and the id that says which
// SEP failed.
const char* const kFailureNames[] = {
    ATTR_NAME_STATUS,          ATTR_NAME_ADDITIONAL_STATUS, ATTR_NAME_UNIQUE_ID,
    ATTR_NAME_LOW_LEVEL_STATUS, ATTR_NAME_SCSI_COMMAND_STATUS, ATTR_NAME_SCSI_STATUS,
    ATTR_NAME_SCSI_SENSE_KEY,  ATTR_NAME_SCSI_ASC,          ATTR_NAME_SCSI_ASCQ};

// Leaves out the attributes that are absent, so comparing the whole map also shows that nothing
// else in the list was set.
Attributes Named(const Core::OperationReturn& result) {
    Attributes found;
    for (const char* name : kFailureNames) {
        if (result.HasAttribute(name)) {
            found[name] = result.GetAttributeText(name);
        }
    }
    return found;
}

// Helpers for flashing SEPs 5 and 6 in one operation and for reading back the list of failures.
// The fixtures further down build on it.
class FlashFailures : public SepFlashFixture {
public:
    // The arguments refer to the image by address, so it must live through the call. A temporary
    // passed in by a test does, as it lasts to the end of the full expression.
    Core::OperationReturn FlashBoth(const Bytes& image, const char* flashType = ATTR_VALUE_FLASH_TYPE_SERIAL) {
        Arguments arguments = BufferArguments(image);
        arguments.push_back({ATTR_NAME_FLASH_TYPE, flashType});
        arguments.push_back({ATTR_NAME_UNIQUE_ID, IdOf(5)});
        arguments.push_back({ATTR_NAME_UNIQUE_ID, IdOf(6)});
        return FlashBelow(*controller, arguments);
    }
    // Unpacks the per-SEP failures. It fits results whose status is the return list; a single
    // failure carries its status directly.
    static std::vector<Core::OperationReturn> Failures(const Core::OperationReturn& result) {
        EXPECT_EQ(ATTR_VALUE_STATUS_OPERATION_RETURN_LIST,
                  result.GetAttributeText(ATTR_NAME_STATUS));
        auto list = result.GetAttribute(ATTR_NAME_OPERATION_RETURN_LIST)
                        .Get<Common::list<Core::OperationReturn>>();
        return std::vector<Core::OperationReturn>(list.Begin(), list.End());
    }
    // Counts whole trace entries. "S5:0E@8192+1824" is SEP 5 receiving 1824 bytes at offset 8192,
    // and "S5:0F@0+0" is its activation.
    size_t Count(const std::string& text) const {
        Strings trace = Trace();
        return static_cast<size_t>(std::count(trace.begin(), trace.end(), text));
    }
};

// Image("2.00", 10000) goes out as 10016 bytes in chunks of 4096, 4096 and 1824. The script lets
// SEP 5 take one 0x3B command and refuses the second, so the third chunk must not be sent.
TEST_F(FlashFailures, ARefusedChunkIsOneFlashErrorAndTheOtherSepIsStillActivated) {
    TwoSeps("SEP-PRODUCT-06  ");
    // The last value, 0x102, must come back as the additional status in decimal, "258".
    Sense refused{SenseFormat::Fixed, 0x05, 0x2C, 0x00, 0x102};
    simSeps[5]->ScriptCheckConditionAfter(1, refused, 1, 0x3B);
    Bytes image = Image("2.00", 10000);
    Operations::FlashStopRequest notes;
    // The notes are not passed to the flash call; the scope makes them reachable for the
    // operation, so it has to be set up first and still exist while the flash runs.
    Operations::FlashStopScope scope(&notes);
    std::vector<Core::OperationReturn> failures = Failures(FlashBoth(image));
    // Its image did not go out whole: no activation failed.
    EXPECT_TRUE(notes.ActivationFailed().empty());
    ASSERT_EQ(1u, failures.size());
    EXPECT_EQ((Attributes{{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR},
                          {ATTR_NAME_ADDITIONAL_STATUS, "258"},
                          {ATTR_NAME_UNIQUE_ID, IdOf(5)},
                          {ATTR_NAME_SCSI_COMMAND_STATUS, "0"},
                          {ATTR_NAME_SCSI_STATUS, "2"},
                          {ATTR_NAME_SCSI_SENSE_KEY, "5"},
                          {ATTR_NAME_SCSI_ASC, "44"},
                          {ATTR_NAME_SCSI_ASCQ, "0"}}),
              Named(failures[0]));
    // The refused download stops at its second chunk and is not activated
    // (the row does not reset after flash errors); SEP 6 is.
    EXPECT_EQ(0u, Count("S5:0E@8192+1824"));
    EXPECT_EQ(0u, Count("S5:0F@0+0"));
    EXPECT_EQ(1u, Count("S6:0F@0+0"));
    EXPECT_EQ("1.00", simSeps[5]->Firmware().Revision());
    EXPECT_EQ("2.00", simSeps[6]->Firmware().Revision());
    // Even after a failure, 99(0) is the last entry of the trace.
    EXPECT_EQ("99(0)", Trace().back());
}

// SEP 5 answers its first chunk and then disappears. The second chunk is still in the trace
// because it was sent, but it has no SCSI reply, so just the low-level status is recorded.
TEST_F(FlashFailures, ASepGoneMidDownloadRecordsOnlyTheLowLevelStatus) {
    TwoSeps("SEP-PRODUCT-06  ");
    simSeps[5]->VanishAfter(1);
    std::vector<Core::OperationReturn> failures = Failures(FlashBoth(Image("2.00", 10000)));
    ASSERT_EQ(1u, failures.size());
    Attributes named = Named(failures[0]);
    EXPECT_EQ(std::to_string(Interface::SysMod::LOW_LEVEL_STATUS_NOT_CARRIED_OUT),
              named[ATTR_NAME_LOW_LEVEL_STATUS]);
    // Uses count, because operator[] would add the missing name to the map.
    EXPECT_EQ(0u, named.count(ATTR_NAME_SCSI_COMMAND_STATUS));
    EXPECT_EQ(0u, named.count(ATTR_NAME_SCSI_STATUS));
    EXPECT_NE(ATTR_VALUE_STATUS_SUCCESS, named[ATTR_NAME_STATUS]);
    EXPECT_EQ(IdOf(5), named[ATTR_NAME_UNIQUE_ID]);
    EXPECT_EQ(1u, Count("S5:0E@4096+4096"));
    EXPECT_EQ(0u, Count("S5:0E@8192+1824"));
    EXPECT_EQ(0u, Count("S5:0F@0+0"));
    EXPECT_EQ("2.00", simSeps[6]->Firmware().Revision());
}

// The image is checked as a whole before any chunk goes out: the trace holds 98(1) and 99(0) with
// no download between them, and both SEPs are reported as failed.
TEST_F(FlashFailures, AMalformedSRecordImageSendsNothing) {
    TwoSeps("SEP-PRODUCT-07  ");
    Bytes image = SRecordImage("2.00", 3000);
    // 'X' is not a hexadecimal digit, so the record it lands in cannot be read.
    image[image.size() / 2] = 'X'; // a broken record in the middle
    image.resize(image.size() - 5);  // and the last record cut short
    std::vector<Core::OperationReturn> failures = Failures(FlashBoth(image));
    EXPECT_EQ(2u, failures.size());
    EXPECT_EQ((Strings{"98(1)", "99(0)"}), Trace(false));
    EXPECT_EQ("1.00", simSeps[5]->Firmware().Revision());
}

// A failed activation fails its SEP in the list, and the operation notes
// that the SEP's whole image went out before it (its caller cannot tell that
// from the list), serially and in parallel.
class FailedActivation : public FlashFailures, public ::testing::WithParamInterface<const char*> {};

// The 10016 bytes take three chunks, so the fourth 0x3B command of SEP 5 is its activation, and
// that one is refused. The script counts the commands of this SEP alone, so it hits the same step
// in serial and in parallel.
TEST_P(FailedActivation, FailsThatSepAndIsNotedSentWhole) {
    TwoSeps("SEP-PRODUCT-06  ");
    // Three chunks pass, the activation is refused.
    simSeps[5]->ScriptCheckConditionAfter(3, Sense{SenseFormat::Fixed, 0x05, 0x24, 0x00}, 1, 0x3B);
    // As above, the scope is what connects the notes with the operation.
    Operations::FlashStopRequest notes;
    Operations::FlashStopScope scope(&notes);
    std::vector<Core::OperationReturn> failures = Failures(FlashBoth(Image("2.00", 10000), GetParam()));
    ASSERT_EQ(1u, failures.size());
    EXPECT_EQ(IdOf(5), failures[0].GetAttributeText(ATTR_NAME_UNIQUE_ID));
    // Decimal for the scripted code 0x24.
    EXPECT_EQ("36", failures[0].GetAttributeText(ATTR_NAME_SCSI_ASC));
    // SEP 6 was activated and must not be noted; NotStarted stays empty because both downloads
    // began.
    EXPECT_EQ(std::vector<std::string>{IdOf(5)}, notes.ActivationFailed());
    EXPECT_TRUE(notes.NotStarted().empty());
    EXPECT_EQ("1.00", simSeps[5]->Firmware().Revision());
    EXPECT_EQ("2.00", simSeps[6]->Firmware().Revision());
    EXPECT_NE(std::string::npos, FlashLog().text.find("Reset failed (Mode F) : SEP at 1I:2"));
}

INSTANTIATE_TEST_SUITE_P(FlashFailures, FailedActivation,
                         ::testing::Values(ATTR_VALUE_FLASH_TYPE_SERIAL, ATTR_VALUE_FLASH_TYPE_PARALLEL),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Names the two runs. The parameter is made a std::string because
                             // comparing two const char* would compare addresses, not text.
                             return std::string(info.param) == ATTR_VALUE_FLASH_TYPE_SERIAL ? "Serial" : "Parallel";
                         });

// The argument rules of the coordinator.
class FlashArguments : public FlashFailures {
public:
    // Starts with two SEPs of one product at "1.00", so a SEP that took the image can be told by
    // its revision.
    void SetUp() override {
        FlashFailures::SetUp();
        TwoSeps("SEP-PRODUCT-06  ");
        // This image is 5016 bytes long and goes out as 4096 and 920.
        image = Image("2.00", 5000);
    }
    // A member, so that the address in the arguments stays good for the whole test.
    Bytes image;
};

// The product "UNKNOWN", as offered by the capability, leaves the choice to the ids. A real
// product together with an id is refused as a combination, even though the id belongs to that
// product.
TEST_F(FlashArguments, UnknownProductChoosesByIdAndARealProductWithIdsIsRefused) {
    Arguments arguments = BufferArguments(image);
    arguments.push_back({ATTR_NAME_UNIQUE_ID, IdOf(6)});
    arguments.push_back({ATTR_NAME_PRODUCT_ID, "UNKNOWN"});
    EXPECT_TRUE(FlashBelow(*controller, arguments).IsSuccess());
    EXPECT_EQ("2.00", simSeps[6]->Firmware().Revision());
    EXPECT_EQ("1.00", simSeps[5]->Firmware().Revision());

    // Cleared so that the empty trace at the end speaks for the second call alone.
    machine->ClearRequestLog();
    // Changes the product in place, which works because it was the last argument added.
    arguments.back().second = "SEP-PRODUCT-06  ";
    Core::OperationReturn refused = FlashBelow(*controller, arguments);
    EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE, refused.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ(ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_ARGUMENT_COMBINATION,
              refused.GetAttributeText(ATTR_NAME_OPERATION_FAILURE_REASON));
    EXPECT_TRUE(Trace().empty());
}

// Needs no ids: both SEPs of the product take the new revision.
TEST_F(FlashArguments, AProductChoosesEverySepOfIt) {
    Arguments arguments = BufferArguments(image);
    arguments.push_back({ATTR_NAME_PRODUCT_ID, "SEP-PRODUCT-06  "});
    EXPECT_TRUE(FlashBelow(*controller, arguments).IsSuccess());
    EXPECT_EQ("2.00", simSeps[5]->Firmware().Revision());
    EXPECT_EQ("2.00", simSeps[6]->Firmware().Revision());
}

// The second round has no arguments at all and still names the unique id, so the choice of SEPs is
// checked ahead of the buffer.
TEST_F(FlashArguments, NeitherIdNorProductNamesTheUniqueIdEvenWithoutTheBuffer) {
    for (const Arguments& arguments : {BufferArguments(image), Arguments()}) {
        Core::OperationReturn result = FlashBelow(*controller, arguments);
        EXPECT_EQ(ATTR_VALUE_STATUS_ARGUMENT_MISSING, result.GetAttributeText(ATTR_NAME_STATUS));
        EXPECT_EQ("ATTR_NAME_UNIQUE_ID", result.GetAttributeText(ATTR_NAME_ARGUMENT_NAME));
    }
    EXPECT_TRUE(Trace().empty());
}

// The ids are all looked up before any download: SEP 5 is valid but gets no chunk. The trace has
// 99(0) without a 98 before it, so the closing command is sent on this path too.
TEST_F(FlashArguments, AnUnknownIdAfterAFoundOneResumesWithoutAPause) {
    Arguments arguments = BufferArguments(image);
    arguments.push_back({ATTR_NAME_UNIQUE_ID, IdOf(5)});
    arguments.push_back({ATTR_NAME_UNIQUE_ID, "no such SEP"});
    Core::OperationReturn result = FlashBelow(*controller, arguments);
    EXPECT_EQ(ATTR_VALUE_STATUS_ARGUMENT_INVALID, result.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ("ATTR_NAME_UNIQUE_ID", result.GetAttributeText(ATTR_NAME_ARGUMENT_NAME));
    EXPECT_EQ((Strings{"99(0)"}), Trace());
}

// The delay is in seconds and must fit 32 bits as milliseconds: 4294967 gives 4294967000, which
// fits, while 4294968 gives 4294968000, past the limit of 4294967295. The size 16777217 is one
// more than 2 to the power of 24.
TEST_F(FlashArguments, ImpossibleBuffersAndDelaysAreRefusedBeforeThePause) {
    // The first buffer argument is the address.
    const std::string address = BufferArguments(image)[0].second;
    struct Case {
        std::string address, size, delay;
        const char* named;
    } cases[] = {
        {address, "0", "", ATTR_NAME_BUFFER_SIZE},
        {address, "-5", "", ATTR_NAME_BUFFER_SIZE},
        {address, "16777217", "", ATTR_NAME_BUFFER_SIZE},
        {"0", "5016", "", ATTR_NAME_BUFFER_ADDRESS},
        {address, "5016", "-1", ATTR_NAME_RESCAN_DELAY},
        {address, "5016", "4294968", ATTR_NAME_RESCAN_DELAY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size + " " + c.delay);
        Arguments arguments = {{ATTR_NAME_BUFFER_ADDRESS, c.address},
                               {ATTR_NAME_BUFFER_SIZE, c.size},
                               {ATTR_NAME_UNIQUE_ID, IdOf(5)}};
        // An empty delay stands for leaving the argument out.
        if (!c.delay.empty()) {
            arguments.push_back({ATTR_NAME_RESCAN_DELAY, c.delay});
        }
        Core::OperationReturn result = FlashBelow(*controller, arguments);
        EXPECT_EQ(ATTR_VALUE_STATUS_ARGUMENT_INVALID, result.GetAttributeText(ATTR_NAME_STATUS));
        EXPECT_EQ(c.named, result.GetAttributeText(ATTR_NAME_ARGUMENT_NAME));
    }
    // One check covers all the rows, as the log is not cleared between them.
    EXPECT_TRUE(Trace().empty());
    // The largest delay that fits is taken.
    Arguments fits = BufferArguments(image);
    fits.push_back({ATTR_NAME_UNIQUE_ID, IdOf(5)});
    fits.push_back({ATTR_NAME_RESCAN_DELAY, "4294967"});
    EXPECT_TRUE(FlashBelow(*controller, fits).IsSuccess());
    // Nearly 50 days in milliseconds, so the wait is measured on the simulated clock.
    EXPECT_EQ(4294967000u, Between("S5:0F@0+0", "scan"));
}

// "no" is not one of the offered values and counts as no reset. With hotplug disabling turned off
// the first command is 98(0) instead of 98(1). The image is downloaded, but the revision stays at
// "1.00" because it changes with the activation.
TEST_F(FlashArguments, NoResetSkipsActivationWaitAndRescan) {
    Arguments arguments = BufferArguments(image);
    arguments.push_back({ATTR_NAME_UNIQUE_ID, IdOf(5)});
    arguments.push_back({ATTR_NAME_RESET_SEP, "no"});
    arguments.push_back({ATTR_NAME_DISABLE_HOTPLUG_EVENTS, ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE});
    EXPECT_TRUE(FlashBelow(*controller, arguments).IsSuccess());
    EXPECT_EQ((Strings{"98(0)", "S5:0E@0+4096", "S5:0E@4096+920", "99(0)"}), Trace(false));
    EXPECT_EQ("1.00", simSeps[5]->Firmware().Revision());
}

// One SEP flashed on its own.
class SingleSep : public FlashFailures {
public:
    // The log is cleared after discovery, so the traces hold just what the flash sends.
    void SetUp() override {
        FlashFailures::SetUp();
        AddSep(5, "SEP-PRODUCT-06  ", 2);
        Discover();
        machine->ClearRequestLog();
    }
    // Counts occurrences anywhere in the log text, so the line may be a part of a longer one.
    // Moving on by one character keeps the search from finding the same place again.
    size_t LogCount(const std::string& line) const {
        size_t count = 0;
        for (size_t at = FlashLog().text.find(line); at != std::string::npos;
             at = FlashLog().text.find(line, at + 1)) {
            ++count;
        }
        return count;
    }
};

// A SEP that stays away after its activation is no failure: the status is success and the log
// holds one warning. The five searches fill the 60000 ms between the activation and 99(0).
TEST_F(SingleSep, ASepThatNeverReturnsIsSoughtFiveTimesThenWarned) {
    seps->ScriptRestart(5, Platform::Sim::kForever);
    Bytes image = Image("2.00", 5000);
    Core::OperationReturn result = FlashBelow(*SepDevice(5), BufferArguments(image));
    EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, result.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ(5u, LogCount("Discovering SEP after reset"));
    EXPECT_EQ(1u, LogCount("WARNING: Device did not answer ping after 60 seconds!"));
    EXPECT_EQ(60000u, Between("S5:0F@0+0", "99(0)"));
}

// The file is read after 98(1) has gone out, so 99(0) has to follow on this error path as well.
// Errno 2 is "no such file or directory".
TEST_F(SingleSep, AMissingFileIsAFileReadErrorAndStillResumes) {
    Core::OperationReturn result =
        FlashBelow(*SepDevice(5), {{ATTR_NAME_FIRMWARE_FILE_NAME, "C:\\\\missing.bin"}});
    EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE, result.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ(ATTR_VALUE_OPERATION_FAILURE_REASON_FILE_READ_ERROR,
              result.GetAttributeText(ATTR_NAME_OPERATION_FAILURE_REASON));
    EXPECT_EQ("2", result.GetAttributeText(ATTR_NAME_OPERATION_FAILURE_REASON_ERRNO));
    EXPECT_EQ((Strings{"98(1)", "99(0)"}), Trace());
}

// The file opens but holds no bytes, and it is reported with the same reason as one that cannot be
// read.
TEST_F(SingleSep, AnEmptyFileIsAFileReadErrorAndNothingIsDownloaded) {
    std::string file = WriteFile("empty.bin", Bytes());
    Core::OperationReturn result = FlashBelow(*SepDevice(5), {{ATTR_NAME_FIRMWARE_FILE_NAME, file}});
    EXPECT_EQ(ATTR_VALUE_OPERATION_FAILURE_REASON_FILE_READ_ERROR,
              result.GetAttributeText(ATTR_NAME_OPERATION_FAILURE_REASON));
    EXPECT_EQ((Strings{"98(1)", "99(0)"}), Trace());
}

TEST_F(SingleSep, AMissingBufferArgumentIsNamedAndNothingIsSent) {
    Bytes image = Image("2.00", 100);
    Arguments arguments = {BufferArguments(image)[0]};
    // Only the address: the file form runs and misses its file name.
    Core::OperationReturn result = FlashBelow(*SepDevice(5), arguments);
    EXPECT_EQ(ATTR_VALUE_STATUS_ARGUMENT_MISSING, result.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ(ATTR_NAME_FIRMWARE_FILE_NAME, result.GetAttributeText(ATTR_NAME_ARGUMENT_NAME));
    // A missing argument is found before the first command, so unlike the missing file there is no
    // 98(1) and 99(0) pair.
    EXPECT_TRUE(Trace().empty());
}

} // namespace

namespace {

// The order of the chosen SEPs and the rescan of the controller families.
class FlashOrder : public FlashFailures {
public:
    // The SEPs in the order their downloads started.
    Strings Order() const {
        // A download starts with the chunk at offset 0, so a SEP appears once for each download.
        // "S5:0E@0+4096" is cut at the colon to "S5".
        Strings order;
        for (const std::string& entry : Trace(false)) {
            if (entry.find(":0E@0+") != std::string::npos) {
                order.push_back(entry.substr(0, entry.find(':')));
            }
        }
        return order;
    }
    // Chooses the SEPs by product and not by id, so the order seen is the operation's own and not
    // that of the arguments.
    Core::OperationReturn FlashProduct(const std::string& product, const Bytes& image) {
        Arguments arguments = BufferArguments(image);
        arguments.push_back({ATTR_NAME_PRODUCT_ID, product});
        return FlashBelow(*controller, arguments);
    }
};

// Pins two orders a changed sort could easily break. With equal boxes the found order is reversed,
// which a stable sort would not do.
TEST_F(FlashOrder, EqualBoxesSwapAndBladeSwitchesGoByDeviceNumber) {
    for (uint16_t number : {5, 6, 7}) {
        AddSep(number, "SEP-PRODUCT-11  ", 1);
    }
    // Box order and number order disagree here: by largest box first it would be 12, 11, 10, but
    // this product goes by device number, 10, 11, 12.
    AddSep(12, "SEP-PRODUCT-10  ", 9);
    AddSep(10, "SEP-PRODUCT-10  ", 1);
    AddSep(11, "SEP-PRODUCT-10  ", 5);
    Discover();
    machine->ClearRequestLog();
    Bytes text = SRecordImage("2.00", 2000);
    ASSERT_TRUE(FlashProduct("SEP-PRODUCT-11  ", text).IsSuccess());
    // Found 5, 6, 7; every pair of equal boxes changes places.
    EXPECT_EQ((Strings{"S7", "S6", "S5"}), Order());

    machine->ClearRequestLog();
    ASSERT_TRUE(FlashProduct("SEP-PRODUCT-10  ", Image("2.00", 2000)).IsSuccess());
    EXPECT_EQ((Strings{"S10", "S11", "S12"}), Order());
}

// SEP 6 in box 3 goes before SEP 5 in box 1.
TEST_F(FlashOrder, BoxesLargestFirstAndNoRescanForTheListedFamilies) {
    AddSep(5, "SEP-PRODUCT-06  ", 1);
    AddSep(6, "SEP-PRODUCT-06  ", 3);
    Discover();
    // Set after discovery and before the flash; this family is one that gets no "scan" entry after
    // an activation.
    controller->SetAttribute(Common::pair<std::string, Core::AttributeValue>(
        ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX));
    machine->ClearRequestLog();
    ASSERT_TRUE(FlashProduct("SEP-PRODUCT-06  ", Image("2.00", 2000)).IsSuccess());
    EXPECT_EQ((Strings{"S6", "S5"}), Order());
    Strings trace = Trace();
    EXPECT_EQ(0, std::count(trace.begin(), trace.end(), "scan"));
    // Each activation is still followed by the identify walk.
    auto activation = std::find(trace.begin(), trace.end(), "S6:0F@0+0");
    // Fatal, because the next line reads the entry that follows the one found.
    ASSERT_NE(trace.end(), activation);
    EXPECT_EQ("15(5)", *(activation + 1));
}

} // namespace
