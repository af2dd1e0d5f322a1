// Sanitize capabilities and erase status: from the controller's identify
// record (byte 1866, the times) and erase words (0xE5), and straight from
// SAS and SATA drives at their controller address (vendor page D0h, REPORT
// SUPPORTED OPERATION CODES, log directory, IDENTIFY word 59, REQUEST SENSE,
// SANITIZE STATUS EXT). Replies are written at literal offsets.
#include "operations/enclosures/drive_info/sanitize.h"

#include "sysmod/identification/capability_flags.h"
#include "tests/operations/enclosures/drive_info/sanitize_replies.h"
#include "tests/operations/enclosures/drive_info/service_fixture.h"

#include <cstring>

namespace {

using namespace DriveServiceTests;

// Builds a Sanitize object on a simulated drive tree and checks its capabilities and erase status
// along two paths. With controller sanitize on, the answers come from the identify record and the
// erase words; with it off, the drive is asked directly, provided the firmware family and the
// capability flag allow it. Tests of the direct path start from DirectDrive and then load the
// simulated drive with pages, sense data or ATA replies. Loops that need a new drive per case tear
// the base tree down and set it up again, so replies and logged commands do not carry over.
struct Capabilities {
    bool supported, crypto, blockErase, overwrite, unrestricted, selfDescribed;
    // `time` is the estimate for overwrite or block erase; crypto scramble has its own.
    uint16_t time, cryptoTime;
};

// Uses EXPECT throughout, so one run shows each field that differs, with `what` naming the case.
void ExpectCapabilities(const Sanitize& s, const Capabilities& c, const std::string& what) {
    EXPECT_EQ(c.supported, s.IsSanitizeSupported()) << what;
    EXPECT_EQ(c.crypto, s.IsCryptoScrambleSupported()) << what;
    EXPECT_EQ(c.blockErase, s.IsBlockEraseSupported()) << what;
    EXPECT_EQ(c.overwrite, s.IsOverwriteSupported()) << what;
    EXPECT_EQ(c.unrestricted, s.IsUnrestrictedSupported()) << what;
    EXPECT_EQ(c.selfDescribed, s.IsSelfDescribed()) << what;
    EXPECT_EQ(c.time, s.GetSanitizeEstimatedTime()) << what;
    EXPECT_EQ(c.cryptoTime, s.GetCryptoScrambleEstimatedTime()) << what;
}

class SanitizeTest : public ServiceDriveTree {
public:
    void SetUp() override {
        ServiceDriveTree::SetUp();
        // Direct access depends on this flag. The loops that rebuild the tree call the base SetUp
        // by name, so this line runs once per test and not once per case.
        Interface::SysMod::SetSanitizeSupportCapability(true);
    }
    void ControllerSanitize(bool on) {
        Set(ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED,
            on ? ATTR_VALUE_CONTROLLER_SANITIZE_SUPPORTED_TRUE
               : ATTR_VALUE_CONTROLLER_SANITIZE_SUPPORTED_FALSE);
    }
    void Family(const char* family) { Set(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, family); }

    // A drive the controller does not sanitize, reached directly.
    void DirectDrive(const char* interface, std::shared_ptr<Platform::Sim::ScsiTarget> target = nullptr) {
        // Both settings are needed: with controller sanitize on, the answers would come from the
        // identify record, and with another family the drive would not be asked at all.
        ControllerSanitize(false);
        Family(ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX);
        AddDrive(target);
        SetDrive(ATTR_NAME_INTERFACE, interface);
    }

    // A 60-byte vendor page with the length byte, methods and times.
    static Bytes VendorPage(uint8_t length, uint8_t methods, uint16_t overwriteTime,
                            uint16_t blockTime, uint16_t cryptoTime, uint8_t unrestricted46 = 0,
                            uint8_t unrestricted47 = 0, uint8_t unrestricted48 = 0) {
        // The length byte counts what follows the 4-byte header, so 0x38 (56) describes exactly
        // these 60 bytes. The tests use 0x38 as the accepted value and 0x37 as the refused one.
        Bytes page(60, 0);
        page[1] = 0xD0;
        page[3] = length;
        Put16BE(page, 28, overwriteTime);
        Put16BE(page, 30, blockTime);
        Put16BE(page, 32, cryptoTime);
        // Bit 1 is overwrite, bit 2 block erase and bit 3 crypto scramble, the same numbers as the
        // SANITIZE service actions: 0x0A is overwrite with crypto scramble.
        page[42] = methods;
        page[46] = unrestricted46;
        page[47] = unrestricted47;
        page[48] = unrestricted48;
        return page;
    }

