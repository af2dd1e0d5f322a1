/*
 * Works out whether and how one physical drive can be sanitized, and reports how far an erase has
 * got. Construction settles the source once: the owning array controller when it declares sanitize
 * support, else the drive itself through direct SATA or SAS commands, if the access gates allow
 * them. The flags filled then feed the getters and IsWhitelistedDrive, and
 * controllerSanitizeSupported and directAccessAllowed also steer the later status calls. Those
 * calls send fresh commands and write into the caller's strings, which keep their old contents
 * where there is nothing to report. On the drive path, a status read that finds a failed sanitize
 * may also ask the drive to leave that state.
 */
#include "operations/enclosures/drive_info/sanitize.h"

#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/drive_word_array.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_queries.h"
#include "core/operations/operation_return.h"
#include "dictionary/received_record.h"
#include "foundation/conversions.h"
#include "schema/drives/physical_drive_identify.h"
#include "sysmod/identification/capability_flags.h"
#include "sysmod/commands/ata_commands.h"
#include "sysmod/commands/byte_order.h"
#include "sysmod/commands/scsi_commands.h"

#include <cstring>
#include <vector>

// The empty row must stay last, because the search in IsWhitelistedDrive stops at the first one
// and would miss models placed after it. Adding a model also means raising
// SANITIZE_WHITELIST_ROWS, since surplus initializers do not compile.
const char* const SanitizeWhitelist[SANITIZE_WHITELIST_ROWS] = {
    "VKWL0480S01", "VKWL0480S02", "VKWL0480S03", "VKWL0480S04", "VKWL0480S05",
    "VKWL0480S06", "VKWL0480S07", "VKWL0480S08", "VKWL0480S09", "VKWL0480S10",
    "VKWL0960S01", "VKWL0960S02", "VKWL0960S03", "VKWL0960S04", "VKWL0960S05",
    "VKWL0960S06", "VKWL0960S07", "VKWL0960S08", "VKWL0960S09", "",
};

namespace {

using Interface::SysMod::ReadBigEndian;

// The vendor sanitize page (VPD page D0h or ATA log D0h page 0).
constexpr std::size_t VENDOR_PAGE_SIZE = 60;
// 0x38 is 56: the 60 bytes of the page less its 4-byte header. Both readers reject a page whose
// length byte differs, so the fixed offsets below are applied to this one layout.
constexpr std::uint8_t VENDOR_PAGE_LENGTH = 0x38;
constexpr std::size_t PAGE_LENGTH = 3;
// Each time field is two bytes, high byte first.
constexpr std::size_t OVERWRITE_TIME = 28;
constexpr std::size_t BLOCK_ERASE_TIME = 30;
constexpr std::size_t CRYPTO_SCRAMBLE_TIME = 32;
constexpr std::size_t METHODS = 42;
// In each of these three bytes bit 0 alone is tested.
constexpr std::size_t OVERWRITE_UNRESTRICTED = 46;
constexpr std::size_t BLOCK_ERASE_UNRESTRICTED = 47;
constexpr std::size_t CRYPTO_SCRAMBLE_UNRESTRICTED = 48;
// These method bits sit one position higher than those in the controller's support byte, where
// overwrite is 0x01, block erase 0x02 and crypto scramble 0x04. The two sets of masks cannot be
// shared.
constexpr std::uint8_t METHOD_OVERWRITE = 0x02;
constexpr std::uint8_t METHOD_BLOCK_ERASE = 0x04;
constexpr std::uint8_t METHOD_CRYPTO_SCRAMBLE = 0x08;

constexpr std::uint8_t VENDOR_PAGE_CODE = 0xD0;
constexpr std::uint8_t SCSI_SANITIZE_OPCODE = 0x48;
constexpr std::uint8_t ATA_LOG_DIRECTORY = 0x00;
constexpr std::size_t ATA_LOG_PAGE_SIZE = 512;
constexpr std::uint32_t DIRECT_TIMEOUT_SECONDS = 15;

bool IsOneOf(const std::string& text, const char* first, const char* second) {
    return text == first || text == second;
}

// P / 65536 x 100, rounded.
std::uint16_t ProgressPercent(std::uint16_t progress) {
    // The sum is done in floating point, so nothing is cut off before the final rounding: 0x4000
    // gives 25, and the largest input, 0xFFFF, gives 100.
    return static_cast<std::uint16_t>(progress / 65536.0 * 100.0 + 0.5);
}

// Finds the switch by name rather than by position, so the order of the switch table does not
// matter. A name that is absent counts as off.
bool DirectAccessMaskOn() {
    const Interface::SysMod::CapabilityMaskSwitch* switches =
        Interface::SysMod::CapabilityMaskSwitches();
    for (std::size_t i = 0; i < Interface::SysMod::CAPABILITY_MASK_SWITCH_COUNT; ++i) {
        if (std::strcmp(switches[i].name, ATTR_NAME_CAPABILITY_MASK_DIRECT_ACCESS_SANITIZE_SUPPORT) ==
            0) {
            return Interface::SysMod::IsCapabilityMaskSwitchOn(switches[i]);
        }
    }
    return false;
}

} // namespace

