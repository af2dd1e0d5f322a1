// The SES firmware flash performed on an enclosure processor behind a
// simulated array controller: the WRITE BUFFERs from the request log, the
// argument handling and the refusals, the flash-error path, and the wait for
// the processor on the virtual clock.
#include "operations/flash/ses/write_flash_ses_firmware.h"
#include "tests/operations/flash/ses/ses_flash_fixture.h"
#include "tests/schema/schema_test_support.h"
#include "tests/sysmod/commands/command_test_support.h"
#include "tests/sysmod/sender_test_support.h"

#include <cstdint>
#include <map>

namespace {

using namespace SesTests;
using Platform::Sim::Bytes;

typedef std::map<std::string, std::string> Arguments;

class SesFlash : public SesFixture {
public:
    void SetUp() override {
        SesFixture::SetUp();
        // The builder adds 16 bytes to the content, so the image has 8192 bytes, exactly two
        // chunks of the default 4096. The offsets and counts expected below follow from this size.
        image = Platform::Sim::BuildFirmwareImage("2.00", Bytes(8192 - 16, 0x5A));
    }

    // Arguments in order; "@" as a value stands for the image's address.
    Core::OperationReturn Perform(Schema::SEP& sep,
                                  const std::vector<std::pair<std::string, std::string>>& arguments) {
        Operations::WriteFlashSESFirmware operation;
        for (const auto& argument : arguments) {
            std::string value = argument.second;
            if (value == "@") {
                // The operation takes the buffer as a number in text form and reads the memory
                // there, so the image has to stay in place until visit returns; as a member of the
                // fixture it does.
                value = std::to_string(reinterpret_cast<uintptr_t>(image.data()));
            }
            operation.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, argument.first,
                                  Core::AttributeValue(value));
        }
        return operation.visit(sep);
    }
    std::vector<std::pair<std::string, std::string>> Image(const char* mode) const {
        return {{ATTR_NAME_SCSI_WRITE_BUFFER_MODE, mode},
                {ATTR_NAME_BUFFER_ADDRESS, "@"},
                {ATTR_NAME_BUFFER_SIZE, std::to_string(image.size())}};
    }

    std::shared_ptr<Platform::Sim::Sep> simSep;
    // Processor 5 with the default identity, discovered.
    Schema::SEP& Standard() {
        // The processor must exist in the simulator before discovery looks for it. Discovery ends
        // by resetting the logs, so what a test counts afterwards belongs to the flash. simSep is
        // the simulated side of the device returned.
        simSep = AddSep(5);
        return Discovered(5);
    }

    Bytes image;
};

std::string Status(const Core::OperationReturn& result) {
    return result.GetAttributeText(ATTR_NAME_STATUS);
}

TEST_F(SesFlash, DownloadThenActivateSendsFourteenInChunksThenFifteen) {
    Schema::SEP& sep = Standard();
    Core::OperationReturn result = Perform(sep, Image("239"));
    EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, Status(result));
    // Mode 239 is not sent as such: it is carried out as mode 14 at offsets 0 and 4096, followed
    // by mode 15 without data, which makes the processor take up the image.
    std::vector<WriteBuffer> sent = WriteBuffers();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(14, sent[0].mode);
    EXPECT_EQ(0u, sent[0].offset);
    EXPECT_EQ(4096u, sent[0].length);
    EXPECT_EQ(4096u, sent[0].dataOut);
    EXPECT_EQ(14, sent[1].mode);
    EXPECT_EQ(4096u, sent[1].offset);
    EXPECT_EQ(4096u, sent[1].length);
    EXPECT_EQ(15, sent[2].mode);
    EXPECT_EQ(0u, sent[2].length);
    EXPECT_EQ(0u, sent[2].dataOut);
    for (const WriteBuffer& one : sent) {
        EXPECT_EQ(0, one.bufferId);
    }
    EXPECT_EQ("2.00", simSep->Firmware().Revision());
    EXPECT_EQ(sep.GetAttributeText(ATTR_NAME_UNIQUE_ID), result.GetAttributeText(ATTR_NAME_UNIQUE_ID));
    EXPECT_FALSE(result.HasAttribute(ATTR_NAME_ADDITIONAL_STATUS));
    // The unchanged processor answers the first probe.
    EXPECT_EQ((std::vector<std::string>{"Flash started SCSI WRITE BUFFER - mode:0xEF,ts:4096",
                                        "Waiting for device (max 60 seconds)", "Flash succeeded"}),
              FlashLines());
    EXPECT_EQ(2u, Identifies()); // the capture and one probe
}

