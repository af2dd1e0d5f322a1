// What the physical drive read publishes from the sanitize answers: support
// and methods from the controller's identify record, the controller's erase
// words (0xE5) for a drive it erases, and a drive's own sanitize progress,
// which holds the status against the later rules.
#include "operations/enclosures/read_physical_drive_info.h"
#include "tests/operations/enclosures/drive_info/service_fixture.h"
#include "tests/operations/enclosures/drive_info/sanitize_replies.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace DriveServiceTests;

// PHYSICAL_DRIVE_STATUS offsets.
constexpr size_t PD_BLOCK_SIZE = 2, PD_TOTAL_BLOCKS = 4, PD_MODEL = 12, PD_DEVICE_FLAGS = 103,
                 PD_TYPE = 120, PD_DKV = 1221, PD_EXTRA_FLAGS = 1222, PD_SANITIZE_SUPPORT = 1866,
                 PD_MAX_OVERWRITE = 1940, PD_MAX_BLOCK_ERASE = 1942, PD_MAX_CRYPTO = 1944;

// Each test edits raw bytes in the record at the PD_ offsets, scripts replies, calls ReadDrive and
// then compares the attributes left on the drive. The values from SetUp are the starting point, so
// a test writes only the fields it varies, and a field it changes stays changed for its later
// reads.
class EraseStatusTest : public ServiceDriveTree {
public:
    void SetUp() override {
        ServiceDriveTree::SetUp();
        // A configured SAS drive of 1,000 blocks of 512 bytes.
        record[PD_DEVICE_FLAGS] = 0x01;
        // Multi-byte fields go in low byte first, so 512 is stored as 00 02. The offsets index the
        // record directly and must match the structure's layout.
        Put16LE(record, PD_BLOCK_SIZE, 512);
        Put32LE(record, PD_TOTAL_BLOCKS, 1000);
        record[PD_TYPE] = 2;
        PutText(record, PD_MODEL, "MODEL");
    }
    // Off is written as an explicit FALSE value. It is not the same set-up as leaving the
    // attribute absent.
    void ControllerSanitize(bool on) {
        Set(ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED, on ? ATTR_VALUE_CONTROLLER_SANITIZE_SUPPORTED_TRUE
                                                        : ATTR_VALUE_CONTROLLER_SANITIZE_SUPPORTED_FALSE);
    }
    // Commit comes before the visit so that the edits made so far are in place when the operation
    // reads. The operation object is new for each call, so anything that carries over from one
    // read to the next is held outside it, such as the attributes on the drive.
    Core::OperationReturn ReadDrive() {
        Commit();
        Operations::ReadPhysicalDriveInfo operation;
        return operation.visit(*physical);
    }
    bool SentToController(uint8_t opcode) const {
        std::vector<int> sent = Opcodes();
        return std::find(sent.begin(), sent.end(), opcode) != sent.end();
    }
};

// An ERASE_STATE reply with one drive's word in an array at offset 64.
Bytes EraseWords(uint16_t drive, uint16_t word) {
    return EraseState(64, 32, 64, {{drive, word}});
}

