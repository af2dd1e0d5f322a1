// The tape-drive flash on a tape at its controller address: the buffer id in
// every WRITE BUFFER, modes whole or chunked, the status block after every
// send, refusals, and the capability tree with its one shared address class.
#include "operations/flash/drives/write_flash_tape_drive.h"

#include "tests/operations/flash/capability_walk.h"
#include "tests/operations/flash/drives/drive_flash_fixture.h"

#include <gtest/gtest.h>

namespace {

using DriveFlashTests::DownloadCdb;
using DriveFlashTests::Downloads;
using FlashTests::Children;
using FlashTests::Classes;
using FlashTests::Text;
using Platform::Sim::Bytes;

typedef std::vector<std::pair<const char*, std::string>> Arguments;


class TapeFlash : public DriveFlashTests::DriveFlashFixture {
public:
    void SetUp() override {
        DriveFlashFixture::SetUp();
        sim_tape = drives->AddTape(7, Platform::Sim::ScsiIdentity{1, "VASKSIM", "TAPE", "T100"},
                                   Record("T100"));
        sim_tape->SetReceivedLimits(Platform::Sim::kKeepAll, Platform::Sim::kKeepAll);
        tape = &PublishTape(7);
    }

    Core::OperationReturn Flash(const Bytes* image, const Arguments& more = Arguments()) {
        Operations::WriteFlashTapeDrive operation;
        AddArguments(operation, image, more);
        return operation.visit(*tape);
    }

    // The log lines with each status block folded into "status <key>/<asc>".
    static std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        for (const std::string& line : SesTests::FlashLines()) {
            if (line.empty() || line.rfind("LowLevelStatus", 0) == 0 ||
                line.rfind("CommandStatus", 0) == 0 || line.rfind("ScsiStatus", 0) == 0 ||
                line.rfind("ASCQ", 0) == 0) {
                continue;
            }
            if (line.rfind("SenseKey.........0x", 0) == 0) {
                lines.push_back("status " + line.substr(19));
            } else if (line.rfind("ASC..............0x", 0) == 0) {
                lines.back() += "/" + line.substr(19);
            } else {
                lines.push_back(line);
            }
        }
        return lines;
    }

    std::shared_ptr<Platform::Sim::TapeDrive> sim_tape;
    Schema::TapeDrive* tape = nullptr;
};

TEST_F(TapeFlash, ModesBufferIdsAndChunks) {
    struct Case {
        const char* name;
        size_t size;
        Arguments more;
        std::vector<std::vector<uint32_t>> sent; // mode, id, offset, length
        std::string startLine;
    } cases[] = {
        {"only the image: mode 7, id 0, 32,768-byte chunks", 70000, {},
         {{7, 0, 0, 32768}, {7, 0, 32768, 32768}, {7, 0, 65536, 4464}},
         "Flash started SCSI WRITE BUFFER - mode:0x07 id:0x00"},
        {"mode 4: the whole image at once", 70000,
         {{ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "4"}, {ATTR_NAME_SCSI_WRITE_BUFFER_ID, "2"}},
         {{4, 2, 0, 70000}}, "Flash started SCSI WRITE BUFFER - mode:0x04 id:0x02"},
        {"mode 6 in chunks", 5000,
         {{ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "6"}, {ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, "4096"}},
         {{6, 0, 0, 4096}, {6, 0, 4096, 904}}, "Flash started SCSI WRITE BUFFER - mode:0x06 id:0x00"},
        {"id 256 reads as 0, mode 263 as 7", 100,
         {{ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "263"}, {ATTR_NAME_SCSI_WRITE_BUFFER_ID, "256"}},
         {{7, 0, 0, 100}}, "Flash started SCSI WRITE BUFFER - mode:0x07 id:0x00"},
    };
    int revision = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SesTests::FlashLog().text.clear();
        const std::string next = "T" + std::to_string(revision++);
        Bytes image = Platform::Sim::BuildFirmwareImage(next, Bytes(c.size - 16, 0x21));
        const size_t before = Downloads(*sim_tape).size();
        Core::OperationReturn result = Flash(&image, c.more);
        EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, result.GetAttributeText(ATTR_NAME_STATUS));
        EXPECT_EQ(tape->GetAttributeText(ATTR_NAME_UNIQUE_ID),
                  result.GetAttributeText(ATTR_NAME_UNIQUE_ID));
        std::vector<DownloadCdb> sent = Downloads(*sim_tape);
        sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
        ASSERT_EQ(c.sent.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(c.sent[i][0], sent[i].code);
            EXPECT_EQ(c.sent[i][1], sent[i].bufferId);
            EXPECT_EQ(c.sent[i][2], sent[i].offset);
            EXPECT_EQ(c.sent[i][3], sent[i].length);
        }
        EXPECT_EQ(next, drives->Revision(7));
        // One send, one status block.
        EXPECT_EQ((std::vector<std::string>{c.startLine, "status 00/00", "Flash succeeded"}), Lines());
    }
}