// The cast yields null for a device that is not a physical drive. ReadSanitizeSupport then returns
// early with the capabilities false, and the status methods test the pointer again before they
// send anything.
Sanitize::Sanitize(Core::Device& device)
    : drive(device.GetSharedThis()), driveDevice(dynamic_cast<Schema::PhysicalDrive*>(&device)) {
    ReadSanitizeSupport();
}

Sanitize::~Sanitize() = default;

std::string Sanitize::DriveInterface() const {
    return drive ? drive->GetAttributeText(ATTR_NAME_INTERFACE) : std::string();
}

void Sanitize::ReadSanitizeSupport() {
    // Everything is reset first because the readers below mostly switch flags on and leave the
    // rest alone.
    sanitizeSupported = cryptoScrambleSupported = blockEraseSupported = overwriteSupported = false;
    selfDescribed = unrestrictedSupported = false;
    sanitizeEstimatedTime = cryptoScrambleEstimatedTime = 0;
    if (driveDevice == nullptr || !drive) {
        return;
    }
    driveNumber = driveDevice->GetDriveNumber();
    // The controller must be found before the access check further down, which reads its firmware
    // family. It may stay empty, and then both sources are ruled out.
    controller = FindOwningArrayController(drive->GetParent());
    controllerSanitizeSupported =
        controller && controller->IsAttributeTrue(ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED);
    // Two independent gates: the general sanitize capability must be non-zero, and the controller
    // family and mask switch must agree. The result is kept because GetDriveSanitizeStatus relies
    // on it later.
    directAccessAllowed = Interface::SysMod::GetSanitizeSupportCapability() != 0 &&
                          IsDirectAccessSanitizeAllowed();
    if (controllerSanitizeSupported) {
        ReadControllerSanitizeSupport();
    } else {
        ReadDriveSanitizeSupport();
    }
}

// Direct commands need a known controller of one of two firmware families as well as the mask
// switch. The family is tested first, so the switch table is not consulted for other controllers.
bool Sanitize::IsDirectAccessSanitizeAllowed() const {
    if (!controller) {
        return false;
    }
    const std::string family = controller->GetAttributeText(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY);
    if (!IsOneOf(family, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX,
                 ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELDRANO)) {
        return false;
    }
    return DirectAccessMaskOn();
}

