// The array-controller firmware flash on a simulated controller: the
// controller commands as they leave the host (command blocks read at literal
// offsets), the image the controller ends up running, and the refusals.
#include "bmic/bmic_command.h"
#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device.h"
#include "foundation/log.h"
#include "foundation/pair.h"
#include "foundation/shared_ptr.h"
#include "operations/flash/controller/read_firmware_file.h"
#include "operations/flash/controller/write_flash_array_controller_firmware.h"
#include "platform/crt/file_stream.h"
#include "platform/host_files.h"
#include "platform/path_map.h"
#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/controller/firmware_flash.h"
#include "platform/sim/controller/sense_replies.h"
#include "platform/sim/firmware/firmware_image.h"
#include "schema/array_controller.h"
#include "sysmod/cache/cache_switches.h"
#include "tests/bmic/bmic_test_support.h"
#include "tests/support/memory_stream.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

using Platform::Sim::Bytes;

// Runs the firmware flash operation against a simulated controller and compares the exact command
// blocks, the log lines, the result attributes and the installed image. The fixture maps a scratch
// folder to drive C, attaches firmware at revision 1.00 and passes each argument list straight to
// the operation's visit. The image travels either from a file or from a memory buffer given by
// address and size, and is cut into segments of 16,384 bytes. The sent commands and the log lines
// pile up during a test, so loops either clear them or remember where the last round ended.
typedef std::vector<std::pair<const char*, std::string>> Arguments;

// Under the sandbox root this path is c/fw/ctrl.bin, the file that WriteFile creates.
const char FILE_NAME[] = "C:\\fw\\ctrl.bin";

// Mask-2 lines, collected by one stream registered for the whole process.
TestSupport::MemoryStream& Mask2Stream() {
    // The static initializer runs once per process, so repeated calls do not register a second
    // stream and double each line. The log holds the stream through the shared pointer, while this
    // raw pointer only gives access to it.
    static TestSupport::MemoryStream* stream = [] {
        auto* created = new TestSupport::MemoryStream;
        Common::Log().AddStream(2, Common::shared_ptr<Common::OutputStream>(created));
        return created;
    }();
    return *stream;
}

// Returns the lines logged since the last call and empties the stream, so each call sees just its
// own stretch of the test.
std::vector<std::string> TakeMask2Messages() {
    std::vector<std::string> messages;
    for (const std::string& line : Mask2Stream().Lines()) {
        // Everything up to and including the first "] " is dropped, so the comparisons do not
        // depend on the prefix. A line without that mark is kept whole.
        size_t stamp = line.find("] ");
        messages.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
    }
    Mask2Stream().text.clear();
    Mask2Stream().pieces.clear();
    return messages;
}

