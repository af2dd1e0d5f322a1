// The NVRAM flash and read on a simulated controller whose buses report bays
// through their bus-parameters records (0x65, parameters 0 and 1): filters
// and capabilities by family and bays, the command blocks at their literal
// offsets, the read-back verification and the output file.
#include "operations/flash/modules/nvram_operations.h"

#include "platform/crt/file_stream.h"
#include "platform/host_files.h"
#include "platform/path_map.h"
#include "platform/sim/controller/controller_nvram.h"
#include "platform/sim/controller/enclosure_boxes.h"
#include "tests/operations/flash/capability_walk.h"
#include "tests/operations/flash/drives/drive_flash_fixture.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>

namespace {

using FlashTests::Children;
using FlashTests::Text;
using Platform::Sim::Bytes;

// The names are pointers to the attribute macros' string literals, so a pair owns just its value.
typedef std::vector<std::pair<const char*, std::string>> Arguments;

// Joins simulated enclosure boxes and a simulated NVRAM to the controller that the base fixture
// creates, and sends host file paths into a scratch folder. The tests set what the buses report,
// run an operation, then look at the received commands, the stored bytes, the log or the file.
class Nvram : public DriveFlashTests::DriveFlashFixture {
public:
    // The base runs first because both Attach calls need its sim. The sandbox root is set after
    // the folder is known to exist; an empty name stops the set-up before any path is mapped.
    void SetUp() override {
        DriveFlashFixture::SetUp();
        boxes = Platform::Sim::EnclosureBoxes::Attach(*sim);
        nvram = Platform::Sim::ControllerNvram::Attach(*sim);
        sandbox = TestSupport::MakeScratchFolder("vask-nvram");
        ASSERT_FALSE(sandbox.empty());
        Platform::SetSandboxRoot(sandbox);
        // Drive C maps to this folder: the read test writes C:\nvram.bin and finds it at
        // sandbox/c/nvram.bin.
        ASSERT_TRUE(Platform::HostFiles::MakeFolder((sandbox + "/c"), 0777));
    }
    // File hooks are reset first, so a short write scripted by one test does not reach the next.
    // The error_code form of remove_all turns a failed clean-up into a test failure instead of an
    // exception, and the base teardown still runs after it.
    void TearDown() override {
        Platform::Crt::ResetFileHooks();
        std::error_code removing;
        std::filesystem::remove_all(sandbox, removing);
        EXPECT_FALSE(removing) << removing.message();
        DriveFlashFixture::TearDown();
    }

    // Replaces the bus's box with a fresh BoxSpec, so everything but the bay count is back at its
    // default.
    void Bays(uint8_t bus, uint8_t bays) {
        Platform::Sim::BoxSpec box;
        box.bayCount = bays;
        boxes->Set(bus, box);
    }

    // The I2C ids a capability offers, or its unavailable reason.
    static std::string Offered(const Common::shared_ptr<Core::Capability>& capability) {
        // A reason wins over ids, so the caller can compare one string for both outcomes.
        if (capability->HasAttribute(ATTR_NAME_UNAVAILABLE_REASON)) {
            return capability->GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON);
        }
        std::string ids;
        // Reads the ids from the last class of the capability, so the I2C id class has to stay
        // last and the capability needs at least one class. Two instances 4 and 5 come out as "4
        // 5".
        for (const auto& instance : Children(Children(capability).back())) {
            ids += (ids.empty() ? "" : " ") + Text(instance, ATTR_NAME_BMIC_I2C_ID);
        }
        return ids;
    }

    // Builds a new operation for each call, so no argument carries over from an earlier one, and
    // calls visit on the controller without applying the filter here. A test can therefore send
    // arguments that the capability would not offer.
    template <class Operation> Core::OperationReturn Perform(const Arguments& arguments) {
        Operation operation;
        AddArguments(operation, nullptr, arguments);
        return operation.visit(*controller);
    }

    // Passes the image by its address in decimal text, not by a copy. The caller must keep the
    // vector alive and unresized until the operation has run.
    static Arguments Image(const Bytes& image, const std::string& id) {
        return {
            {ATTR_NAME_BUFFER_ADDRESS, std::to_string(reinterpret_cast<uintptr_t>(image.data()))},
            {ATTR_NAME_BUFFER_SIZE, std::to_string(image.size())},
            {ATTR_NAME_BMIC_I2C_ID, id}};
    }