// Decodes the controller's identify record for this drive. The operation result is not consulted:
// a field the reply does not hold falls back to 0, which reads as unsupported or as no estimate.
void Sanitize::ReadControllerSanitizeSupport() {
    PhysicalDriveRecord record;
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    IdentifyPhysicalDrive(result, drive, *driveDevice, driveNumber, record);
    namespace F = Dictionary::Fields::PHYSICAL_DRIVE_STATUS;
    const Dictionary::ReceivedRecord<Dictionary::PHYSICAL_DRIVE_STATUS> reply(record.Bytes(),
                                                                              record.ByteSize());
    const Platform::BYTE support = reply.ValueOr(F::bSanitizeEraseSupport, Platform::BYTE(0));
    // Bit 7 overrules the rest of the byte for this flag alone. With 0x25 the drive is supported,
    // with crypto scramble, overwrite and self-description; with 0xA5 the same three flags come
    // out true but sanitizeSupported is false.
    sanitizeSupported = support != 0 && (support & 0x80) == 0;
    cryptoScrambleSupported = (support & 0x04) != 0;
    blockEraseSupported = (support & 0x02) != 0;
    overwriteSupported = (support & 0x01) != 0;
    unrestrictedSupported = (support & 0x10) != 0;
    selfDescribed = (support & 0x20) != 0;
    const Platform::WORD overwriteTime = reply.ValueOr(F::wMaxOverwriteTime, Platform::WORD(0));
    const Platform::WORD blockEraseTime = reply.ValueOr(F::wMaxBlockEraseTime, Platform::WORD(0));
    // One estimate serves both methods, and overwrite wins when both times are present. Crypto
    // scramble keeps its own field.
    if (overwriteTime != 0) {
        sanitizeEstimatedTime = overwriteTime;
    } else if (blockEraseTime != 0) {
        sanitizeEstimatedTime = blockEraseTime;
    }
    cryptoScrambleEstimatedTime = reply.ValueOr(F::wMaxCryptoEraseTime, Platform::WORD(0));
}

// An interface text other than the four tested here sends no command and leaves the capabilities
// false.
void Sanitize::ReadDriveSanitizeSupport() {
    if (!directAccessAllowed) {
        return;
    }
    const std::string interface = DriveInterface();
    if (IsOneOf(interface, ATTR_VALUE_INTERFACE_SATA, ATTR_VALUE_INTERFACE_SATA_SSD)) {
        ReadATASanitizeSupport(interface);
    } else if (IsOneOf(interface, ATTR_VALUE_INTERFACE_SAS, ATTR_VALUE_INTERFACE_SAS_SSD)) {
        ReadSCSISanitizeSupport(interface);
    }
}

// Decodes a page whose length the caller has already checked. Crypto scramble is taken on either
// kind of interface, while overwrite counts for SAS or SATA and block erase for their SSD forms.
// The callers pass at most one kind as true, so the two branches that write sanitizeEstimatedTime
// do not compete.
void Sanitize::ApplyVendorPage(const std::uint8_t* page, bool overwriteKind, bool blockEraseKind) {
    selfDescribed = true;
    const std::uint8_t methods = page[METHODS];
    if ((methods & METHOD_CRYPTO_SCRAMBLE) != 0) {
        cryptoScrambleSupported = true;
        cryptoScrambleEstimatedTime =
            static_cast<std::uint16_t>(ReadBigEndian(page + CRYPTO_SCRAMBLE_TIME, 2));
        // The unrestricted flag is shared by the methods: one accepted method that allows it is
        // enough to set it, and no later branch clears it.
        if ((page[CRYPTO_SCRAMBLE_UNRESTRICTED] & 0x01) != 0) {
            unrestrictedSupported = true;
        }
    }
    if (overwriteKind && (methods & METHOD_OVERWRITE) != 0) {
        overwriteSupported = true;
        sanitizeEstimatedTime = static_cast<std::uint16_t>(ReadBigEndian(page + OVERWRITE_TIME, 2));
        if ((page[OVERWRITE_UNRESTRICTED] & 0x01) != 0) {
            unrestrictedSupported = true;
        }
    }
    if (blockEraseKind && (methods & METHOD_BLOCK_ERASE) != 0) {
        blockEraseSupported = true;
        sanitizeEstimatedTime = static_cast<std::uint16_t>(ReadBigEndian(page + BLOCK_ERASE_TIME, 2));
        if ((page[BLOCK_ERASE_UNRESTRICTED] & 0x01) != 0) {
            unrestrictedSupported = true;
        }
    }
    // Derived from the accepted methods, so a page that offers only block erase to a non-SSD
    // interface leaves the drive self-described but not sanitizable.
    sanitizeSupported = cryptoScrambleSupported || blockEraseSupported || overwriteSupported;
}