TEST_F(SesFlash, ModesArgumentsAndWhatIsSent) {
    Schema::SEP& sep = Standard();
    // An empty status means success. A non-empty argumentName marks an argument error, for which
    // the loop expects a different outcome: no log line, no unique id and a single identify.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> arguments;
        std::string status, argumentName;
        std::vector<std::string> sent; // "mode@offset+length/id"
        std::string firstLine;         // "" = no log line at all
    };
    const std::string INVALID = ATTR_VALUE_STATUS_ARGUMENT_INVALID;
    // Missing arguments are reported one at a time. With nothing given it is the size that is
    // named, so the size is asked for before the mode and the address.
    const std::string MISSING = ATTR_VALUE_STATUS_ARGUMENT_MISSING;
    // Offset and length of WRITE BUFFER have 24 bits. Mode 5 sends the size as one length, so
    // 16777216 does not fit. Mode 7 is limited by its offsets: 16777217 bytes in chunks of 1 would
    // put the last chunk at offset 16777216, one past the largest. These sizes exceed the real
    // image, so they must be refused before the buffer is read.
    const std::string SIZE = ATTR_NAME_BUFFER_SIZE;
    const std::string MODE = ATTR_NAME_SCSI_WRITE_BUFFER_MODE;
    const std::string ADDRESS = ATTR_NAME_BUFFER_ADDRESS;
    // The transfer size is the length of a chunk; 0, negative numbers and 16777216 are refused for
    // the modes that send chunks. Mode 15 sends none and takes 99, which just shows up in the log.
    // A size of 1300 in chunks of 512 gives 512, 512 and a last chunk of 276.
    const std::string TS = ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE;
    // Mode and buffer id are reduced to one byte: 271 becomes 15 and 261 becomes 5.
    const std::string ID = ATTR_NAME_SCSI_WRITE_BUFFER_ID;
    const std::string N = std::to_string(image.size());
    // The rows run in order on one processor. Both activation rows come right after a mode 14 row,
    // so an image has been downloaded when they run; keep these pairs together. Modes 0 and 2 are
    // refused differently from a bad argument: the flash has started and logged by then, so the
    // result has the unique id and the log ends with the failure.
    const Case cases[] = {
        {"deferred download", Image("14"), "", "", {"14@0+4096/0", "14@4096+4096/0"},
         "Flash started SCSI WRITE BUFFER - mode:0x0E,ts:4096"},
        {"271 wraps to the activation", {{MODE, "271"}}, "", "", {"15@0+0/0"},
         "Flash started SCSI WRITE BUFFER - mode:0x0F,ts:4096"},
        {"another deferred download", Image("14"), "", "", {"14@0+4096/0", "14@4096+4096/0"}, ""},
        {"15 needs no image and shows the parsed transfer size", {{MODE, "15"}, {TS, "99"}}, "",
         "", {"15@0+0/0"}, "Flash started SCSI WRITE BUFFER - mode:0x0F,ts:99"},
        {"the first argument of a name counts", {{MODE, "7"}, {MODE, "5"}, {ADDRESS, "@"},
                                                 {SIZE, N}, {TS, "4096"}, {TS, "512"}},
         "", "", {"7@0+4096/0", "7@4096+4096/0"}, ""},
        {"buffer id and transfer size", {{MODE, "7"}, {ADDRESS, "@"}, {SIZE, "1300"}, {TS, "512"},
                                         {ID, "5"}},
         "", "", {"7@0+512/5", "7@512+512/5", "7@1024+276/5"},
         "Flash started SCSI WRITE BUFFER - mode:0x07,ts:512"},
        {"mode 5 in one command", {{MODE, "5"}, {ADDRESS, "@"}, {SIZE, N}, {ID, "261"}}, "", "",
         {"5@0+8192/5"}, ""},
        {"mode 7 with size 0 is a successful no-op", {{MODE, "7"}, {ADDRESS, "@"}, {SIZE, "0"}},
         "", "", {}, ""},
        {"mode 0", {{MODE, "0"}, {ADDRESS, "@"}, {SIZE, N}}, INVALID, "", {},
         "Flash started SCSI WRITE BUFFER - mode:0x00,ts:4096"},
        {"mode 2", {{MODE, "2"}, {ADDRESS, "@"}, {SIZE, N}}, INVALID, "", {}, ""},
        {"no argument at all", {}, MISSING, SIZE, {}, ""},
        {"no mode", {{ADDRESS, "@"}, {SIZE, N}}, MISSING, MODE, {}, ""},
        {"no address", {{MODE, "7"}, {SIZE, N}}, MISSING, ADDRESS, {}, ""},
        // Sizes the command cannot carry.
        {"transfer size 0", {{MODE, "7"}, {ADDRESS, "@"}, {SIZE, N}, {TS, "0"}}, INVALID, TS, {},
         ""},
        {"negative transfer size", {{MODE, "239"}, {ADDRESS, "@"}, {SIZE, N}, {TS, "-1"}}, INVALID,
         TS, {}, ""},
        {"transfer size beyond 24 bits", {{MODE, "14"}, {ADDRESS, "@"}, {SIZE, N},
                                          {TS, "16777216"}},
         INVALID, TS, {}, ""},
        {"negative size", {{MODE, "5"}, {ADDRESS, "@"}, {SIZE, "-8192"}}, INVALID, SIZE, {}, ""},
        {"mode 5 beyond 24 bits", {{MODE, "5"}, {ADDRESS, "@"}, {SIZE, "16777216"}}, INVALID,
         SIZE, {}, ""},
        {"a last chunk beyond offset 24 bits", {{MODE, "7"}, {ADDRESS, "@"}, {SIZE, "16777217"},
                                                {TS, "1"}},
         INVALID, SIZE, {}, ""},
        {"239 without an image", {{MODE, "239"}, {ADDRESS, "@"}, {SIZE, "0"}}, INVALID, SIZE, {},
         ""},
        {"a size at address 0", {{MODE, "7"}, {ADDRESS, "0"}, {SIZE, N}}, INVALID, ADDRESS, {},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Core::OperationReturn result = Perform(sep, c.arguments);
        EXPECT_EQ(c.status.empty() ? std::string(ATTR_VALUE_STATUS_SUCCESS) : c.status,
                  Status(result));
        EXPECT_EQ(c.argumentName, result.GetAttributeText(ATTR_NAME_ARGUMENT_NAME));
        std::vector<std::string> sent;
        for (const WriteBuffer& one : WriteBuffers()) {
            sent.push_back(std::to_string(one.mode) + "@" + std::to_string(one.offset) + "+" +
                           std::to_string(one.length) + "/" + std::to_string(one.bufferId));
        }
        EXPECT_EQ(c.sent, sent);
        // The capture is sent in every case, even with an argument missing.
        EXPECT_GE(Identifies(), 1u);
        std::vector<std::string> lines = FlashLines();
        const bool argumentError = !c.argumentName.empty();
        if (argumentError) {
            EXPECT_TRUE(lines.empty());
            EXPECT_FALSE(result.HasAttribute(ATTR_NAME_UNIQUE_ID));
            // The capture runs before the arguments are judged, and no probe follows, as nothing
            // was flashed.
            EXPECT_EQ(1u, Identifies());
        } else {
            ASSERT_FALSE(lines.empty());
            if (!c.firstLine.empty()) {
                EXPECT_EQ(c.firstLine, lines.front());
            }
            EXPECT_EQ(c.status.empty() ? "Flash succeeded" : "Flash failed", lines.back());
            EXPECT_EQ(sep.GetAttributeText(ATTR_NAME_UNIQUE_ID),
                      result.GetAttributeText(ATTR_NAME_UNIQUE_ID));
        }
    }
}