TEST_F(TapeFlash, DownloadThenActivateCarriesTheBufferIdAndTwoStatusBlocks) {
    sim_tape->Firmware().AcceptBufferIds({2});
    Bytes image = Platform::Sim::BuildFirmwareImage("T300", Bytes(50000, 5));
    Core::OperationReturn result = Flash(&image, {{ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "239"},
                                                  {ATTR_NAME_SCSI_WRITE_BUFFER_ID, "2"}});
    EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, result.GetAttributeText(ATTR_NAME_STATUS));
    std::vector<DownloadCdb> sent = Downloads(*sim_tape);
    ASSERT_EQ(3u, sent.size());
    for (const DownloadCdb& cdb : sent) {
        EXPECT_EQ(2, cdb.bufferId);
    }
    EXPECT_EQ(14, sent[0].code);
    EXPECT_EQ(15, sent[2].code);
    EXPECT_EQ("T300", drives->Revision(7));
    Bytes record = drives->Record(7);
    EXPECT_EQ("T300", std::string(record.begin() + 92, record.begin() + 96));
    EXPECT_EQ((std::vector<std::string>{"Flash started SCSI WRITE BUFFER - mode:0xEF id:0x02",
                                        "status 00/00", "Activating firmware SCSI WRITE BUFFER",
                                        "status 00/00", "Flash succeeded"}),
              Lines());

    // A buffer the tape lacks: the download fails, one block, no activation.
    SesTests::FlashLog().text.clear();
    Core::OperationReturn failed = Flash(&image, {{ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "239"},
                                                  {ATTR_NAME_SCSI_WRITE_BUFFER_ID, "3"}});
    EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE, failed.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ(4u, Downloads(*sim_tape).size());
    EXPECT_EQ(14, Downloads(*sim_tape).back().code);
    EXPECT_EQ((std::vector<std::string>{"Flash started SCSI WRITE BUFFER - mode:0xEF id:0x03",
                                        "status 05/24", "Flash failed"}),
              Lines());
}