// Bit 2 stands for crypto scramble and bit 4 for unrestricted: 0x27 has bits 0, 1, 2 and 5, and
// 0x14 has bits 2 and 4. Overwrite and block erase share one time row, where 0xFFFF with 0 gives
// 65535 and 0 with 30 gives 30, while the crypto time has its own row.
TEST_F(EraseStatusTest, SanitizeSupportFromTheControllersRecord) {
    ControllerSanitize(true);
    struct Case {
        uint8_t support;
        uint16_t overwrite, blockErase, crypto;
        const char *whitelisted, *cryptoMethod, *blockMethod, *overwriteMethod, *unrestricted;
        const char *time, *cryptoTime; // "" : not written
    };
    const Case cases[] = {
        // Self-described (bit 5) counts as whitelisted; a time of 0xFFFF is
        // written, a crypto time of 0xFFFF is not.
        {0x27, 0xFFFF, 0, 0xFFFF, ATTR_VALUE_SANITIZE_WHITELISTED_DRIVE_TRUE,
         ATTR_VALUE_SANITIZE_METHOD_CRYPTO_SCRAMBLE_SUPPORTED_TRUE, ATTR_VALUE_SANITIZE_METHOD_BLOCK_ERASE_SUPPORTED_TRUE,
         ATTR_VALUE_SANITIZE_METHOD_OVERWRITE_SUPPORTED_TRUE, ATTR_VALUE_SANITIZE_UNRESTRICTED_SUPPORTED_FALSE, "65535",
         ""},
        {0x14, 0, 30, 120, ATTR_VALUE_SANITIZE_WHITELISTED_DRIVE_FALSE,
         ATTR_VALUE_SANITIZE_METHOD_CRYPTO_SCRAMBLE_SUPPORTED_TRUE, ATTR_VALUE_SANITIZE_METHOD_BLOCK_ERASE_SUPPORTED_FALSE,
         ATTR_VALUE_SANITIZE_METHOD_OVERWRITE_SUPPORTED_FALSE, ATTR_VALUE_SANITIZE_UNRESTRICTED_SUPPORTED_TRUE, "30",
         "120"},
    };
    // One drive serves both cases and the read after them, so the second case also shows that
    // values are replaced: whitelisted goes from TRUE to FALSE.
    AddDrive();
    for (const Case& c : cases) {
        // The cast makes the trace print a number. A uint8_t would be streamed as a character, and
        // 0x27 would appear as an apostrophe.
        SCOPED_TRACE(int(c.support));
        record[PD_SANITIZE_SUPPORT] = c.support;
        Put16LE(record, PD_MAX_OVERWRITE, c.overwrite);
        Put16LE(record, PD_MAX_BLOCK_ERASE, c.blockErase);
        Put16LE(record, PD_MAX_CRYPTO, c.crypto);
        EXPECT_TRUE(ReadDrive().IsSuccess());
        EXPECT_EQ(ATTR_VALUE_SANITIZE_ERASE_SUPPORTED_TRUE, DriveAttr(ATTR_NAME_SANITIZE_ERASE_SUPPORTED));
        EXPECT_EQ(c.whitelisted, DriveAttr(ATTR_NAME_SANITIZE_WHITELISTED_DRIVE));
        EXPECT_EQ(c.cryptoMethod, DriveAttr(ATTR_NAME_SANITIZE_METHOD_CRYPTO_SCRAMBLE_SUPPORTED));
        EXPECT_EQ(c.blockMethod, DriveAttr(ATTR_NAME_SANITIZE_METHOD_BLOCK_ERASE_SUPPORTED));
        EXPECT_EQ(c.overwriteMethod, DriveAttr(ATTR_NAME_SANITIZE_METHOD_OVERWRITE_SUPPORTED));
        EXPECT_EQ(c.unrestricted, DriveAttr(ATTR_NAME_SANITIZE_UNRESTRICTED_SUPPORTED));
        EXPECT_EQ(c.time, DriveAttr(ATTR_NAME_SANITIZE_ESTIMATED_TIME));
        EXPECT_EQ(c.cryptoTime, DriveAttr(ATTR_NAME_SANITIZE_CRYPTO_SCRAMBLE_ESTIMATED_TIME));
    }
    // Bit 7: not supported; only the FALSE value, the methods stay.
    record[PD_SANITIZE_SUPPORT] = 0x85;
    // The record still holds the times 30 and 120 from the last case, and that visit wrote the
    // time row. Its absence now therefore comes from bit 7 and not from empty time fields.
    ReadDrive();
    EXPECT_EQ(ATTR_VALUE_SANITIZE_ERASE_SUPPORTED_FALSE, DriveAttr(ATTR_NAME_SANITIZE_ERASE_SUPPORTED));
    EXPECT_EQ(ATTR_VALUE_SANITIZE_METHOD_CRYPTO_SCRAMBLE_SUPPORTED_TRUE,
              DriveAttr(ATTR_NAME_SANITIZE_METHOD_CRYPTO_SCRAMBLE_SUPPORTED));
    EXPECT_FALSE(DriveHas(ATTR_NAME_SANITIZE_ESTIMATED_TIME));
}

// The high byte of the word is the percentage, the low four bits are the state and the four bits
// above them are the pattern. So 0x3242 reads as 0x32 = 50 percent, pattern code 4 and state 2,
// erasing. In 0x6403 the percentage is 0x64 = 100, the state is 3, completed, and pattern code 0
// gives no text.
TEST_F(EraseStatusTest, AControllerEraseGivesTheStatusFromTheDrivesEraseWord) {
    ControllerSanitize(true);
    struct Case {
        uint16_t word;
        const char *status, *eraseStatus, *pattern, *percent;
    };
    const Case cases[] = {
        {0x3242, ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, ATTR_VALUE_ERASE_STATUS_ERASING, ATTR_VALUE_ERASE_PATTERN_3, "50"},
        {0x0091, ATTR_VALUE_STATUS_QUEUED_FOR_ERASE, ATTR_VALUE_ERASE_STATUS_QUEUED_FOR_ERASE,
         ATTR_VALUE_ERASE_PATTERN_OVERWRITE, "0"},
        {0x6403, ATTR_VALUE_STATUS_ERASE_COMPLETED, ATTR_VALUE_ERASE_STATUS_COMPLETED, "", "100"},
    };
    AddDrive();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        record[PD_DEVICE_FLAGS] = 0; // only the erase bit of X keeps the drive readable
        Put16LE(record, PD_EXTRA_FLAGS, 0x0010);
        Reply(0xE5, EraseWords(DRIVE_NUMBER, c.word));
        EXPECT_TRUE(ReadDrive().IsSuccess());
        EXPECT_EQ(c.status, DriveAttr(ATTR_NAME_STATUS));
        EXPECT_EQ(c.eraseStatus, DriveAttr(ATTR_NAME_ERASE_STATUS));
        // The order of the cases matters here: the completed word follows one that wrote the
        // overwrite pattern, so a value left from the earlier visit would show up as a mismatch.
        EXPECT_EQ(c.pattern, DriveAttr(ATTR_NAME_ERASE_PATTERN)); // cleared at each visit
        EXPECT_EQ(c.percent, DriveAttr(ATTR_NAME_ERASE_PERCENT_COMPLETE));
        // The running flag belongs to a sanitize that the drive reports itself. An erase by the
        // controller shows in the status rows alone.
        EXPECT_FALSE(DriveHas(ATTR_NAME_SANITIZE_ERASE_RUNNING));
    }
    // The controller sanitizes: the drive itself is never asked.
    EXPECT_TRUE(disk->Received().empty());
}