TEST_F(SesFlash, ARefusedDownloadRecordsTheSenseInformationOnlyForTwoThirtyNine) {
    Schema::SEP& sep = Standard();
    // Fixed-format sense with key 5, code 0x2C and 0x102 in the information field. The result
    // gives them as decimal text: 5, 44 and 258.
    const Platform::Sim::Sense refusal{Platform::Sim::SenseFormat::Fixed, 0x05, 0x2C, 0x00, 0x102};
    struct Case {
        const char* mode;
        bool additional;
    } cases[] = {{"239", true}, {"7", false}, {"14", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Reset();
        // Lets one WRITE BUFFER through and refuses the next one, once. The flash uses the script
        // up, so it is set again for each mode.
        simSep->ScriptCheckConditionAfter(1, refusal, 1, 0x3B); // the second chunk
        Core::OperationReturn result = Perform(sep, Image(c.mode));
        EXPECT_EQ(ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR, Status(result));
        EXPECT_EQ("5", result.GetAttributeText(ATTR_NAME_SCSI_SENSE_KEY));
        EXPECT_EQ("44", result.GetAttributeText(ATTR_NAME_SCSI_ASC));
        EXPECT_EQ(c.additional ? "258" : "", result.GetAttributeText(ATTR_NAME_ADDITIONAL_STATUS));
        std::vector<WriteBuffer> sent = WriteBuffers();
        ASSERT_EQ(2u, sent.size()); // no activation after the failure
        EXPECT_NE(15, sent.back().mode);
        std::vector<std::string> lines = FlashLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ("Flash failed", lines.back());
        EXPECT_EQ(c.additional ? 3u : 2u, lines.size()); // started, [flash error,] failed
        EXPECT_EQ(0u, Identifies() - 1); // no wait after a failure
    }
}

// --- The wait -----------------------------------------------------------------------------

struct Wait {
    size_t probes;     // the controller's physical report read, by virtual tick
    size_t identifies; // the capture's and the probes' IDENTIFY PHYSICAL DRIVE
    uint64_t milliseconds;
    bool warned;
};

class SesWait : public SesFlash {
public:
    // Flashes in mode 239 and reports the probes, the identifies, the virtual
    // time spent and whether the warning was logged. The result must be
    // success.
    Wait Flash(Schema::SEP& sep) {
        // Neither the request log nor the identify count is reset here, so a second flash in the
        // same test needs a Reset first; otherwise the probes and identifies of the earlier one
        // would be counted again.
        const uint64_t start = Platform::TickMilliseconds();
        Core::OperationReturn result = Perform(sep, Image("239"));
        Wait wait{ReportTicks().size(), Identifies(), Platform::TickMilliseconds() - start, false};
        EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, Status(result));
        for (const std::string& line : FlashLines()) {
            wait.warned |= line == "WARNING: Device did not answer ping after 60 seconds!";
        }
        // A processor that stays silent leads to a warning and not to a failure, so this is the
        // last line with or without it.
        EXPECT_EQ("Flash succeeded", FlashLines().back());
        return wait;
    }
};