    // Picks out the write and its read-back together: both carry 0x46 at byte 6 of the command
    // block and differ in byte 0 (0x27 and 0x26). The list is a snapshot with pointers into the
    // simulator's log, so call it again after sending more.
    std::vector<const Platform::Sim::ControllerCommand*> Nvram46() const {
        std::vector<const Platform::Sim::ControllerCommand*> sent;
        for (const auto& command : sim->ReceivedControllerCommands()) {
            if (command.opcode == 0x46) {
                sent.push_back(&command);
            }
        }
        return sent;
    }

    // Attached anew at the end of a capability row, which is how a scripted probe failure is
    // dropped.
    std::shared_ptr<Platform::Sim::EnclosureBoxes> boxes;
    std::shared_ptr<Platform::Sim::ControllerNvram> nvram;
    // Host path of the scratch folder, deleted with its contents in TearDown.
    std::string sandbox;
};

// Runs each family row through the filter and then the capability, and expects both to tell the
// same story. All rows share one controller, so a row must set or clear everything it depends on.
TEST_F(Nvram, FiltersAndCapabilitiesByFamilyBaysAndFirmware) {
    // Write and read have separate expectations because their rules differ. PRAVEL with bays on
    // bus 0 offers "4 8" for writing but "4" for reading, and firmware "0.01" or the unparsable
    // "x" blocks the read while the write still offers 4. Version "0.02" and a missing version
    // both let the read through.
    struct Case {
        const char* family;
        // Bus 0 stands for id 4 and bus 1 for id 5. A failed probe still offers the id (-1, 0
        // gives "4"), while a bus that does not exist offers none (-2, 4 gives "5").
        int bus0, bus1;          // bays; -1: the probe fails, -2: no such bus
        const char* firmware;    // null: no attribute
        std::string write, read; // ids offered, or the unavailable reason
    } cases[] = {
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX, 8, 0, "1.00", "4", "4"},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX, 8, 4, nullptr, "4 5", "4 5"},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX, -1, 0, "1.00", "4", "4"},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX, -2, 4, "1.00", "5", "5"},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELDRANO, -2, -2, "1.00",
         ATTR_VALUE_UNAVAILABLE_REASON_NVRAM_NOT_FOUND,
         ATTR_VALUE_UNAVAILABLE_REASON_NVRAM_NOT_FOUND},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT, 0, 0, "1.00", "8",
         ATTR_VALUE_UNAVAILABLE_REASON_NVRAM_NOT_FOUND},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL, 8, 0, "1.00", "4 8", "4"},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELDRANO, 0, 0, "1.00",
         ATTR_VALUE_UNAVAILABLE_REASON_NVRAM_NOT_FOUND,
         ATTR_VALUE_UNAVAILABLE_REASON_NVRAM_NOT_FOUND},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUARVO, 8, 8, "1.00",
         ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED,
         ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX, 8, 0, "0.01", "4",
         ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX, 8, 0, "x", "4",
         ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX, 8, 0, "0.02", "4", "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + (c.firmware ? c.firmware : "-"));
        Set(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, c.family);
        if (c.firmware) {
            Set(ATTR_NAME_FIRMWARE_VERSION, c.firmware);
        } else {
            // The previous row left its version on the shared controller, so a null version has to
            // remove the attribute.
            controller->RemoveAttribute(ATTR_NAME_FIRMWARE_VERSION);
        }
        // The codes -1 and -2 are clamped to 0 bays here, and the loop below then turns that bus
        // into a failing or a missing one.
        Bays(0, static_cast<uint8_t>(std::max(c.bus0, 0)));
        Bays(1, static_cast<uint8_t>(std::max(c.bus1, 0)));
        const int bays[] = {c.bus0, c.bus1};
        for (uint8_t bus = 0; bus < 2; ++bus) {
            if (bays[bus] == -1) {
                // The failure lasts because the bus may be probed more than once in a row, by two
                // filters and two capabilities.
                boxes->Fail(bus, Platform::Sim::kForever); // HARDWARE ERROR
            } else if (bays[bus] == -2) {
                boxes->Remove(bus); // ILLEGAL REQUEST
            }
        }
        // Taken after the buses are set and before the operations exist, so any growth comes from
        // the filters.
        const size_t before = sim->ReceivedControllerCommands().size();
        Operations::WriteFlashNVRAM write;
        Operations::ReadNVRAM read;
        Core::FilterReturn writeVerdict = Core::Filter::Apply(*write.pFilterImpl(), device);
        Core::FilterReturn readVerdict = Core::Filter::Apply(*read.pFilterImpl(), device);
        // Reasons are told from ids by their text: a reason begins with ATTR_VALUE, an id list
        // with a digit.
        const bool writeIds = c.write.find("ATTR_VALUE") != 0;
        const bool readIds = c.read.find("ATTR_VALUE") != 0;
        EXPECT_EQ(writeIds, writeVerdict.available);
        EXPECT_EQ(readIds, readVerdict.available);
        // Where ids are expected, the reason must read as empty text, so an available verdict
        // carrying a reason fails too.
        EXPECT_EQ(writeIds ? "" : c.write,
                  writeVerdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON));
        EXPECT_EQ(readIds ? "" : c.read,
                  readVerdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON));
        // This family is refused without asking the buses, although both report 8 bays. The row
        // ends here, before any capability is built.
        if (c.family == std::string(ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUARVO)) {
            EXPECT_EQ(before, sim->ReceivedControllerCommands().size()); // no probe
            continue;
        }
        // Checked for unavailable rows too: there the capability must carry the same reason as the
        // filter.
        EXPECT_EQ(c.write, Offered(write.CreateCapability(device)));
        if (readIds) {
            EXPECT_EQ(c.read, Offered(read.CreateCapability(device)));
        }
        boxes = Platform::Sim::EnclosureBoxes::Attach(*sim); // drops the scripted failure
    }
    // The write's classes in order; the read's file class is a default.
    Set(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX);
    // The loop ended by attaching new boxes, so bus 0 needs its bays again to give the
    // capabilities an id.
    Bays(0, 8);
    Operations::WriteFlashNVRAM write;
    std::vector<Common::shared_ptr<Core::Capability>> classes =
        Children(write.CreateCapability(device));
    // Fatal, because the checks below index all three classes.
    ASSERT_EQ(3u, classes.size());
    EXPECT_EQ(ATTR_NAME_BUFFER_ADDRESS, Text(classes[0], ATTR_NAME_ATTRIBUTE_NAME));
    // The address class has a "0" instance, a value the write itself refuses (see the "address 0"
    // row further down).
    EXPECT_EQ("0", Text(Children(classes[0])[0], ATTR_NAME_BUFFER_ADDRESS));
    EXPECT_EQ(ATTR_NAME_BUFFER_SIZE, Text(classes[1], ATTR_NAME_ATTRIBUTE_NAME));
    EXPECT_EQ(ATTR_VALUE_INSTANCE_RANGE_CLOSED, Text(classes[2], ATTR_NAME_INSTANCE_RANGE));
    Operations::ReadNVRAM read;
    std::vector<Common::shared_ptr<Core::Capability>> readClasses =
        Children(read.CreateCapability(device));
    ASSERT_EQ(2u, readClasses.size());
    EXPECT_EQ(ATTR_NAME_OUTPUT_FILE_NAME, Text(readClasses[0], ATTR_NAME_ATTRIBUTE_NAME));
    EXPECT_EQ(ATTR_VALUE_DEFAULT_VALUE_TRUE,
              Text(Children(readClasses[0])[0], ATTR_NAME_DEFAULT_VALUE));
}