TEST_F(TapeFlash, RefusedModesAndArguments) {
    Core::OperationReturn missing = Flash(nullptr);
    EXPECT_EQ(ATTR_VALUE_STATUS_ARGUMENT_MISSING, missing.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ(ATTR_NAME_BUFFER_SIZE, missing.GetAttributeText(ATTR_NAME_ARGUMENT_NAME));
    EXPECT_FALSE(missing.HasAttribute(ATTR_NAME_UNIQUE_ID));

    Bytes image = Platform::Sim::BuildFirmwareImage("T999", Bytes(100, 5));
    for (const char* mode : {"1", "15"}) {
        SCOPED_TRACE(mode);
        SesTests::FlashLog().text.clear();
        Core::OperationReturn refused = Flash(&image, {{ATTR_NAME_SCSI_WRITE_BUFFER_MODE, mode}});
        EXPECT_EQ(ATTR_VALUE_STATUS_ARGUMENT_INVALID, refused.GetAttributeText(ATTR_NAME_STATUS));
        EXPECT_FALSE(refused.HasAttribute(ATTR_NAME_ARGUMENT_NAME));
        EXPECT_EQ(2u, Lines().size());
        EXPECT_EQ("Flash failed", Lines().back());
    }
    struct Bad {
        const char* address;
        const char* size;
        Arguments more;
        const char* named;
    } bads[] = {
        {"4096", "-5", {}, ATTR_NAME_BUFFER_SIZE},
        {"0", "100", {}, ATTR_NAME_BUFFER_ADDRESS},
        {"4096", "100", {{ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, "0"}}, ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE},
        {"4096", "16777217", {{ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "6"}}, ATTR_NAME_BUFFER_SIZE},
        {"4096", "16777216", {{ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "4"}}, ATTR_NAME_BUFFER_SIZE},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(std::string(bad.size) + " " + bad.named);
        Operations::WriteFlashTapeDrive operation;
        Arguments more = {{ATTR_NAME_BUFFER_ADDRESS, bad.address}, {ATTR_NAME_BUFFER_SIZE, bad.size}};
        more.insert(more.end(), bad.more.begin(), bad.more.end());
        AddArguments(operation, nullptr, more);
        Core::OperationReturn result = operation.visit(*tape);
        EXPECT_EQ(ATTR_VALUE_STATUS_ARGUMENT_INVALID, result.GetAttributeText(ATTR_NAME_STATUS));
        EXPECT_EQ(bad.named, result.GetAttributeText(ATTR_NAME_ARGUMENT_NAME));
    }
    EXPECT_TRUE(sim_tape->Received().empty());
}

TEST_F(TapeFlash, CapabilityTreeSharesOneAddressClass) {
    struct Case {
        const char* driver;
        std::string chunkMaximum;
    } cases[] = {{"sisraid", "258048"}, {"other.sys", "16777215"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        Set(ATTR_NAME_DRIVER_NAME, c.driver);
        Operations::WriteFlashTapeDrive operation;
        std::vector<Common::shared_ptr<Core::Capability>> classes =
            Children(operation.CreateCapability(tape->GetSharedThis()));
        ASSERT_EQ(2u, classes.size());
        EXPECT_EQ(ATTR_NAME_SCSI_WRITE_BUFFER_ID, Text(classes[0], ATTR_NAME_ATTRIBUTE_NAME));
        EXPECT_EQ("255", Text(classes[0], ATTR_NAME_MAXIMUM_VALUE));
        EXPECT_EQ("0", Text(Children(classes[0])[0], ATTR_NAME_SCSI_WRITE_BUFFER_ID));
        EXPECT_EQ(ATTR_VALUE_DEFAULT_VALUE_TRUE,
                  Text(Children(classes[0])[0], ATTR_NAME_DEFAULT_VALUE));
        std::vector<Common::shared_ptr<Core::Capability>> modes = Children(classes[1]);
        ASSERT_EQ(6u, modes.size());
        const char* values[] = {"4", "5", "6", "7", "14", "239"};
        const std::string whole = ATTR_NAME_BUFFER_ADDRESS + std::string("[] ") +
                                  ATTR_NAME_BUFFER_SIZE + "[" + c.chunkMaximum + "]";
        const std::string chunked = ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE + std::string("[") +
                                    c.chunkMaximum + "] " + ATTR_NAME_BUFFER_ADDRESS + "[] " +
                                    ATTR_NAME_BUFFER_SIZE + "[4294967295]";
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(values[i], Text(modes[i], ATTR_NAME_SCSI_WRITE_BUFFER_MODE));
            EXPECT_FALSE(modes[i]->HasAttribute(ATTR_NAME_DEFAULT_VALUE));
            EXPECT_EQ(i < 2 ? whole : chunked, Classes(modes[i]));
        }
        EXPECT_EQ("4096", Text(Children(Children(modes[3])[0])[0], ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE));
        // One address object under all six; a size class of its own per mode.
        EXPECT_EQ(Children(modes[0])[0].get(), Children(modes[5])[1].get());
        EXPECT_EQ(Children(modes[1])[0].get(), Children(modes[2])[1].get());
        EXPECT_NE(Children(modes[0])[1].get(), Children(modes[1])[1].get());
    }
}

} // namespace