TEST_F(SesWait, AProcessorThatNeverComesBackIsProbedFiveTimesOverSixtySeconds) {
    simSep = AddSep(5);
    // The restart is scripted before discovery but sets in with the flash, so the processor is
    // still found and can be flashed.
    seps->ScriptRestart(5, Platform::Sim::kForever);
    Wait wait = Flash(Discovered(5));
    EXPECT_EQ(5u, wait.probes);
    EXPECT_TRUE(wait.warned);
    std::vector<uint64_t> ticks = ReportTicks();
    for (size_t i = 1; i < ticks.size(); ++i) {
        EXPECT_EQ(15000u, ticks[i] - ticks[i - 1]);
    }
    EXPECT_GE(wait.milliseconds, 60000u);
    EXPECT_LT(wait.milliseconds, 61000u); // four 15-second sleeps and the chunk pauses
}

TEST_F(SesWait, AProcessorBackAfterTwentySecondsIsFoundByTheThirdProbe) {
    simSep = AddSep(5);
    seps->ScriptRestart(5, 20000);
    Wait wait = Flash(Discovered(5));
    // The probes come at about 0, 15 and 30 seconds. The processor returns at 20, so the probe at
    // 30 is the first that can see it, and the flash takes 30 seconds and not 20.
    EXPECT_EQ(3u, wait.probes);
    EXPECT_EQ(2u, wait.identifies); // the capture; identify only once it is listed again
    EXPECT_FALSE(wait.warned);
    EXPECT_GE(wait.milliseconds, 30000u);
    EXPECT_LT(wait.milliseconds, 31000u);
    EXPECT_EQ("2.00", simSep->Firmware().Revision());
}

struct LocationCase {
    const char* name;
    // Set on the controller before discovery; it selects whether the location is compared by the
    // active path or by the direct port and box.
    bool multiPath;
    void (*before)(Platform::Sim::ControllerSepPlacement&); // what the capture reads
    // In the rows a delta of 8 turns the last WWID byte from 1 into 9, while a box of 0 and a path
    // of -1 leave the old value. With delta 0 the WWID matches and the location no longer matters,
    // as SameWwidAnywhere shows with port 7E and box 9.
    Platform::Sim::SepReturnChange change;                  // how it comes back
    bool found;
};

void PrintTo(const LocationCase& c, std::ostream* out) {
    *out << c.name;
}

