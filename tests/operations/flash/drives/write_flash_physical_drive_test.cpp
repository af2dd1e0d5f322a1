// The physical-drive flash on drives at their controller addresses: chunking
// of WRITE BUFFER and ATA DOWNLOAD MICROCODE read back from the drives at the
// CDB's literal offsets, the download-then-activate code, refusals, the
// capability trees, and the new revision seen in INQUIRY and the identify
// record.
#include "operations/flash/drives/write_flash_physical_drive.h"

#include "tests/operations/flash/capability_walk.h"
#include "tests/operations/flash/drives/drive_flash_fixture.h"

#include <gtest/gtest.h>

namespace {

using DriveFlashTests::Downloads;
using DriveFlashTests::DownloadCdb;
using FlashTests::Children;
using FlashTests::Classes;
using FlashTests::Text;
using Platform::Sim::Bytes;

typedef std::vector<std::pair<const char*, std::string>> Arguments;

class DriveFlash : public DriveFlashTests::DriveFlashFixture {
public:
    void SetUp() override {
        DriveFlashFixture::SetUp();
        disk = drives->AddDisk(300, Platform::Sim::ScsiIdentity{0, "VASKSIM", "SAS DISK", "A100"},
                               Record("A100"));
        sata = drives->AddSata(5, Platform::Sim::ScsiIdentity{0, "ATA", "SATA DISK", "S100"},
                               Record("S100"));
        disk->SetReceivedLimits(Platform::Sim::kKeepAll, Platform::Sim::kKeepAll);
        sata->SetReceivedLimits(Platform::Sim::kKeepAll, Platform::Sim::kKeepAll);
        sas = &PublishDrive(300, ATTR_VALUE_INTERFACE_SAS);
        satas = &PublishDrive(5, ATTR_VALUE_INTERFACE_SATA);
    }

    Core::OperationReturn Flash(Schema::PhysicalDrive& drive, const Bytes* image,
                                const Arguments& more = Arguments()) {
        Operations::WriteFlashPhysicalDrive operation;
        AddArguments(operation, image, more);
        return operation.visit(drive);
    }

    std::string Status(const Core::OperationReturn& result) const {
        return result.GetAttributeText(ATTR_NAME_STATUS);
    }

    std::shared_ptr<Platform::Sim::ScsiDisk> disk;
    std::shared_ptr<Platform::Sim::SataDrive> sata;
    Schema::PhysicalDrive* sas = nullptr;
    Schema::PhysicalDrive* satas = nullptr;
};

TEST_F(DriveFlash, WriteBufferChunksByModeAndTransferSize) {
    struct Case {
        const char* name;
        size_t size;
        Arguments more;
        std::vector<std::vector<uint32_t>> sent; // mode, offset, length
    } cases[] = {
        {"no mode: 7 in 32,768-byte chunks", 70000, {},
         {{7, 0, 32768}, {7, 32768, 32768}, {7, 65536, 4464}}},
        {"65,536 bytes: no empty third chunk", 65536,
         {{ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, "32768"}}, {{7, 0, 32768}, {7, 32768, 32768}}},
        {"smaller than a chunk", 1000, {{ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "14"}}, {{14, 0, 1000}}},
        {"263 reads as 7", 5000,
         {{ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "263"}, {ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, "2048"}},
         {{7, 0, 2048}, {7, 2048, 2048}, {7, 4096, 904}}},
        {"mode 5: the whole image", 40000, {{ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "5"}},
         {{5, 0, 40000}}},
    };
    int revision = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string next = "A" + std::to_string(revision++);
        Bytes image = Platform::Sim::BuildFirmwareImage(next, Bytes(c.size - 16, 0x42));
        const size_t before = disk->Received().size();
        Core::OperationReturn result = Flash(*sas, &image, c.more);
        EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, Status(result));
        EXPECT_EQ(sas->GetAttributeText(ATTR_NAME_UNIQUE_ID), result.GetAttributeText(ATTR_NAME_UNIQUE_ID));
        std::vector<DownloadCdb> sent = Downloads(*disk);
        sent.erase(sent.begin(), sent.begin() + static_cast<long>(std::min(before, sent.size())));
        ASSERT_EQ(c.sent.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(c.sent[i][0], sent[i].code);
            EXPECT_EQ(0, sent[i].bufferId);
            EXPECT_EQ(c.sent[i][1], sent[i].offset);
            EXPECT_EQ(c.sent[i][2], sent[i].length);
            EXPECT_EQ(c.sent[i][2], sent[i].data);
        }
        // Mode 14 waits for an activation; the others run the new image.
        const bool deferred = c.more.size() == 1 && c.more[0].second == "14";
        EXPECT_EQ(deferred ? disk->Firmware().Revision() : next, drives->Revision(300));
        disk->Firmware().DropPartial();
    }
    // The identify record shows the running revision at offset 92.
    Bytes record = drives->Record(300);
    EXPECT_EQ(drives->Revision(300), std::string(record.begin() + 92, record.begin() + 96));
}