// Tries the vendor page first, since it also carries time estimates, and falls back to asking
// about each SANITIZE service action. The page is requested only if the drive lists it among its
// supported VPD pages. The fallback leaves both estimates at 0 and selfDescribed false, so
// IsWhitelistedDrive then goes by the model.
void Sanitize::ReadSCSISanitizeSupport(const std::string& interface) {
    using namespace Interface::SysMod;
    constexpr Platform::DWORD PAGE_LIST_SIZE = 96;
    // 92 entries are what the 96-byte buffer holds after its 4-byte header. The drive supplies the
    // count, so it is clamped to this before the loop indexes the buffer.
    constexpr Platform::DWORD MAX_PAGE_ENTRIES = 92;
    Platform::BYTE pages[PAGE_LIST_SIZE] = {};
    SCSIReadVPDPage list(pages, PAGE_LIST_SIZE, 0x00);
    list.SetBypassCache(true);
    list.SetTimeout(DIRECT_TIMEOUT_SECONDS);
    bool listed = false;
    if (ScsiCommand::Send(list, *driveDevice)) {
        Platform::DWORD entries = static_cast<Platform::DWORD>(ReadBigEndian(pages + 2, 2));
        if (entries > MAX_PAGE_ENTRIES) {
            entries = MAX_PAGE_ENTRIES;
        }
        for (Platform::DWORD i = 0; i < entries && !listed; ++i) {
            listed = pages[4 + i] == VENDOR_PAGE_CODE;
        }
    }
    if (listed) {
        Platform::BYTE page[VENDOR_PAGE_SIZE] = {};
        VPDPageD0 vendor(page);
        // A failed read or an unexpected length is not an error here; control drops through to the
        // service action queries.
        if (ScsiCommand::Send(vendor, *driveDevice) && page[PAGE_LENGTH] == VENDOR_PAGE_LENGTH) {
            ApplyVendorPage(page, interface == ATTR_VALUE_INTERFACE_SAS,
                            interface == ATTR_VALUE_INTERFACE_SAS_SSD);
            return;
        }
    }
    // Which SANITIZE service actions the drive supports: 3 crypto scramble,
    // 2 block erase, 1 overwrite.
    struct Action {
        // Pairs a service action with the flag it proves, so one loop can serve the three methods
        // through a pointer to member.
        Platform::BYTE serviceAction;
        bool Sanitize::*method;
    };
    const Action actions[] = {{3, &Sanitize::cryptoScrambleSupported},
                              {2, &Sanitize::blockEraseSupported},
                              {1, &Sanitize::overwriteSupported}};
    for (const Action& action : actions) {
        Platform::BYTE reply[512] = {};
        SCSIReportSupportedOpCodes query(reply, sizeof(reply), SCSI_SANITIZE_OPCODE,
                                         action.serviceAction, 2);
        // The low three bits of byte 1 are the SUPPORT field, where 3 means the command is
        // supported as the standard defines it. Any other answer, or a failed send, skips this
        // action and goes on to the next.
        if (!ScsiCommand::Send(query, *driveDevice) || (reply[1] & 0x07) != 3) {
            continue;
        }
        sanitizeSupported = true;
        this->*action.method = true;
        // The command's usage map starts at byte 4 of the reply, so byte 5 describes CDB byte 1.
        // Bit 5 there is AUSE, which allows unrestricted sanitize exit; a set bit means the drive
        // honours it.
        if ((reply[5] & 0x20) != 0) {
            unrestrictedSupported = true;
        }
    }
}