// A valid image of exactly `size` bytes installing `revision`.
Bytes Image(size_t size, const std::string& revision = "2.10") {
    // The size includes the header, so it must be at least kFirmwareHeaderSize; a smaller one
    // would wrap the unsigned subtraction into a huge allocation.
    Bytes payload(size - Platform::Sim::kFirmwareHeaderSize);
    for (size_t i = 0; i < payload.size(); ++i) {
        // The pattern starts 3, 10, 17 and wraps at a byte: index 36 gives 255 and index 37 gives
        // 262, stored as 6. Neighbouring bytes therefore differ, and a shifted copy does not
        // compare equal.
        payload[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return Platform::Sim::BuildFirmwareImage(revision, payload);
}

// The ten bytes of a no-data block with the parameter.
Bytes NoData(uint8_t opcode, uint32_t parameter = 0) {
    // The parameter goes into bytes 2 to 5, high byte first, so 2 becomes 0, 0, 0, 2. Bytes 7 and
    // 8 hold 0x0200, which is 512, although no data moves.
    return {0x27,
            0,
            static_cast<uint8_t>(parameter >> 24),
            static_cast<uint8_t>(parameter >> 16),
            static_cast<uint8_t>(parameter >> 8),
            static_cast<uint8_t>(parameter),
            opcode,
            0x02,
            0x00,
            0x00};
}

// A collect-buffer block: bytes 2-5 as given, the length in bytes 7-8.
Bytes Collect(uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5, uint16_t length) {
    // The length is stored high byte first: 16384 is 0x4000 and gives 0x40, 0x00, while a last
    // segment of one byte gives 0x00, 0x01.
    return {0x27,
            0,
            b2,
            b3,
            b4,
            b5,
            0xD2,
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length),
            0x00};
}

class ControllerFlash : public BmicTests::ControllerFixture {
protected:
    // The base fixture goes first because it supplies the controller that the firmware is attached
    // to. The sandbox root is set before a test names a path on drive C, and the folders are made
    // from the outside in.
    void SetUp() override {
        BmicTests::ControllerFixture::SetUp();
        // Replies cached by an earlier test would otherwise be able to answer for this new
        // controller.
        Interface::SysMod::CacheResetForTesting();
        sandbox = TestSupport::MakeScratchFolder("vask-ctrlflash");
        ASSERT_FALSE(sandbox.empty());
        Platform::SetSandboxRoot(sandbox);
        ASSERT_TRUE(Platform::HostFiles::MakeFolder((sandbox + "/c"), 0777));
        ASSERT_TRUE(Platform::HostFiles::MakeFolder((sandbox + "/c/fw"), 0777));
        firmware = Platform::Sim::ControllerFirmware::Attach(
            *controller, Platform::Sim::IdentifyControllerReply(64, 128), "1.00");
        device.reset(new Schema::ArrayController(BmicTests::ControllerNode(), 64, 128, "1"));
        // This first call also registers the mask-2 stream. Without it, a test that runs first
        // would log its segment lines before anything collected them.
        TakeMask2Messages();
    }
    // Releases the device while the base fixture is still up, and removes the file scripts so that
    // a scripted read failure cannot reach the next test.
    void TearDown() override {
        device.reset();
        Platform::Crt::ResetFileHooks();
        Interface::SysMod::CacheResetForTesting();
        std::error_code removing;
        std::filesystem::remove_all(sandbox, removing);
        EXPECT_FALSE(removing) << removing.message();
        BmicTests::ControllerFixture::TearDown();
    }

    // Opening the stream truncates the file, so a shorter image leaves no tail of a longer one.
    // The stream closes on return, before the operation reads the file.
    void WriteFile(const Bytes& content) {
        std::ofstream out(sandbox + "/c/fw/ctrl.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()),
                  static_cast<std::streamsize>(content.size()));
    }

    // Each call builds a new operation, so arguments from an earlier call cannot carry over. The
    // operation visits the device directly and its result is returned as it stands.
    Core::OperationReturn Perform(const Arguments& arguments) {
        Operations::WriteFlashArrayControllerFirmware operation;
        for (const auto& argument : arguments) {
            operation.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, argument.first,
                                  Core::AttributeValue(argument.second));
        }
        return operation.visit(*device);
    }

    // Only the address and the size travel, both as decimal text. The image must therefore stay
    // alive and unchanged until Perform returns.
    static Arguments BufferArguments(const Bytes& image) {
        return {
            {ATTR_NAME_BUFFER_ADDRESS, std::to_string(reinterpret_cast<uintptr_t>(image.data()))},
            {ATTR_NAME_BUFFER_SIZE, std::to_string(image.size())}};
    }

    // Lists the commands sent since the request log was last cleared, in sending order. Tests that
    // loop have to clear the log or skip the blocks of earlier rounds.
    std::vector<Bytes> Blocks() const {
        std::vector<Bytes> blocks;
        for (const BmicTests::Sent& sent : SentCommands()) {
            blocks.push_back(sent.block);
        }
        return blocks;
    }

    std::vector<uint8_t> Opcodes() const {
        std::vector<uint8_t> opcodes;
        for (const BmicTests::Sent& sent : SentCommands()) {
            opcodes.push_back(sent.opcode);
        }
        return opcodes;
    }

    // The running revision in the controller's identify reply (bytes 5-8).
    std::string IdentifiedRevision() {
        // This sends a command of its own, so the tests compare the sent blocks or opcodes before
        // they call it.
        SenseControllerCommand<IdentifyControllerTrait> identify;
        // Bypassing the cache makes the controller answer now; a cached reply could still show the
        // revision from before a flash.
        identify.SetBypassCache(true);
        EXPECT_TRUE(SendBmicCommand(identify, *device));
        return std::string(reinterpret_cast<const char*>(identify.Bytes()) + 5, 4);
    }

    std::string sandbox;
    std::unique_ptr<Schema::ArrayController> device;
    std::shared_ptr<Platform::Sim::ControllerFirmware> firmware;
};