TEST_F(DriveFlash, DownloadThenActivateOnlyAfterSuccess) {
    Bytes image = Platform::Sim::BuildFirmwareImage("A900", Bytes(40000, 7));
    Core::OperationReturn done = Flash(*sas, &image, {{ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "239"}});
    EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, Status(done));
    std::vector<DownloadCdb> sent = Downloads(*disk);
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(14, sent[0].code);
    EXPECT_EQ(14, sent[1].code);
    EXPECT_EQ(15, sent[2].code);
    EXPECT_EQ(0u, sent[2].length);
    EXPECT_EQ(0u, sent[2].data);
    EXPECT_EQ("A900", drives->Revision(300));
    EXPECT_EQ((std::vector<std::string>{"Flash started SCSI WRITE BUFFER - mode:0xEF",
                                        "Activating firmware SCSI WRITE BUFFER", "Flash succeeded"}),
              SesTests::FlashLines());

    // A refused second chunk (05/2Ch): no activation, the flash-error status.
    SesTests::FlashLog().text.clear();
    disk->ScriptCheckConditionAfter(
        1, Platform::Sim::Sense{Platform::Sim::SenseFormat::Fixed, 0x05, 0x2C, 0x00}, 1, 0x3B);
    Bytes other = Platform::Sim::BuildFirmwareImage("A901", Bytes(40000, 8));
    const size_t before = Downloads(*disk).size();
    Core::OperationReturn failed = Flash(*sas, &other, {{ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "239"}});
    EXPECT_EQ(ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR, Status(failed));
    EXPECT_EQ("44", failed.GetAttributeText(ATTR_NAME_SCSI_ASC));
    // The refused chunk is answered before the drive logs it: one chunk got through.
    EXPECT_EQ(before + 1, Downloads(*disk).size());
    EXPECT_EQ(14, Downloads(*disk).back().code);
    EXPECT_EQ("A900", drives->Revision(300));
    EXPECT_EQ(sas->GetAttributeText(ATTR_NAME_UNIQUE_ID), failed.GetAttributeText(ATTR_NAME_UNIQUE_ID));
    EXPECT_EQ((std::vector<std::string>{"Flash started SCSI WRITE BUFFER - mode:0xEF",
                                        "Flash failed"}),
              SesTests::FlashLines());
}

TEST_F(DriveFlash, AtaDownloadMicrocodeCdbsAndActivation) {
    // 239 in 1,024-byte chunks: subcommand 14 with block counts and offsets,
    // then 15 without data.
    Bytes image = Platform::Sim::BuildFirmwareImage("S200", Bytes(2560 - 16, 3));
    Core::OperationReturn result =
        Flash(*satas, &image,
              {{ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND, "239"},
               {ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_TRANSFER_SIZE, "1024"}});
    EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, Status(result));
    ASSERT_FALSE(sata->Received().empty());
    const Bytes& first = sata->Received()[0].cdb;
    EXPECT_EQ((Bytes{0x85, 0x0A, 0x06, 0, 14, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0x92, 0}), first);
    const Bytes& third = sata->Received()[2].cdb;
    EXPECT_EQ((Bytes{0x85, 0x0A, 0x06, 0, 14, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0x92, 0}), third);
    const Bytes& activate = sata->Received()[3].cdb;
    EXPECT_EQ((Bytes{0x85, 0x0A, 0x06, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x92, 0}), activate);
    EXPECT_EQ(4u, sata->Received().size());
    EXPECT_EQ("S200", drives->Revision(5));
    Bytes record = drives->Record(5);
    EXPECT_EQ("S200", std::string(record.begin() + 92, record.begin() + 96));
    EXPECT_EQ((std::vector<std::string>{"Flash started ATA DOWNLOAD UCODE - mode:0xEF",
                                        "Activating firmware ATA DOWNLOAD UCODE", "Flash succeeded"}),
              SesTests::FlashLines());

    // Subcommand 7 on the SAS drive: sent all the same (the drive refuses it).
    Bytes whole = Platform::Sim::BuildFirmwareImage("A300", Bytes(1024 - 16, 3));
    Core::OperationReturn refused =
        Flash(*sas, &whole, {{ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND, "7"}});
    EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE, Status(refused));
    ASSERT_EQ(1u, Downloads(*disk).size());
    EXPECT_EQ(0x85, Downloads(*disk)[0].opcode);
    EXPECT_EQ(1024u, Downloads(*disk)[0].length);
}