// Follows the same plan as the SCSI reader: vendor page if the drive has it, else a standard
// source, here the IDENTIFY DEVICE data. The log directory holds one 16-bit page count per log
// address, so the entry for log D0h is at bytes 416 and 417, and a non-zero value in either means
// the log exists.
void Sanitize::ReadATASanitizeSupport(const std::string& interface) {
    using namespace Interface::SysMod;
    std::vector<Platform::BYTE> directory(ATA_LOG_PAGE_SIZE, 0);
    ATAReadLogExt readDirectory(ATA_LOG_DIRECTORY, 0, 1, directory.data(),
                                static_cast<Platform::WORD>(directory.size()));
    if (ATACommand::Send(readDirectory, *driveDevice) &&
        (directory[2 * VENDOR_PAGE_CODE] != 0 || directory[2 * VENDOR_PAGE_CODE + 1] != 0)) {
        // The whole log page is read; the vendor page is its first 60 bytes.
        std::vector<Platform::BYTE> page(ATA_LOG_PAGE_SIZE, 0);
        ATAReadLogExt readPage(VENDOR_PAGE_CODE, 0, 1, page.data(),
                               static_cast<Platform::WORD>(page.size()));
        if (ATACommand::Send(readPage, *driveDevice) && page[PAGE_LENGTH] == VENDOR_PAGE_LENGTH) {
            ApplyVendorPage(page.data(), interface == ATTR_VALUE_INTERFACE_SATA,
                            interface == ATTR_VALUE_INTERFACE_SATA_SSD);
            return;
        }
    }
    ATAIdentify identify;
    if (ATACommand::Send(identify, *driveDevice)) {
        // Word 59 occupies bytes 118 and 119, low byte first, so byte 119 holds its bits 8 to 15.
        // Bits 13, 14 and 15 announce crypto scramble, overwrite and block erase, which appear
        // here as 0x20, 0x40 and 0x80.
        const Platform::BYTE word59High = identify.Data()[119];
        cryptoScrambleSupported = (word59High & 0x20) != 0;
        blockEraseSupported = (word59High & 0x80) != 0;
        overwriteSupported = (word59High & 0x40) != 0;
        sanitizeSupported = cryptoScrambleSupported || blockEraseSupported || overwriteSupported;
    }
    // This source has no separate unrestricted indication, so support for any method is taken to
    // include it.
    if (sanitizeSupported) {
        unrestrictedSupported = true;
    }
}

// A drive whose capabilities came with selfDescribed set passes whatever its model, so the result
// depends on the reads done at construction.
bool Sanitize::IsWhitelistedDrive(std::string model) const {
    if (selfDescribed) {
        return true;
    }
    if (model.compare(0, 3, "QZ ") == 0) {
        model = Common::TrimString(model.substr(3));
    }
    for (std::size_t i = 0; i < SANITIZE_WHITELIST_ROWS && SanitizeWhitelist[i][0] != '\0'; ++i) {
        if (model == SanitizeWhitelist[i]) {
            return true;
        }
    }
    return false;
}

void Sanitize::GetSanitizeStatus(std::string& status, std::string& eraseStatus,
                                 std::string& pattern, std::uint16_t& percent) {
    if (controllerSanitizeSupported) {
        GetControllerEraseStatus(status, eraseStatus, pattern, percent);
    } else {
        GetDriveSanitizeStatus(status, eraseStatus, pattern, percent);
    }
}