class SesLocation : public SesWait, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(SesLocation, FoundAfterTheActivationOrNot) {
    const LocationCase& c = GetParam();
    Set(ATTR_NAME_MULTI_PATH_SUPPORTED,
        c.multiPath ? ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE : "ATTR_VALUE_MULTI_PATH_SUPPORTED_FALSE");
    Platform::Sim::ControllerSepPlacement before = Placement();
    c.before(before);
    simSep = AddSep(5, before);
    seps->ScriptRestart(5, 0, c.change); // back at once, changed
    Wait wait = Flash(Discovered(5));
    // A delay of 0 brings the processor back by the first probe. If that one does not recognise
    // it, the later ones see the same record, so the outcome is one probe or the full five.
    EXPECT_EQ(c.found ? 1u : 5u, wait.probes);
    EXPECT_EQ(wait.probes + 1, wait.identifies);
    EXPECT_EQ(!c.found, wait.warned);
}

void Unchanged(Platform::Sim::ControllerSepPlacement&) {}

// Changes: {WWID last byte delta, port, box, active path}.
const LocationCase LOCATION_CASES[] = {
    {"NewWwidSamePortAndBox", false, Unchanged, {8, "", 0, -1}, true},
    {"NewWwidOtherBox", false, Unchanged, {8, "", 9, -1}, false},
    {"SameWwidAnywhere", false, Unchanged, {0, "7E", 9, -1}, true},
    {"UnknownPortOnlyTheWwidMatches", false,
     [](Platform::Sim::ControllerSepPlacement& p) { p.port = "??"; }, {8, "", 0, -1}, false},
    {"TwoBlanksAreUnknown", false,
     [](Platform::Sim::ControllerSepPlacement& p) { p.port = "  "; }, {8, "", 0, -1}, false},
    {"Box255IsUnknown", false, [](Platform::Sim::ControllerSepPlacement& p) { p.box = 255; },
     {8, "", 0, -1}, false},
    {"ANodeAtAnUnknownPortIsNotCompared", false, Unchanged, {8, "??", 0, -1}, false},
    // Multi-path, captured on active path 0 (1E, box 2).
    {"MultiPathSameDirectLocationOtherPath", true, Unchanged, {8, "", 0, 1}, false},
    {"MultiPathActivePathPortAndBox", true,
     [](Platform::Sim::ControllerSepPlacement& p) {
         // The ports take two characters per path, so path 1 now has 1E and box 2, the same as
         // path 0. The processor comes back on path 1 with the direct port changed to 5E; the
         // active path still has the port and box of the capture, so it is recognised.
         p.pathPorts = "1E1E";
         p.pathBoxes[1] = 2;
     },
     {8, "5E", 0, 1}, true},
    {"MultiPathActivePathNotPresent", true,
     [](Platform::Sim::ControllerSepPlacement& p) { p.pathMap = 0x01; }, {8, "", 0, 1}, false},
    {"MultiPathCapturedWithoutAPresentPath", true,
     [](Platform::Sim::ControllerSepPlacement& p) { p.pathMap = 0; }, {8, "", 0, 1}, true},
    {"NoMultiPathSupportComparesTheDirectLocation", false, Unchanged, {8, "", 0, 1}, true},
};