// Follows one good write through the two command blocks, the stored bytes and the log, then tries
// id 8 on two families.
TEST_F(Nvram, WriteSendsTheImageAndReadsItBack) {
    Set(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX);
    Bytes image(200, 0);
    for (size_t i = 0; i < image.size(); ++i) {
        // The values wrap at 256 (i = 85 gives 256, stored as 0), yet all 200 bytes differ because
        // 3 shares no factor with 256. A shifted or swapped byte therefore shows up.
        image[i] = static_cast<uint8_t>(3 * i + 1);
    }
    EXPECT_EQ(
        ATTR_VALUE_STATUS_SUCCESS,
        Perform<Operations::WriteFlashNVRAM>(Image(image, "5")).GetAttributeText(ATTR_NAME_STATUS));
    std::vector<const Platform::Sim::ControllerCommand*> sent = Nvram46();
    ASSERT_EQ(2u, sent.size());
    // Byte 2 is the I2C id and bytes 7 and 8 are the length, high byte first: 0x00C8 is 200. The
    // read-back block below repeats both and differs in bytes 0 and 3.
    EXPECT_EQ((Bytes{0x27, 0, 0x05, 0x01, 0, 0, 0x46, 0x00, 0xC8, 0}), sent[0]->cdb);
    EXPECT_EQ(image, sent[0]->dataOut);
    EXPECT_EQ((Bytes{0x26, 0, 0x05, 0x00, 0, 0, 0x46, 0x00, 0xC8, 0}), sent[1]->cdb);
    // Just the first 200 bytes are compared, as the image may be shorter than what the device
    // holds.
    const Bytes stored = nvram->Content(5);
    EXPECT_EQ(image, Bytes(stored.begin(), stored.begin() + 200));
    EXPECT_EQ((std::vector<std::string>{"Flashing NVRAM with I2C ID of 5", "NVRAM Flash verified"}),
              SesTests::FlashLines());

    // Id 8: refused on ZANTHEX without a name, sent on PRAVEL.
    Core::OperationReturn refused = Perform<Operations::WriteFlashNVRAM>(Image(image, "8"));
    EXPECT_EQ(ATTR_VALUE_STATUS_ARGUMENT_INVALID, refused.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_FALSE(refused.HasAttribute(ATTR_NAME_ARGUMENT_NAME));
    // Still the two commands of the first write: the refused id sent nothing.
    EXPECT_EQ(2u, Nvram46().size());
    Set(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL);
    EXPECT_TRUE(Perform<Operations::WriteFlashNVRAM>(Image(image, "8")).IsSuccess());
    // Index 2 is the first command after the earlier pair, that is the PRAVEL write, with id 8 in
    // byte 2.
    EXPECT_EQ(0x08, Nvram46()[2]->cdb[2]);
}

// The rows follow the write through its stages: refused arguments send 0 commands, a refused write
// sends 1, and a write whose read-back was tried sends 2. The length field has two bytes, so 65535
// is its limit and 65536 is refused. Address 4096 is no real buffer; the rows using it depend on
// being refused before it is read.
TEST_F(Nvram, FailuresAndRefusals) {
    Set(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX);
    Bytes image(100, 0x5A);
    const std::vector<std::string> written = {"Flashing NVRAM with I2C ID of 4"};
    // A null setUp means nothing to script. In the first row the address and the id are both
    // missing, and the result names the id.
    struct Case {
        const char* name;
        Arguments arguments;
        std::function<void()> setUp;
        const char* status;
        const char* named; // "" none
        size_t sent;       // 0x46 commands
        std::vector<std::string> lines;
    } cases[] = {
        {"missing: the last named",
         {{ATTR_NAME_BUFFER_SIZE, "10"}},
         nullptr,
         ATTR_VALUE_STATUS_ARGUMENT_MISSING,
         ATTR_NAME_BMIC_I2C_ID,
         0,
         {}},
        {"negative size",
         {{ATTR_NAME_BUFFER_ADDRESS, "4096"},
          {ATTR_NAME_BUFFER_SIZE, "-1"},
          {ATTR_NAME_BMIC_I2C_ID, "4"}},
         nullptr,
         ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         ATTR_NAME_BUFFER_SIZE,
         0,
         {}},
        {"beyond the length field",
         {{ATTR_NAME_BUFFER_ADDRESS, "4096"},
          {ATTR_NAME_BUFFER_SIZE, "65536"},
          {ATTR_NAME_BMIC_I2C_ID, "4"}},
         nullptr,
         ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         ATTR_NAME_BUFFER_SIZE,
         0,
         {}},
        {"address 0",
         {{ATTR_NAME_BUFFER_ADDRESS, "0"},
          {ATTR_NAME_BUFFER_SIZE, "16"},
          {ATTR_NAME_BMIC_I2C_ID, "4"}},
         nullptr,
         ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         "",
         0,
         {}},
        {"size 0",
         {{ATTR_NAME_BUFFER_ADDRESS, "4096"},
          {ATTR_NAME_BUFFER_SIZE, "0"},
          {ATTR_NAME_BMIC_I2C_ID, "4"}},
         nullptr,
         ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         "",
         0,
         {}},
        {"a 100-byte image is compared over its 100 bytes",
         Image(image, "4"),
         [this]() { nvram->SetContent(4, Bytes(256, 0xFF)); },
         ATTR_VALUE_STATUS_SUCCESS,
         "",
         2,
         {written[0], "NVRAM Flash verified"}},
        {"mismatch",
         Image(image, "4"),
         [this]() { nvram->ScriptMismatch(4); },
         ATTR_VALUE_STATUS_FAILURE,
         "",
         2,
         {written[0], "NVRAM Flash verification failed (data mismatch)"}},
        {"read-back refused",
         Image(image, "4"),
         [this]() {
             // The two replies are used in order by the two 0x46 commands. The plain one lets the
             // write pass, so that the check condition meets the read-back; swapped, the row would
             // test a refused write instead.
             sim->ScriptControllerReply(Platform::Sim::ScsiReply(), 1, 0x46);
             sim->ScriptControllerReply(Platform::Sim::CheckCondition(0x04, 0x44, 0x00), 1, 0x46);
         },
         ATTR_VALUE_STATUS_FAILURE,
         "",
         2,
         {written[0], "Failed to verify (read back) NVRAM flash"}},
        {"write refused",
         Image(image, "6"),
         nullptr,
         ATTR_VALUE_STATUS_FAILURE,
         "",
         1,
         {"Flashing NVRAM with I2C ID of 6", "Failed to flash NVRAM"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is shared by all rows, so it is emptied to compare this row's lines alone.
        SesTests::FlashLog().text.clear();
        // Commands pile up over the rows, so each row is judged by the difference.
        const size_t before = Nvram46().size();
        // Calling an empty std::function would throw.
        if (c.setUp) {
            c.setUp();
        }
        Core::OperationReturn result = Perform<Operations::WriteFlashNVRAM>(c.arguments);
        EXPECT_EQ(c.status, result.GetAttributeText(ATTR_NAME_STATUS));
        EXPECT_EQ(c.named, result.GetAttributeText(ATTR_NAME_ARGUMENT_NAME));
        ASSERT_EQ(c.sent, Nvram46().size() - before);
        EXPECT_EQ(c.lines, SesTests::FlashLines());
        // The rows with two commands all use id 4 and the 100-byte image, so one expected block
        // fits them: 0x64 is 100.
        if (c.sent == 2) {
            // The read-back asks for the image's 100 bytes.
            EXPECT_EQ((Bytes{0x26, 0, 0x04, 0x00, 0, 0, 0x46, 0x00, 0x64, 0}),
                      Nvram46().back()->cdb);
        }
    }
}

// Checks the block read from the device byte for byte in the file, then three ways to fail:
// opening, writing and the command itself.
TEST_F(Nvram, ReadWritesTheBlockToTheMappedFile) {
    Bytes content(256, 0);
    for (size_t i = 0; i < content.size(); ++i) {
        // Runs from 255 down to 0, so each byte value occurs once and lost or reordered bytes are
        // noticed.
        content[i] = static_cast<uint8_t>(255 - i);
    }
    nvram->SetContent(5, content);
    Core::OperationReturn result = Perform<Operations::ReadNVRAM>(
        {{ATTR_NAME_OUTPUT_FILE_NAME, "C:\\nvram.bin"}, {ATTR_NAME_BMIC_I2C_ID, "5"}});
    EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, result.GetAttributeText(ATTR_NAME_STATUS));
    ASSERT_EQ(1u, Nvram46().size());
    // A read takes no size argument and asks for 256 bytes: bytes 7 and 8 are 0x01 and 0x00.
    EXPECT_EQ((Bytes{0x26, 0, 0x05, 0x00, 0, 0, 0x46, 0x01, 0x00, 0}), Nvram46()[0]->cdb);
    std::ifstream file(sandbox + "/c/nvram.bin", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    Bytes saved((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, saved);

    // A file that does not open, a short write: failures with the errno.
    Core::OperationReturn unopened = Perform<Operations::ReadNVRAM>(
        {{ATTR_NAME_OUTPUT_FILE_NAME, "C:\\absent\\nvram.bin"}, {ATTR_NAME_BMIC_I2C_ID, "5"}});
    EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE, unopened.GetAttributeText(ATTR_NAME_STATUS));
    // Errno 2 is "no such file or directory": the folder "absent" was not created in the sandbox.
    EXPECT_EQ("2", unopened.GetAttributeText(ATTR_NAME_OPERATION_FAILURE_REASON_ERRNO));
    // The scripted errno 28 must come back unchanged in the result.
    Platform::Crt::ScriptShortWrite("C:\\short.bin", 100, 28);
    Core::OperationReturn cut = Perform<Operations::ReadNVRAM>(
        {{ATTR_NAME_OUTPUT_FILE_NAME, "C:\\short.bin"}, {ATTR_NAME_BMIC_I2C_ID, "5"}});
    EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE, cut.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ("28", cut.GetAttributeText(ATTR_NAME_OPERATION_FAILURE_REASON_ERRNO));
    // A refused read writes no file and is the command's failure.
    Core::OperationReturn refused = Perform<Operations::ReadNVRAM>(
        {{ATTR_NAME_OUTPUT_FILE_NAME, "C:\\other.bin"}, {ATTR_NAME_BMIC_I2C_ID, "6"}});
    EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE, refused.GetAttributeText(ATTR_NAME_STATUS));
    // Decimal text of additional sense code 0x24.
    EXPECT_EQ("36", refused.GetAttributeText(ATTR_NAME_SCSI_ASC));
    struct stat info;
    // A non-zero stat means there is no file, so the output must not be created ahead of a
    // successful read.
    EXPECT_NE(0, ::stat((sandbox + "/c/other.bin").c_str(), &info));
}

} // namespace