// The image is one byte over a full segment, so 16385 splits into 16384 and 1. The second collect
// block then has count 2, number 2 and length 1. In this form the collection is freed once, before
// the first segment, and not again after the flash.
TEST_F(ControllerFlash, BufferFormSendsTwoSegmentsFlashesAndLogsEachSegment) {
    const Bytes image = Image(16385);
    Core::OperationReturn result = Perform(BufferArguments(image));
    EXPECT_TRUE(result.IsSuccess());
    const std::vector<Bytes> expected = {
        NoData(0x98),
        NoData(0xD3),
        Collect(0x00, 0x00, 0x02, 0x01, 16384),
        Collect(0x00, 0x00, 0x02, 0x02, 1),
        NoData(0xF7),
        NoData(0x99),
    };
    // The blocks are compared before IdentifiedRevision adds its identify command.
    EXPECT_EQ(expected, Blocks());
    EXPECT_EQ(image, firmware->InstalledImage());
    EXPECT_EQ("2.10", IdentifiedRevision());
    EXPECT_EQ((std::vector<std::string>{"Firmware segment (16384 B) 1/2 transferred",
                                        "Firmware segment (1 B) 2/2 transferred"}),
              TakeMask2Messages());
}

// An image of exactly 16384 bytes makes one segment and no empty second one. The second 0xD3,
// between the flash and the resume, is what sets the file form apart from the buffer form.
TEST_F(ControllerFlash, FileFormFreesTheCollectionAgainAndPukaChoosesTheFlashParameter) {
    const Bytes image = Image(16384);
    WriteFile(image);
    // Only the enable value turns the flash parameter into 2. Another text is not refused; it
    // gives 0, just as a missing argument does.
    struct Case {
        const char* puka; // null: no argument
        uint32_t parameter;
    } cases[] = {
        {ATTR_VALUE_PUKA_ENABLE, 2},
        {ATTR_VALUE_PUKA_DISABLE, 0},
        {"ATTR_VALUE_PUKA_ENABLED", 0},
        {nullptr, 0},
    };
    // The request log is not cleared between cases. Each case sends six blocks, so the comparison
    // starts at 0, 6, 12 and 18.
    size_t already = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.puka ? c.puka : "(none)");
        Arguments arguments = {{ATTR_NAME_FIRMWARE_FILE_NAME, FILE_NAME}};
        if (c.puka) {
            arguments.push_back({ATTR_NAME_PUKA, c.puka});
        }
        EXPECT_TRUE(Perform(arguments).IsSuccess());
        std::vector<Bytes> blocks = Blocks();
        const std::vector<Bytes> expected = {
            NoData(0x98),
            NoData(0xD3),
            Collect(0x00, 0x00, 0x01, 0x01, 16384),
            NoData(0xF7, c.parameter),
            NoData(0xD3),
            NoData(0x99),
        };
        // The total is asserted first, because the next line builds a range starting at this
        // offset.
        ASSERT_EQ(already + expected.size(), blocks.size());
        EXPECT_EQ(expected, std::vector<Bytes>(blocks.begin() + already, blocks.end()));
        already = blocks.size();
        EXPECT_EQ(image, firmware->InstalledImage());
    }
    // The file form logs no segment lines.
    EXPECT_TRUE(TakeMask2Messages().empty());
}