INSTANTIATE_TEST_SUITE_P(Rules, SesLocation, ::testing::ValuesIn(LOCATION_CASES),
                         [](const ::testing::TestParamInfo<LocationCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(SesWait, AFailingIdentifyEndsTheProbeAndNothingUnknownReadsAsPresent) {
    // Processor 4 is listed first; after discovery its identify fails.
    Platform::Sim::ControllerSepPlacement first = Placement();
    first.wwid[7] = 0x04;
    first.port = "4E";
    AddSep(4, first);
    simSep = AddSep(5);
    Schema::SEP& sep = Discovered(5);
    // Removed after discovery, so that the controller still lists the processor but its identify
    // fails.
    records->Remove(4);
    Wait wait = Flash(sep);
    // Each probe stops at the first node, though processor 5 is unchanged.
    EXPECT_EQ(5u, wait.probes);
    EXPECT_EQ(6u, wait.identifies);
    EXPECT_TRUE(wait.warned);

    // The capture fails and so does every probe's identify: an all-zero
    // reply on both sides is no match.
    Reset();
    // The scripted refusal is used up by the next identify command, which is the capture. The
    // probes then fail on processor 4, whose record is still removed.
    sim->ScriptControllerReply(Platform::Sim::CheckCondition(0x05, 0x24, 0x00), 1, 0x15);
    wait = Flash(sep);
    EXPECT_EQ(5u, wait.probes);
    EXPECT_TRUE(wait.warned);

    // The capture fails and the first listed processor answers an all-zero
    // record (WWID zero, no location): no match either.
    records->Set(4, Bytes(2560, 0));
    Reset();
    sim->ScriptControllerReply(Platform::Sim::CheckCondition(0x05, 0x24, 0x00), 1, 0x15);
    wait = Flash(sep);
    EXPECT_EQ(5u, wait.probes);
    // An all-zero record is still an answer, so the probe goes on to processor 5: 1 + 5 * 2 = 11.
    // With the capture failed there is nothing to match, although processor 5 is unchanged.
    EXPECT_EQ(11u, wait.identifies); // the capture and two nodes per probe
    EXPECT_TRUE(wait.warned);

    // A processor that reports an all-zero WWID is captured as such; a probe
    // whose identify fails (an all-zero buffer) still does not match it.
    Bytes zeroWwid = seps->Record(5);
    std::fill(zeroWwid.begin() + 142, zeroWwid.begin() + 150, 0);
    records->Remove(5);
    records->Set(5, zeroWwid);
    // Processor 4 fails again and is listed first, so its empty buffer meets the captured zero
    // WWID in each probe. Comparing the bytes without regard to the failed identify would take it
    // for the processor being awaited.
    records->Remove(4);
    Reset();
    wait = Flash(sep);
    EXPECT_EQ(5u, wait.probes);
    EXPECT_TRUE(wait.warned);
}

// A processor behind a CSMI host bus adapter: the download goes through the
// adapter's SSP pass-through, and nothing is identified or waited for.
TEST(SesBehindAdapter, NoCaptureNoProbeNoWait) {
    const char path[] = "\\\\.\\Scsi2:";
    const Platform::Sim::SasAddress sas = {0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0x56, 0x78};
    auto machine = std::make_shared<Platform::Sim::Machine>();
    auto hba = machine->AddAdapter(Platform::Sim::DriverKind::CsmiHba, path);
    auto simSep = CommandTests::MakeSep();
    hba->AddSasTarget(3, sas, simSep);
    // The machine is installed outside the fixture, so the test takes it down itself at the end.
    // The inner block destroys the devices before that happens.
    Platform::Sim::InstallMachine(machine);
    {
        Common::shared_ptr<Core::Device> root = (new Schema::ModRoot())->GetSharedThis();
        Common::shared_ptr<Core::Device> adapter(
            new SchemaTests::TypedDevice(ATTR_VALUE_TYPE_HBA, "hba"));
        Core::DevicePublisher::Publish(*root, adapter);
        // The text address spells out the bytes of sas above; the two have to agree for the
        // command to reach the simulated processor.
        Common::shared_ptr<Core::Device> sep(new Schema::SEP(
            SenderTests::Node(path, "3", "CSMI:3:5000C50012345678"), 1, "5000C50012345678"));
        Core::DevicePublisher::Publish(*adapter, sep);
        FlashLog().text.clear();

        Bytes image = Platform::Sim::BuildFirmwareImage("3.00", Bytes(5000, 0x11));
        Operations::WriteFlashSESFirmware operation;
        operation.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT,
                              ATTR_NAME_SCSI_WRITE_BUFFER_MODE, Core::AttributeValue("239"));
        operation.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, ATTR_NAME_BUFFER_ADDRESS,
                              Core::AttributeValue(std::to_string(reinterpret_cast<uintptr_t>(image.data()))));
        operation.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, ATTR_NAME_BUFFER_SIZE,
                              Core::AttributeValue(std::to_string(image.size())));
        const uint64_t start = Platform::TickMilliseconds();
        Core::OperationReturn result =
            operation.visit(static_cast<Schema::SEP&>(*adapter->ChildrenBegin()->get()));
        EXPECT_TRUE(result.IsSuccess());
        EXPECT_EQ("3.00", simSep->Firmware().Revision());
        // Below one second of virtual time, while a single sleep between probes takes 15.
        EXPECT_LT(Platform::TickMilliseconds() - start, 1000u);
        EXPECT_EQ((std::vector<std::string>{"Flash started SCSI WRITE BUFFER - mode:0xEF,ts:4096",
                                            "Flash succeeded"}),
                  FlashLines());
    }
    Platform::Sim::UninstallMachine();
}

} // namespace