    // REPORT SUPPORTED OPERATION CODES, one command: SUPPORT field 3
    // (supported) and the CDB usage byte of CDB byte 1.
    static Bytes Supported(bool supported, uint8_t usageByte1) {
        // Four bytes of header and a 10-byte CDB usage map, whose size is stored in bytes 2-3. The
        // map starts with the operation code, so its second byte, reply[5], describes CDB byte 1.
        Bytes reply(14, 0);
        reply[1] = supported ? 3 : 1;
        Put16BE(reply, 2, 10);
        reply[4] = 0x48;
        reply[5] = usageByte1;
        return reply;
    }

    // Gives 0 when no disk is set, so it can be called at any point in a test.
    size_t DriveCommands() const { return disk ? disk->Received().size() : 0; }
};

TEST_F(SanitizeTest, ControllerReportsCapabilitiesInTheIdentifyRecord) {
    struct Case {
        uint8_t support;
        uint16_t overwriteTime, blockTime, cryptoTime;
        Capabilities expected;
    };
    // Bits 0, 1 and 2 stand for overwrite, block erase and crypto scramble, bit 4 for unrestricted
    // and bit 5 for self-described. Bit 7 in 0x85 makes the drive unsupported while its methods
    // still show. The times do not depend on support: 0x00 with 5, 6, 7 still gives 5 and 7, and
    // 0x02 takes the block erase time, 20.
    const Case cases[] = {
        {0x85, 0, 0, 0, {false, true, false, true, false, false, 0, 0}},
        {0x07, 10, 20, 30, {true, true, true, true, false, false, 10, 30}},
        {0x02, 0, 20, 0xFFFF, {true, false, true, false, false, false, 20, 0xFFFF}},
        {0x31, 0, 0, 0, {true, false, false, true, true, true, 0, 0}},
        {0x00, 5, 6, 7, {false, false, false, false, false, false, 5, 7}},
    };
    ControllerSanitize(true);
    AddDrive();
    for (const Case& c : cases) {
        record[1866] = c.support;
        Put16LE(record, 1940, c.overwriteTime);
        Put16LE(record, 1942, c.blockTime);
        Put16LE(record, 1944, c.cryptoTime);
        Commit();
        // Made anew after each Commit, so each object starts from the record just written.
        Sanitize sanitize(*drive);
        EXPECT_TRUE(sanitize.IsControllerSanitizeSupported());
        ExpectCapabilities(sanitize, c.expected, "support byte " + std::to_string(c.support));
    }
    EXPECT_EQ(0u, DriveCommands()); // the drive itself is never asked
}

TEST_F(SanitizeTest, NoControllerSupportAndAnotherFamilyAsksNobody) {
    ControllerSanitize(false);
    Family(ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_CARVELLO);
    AddDrive();
    SetDrive(ATTR_NAME_INTERFACE, ATTR_VALUE_INTERFACE_SAS);
    // Counted after AddDrive, so that commands sent while the tree is set up do not matter;
    // building Sanitize and asking for its capabilities must add none.
    size_t before = sim->ReceivedControllerCommands().size();
    Sanitize sanitize(*drive);
    EXPECT_FALSE(sanitize.IsDirectAccessAllowed());
    ExpectCapabilities(sanitize, {false, false, false, false, false, false, 0, 0}, "other family");
    EXPECT_EQ(0u, DriveCommands());
    EXPECT_EQ(before, sim->ReceivedControllerCommands().size());
}

// Two firmware families are let through while the capability flag is on; with the flag off, even
// an accepted family gets no access and no command reaches the drive.
TEST_F(SanitizeTest, DirectAccessFollowsBothMaskFlags) {
    DirectDrive(ATTR_VALUE_INTERFACE_SAS);
    {
        Sanitize sanitize(*drive);
        EXPECT_TRUE(sanitize.IsDirectAccessAllowed());
    }
    Family(ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELDRANO);
    {
        Sanitize sanitize(*drive);
        EXPECT_TRUE(sanitize.IsDirectAccessAllowed());
    }
    Interface::SysMod::SetSanitizeSupportCapability(false);
    {
        size_t before = DriveCommands();
        Sanitize sanitize(*drive);
        EXPECT_FALSE(sanitize.IsDirectAccessAllowed());
        EXPECT_EQ(before, DriveCommands());
    }
    // The flag does not belong to the drive tree, so it is put back on here by hand.
    Interface::SysMod::SetSanitizeSupportCapability(true);
}

TEST_F(SanitizeTest, ScsiVendorPageByInterface) {
    struct Case {
        const char* interface;
        uint8_t length, methods, u46, u47, u48;
        Capabilities expected;
    };
    // The interface decides which method bits count. SAS ignores the block erase bit in 0x06 and
    // reports no crypto time without the crypto bit. SAS SSD takes its time from the block erase
    // field, and with only the overwrite bit it supports nothing, so neither the time nor the
    // unrestricted byte shows, though the page still counts as self-described.
    const Case cases[] = {
        // SAS: overwrite and crypto scramble, the overwrite time.
        {ATTR_VALUE_INTERFACE_SAS, 0x38, 0x0A, 0, 0, 1, {true, true, false, true, true, true, 100, 300}},
        {ATTR_VALUE_INTERFACE_SAS, 0x38, 0x06, 1, 0, 0, {true, false, false, true, true, true, 100, 0}},
        // SAS SSD: block erase only; an overwrite bit adds nothing.
        {ATTR_VALUE_INTERFACE_SAS_SSD, 0x38, 0x04, 0, 1, 0, {true, false, true, false, true, true, 200, 0}},
        {ATTR_VALUE_INTERFACE_SAS_SSD, 0x38, 0x02, 1, 0, 0, {false, false, false, false, false, true, 0, 0}},
    };
    for (const Case& c : cases) {
        // Drops the test's hold on the old disk before the tree is rebuilt; DirectDrive then adds
        // a new one.
        disk = nullptr;
        ServiceDriveTree::TearDown();
        ServiceDriveTree::SetUp();
        DirectDrive(c.interface);
        disk->vendorPageD0 = VendorPage(c.length, c.methods, 100, 200, 300, c.u46, c.u47, c.u48);
        Sanitize sanitize(*drive);
        ExpectCapabilities(sanitize, c.expected,
                           std::string(c.interface) + " methods " + std::to_string(c.methods));
    }
}

// When page D0h is missing or refused, the drive is asked about each SANITIZE service action
// instead. That path gives no times and is not self-described, and a SAS drive can report block
// erase here, which the vendor page path does not allow.
TEST_F(SanitizeTest, ScsiWithoutAcceptedPageAsksPerServiceAction) {
    struct Case {
        const char* what;
        uint16_t pageLength; // 0: page D0h not listed
        bool crypto, block, overwrite;
        uint8_t ause; // usage byte of the block-erase answer
        Capabilities expected;
    };
    // The unrestricted flag follows bit 0x20 of the usage byte, the AUSE bit of the SANITIZE
    // command, which is set in the block erase answer of the second case.
    const Case cases[] = {
        {"length byte 0x37", 0x37, true, false, true, 0, {true, true, false, true, false, false, 0, 0}},
        {"not listed", 0, false, true, false, 0x20, {true, false, true, false, true, false, 0, 0}},
        {"nothing supported", 0x37, false, false, false, 0, {false, false, false, false, false, false, 0, 0}},
    };
    for (const Case& c : cases) {
        disk = nullptr;
        ServiceDriveTree::TearDown();
        ServiceDriveTree::SetUp();
        DirectDrive(ATTR_VALUE_INTERFACE_SAS);
        if (c.pageLength == 0) {
            disk->supportedVpdPages = {0x00, 0x80, 0x83};
        }
        disk->vendorPageD0Length = c.pageLength;
        // Carries all three method bits and the times 1, 2 and 3, so a page used in spite of its
        // length would show up in the result.
        disk->vendorPageD0 = VendorPage(static_cast<uint8_t>(c.pageLength), 0x0E, 1, 2, 3);
        // Keyed by operation code and service action: 3 is crypto scramble, 2 block erase and 1
        // overwrite.
        disk->supportedByAction[{0x48, 3}] = Supported(c.crypto, 0);
        disk->supportedByAction[{0x48, 2}] = Supported(c.block, c.ause);
        disk->supportedByAction[{0x48, 1}] = Supported(c.overwrite, 0);
        Sanitize sanitize(*drive);
        ExpectCapabilities(sanitize, c.expected, c.what);
        std::vector<uint8_t> actions;
        for (const auto& command : disk->Received()) {
            if (command.cdb[0] == 0xA3) {
                // Reporting option 2 asks about one operation code together with a service action;
                // byte 3 names the code and byte 5 is the low byte of the action.
                EXPECT_EQ(0x02, command.cdb[2] & 0x07);
                EXPECT_EQ(0x48, command.cdb[3]);
                actions.push_back(command.cdb[5]);
            }
        }
        // All three actions are asked about in this order, whatever the earlier answers were.
        EXPECT_EQ(std::vector<uint8_t>({3, 2, 1}), actions) << c.what;
    }
}

TEST_F(SanitizeTest, SataLogD0OrIdentifyWord59) {
    struct Case {
        const char* what;
        const char* interface;
        bool directoryListsD0;
        uint8_t pageLength, methods;
        uint8_t word59High;
        Capabilities expected;
    };
    // Word 59 has block erase in bit 15, overwrite in bit 14 and crypto scramble in bit 13, so
    // 0x60 in its high byte gives the last two. Bit 12 alone (0x10) names no method and leaves the
    // drive unsupported. A log page refused for its length falls back to this word, even though
    // the page itself lists all three methods.
    const Case cases[] = {
        {"log, SATA", ATTR_VALUE_INTERFACE_SATA, true, 0x38, 0x0A, 0, {true, true, false, true, false, true, 100, 300}},
        {"log, SATA SSD overwrite only", ATTR_VALUE_INTERFACE_SATA_SSD, true, 0x38, 0x02, 0, {false, false, false, false, false, true, 0, 0}},
        {"no log, word 59 bit 15", ATTR_VALUE_INTERFACE_SATA, false, 0, 0, 0x80, {true, false, true, false, true, false, 0, 0}},
        {"log refused by length, bits 14 and 13", ATTR_VALUE_INTERFACE_SATA_SSD, true, 0x37, 0x0E, 0x60, {true, true, false, true, true, false, 0, 0}},
        {"nothing", ATTR_VALUE_INTERFACE_SATA, false, 0, 0, 0x10, {false, false, false, false, false, false, 0, 0}},
    };
    for (const Case& c : cases) {
        ServiceDriveTree::TearDown();
        ServiceDriveTree::SetUp();
        auto sata = std::make_shared<Platform::Sim::SataDrive>();
        Bytes directory(512, 0);
        Put16LE(directory, 0, 1);
        if (c.directoryListsD0) {
            // The directory holds one 16-bit page count for each log address, so log D0h is at 2 *
            // 208 = 416. A count of 0 means the log is not there.
            Put16LE(directory, 416, 1);
        }
        sata->Ata().SetLogPage(0x00, 0, directory);
        Bytes page(512, 0xEE); // the page's bytes past the first 60 are not looked at
        Bytes vendor = VendorPage(c.pageLength, c.methods, 100, 200, 300);
        std::copy(vendor.begin(), vendor.end(), page.begin());
        sata->Ata().SetLogPage(0xD0, 0, page);
        Bytes identify(512, 0);
        // IDENTIFY words are little-endian, so word 59 takes bytes 118 and 119, and bits 15 to 8
        // are in byte 119.
        identify[119] = c.word59High;
        sata->Ata().SetIdentify(identify);
        // The SATA target is filled first and then handed over, so its log pages and identify data
        // are in place before Sanitize can ask for them.
        DirectDrive(c.interface, sata);
        Sanitize sanitize(*drive);
        ExpectCapabilities(sanitize, c.expected, c.what);
    }
}

TEST_F(SanitizeTest, WhitelistTrimsOnlyAfterThePrefix) {
    ControllerSanitize(true);
    AddDrive();
    Commit();
    Sanitize sanitize(*drive);
    // Pads the name with spaces to the 40 characters of a model field, so the cases show which
    // blanks are trimmed.
    auto field = [](const std::string& text) {
        std::string padded = text;
        padded.resize(40, ' ');
        return padded;
    };
    EXPECT_TRUE(sanitize.IsWhitelistedDrive(field("QZ VKWL0480S01")));
    // Several blanks after the prefix are skipped, as are the blanks that fill the end of the
    // field.
    EXPECT_TRUE(sanitize.IsWhitelistedDrive(field("QZ    VKWL0960S09")));
    // Without the prefix nothing is trimmed, so the padded name does not match while the bare one
    // on the next line does.
    EXPECT_FALSE(sanitize.IsWhitelistedDrive(field("VKWL0480S01")));
    EXPECT_TRUE(sanitize.IsWhitelistedDrive("VKWL0480S01"));
    // One digit short of a listed form; a near match is not enough.
    EXPECT_FALSE(sanitize.IsWhitelistedDrive(field("QZ VKWL0480S1")));
    EXPECT_FALSE(sanitize.IsWhitelistedDrive(field("QZ ")));
    EXPECT_FALSE(sanitize.IsWhitelistedDrive(""));
    // A self-described drive counts as whitelisted.
    record[1866] = 0x21;
    Commit();
    Sanitize described(*drive);
    EXPECT_TRUE(described.IsWhitelistedDrive(field("ANY MODEL")));
}

TEST_F(SanitizeTest, ControllerEraseWords) {
    struct Case {
        uint16_t word;
        const char *status, *eraseStatus, *pattern;
        uint16_t percent;
    };
    // The high byte is the percentage, the low three bits the state, and the upper bits of the low
    // byte the pattern. For example, 0x3242 is 0x32 = 50 percent, state 2 (erasing) and pattern 3;
    // 0x00A9 is state 1 (queued) because 0xA9 AND 7 is 1. Completed, failed and aborted words
    // leave the pattern alone. States 0 and 6 are reported as erasing, and 0x8006 gives 0 percent,
    // not 128.
    const Case cases[] = {
        {0x3242, ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, ATTR_VALUE_ERASE_STATUS_ERASING, ATTR_VALUE_ERASE_PATTERN_3, 50},
        {0x0091, ATTR_VALUE_STATUS_QUEUED_FOR_ERASE, ATTR_VALUE_ERASE_STATUS_QUEUED_FOR_ERASE, ATTR_VALUE_ERASE_PATTERN_OVERWRITE, 0},
        {0x0082, ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, ATTR_VALUE_ERASE_STATUS_ERASING, ATTR_VALUE_ERASE_PATTERN_CRYPTO_SCRAMBLE, 0},
        {0x00BA, ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, ATTR_VALUE_ERASE_STATUS_ERASING, ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN, 0},
        {0x00A9, ATTR_VALUE_STATUS_QUEUED_FOR_ERASE, ATTR_VALUE_ERASE_STATUS_QUEUED_FOR_ERASE, ATTR_VALUE_ERASE_PATTERN_BLOCK_ERASE, 0},
        {0x00C2, ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, ATTR_VALUE_ERASE_STATUS_ERASING, ATTR_VALUE_ERASE_PATTERN_UNMAP, 0},
        {0x00E1, ATTR_VALUE_STATUS_QUEUED_FOR_ERASE, ATTR_VALUE_ERASE_STATUS_QUEUED_FOR_ERASE, ATTR_VALUE_ERASE_PATTERN_2, 0},
        {0x6401, ATTR_VALUE_STATUS_QUEUED_FOR_ERASE, ATTR_VALUE_ERASE_STATUS_QUEUED_FOR_ERASE, ATTR_VALUE_ERASE_PATTERN_1, 100},
        {0x6443, ATTR_VALUE_STATUS_ERASE_COMPLETED, ATTR_VALUE_ERASE_STATUS_COMPLETED, "kept", 100},
        {0x0A04, ATTR_VALUE_STATUS_ERASE_FAILED, ATTR_VALUE_ERASE_STATUS_FAILED, "kept", 10},
        {0x0005, ATTR_VALUE_STATUS_ERASE_ABORTED, ATTR_VALUE_ERASE_STATUS_ABORTED, "kept", 0},
        {0x8006, ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, ATTR_VALUE_ERASE_STATUS_ERASING, "kept", 0},
        {0x0000, ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, ATTR_VALUE_ERASE_STATUS_ERASING, "kept", 0},
    };
    ControllerSanitize(true);
    AddDrive();
    Sanitize sanitize(*drive);
    for (const Case& c : cases) {
        // Places the drive's word at byte 64 + 2 * DRIVE_NUMBER of the reply. The same Sanitize
        // object serves all cases, so the status call has to fetch the words anew each time.
        Reply(0xE5, EraseState(64, 32, 64, {{DRIVE_NUMBER, c.word}}));
        // The preset "kept" and 999 are values no erase word produces, so they tell an output left
        // alone from one that was written.
        std::string status, eraseStatus, pattern = "kept";
        uint16_t percent = 999;
        sanitize.GetSanitizeStatus(status, eraseStatus, pattern, percent);
        EXPECT_EQ(c.status, status) << std::hex << c.word;
        EXPECT_EQ(c.eraseStatus, eraseStatus) << std::hex << c.word;
        EXPECT_EQ(c.pattern, pattern) << std::hex << c.word;
        EXPECT_EQ(c.percent, percent) << std::hex << c.word;
    }
}

TEST_F(SanitizeTest, MissingEraseWordLeavesOnlyTheInProgressStatus) {
    struct Case {
        const char* what;
        Bytes reply;
    };
    // A word counts only if the array has a length, the drive number is below the maximum, and the
    // word lies within the 512-byte reply. An array at 510 has room for a single word. Adding to
    // 0xFFFFFFF0 in 32 bits can wrap round to a small position that looks valid, so the far offset
    // must be turned down as well.
    const Case cases[] = {
        {"no array", EraseState(64, 32, 0, {{DRIVE_NUMBER, 0x3242}})},
        {"drive at the maximum", EraseState(64, DRIVE_NUMBER, 64, {{DRIVE_NUMBER, 0x3242}})},
        {"array past the reply", EraseState(510, 32, 64, {})},
        {"offset far outside", EraseState(0xFFFFFFF0u, 32, 64, {})},
    };
    ControllerSanitize(true);
    AddDrive();
    Sanitize sanitize(*drive);
    for (const Case& c : cases) {
        Reply(0xE5, c.reply);
        std::string status, eraseStatus = "kept", pattern = "kept";
        uint16_t percent = 7;
        // Called directly, not through GetSanitizeStatus, to see what the controller path alone
        // writes: the status is set and the other three outputs stay as the caller had them.
        sanitize.GetControllerEraseStatus(status, eraseStatus, pattern, percent);
        EXPECT_EQ(ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, status) << c.what;
        EXPECT_EQ("kept", eraseStatus) << c.what;
        EXPECT_EQ("kept", pattern) << c.what;
        EXPECT_EQ(7, percent) << c.what;
    }
    // A refused command: the same.
    sim->ScriptCommandStatus(Platform::Sim::COMMAND_STATUS_INVALID, 1, 0xE5);
    std::string status, eraseStatus = "kept", pattern;
    uint16_t percent = 7;
    sanitize.GetControllerEraseStatus(status, eraseStatus, pattern, percent);
    EXPECT_EQ(ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, status);
    EXPECT_EQ("kept", eraseStatus);
}

// The status the drive reports, from empty outputs.
void ExpectDriveStatus(Sanitize& sanitize, const char* status, const char* eraseStatus,
                       const char* pattern, uint16_t percent, const char* what) {
    // Starting from empty strings and 0, an expected "" or 0 also covers an output that was never
    // written.
    std::string gotStatus, gotEraseStatus, gotPattern;
    uint16_t gotPercent = 0;
    sanitize.GetSanitizeStatus(gotStatus, gotEraseStatus, gotPattern, gotPercent);
    EXPECT_EQ(status, gotStatus) << what;
    EXPECT_EQ(eraseStatus, gotEraseStatus) << what;
    EXPECT_EQ(pattern, gotPattern) << what;
    EXPECT_EQ(percent, gotPercent) << what;
}

TEST_F(SanitizeTest, ScsiStatusFromRequestSense) {
    struct Case {
        const char* what;
        Bytes sense;
        bool exitRefused;
        const char *status, *eraseStatus, *pattern;
        uint16_t percent;
        bool exitSent;
    };
    // Progress is a fraction of 65536: 0x4000 is 25 percent and 0x8000 is 50. 0xFFFF must come out
    // as 100, where cutting off 65535 * 100 / 65536 would give 99. Sense 2/04/1B means a sanitize
    // is in progress and 3/31/03 that one failed; any near neighbour such as 2/04/1A leaves the
    // outputs empty.
    const Case cases[] = {
        {"in progress 0x4000", ProgressSense(2, 0x04, 0x1B, 0x4000), false, ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, ATTR_VALUE_ERASE_STATUS_ERASING, ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN, 25, false},
        {"in progress 0x8000", ProgressSense(2, 0x04, 0x1B, 0x8000), false, ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, ATTR_VALUE_ERASE_STATUS_ERASING, ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN, 50, false},
        {"in progress 0xFFFF", ProgressSense(2, 0x04, 0x1B, 0xFFFF), false, ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, ATTR_VALUE_ERASE_STATUS_ERASING, ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN, 100, false},
        {"failed", ProgressSense(3, 0x31, 0x03, 0), false, ATTR_VALUE_STATUS_ERASE_FAILED, ATTR_VALUE_ERASE_STATUS_SANITIZE_FAILED, "", 0, true},
        {"failed, restricted", ProgressSense(3, 0x31, 0x03, 0), true, ATTR_VALUE_STATUS_ERASE_FAILED, ATTR_VALUE_ERASE_STATUS_RESTRICTED_SANITIZE_FAILED, "", 0, true},
        {"other sense", ProgressSense(2, 0x04, 0x1A, 0x4000), false, "", "", "", 0, false},
    };
    for (const Case& c : cases) {
        ServiceDriveTree::TearDown();
        ServiceDriveTree::SetUp();
        DirectDrive(ATTR_VALUE_INTERFACE_SAS_SSD);
        Sanitize sanitize(*drive);
        // Set after the object is made, so that it is the status call that meets this sense.
        disk->pendingSense = c.sense;
        if (c.exitRefused) {
            // Refuses the next SANITIZE (0x48) once with an illegal request. The drive then stays
            // in its failed state, which is reported as a restricted sanitize failure.
            disk->ScriptCheckCondition(Platform::Sim::Sense{Platform::Sim::SenseFormat::Fixed, 5, 0x24, 0x00}, 1, 0x48);
        }
        ExpectDriveStatus(sanitize, c.status, c.eraseStatus, c.pattern, c.percent, c.what);
        if (c.exitSent && !c.exitRefused) {
            ASSERT_EQ(1u, disk->sanitizeRequests.size()) << c.what;
            // Service action 0x1F is EXIT FAILURE MODE, sent after a failed sanitize so that the
            // drive accepts commands again. It goes out with the immediate bit set and AUSE clear.
            EXPECT_EQ(0x1F, disk->sanitizeRequests[0].serviceAction);
            EXPECT_TRUE(disk->sanitizeRequests[0].immediate);
            EXPECT_FALSE(disk->sanitizeRequests[0].ause);
        } else {
            // The refused exit is not recorded as a request, so the list is empty in that case
            // too.
            EXPECT_TRUE(disk->sanitizeRequests.empty()) << c.what;
        }
    }
}

TEST_F(SanitizeTest, AtaStatusFromSanitizeStatusExt) {
    struct Case {
        const char* what;
        Platform::Sim::SanitizeState state;
        uint16_t progress;
        const char *status, *eraseStatus, *pattern;
        uint16_t percent;
    };
    // An idle drive sets only the erase status, to unknown, and leaves the status empty. A
    // completed one reports OK with 0 percent, as the percentage is filled in just for a sanitize
    // in progress.
    const Case cases[] = {
        {"in progress", Platform::Sim::SanitizeState::InProgress, 0x4000, ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, ATTR_VALUE_ERASE_STATUS_ERASING, ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN, 25},
        {"completed", Platform::Sim::SanitizeState::Completed, 0, ATTR_VALUE_STATUS_OK, ATTR_VALUE_ERASE_STATUS_COMPLETED, "", 0},
        {"idle", Platform::Sim::SanitizeState::Idle, 0, "", ATTR_VALUE_ERASE_STATUS_UNKNOWN, "", 0},
        {"failed", Platform::Sim::SanitizeState::Failed, 0, ATTR_VALUE_STATUS_ERASE_FAILED, ATTR_VALUE_ERASE_STATUS_SANITIZE_FAILED, "", 0},
    };
    for (const Case& c : cases) {
        ServiceDriveTree::TearDown();
        ServiceDriveTree::SetUp();
        auto sata = std::make_shared<Platform::Sim::SataDrive>();
        DirectDrive(ATTR_VALUE_INTERFACE_SATA_SSD, sata);
        Sanitize sanitize(*drive);
        sata->Ata().SetSanitizeState(c.state, c.progress);
        ExpectDriveStatus(sanitize, c.status, c.eraseStatus, c.pattern, c.percent, c.what);
    }
}

TEST_F(SanitizeTest, DriveStatusNeedsDirectAccess) {
    DirectDrive(ATTR_VALUE_INTERFACE_SAS);
    // Changes the family that DirectDrive chose before Sanitize is made, which takes direct access
    // away.
    Family(ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_CARVELLO);
    Sanitize sanitize(*drive);
    // With access this sense would read as 25 percent in progress, so an empty status shows that
    // the drive was not asked.
    disk->pendingSense = ProgressSense(2, 0x04, 0x1B, 0x4000);
    size_t before = DriveCommands();
    std::string status, eraseStatus, pattern;
    uint16_t percent = 0;
    sanitize.GetSanitizeStatus(status, eraseStatus, pattern, percent);
    EXPECT_EQ("", status);
    EXPECT_EQ(before, DriveCommands());
}

} // namespace