TEST_F(DriveFlash, ArgumentsMissingUnknownOrBeyondTheWire) {
    // Missing: the size is named, nothing logged or sent, no unique id.
    Core::OperationReturn missing = Flash(*sas, nullptr);
    EXPECT_EQ(ATTR_VALUE_STATUS_ARGUMENT_MISSING, Status(missing));
    EXPECT_EQ(ATTR_NAME_BUFFER_SIZE, missing.GetAttributeText(ATTR_NAME_ARGUMENT_NAME));
    EXPECT_FALSE(missing.HasAttribute(ATTR_NAME_UNIQUE_ID));
    EXPECT_TRUE(SesTests::FlashLines().empty());

    // Unknown codes: the start line and "Flash failed", no name, nothing sent.
    Bytes image = Platform::Sim::BuildFirmwareImage("A777", Bytes(1008, 1));
    struct Unknown {
        const char* argument;
        const char* code;
        const char* line;
    } unknowns[] = {
        {ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "6", "Flash started SCSI WRITE BUFFER - mode:0x06"},
        {ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "15", "Flash started SCSI WRITE BUFFER - mode:0x0F"},
        {ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND, "5",
         "Flash started ATA DOWNLOAD UCODE - mode:0x05"},
    };
    for (const Unknown& u : unknowns) {
        SCOPED_TRACE(u.code);
        SesTests::FlashLog().text.clear();
        Core::OperationReturn result = Flash(*sas, &image, {{u.argument, u.code}});
        EXPECT_EQ(ATTR_VALUE_STATUS_ARGUMENT_INVALID, Status(result));
        EXPECT_FALSE(result.HasAttribute(ATTR_NAME_ARGUMENT_NAME));
        EXPECT_EQ(sas->GetAttributeText(ATTR_NAME_UNIQUE_ID), result.GetAttributeText(ATTR_NAME_UNIQUE_ID));
        EXPECT_EQ((std::vector<std::string>{u.line, "Flash failed"}), SesTests::FlashLines());
    }
    // Code 15 alone needs no image and is refused all the same.
    Core::OperationReturn activateOnly = Flash(*sas, nullptr, {{ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "15"}});
    EXPECT_EQ(ATTR_VALUE_STATUS_ARGUMENT_INVALID, Status(activateOnly));

    // Beyond what the fields hold, or memory never given: named, nothing sent.
    struct Bad {
        const char* address;
        const char* size;
        Arguments more;
        const char* named;
    } bads[] = {
        {"4096", "-1", {}, ATTR_NAME_BUFFER_SIZE},
        {"0", "100", {}, ATTR_NAME_BUFFER_ADDRESS},
        {"4096", "16777217", {}, ATTR_NAME_BUFFER_SIZE},
        {"4096", "16777216", {{ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "5"}}, ATTR_NAME_BUFFER_SIZE},
        {"4096", "100", {{ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, "0"}},
         ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE},
        {"4096", "100", {{ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, "16777216"}},
         ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE},
        {"4096", "1000", {{ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND, "7"}},
         ATTR_NAME_BUFFER_SIZE},
        {"4096", "33554432", {{ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND, "7"}},
         ATTR_NAME_BUFFER_SIZE},
        {"4096", "33554944", {{ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND, "3"}},
         ATTR_NAME_BUFFER_SIZE},
        {"4096", "1024",
         {{ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND, "14"},
          {ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_TRANSFER_SIZE, "1000"}},
         ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_TRANSFER_SIZE},
        {"4096", "1024",
         {{ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND, "3"},
          {ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_TRANSFER_SIZE, "0"}},
         ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_TRANSFER_SIZE},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(std::string(bad.size) + " " + bad.named);
        SesTests::FlashLog().text.clear();
        Operations::WriteFlashPhysicalDrive operation;
        Arguments more = {{ATTR_NAME_BUFFER_ADDRESS, bad.address}, {ATTR_NAME_BUFFER_SIZE, bad.size}};
        more.insert(more.end(), bad.more.begin(), bad.more.end());
        AddArguments(operation, nullptr, more);
        Core::OperationReturn result = operation.visit(*sas);
        EXPECT_EQ(ATTR_VALUE_STATUS_ARGUMENT_INVALID, Status(result));
        EXPECT_EQ(bad.named, result.GetAttributeText(ATTR_NAME_ARGUMENT_NAME));
        EXPECT_TRUE(SesTests::FlashLines().empty());
    }
    EXPECT_TRUE(disk->Received().empty());
}