// Reads the 16-bit progress word the controller keeps for this drive number. Bits 0 to 2 are the
// state, 3 and 4 the method, 5 to 7 the pattern code and 8 to 14 the percentage. For example
// 0x2A8A means 42 percent, state 2 (erasing), pattern code 4 and method 1, which gives the block
// erase pattern.
void Sanitize::GetControllerEraseStatus(std::string& status, std::string& eraseStatus,
                                        std::string& pattern, std::uint16_t& percent) {
    // Set before anything can fail, so a failed command or a missing word still reports an erase
    // in progress while the other three outputs stay as the caller set them.
    status = ATTR_VALUE_STATUS_ERASE_IN_PROGRESS;
    if (driveDevice == nullptr) {
        return;
    }
    SenseControllerCommand<SenseDriveEraseProgressTrait> progress;
    if (!SendBmicCommand(progress, *driveDevice)) {
        return;
    }
    std::uint16_t word = 0;
    if (!DriveEraseWords(progress.GetBuffer()).Get(driveNumber, word)) {
        return;
    }
    percent = static_cast<std::uint16_t>((word >> 8) & 0x7F);
    eraseStatus = ATTR_VALUE_ERASE_STATUS_ERASING;
    const unsigned state = word & 0x07;
    const unsigned method = (word >> 3) & 0x03;
    const unsigned patternCode = (word >> 5) & 0x07;
    // States 1 and 2 go on to fill in the pattern. The others return from the switch, so pattern
    // keeps the caller's value, though percent has already been written.
    switch (state) {
    case 1:
        status = ATTR_VALUE_STATUS_QUEUED_FOR_ERASE;
        eraseStatus = ATTR_VALUE_ERASE_STATUS_QUEUED_FOR_ERASE;
        break;
    case 2:
        status = ATTR_VALUE_STATUS_ERASE_IN_PROGRESS;
        eraseStatus = ATTR_VALUE_ERASE_STATUS_ERASING;
        break;
    case 3:
        status = ATTR_VALUE_STATUS_ERASE_COMPLETED;
        eraseStatus = ATTR_VALUE_ERASE_STATUS_COMPLETED;
        return;
    case 4:
        status = ATTR_VALUE_STATUS_ERASE_FAILED;
        eraseStatus = ATTR_VALUE_ERASE_STATUS_FAILED;
        return;
    case 5:
        status = ATTR_VALUE_STATUS_ERASE_ABORTED;
        eraseStatus = ATTR_VALUE_ERASE_STATUS_ABORTED;
        return;
    default:
        status = ATTR_VALUE_STATUS_ERASE_IN_PROGRESS;
        eraseStatus = ATTR_VALUE_ERASE_STATUS_ERASING;
        return;
    }
    // Queued or erasing: the pattern.
    static const char* const patterns[] = {ATTR_VALUE_ERASE_PATTERN_1, ATTR_VALUE_ERASE_PATTERN_2,
                                           ATTR_VALUE_ERASE_PATTERN_3, ATTR_VALUE_ERASE_PATTERN_4};
    static const char* const methods[] = {
        ATTR_VALUE_ERASE_PATTERN_CRYPTO_SCRAMBLE, ATTR_VALUE_ERASE_PATTERN_BLOCK_ERASE,
        ATTR_VALUE_ERASE_PATTERN_OVERWRITE, ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN};
    // The default survives for pattern code 7 alone. Codes 0 to 3 index the first table, 4 and 5
    // defer to the method bits, and 6 is unmap. The method has two bits, so it cannot run past its
    // four-entry table.
    pattern = ATTR_VALUE_ERASE_PATTERN_2;
    if (patternCode <= 3) {
        pattern = patterns[patternCode];
    } else if (patternCode == 4 || patternCode == 5) {
        pattern = methods[method];
    } else if (patternCode == 6) {
        pattern = ATTR_VALUE_ERASE_PATTERN_UNMAP;
    }
}

void Sanitize::GetDriveSanitizeStatus(std::string& status, std::string& eraseStatus,
                                      std::string& pattern, std::uint16_t& percent) {
    if (!directAccessAllowed || driveDevice == nullptr) {
        return;
    }
    const std::string interface = DriveInterface();
    if (IsOneOf(interface, ATTR_VALUE_INTERFACE_SATA, ATTR_VALUE_INTERFACE_SATA_SSD)) {
        ReadATASanitizeStatus(status, eraseStatus, pattern, percent);
    } else if (IsOneOf(interface, ATTR_VALUE_INTERFACE_SAS, ATTR_VALUE_INTERFACE_SAS_SSD)) {
        ReadSCSISanitizeStatus(status, eraseStatus, pattern, percent);
    }
}