namespace {

// An aborted SANITIZE STATUS EXT whose progress low byte asks for the
// failure to be cleared (P AND 0x11 = 1) or not; the clear is aborted too.
TEST_F(SanitizeTest, AtaFailedSanitizeIsClearedWhenTheProgressSaysSo) {
    struct Case {
        uint8_t progressLow;
        size_t commands;
        const char* eraseStatus;
    };
    // Both bits of the mask matter: 0x01 AND 0x11 is 1, so a clear is sent as a second command,
    // while 0x11 gives 0x11 and 0x10 gives 0x10, and neither sends one. As the clear is aborted as
    // well, the first case ends as a restricted failure.
    const Case cases[] = {
        {0x01, 2, ATTR_VALUE_ERASE_STATUS_RESTRICTED_SANITIZE_FAILED},
        {0x11, 1, ATTR_VALUE_ERASE_STATUS_SANITIZE_FAILED},
        {0x10, 1, ATTR_VALUE_ERASE_STATUS_SANITIZE_FAILED},
    };
    for (const Case& c : cases) {
        ServiceDriveTree::TearDown();
        ServiceDriveTree::SetUp();
        auto sata = std::make_shared<Platform::Sim::SataDrive>();
        DirectDrive(ATTR_VALUE_INTERFACE_SATA, sata);
        Sanitize sanitize(*drive);
        Platform::Sim::AtaReply aborted;
        aborted.registers[0] = Platform::Sim::ATA_ERROR_ABRT;
        aborted.registers[2] = c.progressLow; // LBA 7:0, the progress low byte
        aborted.registers[6] = Platform::Sim::ATA_STATUS_DRDY | Platform::Sim::ATA_STATUS_ERR;
        // The status request and the clear are the same ATA command with different registers, so
        // this one reply aborts both.
        sata->Ata().SetReply(Platform::Sim::ATA_SANITIZE_DEVICE, aborted);
        // Leaves out what was sent while Sanitize was being built.
        size_t before = sata->Ata().Received().size();
        ExpectDriveStatus(sanitize, ATTR_VALUE_STATUS_ERASE_FAILED, c.eraseStatus, "", 0,
                          "progress low byte");
        const auto& received = sata->Ata().Received();
        // An ASSERT, because the check below looks at the last command received.
        ASSERT_EQ(c.commands, received.size() - before) << int(c.progressLow);
        if (c.commands == 2) {
            EXPECT_EQ(0x01, received.back().current[1] & 0x01); // CLEAR SANITIZE OPERATION FAILED
        }
    }
}

} // namespace