TEST_F(DriveFlash, CapabilityTreesOfSasAndSataDrives) {
    struct Case {
        const char* driver;
        std::string chunkMaximum;
    } cases[] = {{"rezari.sys", "258048"}, {"sisraid", "258048"}, {"other.sys", "16777215"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        Set(ATTR_NAME_DRIVER_NAME, c.driver);
        Operations::WriteFlashPhysicalDrive operation;
        std::vector<Common::shared_ptr<Core::Capability>> sasTree =
            Children(operation.CreateCapability(sas->GetSharedThis()));
        ASSERT_EQ(2u, sasTree.size());
        std::vector<Common::shared_ptr<Core::Capability>> tree =
            Children(operation.CreateCapability(satas->GetSharedThis()));
        ASSERT_EQ(3u, tree.size());
        EXPECT_EQ(ATTR_NAME_BUFFER_ADDRESS, Text(tree[0], ATTR_NAME_ATTRIBUTE_NAME));
        ASSERT_EQ(1u, Children(tree[0]).size());

        std::vector<Common::shared_ptr<Core::Capability>> modes = Children(tree[1]);
        ASSERT_EQ(4u, modes.size());
        const char* values[] = {"5", "7", "14", "239"};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(values[i], Text(modes[i], ATTR_NAME_SCSI_WRITE_BUFFER_MODE));
            EXPECT_EQ(i == 1, modes[i]->HasAttribute(ATTR_NAME_DEFAULT_VALUE));
            EXPECT_EQ(i == 1, modes[i]->HasAttribute(ATTR_NAME_CURRENT_VALUE));
        }
        EXPECT_EQ(ATTR_NAME_BUFFER_SIZE + std::string("[") + c.chunkMaximum + "]",
                  Classes(modes[0]));
        const std::string chunked = ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE + std::string("[") +
                                    c.chunkMaximum + "] " + ATTR_NAME_BUFFER_SIZE + "[4294967295]";
        for (size_t i = 1; i < 4; ++i) {
            EXPECT_EQ(chunked, Classes(modes[i]));
            Common::shared_ptr<Core::Capability> transfer = Children(Children(modes[i])[0])[0];
            EXPECT_EQ("32768", Text(transfer, ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE));
            EXPECT_EQ(ATTR_VALUE_DEFAULT_VALUE_TRUE, Text(transfer, ATTR_NAME_DEFAULT_VALUE));
        }

        EXPECT_EQ(ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND,
                  Text(tree[2], ATTR_NAME_ATTRIBUTE_NAME));
        EXPECT_EQ(ATTR_VALUE_INSTANCE_TYPE_NUMERIC, Text(tree[2], ATTR_NAME_INSTANCE_TYPE));
        std::vector<Common::shared_ptr<Core::Capability>> subcommands = Children(tree[2]);
        ASSERT_EQ(4u, subcommands.size());
        const char* codes[] = {"3", "7", "14", "239"};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(codes[i],
                      Text(subcommands[i], ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND));
            EXPECT_FALSE(subcommands[i]->HasAttribute(ATTR_NAME_DEFAULT_VALUE));
            const std::string expected =
                i == 1 ? ATTR_NAME_BUFFER_SIZE + std::string("[130560]")
                       : ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_TRANSFER_SIZE + std::string("[") +
                             c.chunkMaximum + "] " + ATTR_NAME_BUFFER_SIZE + "[130560]";
            EXPECT_EQ(expected, Classes(subcommands[i]));
        }
    }
}

TEST_F(DriveFlash, FilterIsTheControllerStatus) {
    Operations::WriteFlashPhysicalDrive operation;
    Common::shared_ptr<Core::Filter> filter = operation.pFilterImpl();
    EXPECT_TRUE(Core::Filter::Apply(*filter, sas->GetSharedThis()).available);
    Set(ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED, ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE);
    Core::FilterReturn locked = Core::Filter::Apply(*filter, sas->GetSharedThis());
    EXPECT_FALSE(locked.available);
    EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONTROLLER_LOCKED,
              locked.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON));
    Set(ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_FAILED");
    EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK,
              Core::Filter::Apply(*filter, sas->GetSharedThis())
                  .GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON));
}

} // namespace