// Polls with REQUEST SENSE and reads the reply in the fixed sense format. Two conditions are
// recognised: sanitize in progress (02/04/1B) and sanitize failed (03/31/03). Any other sense,
// like a failed send, leaves the outputs untouched.
void Sanitize::ReadSCSISanitizeStatus(std::string& status, std::string& eraseStatus,
                                      std::string& pattern, std::uint16_t& percent) {
    using namespace Interface::SysMod;
    constexpr Platform::DWORD SENSE_SIZE = 32;
    Platform::BYTE sense[SENSE_SIZE] = {};
    SCSIRequestSense request(sense, SENSE_SIZE);
    if (!ScsiCommand::Send(request, *driveDevice)) {
        return;
    }
    const Platform::BYTE key = sense[2] & 0x0F;
    const Platform::BYTE asc = sense[12];
    const Platform::BYTE ascq = sense[13];
    // Bytes 16 and 17 are the progress indication, in 65536ths, and are used only in the
    // in-progress branch.
    const std::uint16_t progress = static_cast<std::uint16_t>(ReadBigEndian(sense + 16, 2));
    if (key == 0x02 && asc == 0x04 && ascq == 0x1B) {
        status = ATTR_VALUE_STATUS_ERASE_IN_PROGRESS;
        eraseStatus = ATTR_VALUE_ERASE_STATUS_ERASING;
        pattern = ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN;
        percent = ProgressPercent(progress);
    } else if (key == 0x03 && asc == 0x31 && ascq == 0x03) {
        status = ATTR_VALUE_STATUS_ERASE_FAILED;
        eraseStatus = ATTR_VALUE_ERASE_STATUS_SANITIZE_FAILED;
        // Ask the drive to leave the failure state.
        SCSISanitize exitFailureMode(nullptr, 0, 0x1F, 0);
        ScsiCommand::Send(exitFailureMode, *driveDevice);
        // 05/24/00 is an illegal request for an invalid field in the CDB. A drive that rejects the
        // exit this way is reported as having failed a restricted sanitize.
        if (exitFailureMode.GetSenseKey() == 0x05 && exitFailureMode.GetASC() == 0x24 &&
            exitFailureMode.GetASCQ() == 0x00) {
            eraseStatus = ATTR_VALUE_ERASE_STATUS_RESTRICTED_SANITIZE_FAILED;
        }
    }
}

// Interprets one status query, testing for an abort before the progress bits because an aborted
// query reports a failure. The answer may arrive as fixed sense data, which lacks the status
// flags, so the later tests depend on which form came back.
void Sanitize::ReadATASanitizeStatus(std::string& status, std::string& eraseStatus,
                                     std::string& pattern, std::uint16_t& percent) {
    using namespace Interface::SysMod;
    ATAGetSanitizeStatus query;
    ATACommand::Send(query, *driveDevice);
    const std::uint16_t progress = query.Progress();
    if (query.IsAborted()) {
        status = ATTR_VALUE_STATUS_ERASE_FAILED;
        eraseStatus = ATTR_VALUE_ERASE_STATUS_SANITIZE_FAILED;
        // Passes when bit 0 is set and bit 4 is clear: 0x01 does, 0x11 does not. Otherwise the
        // failure is reported without trying to clear it.
        if ((progress & 0x11) == 1) {
            ATAClearFailedSanitize clear;
            ATACommand::Send(clear, *driveDevice);
            if ((clear.GetRequest()->returnedRegisters[0] & 0x04) != 0) {
                eraseStatus = ATTR_VALUE_ERASE_STATUS_RESTRICTED_SANITIZE_FAILED;
            }
        }
        return;
    }
    const std::uint16_t flags = query.StatusFlags();
    // With fixed sense, a valid progress value other than 0xFFFF means running. With flags, bit 14
    // means running, but only while bit 15, the completed bit, is clear.
    const bool inProgress = query.HasFixedSense()
                                ? query.ProgressValid() && progress != 0xFFFF
                                : (flags & 0x8000) == 0 && (flags & 0x4000) != 0;
    // Completion can be recognised from the flags alone. An answer in fixed sense form that shows
    // no running sanitize matches none of these branches and leaves the outputs as they were.
    if (!query.HasFixedSense() && (flags & 0x8000) != 0) {
        status = ATTR_VALUE_STATUS_OK;
        eraseStatus = ATTR_VALUE_ERASE_STATUS_COMPLETED;
    } else if (inProgress) {
        status = ATTR_VALUE_STATUS_ERASE_IN_PROGRESS;
        eraseStatus = ATTR_VALUE_ERASE_STATUS_ERASING;
        pattern = ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN;
        percent = ProgressPercent(progress);
    } else if (!query.HasFixedSense()) {
        eraseStatus = ATTR_VALUE_ERASE_STATUS_UNKNOWN;
    }
}