// Both the count and the segment number are 16-bit values, split so that their high bytes come
// first and their low bytes after. With 300 (0x012C) segments, number 257 (0x0101) gives 01 01 2C
// 01. A small image leaves both high bytes at zero and could not show a mix-up.
TEST_F(ControllerFlash, SegmentWordsCarryTheHighBytesOfLargeCounts) {
    // 300 segments, the last of 100 bytes.
    const Bytes image = Image(299 * 16384 + 100);
    EXPECT_TRUE(Perform(BufferArguments(image)).IsSuccess());
    std::vector<BmicTests::Sent> sent = SentCommands();
    // There are 304 commands: pause and free, 300 segments, then flash and resume. Segment n is
    // therefore at index 2 + n - 1.
    ASSERT_EQ(2u + 300u + 2u, sent.size());
    // Segment 257 of 300: high N, high n, low N, low n.
    EXPECT_EQ(Collect(0x01, 0x01, 0x2C, 0x01, 16384), sent[2 + 256].block);
    // Segment 3 has a zero high byte while the count does not: 01 00 2C 03.
    EXPECT_EQ(Collect(0x01, 0x00, 0x2C, 0x03, 16384), sent[2 + 2].block);
    EXPECT_EQ(Collect(0x01, 0x01, 0x2C, 0x2C, 100), sent[2 + 299].block);
    EXPECT_EQ(image, firmware->InstalledImage());
    // The segment number is the first argument and the count the second. For 3 of 200, the count
    // is 0xC8, which gives 00 00 C8 03.
    EXPECT_EQ(0x0000C803u, ControllerSegmentWord(3, 200));
    EXPECT_EQ(0x01012C01u, ControllerSegmentWord(257, 300));
    EXPECT_EQ(0x00000101u, ControllerSegmentWord(1, 1));
}