TEST_F(EraseStatusTest, ADrivesOwnEraseHoldsTheStatusAgainstTheLaterRules) {
    // A drive the controller does not sanitize, read directly.
    ControllerSanitize(false);
    Set(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX);
    struct Case {
        const char* name;
        uint8_t deviceFlags;
        uint16_t extra;
        uint8_t support;
        const char* status;
    };
    // With no erase running, the first case's record gives OK, as the end of this test shows. Here
    // the in-progress status must survive that rule, while predictive failure, not supported and
    // not configured still replace it.
    const Case cases[] = {
        {"rule 5 writes nothing", 0x01, 0, 0, ATTR_VALUE_STATUS_ERASE_IN_PROGRESS},
        {"rule 4 writes nothing", 0x00, 0x0010, 0, ATTR_VALUE_STATUS_ERASE_IN_PROGRESS},
        {"rule 1 still applies", 0x01, 0x0600, 0, ATTR_VALUE_STATUS_PREDICTIVE_FAILURE},
        {"rule 2 still applies", 0x01, 0, 2, ATTR_VALUE_STATUS_NOT_SUPPORTED},
        {"not configured", 0x00, 0, 0, ATTR_VALUE_STATUS_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tree is rebuilt by hand so that no attribute passes from one case to the next. Each
        // TearDown is paired with a SetUp, which leaves one live tree for the framework to take
        // down at the end. The controller attributes have to be set again after every rebuild.
        ServiceDriveTree::TearDown();
        SetUp();
        ControllerSanitize(false);
        Set(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX);
        AddDrive();
        // Sense key 2 with code 0x04/0x1B is the SCSI report of a sanitize in progress. Progress
        // is counted in 65536ths, so 0x4000 is 16384 / 65536 = 25 percent.
        disk->pendingSense = ProgressSense(2, 0x04, 0x1B, 0x4000);
        record[PD_DEVICE_FLAGS] = c.deviceFlags;
        Put16LE(record, PD_EXTRA_FLAGS, c.extra);
        record[PD_DKV] = c.support;
        // This reply is a decoy: 0x0003 means completed at 0 percent. If the controller's word
        // were used, the checks for erasing and 25 would fail.
        Reply(0xE5, EraseWords(DRIVE_NUMBER, 0x0003));
        EXPECT_TRUE(ReadDrive().IsSuccess());
        EXPECT_EQ(c.status, DriveAttr(ATTR_NAME_STATUS));
        EXPECT_EQ(ATTR_VALUE_SANITIZE_ERASE_RUNNING_TRUE, DriveAttr(ATTR_NAME_SANITIZE_ERASE_RUNNING));
        EXPECT_EQ(ATTR_VALUE_ERASE_STATUS_ERASING, DriveAttr(ATTR_NAME_ERASE_STATUS));
        EXPECT_EQ(ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN, DriveAttr(ATTR_NAME_ERASE_PATTERN));
        EXPECT_EQ("25", DriveAttr(ATTR_NAME_ERASE_PERCENT_COMPLETE));
        // No controller erase status while the drive erases.
        EXPECT_FALSE(SentToController(0xE5));
    }
    // The erase has ended: the running flag goes at the next visit.
    disk->pendingSense = Bytes();
    // The last case left the drive unconfigured, which gives FAILED. The configured flag has to
    // return before OK can be expected.
    record[PD_DEVICE_FLAGS] = 0x01;
    record[PD_DKV] = 0;
    Put16LE(record, PD_EXTRA_FLAGS, 0);
    // This is the same drive that the last case marked as erasing, so the checks below cover
    // removal of old attributes. The 0xE5 reply is still scripted, yet no erase status may appear.
    ReadDrive();
    EXPECT_FALSE(DriveHas(ATTR_NAME_SANITIZE_ERASE_RUNNING));
    EXPECT_FALSE(DriveHas(ATTR_NAME_ERASE_STATUS));
    EXPECT_EQ(ATTR_VALUE_STATUS_OK, DriveAttr(ATTR_NAME_STATUS));
}

} // namespace