// The second of three segments is refused, so the third and the flash command 0xF7 are not sent.
// The resume 0x99 still goes out, since the controller would otherwise stay paused, and the file
// form frees its collection before it.
TEST_F(ControllerFlash, AFailedSegmentStopsTheTransferSkipsTheFlashAndStillResumes) {
    const Bytes image = Image(3 * 16384);
    WriteFile(image);
    struct Case {
        const char* form;
        bool fromFile;
        std::vector<uint8_t> opcodes;
    } cases[] = {
        {"buffer", false, {0x98, 0xD3, 0xD2, 0xD2, 0x99}},
        {"file", true, {0x98, 0xD3, 0xD2, 0xD2, 0xD3, 0x99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        // The identify command and the log lines of the previous case must be gone before this
        // case is compared.
        machine->ClearRequestLog();
        TakeMask2Messages();
        // The attributes hold decimal text, so the additional sense code 0x24 is expected below as
        // 36.
        firmware->FailSegment(2, Platform::Sim::CheckCondition(5, 0x24, 0x00));
        Core::OperationReturn result =
            Perform(c.fromFile ? Arguments{{ATTR_NAME_FIRMWARE_FILE_NAME, FILE_NAME}}
                               : BufferArguments(image));
        EXPECT_FALSE(result.IsSuccess());
        EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE, result.GetAttributeText(ATTR_NAME_STATUS));
        EXPECT_EQ("1", result.GetAttributeText(ATTR_NAME_SCSI_COMMAND_STATUS));
        EXPECT_EQ("2", result.GetAttributeText(ATTR_NAME_SCSI_STATUS));
        EXPECT_EQ("5", result.GetAttributeText(ATTR_NAME_SCSI_SENSE_KEY));
        EXPECT_EQ("36", result.GetAttributeText(ATTR_NAME_SCSI_ASC));
        EXPECT_EQ(c.opcodes, Opcodes());
        // The old revision shows that the segment accepted before the failure changed nothing in
        // the running firmware.
        EXPECT_EQ("1.00", IdentifiedRevision());
        // The file form is left out because it logs no segment lines.
        if (!c.fromFile) {
            EXPECT_EQ(
                (std::vector<std::string>{"Firmware segment (16384 B) 1/3 transferred",
                                          "Firmware segment (16384 B) 2/3 failed to transfer"}),
                TakeMask2Messages());
        }
    }
}

// Here the 100 bytes arrive in a single segment and only the flash command fails, with command
// status 4. The failure has to survive the resume that follows: the success of 0x99 must not
// overwrite it in the result.
TEST_F(ControllerFlash, AFailedFlashCommandIsRecordedAndTheControllerIsResumed) {
    const Bytes image = Image(100);
    controller->ScriptCommandStatus(4, 1, 0xF7);
    Core::OperationReturn result = Perform(BufferArguments(image));
    EXPECT_EQ("4", result.GetAttributeText(ATTR_NAME_SCSI_COMMAND_STATUS));
    EXPECT_FALSE(result.IsSuccess());
    EXPECT_EQ((std::vector<uint8_t>{0x98, 0xD3, 0xD2, 0xF7, 0x99}), Opcodes());
    EXPECT_EQ("1.00", firmware->Revision());
}

// An underrun answer (command status 2) to a command that hands data or the
// collection to the controller: the controller took less than was sent, so
// the flash failed, whatever the rule for reads says.
TEST_F(ControllerFlash, AnUnderrunOnASegmentOrTheFlashIsAFailure) {
    const Bytes image = Image(2 * 16384);
    struct Case {
        const char* name;
        uint8_t opcode;
        // The opcodes expected for the failing command. An underrun on the first segment drops the
        // second segment and the flash, while one on the flash comes after both segments. Either
        // way 0x99 ends the list.
        std::vector<uint8_t> opcodes;
    } cases[] = {
        {"flash command", 0xF7, {0x98, 0xD3, 0xD2, 0xD2, 0xF7, 0x99}},
        {"first segment", 0xD2, {0x98, 0xD3, 0xD2, 0x99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine->ClearRequestLog();
        controller->ScriptCommandStatus(2, 1, c.opcode);
        Core::OperationReturn result = Perform(BufferArguments(image));
        EXPECT_FALSE(result.IsSuccess());
        EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE, result.GetAttributeText(ATTR_NAME_STATUS));
        EXPECT_EQ("2", result.GetAttributeText(ATTR_NAME_SCSI_COMMAND_STATUS));
        EXPECT_EQ(c.opcodes, Opcodes());
        // Revision reads the simulated firmware directly and so adds no command to the log.
        EXPECT_EQ("1.00", firmware->Revision());
    }
    // Unscripted, the same image flashes.
    machine->ClearRequestLog();
    // Success here also shows that the scripted answers are used up and that the failed runs left
    // the controller able to take an image.
    EXPECT_TRUE(Perform(BufferArguments(image)).IsSuccess());
}

// The file is read in full before the controller is paused, so a file error leaves the request log
// empty. The errno is reported as decimal text: 2 for a missing file, 5 as scripted for the short
// reads, and 22 for a failed size query. An empty file is a read error too, with errno 0.
TEST_F(ControllerFlash, UnreadableFilesFailWithTheirErrnoAndSendNothing) {
    struct Case {
        const char* name;
        bool exists;
        size_t size;
        int shortReadAfter; // -1: none
        bool sizeQueryFails;
        const char* errnoText;
    } cases[] = {
        {"missing file", false, 0, -1, false, "2"},
        {"empty file", true, 0, -1, false, "0"},
        {"short read", true, 5000, 4096, false, "5"},
        {"nothing read", true, 5000, 0, false, "5"},
        {"size query fails", true, 5000, -1, true, "22"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file and the scripts of the previous case are removed first; otherwise the
        // missing-file case could find a file, or one scripted failure could hide another.
        std::remove((sandbox + "/c/fw/ctrl.bin").c_str());
        Platform::Crt::ResetFileHooks();
        if (c.exists) {
            // The empty file cannot come from Image, where size 0 would wrap the payload length.
            WriteFile(c.size == 0 ? Bytes() : Image(c.size));
        }
        if (c.shortReadAfter >= 0) {
            Platform::Crt::ScriptShortRead(FILE_NAME, static_cast<size_t>(c.shortReadAfter), 5);
        }
        if (c.sizeQueryFails) {
            Platform::Crt::ScriptSizeQueryFailure(FILE_NAME);
        }
        Core::OperationReturn result = Perform({{ATTR_NAME_FIRMWARE_FILE_NAME, FILE_NAME}});
        EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE, result.GetAttributeText(ATTR_NAME_STATUS));
        EXPECT_EQ(ATTR_VALUE_OPERATION_FAILURE_REASON_FILE_READ_ERROR,
                  result.GetAttributeText(ATTR_NAME_OPERATION_FAILURE_REASON));
        EXPECT_EQ(c.errnoText, result.GetAttributeText(ATTR_NAME_OPERATION_FAILURE_REASON_ERRNO));
        EXPECT_TRUE(SentCommands().empty());
    }
}

TEST_F(ControllerFlash, ReadFirmwareFileReplacesTheResultOnFailureAndLeavesTheOutputsAlone) {
    const Bytes image = Image(5000);
    WriteFile(image);
    // The starting value 7 is not the file size, so 5000 below can only have come from the read.
    Platform::DWORD count = 7;
    std::unique_ptr<Platform::BYTE[]> buffer;
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    ASSERT_TRUE(ReadFirmwareFile(FILE_NAME, count, buffer, result));
    ASSERT_EQ(5000u, count);
    EXPECT_EQ(image, Bytes(buffer.get(), buffer.get() + count));
    EXPECT_TRUE(result.IsSuccess());

    // The read stops one byte short of 5000. Even this is a failure, and the partial count of 4999
    // must not reach the caller.
    Platform::Crt::ScriptShortRead(FILE_NAME, 4999, 5);
    // This attribute is a marker: it is gone after the failed read only if the result is replaced
    // as a whole and not just given a new status.
    result.SetAttribute(Common::pair<std::string, Core::AttributeValue>(
        ATTR_NAME_ARGUMENT_NAME, Core::AttributeValue(ATTR_NAME_FIRMWARE_FILE_NAME)));
    // The old address is kept to show that the failed read neither frees nor swaps the caller's
    // buffer.
    Platform::BYTE* before = buffer.get();
    EXPECT_FALSE(ReadFirmwareFile(FILE_NAME, count, buffer, result));
    EXPECT_EQ(5000u, count);
    EXPECT_EQ(before, buffer.get());
    EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE, result.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_FALSE(result.HasAttribute(ATTR_NAME_ARGUMENT_NAME));
}

// Both buffer arguments are needed to select the buffer form; with one alone the file name is
// asked for. Size 0 is a success that sends nothing, even with a file name present. The largest
// count is 65,535 segments, or 1,073,725,440 bytes, so the size one byte above that needs a
// 65,536th segment, which a 16-bit count cannot express.
TEST_F(ControllerFlash, ArgumentsTheControllerCannotTakeAreRefusedBeforeThePause) {
    const Bytes image = Image(100);
    const std::string address = std::to_string(reinterpret_cast<uintptr_t>(image.data()));
    struct Case {
        const char* name;
        Arguments arguments;
        const char* status;
        const char* argument; // "" when none is named
    } cases[] = {
        {"no argument", {}, ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_FIRMWARE_FILE_NAME},
        {"one buffer argument is the file form",
         {{ATTR_NAME_BUFFER_SIZE, "100"}},
         ATTR_VALUE_STATUS_ARGUMENT_MISSING,
         ATTR_NAME_FIRMWARE_FILE_NAME},
        {"size 0 with a file name: the file is not read",
         {{ATTR_NAME_BUFFER_ADDRESS, address},
          {ATTR_NAME_BUFFER_SIZE, "0"},
          {ATTR_NAME_FIRMWARE_FILE_NAME, "C:\\fw\\absent.bin"}},
         ATTR_VALUE_STATUS_SUCCESS,
         ""},
        {"negative size",
         {{ATTR_NAME_BUFFER_ADDRESS, address}, {ATTR_NAME_BUFFER_SIZE, "-1"}},
         ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         ATTR_NAME_BUFFER_SIZE},
        {"address 0 with a size",
         {{ATTR_NAME_BUFFER_ADDRESS, "0"}, {ATTR_NAME_BUFFER_SIZE, "100"}},
         ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         ATTR_NAME_BUFFER_ADDRESS},
        {"more than 65,535 segments",
         {{ATTR_NAME_BUFFER_ADDRESS, address}, {ATTR_NAME_BUFFER_SIZE, "1073725441"}},
         ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         ATTR_NAME_BUFFER_SIZE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core::OperationReturn result = Perform(c.arguments);
        EXPECT_EQ(c.status, result.GetAttributeText(ATTR_NAME_STATUS));
        EXPECT_EQ(c.argument, result.GetAttributeText(ATTR_NAME_ARGUMENT_NAME));
        EXPECT_TRUE(SentCommands().empty());
    }
}

// The simulated controller itself: it installs only a complete, valid
// collection, whatever the host sends.
TEST_F(ControllerFlash, TheControllerInstallsOnlyACompleteValidCollection) {
    typedef SetControllerCommand<CollectBufferTrait> CollectCommand;
    auto freeBuffer = [this] {
        NoTransferControllerCommand<FreeCollectedBufferTrait> command(0, 0, 512);
        return SendBmicCommand(command, *device);
    };
    // The word is the count in bits 8 to 15 and the number in bits 0 to 7 for these small values,
    // so 0x00000201 is segment 1 of 2. The send result is ignored because refusals are expected;
    // the sense key and code tell the cases apart.
    auto collect = [this](uint32_t word, const Bytes& data) {
        CollectCommand command(word, 0, CollectCommand::Buffer(data.size()));
        std::memcpy(command.Bytes(), data.data(), data.size());
        SendBmicCommand(command, *device);
        return std::make_pair(command.GetSenseKey(), command.GetASC());
    };
    auto flash = [this](uint32_t parameter) {
        NoTransferControllerCommand<FlashControllerFirmwareTrait> command(parameter, 0, 512);
        SendBmicCommand(command, *device);
        return std::make_pair(command.GetSenseKey(), command.GetASC());
    };
    typedef std::pair<uint8_t, uint8_t> Answer;
    const Answer good(0, 0);
    const Bytes image = Image(16384 + 10);
    // The image is ten bytes over one segment, so the second part holds just those ten bytes.
    const Bytes first(image.begin(), image.begin() + 16384);
    const Bytes second(image.begin() + 16384, image.end());

    // Segment 1 of 2 only: a sequence error.
    ASSERT_TRUE(freeBuffer());
    EXPECT_EQ(good, collect(0x00000201, first));
    EXPECT_EQ(Answer(5, 0x2C), flash(0));
    // Another count within the collection, segment 0, a segment past N.
    EXPECT_EQ(Answer(5, 0x24), collect(0x00000302, second));
    EXPECT_EQ(Answer(5, 0x24), collect(0x00000200, second));
    EXPECT_EQ(Answer(5, 0x24), collect(0x00000203, second));
    // Complete, but the flash parameter is neither 0 nor 2.
    EXPECT_EQ(good, collect(0x00000202, second));
    // A refused parameter leaves the collection in place, which is why the next step can replace
    // segment 2 alone without freeing first.
    EXPECT_EQ(Answer(5, 0x24), flash(1));
    EXPECT_EQ("1.00", IdentifiedRevision());
    // A corrupt image.
    Bytes corrupt = second;
    // Flipping every bit of the last byte changes it whatever its value, while the segment keeps
    // its length. The collection is thus complete, and the image is refused for its content.
    corrupt.back() ^= 0xFF;
    EXPECT_EQ(good, collect(0x00000202, corrupt));
    EXPECT_EQ(Answer(5, 0x26), flash(2));
    EXPECT_EQ("1.00", IdentifiedRevision());
    // Short first segment.
    ASSERT_TRUE(freeBuffer());
    // A segment one byte short is accepted when it arrives, and the gap is reported only by the
    // flash command, as a sequence error.
    EXPECT_EQ(good, collect(0x00000201, Bytes(first.begin(), first.end() - 1)));
    EXPECT_EQ(good, collect(0x00000202, second));
    EXPECT_EQ(Answer(5, 0x2C), flash(0));
    // Whole again, with PUKA.
    EXPECT_EQ(good, collect(0x00000201, first));
    EXPECT_EQ(good, flash(2));
    EXPECT_EQ("2.10", IdentifiedRevision());
    // The four entries are the flashes with parameters 0, 2, 0 and 2. Those refused for an
    // incomplete or corrupt collection are recorded too, while flash(1), refused for its
    // parameter, is not.
    EXPECT_EQ((std::vector<uint32_t>{0, 2, 0, 2}), firmware->FlashParameters());
}

} // namespace
