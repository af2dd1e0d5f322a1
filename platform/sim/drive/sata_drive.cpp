/*
 * Translates SCSI commands for a SATA drive into ATA commands and firmware downloads on the
 * AtaDevice it holds. Respond sends ATA PASS-THROUGH(16) to PassThrough, which unpacks the CDB
 * into registers, checks the transfer against the host's buffer, runs the command and packs the
 * returned registers into sense data with AtaSense. WRITE BUFFER goes to the device's firmware
 * store, whose running revision then shows in INQUIRY. Field tables convert the drive's settings
 * and logs to and from XML attributes.
 */
#include "platform/sim/drive/sata_drive.h"

#include "platform/sim/drive/tape_drive.h"
#include "platform/sim/description/struct_fields.h"

#include <algorithm>

namespace Platform {
namespace Sim {

const StructFields<SataSettings>& SataFields() {
    // Indexed by the numeric value of SanitizeState, both to write and to read, so the order must
    // follow the enum. Being static, it can be used by the lambdas without a capture.
    static const char* const kStates[] = {"idle", "in-progress", "completed", "failed"};
    static const StructFields<SataSettings> fields =
        StructFields<SataSettings>(FieldReading::Plain)
            // Written with the progress whenever either is not a fresh drive's.
            .Custom("sanitize-state",
                    [](const SataSettings& value, const SataSettings*, XmlElement& element, const char* attribute) {
                        if (value.sanitize != SanitizeState::Idle || value.sanitizeProgress != 0) {
                            element.Set(attribute, kStates[static_cast<int>(value.sanitize)]);
                        }
                    },
                    [](const std::string& text, SataSettings& value, std::string& error, const char*) {
                        // An empty text skips the loop and is accepted without changing the value;
                        // an unknown word is refused with an error. A known state resets the
                        // progress to 0, so a progress value lasts only if it is set after the
                        // state.
                        for (int state = 0; state < 4 && !text.empty(); ++state) {
                            if (text == kStates[state]) {
                                value.sanitize = static_cast<SanitizeState>(state);
                                value.sanitizeProgress = 0;
                                return true;
                            }
                        }
                        if (!text.empty()) {
                            error = "'sanitize-state' must be idle, in-progress, completed or failed";
                        }
                        return text.empty();
                    })
            .Number("sanitize-progress", &SataSettings::sanitizeProgress)
            .Needs("sanitize-state")
            .HexData("identify", &SataSettings::identify)
            .Custom("sense",
                    [](const SataSettings& value, const SataSettings*, XmlElement& element, const char* attribute) {
                        // Only the fixed format is written out; an empty text reads back as
                        // descriptor, so leaving the attribute out loses nothing.
                        if (value.sense == SenseFormat::Fixed) {
                            element.Set(attribute, "fixed");
                        }
                    },
                    [](const std::string& text, SataSettings& value, std::string& error, const char*) {
                        if (!text.empty() && text != "descriptor" && text != "fixed") {
                            error = "'sense' must be descriptor or fixed";
                            return false;
                        }
                        value.sense = text == "fixed" ? SenseFormat::Fixed : SenseFormat::Descriptor;
                        return true;
                    });
    return fields;
}

const StructFields<KeyedBytes>& AtaLogFields() {
    static const StructFields<KeyedBytes> fields = StructFields<KeyedBytes>(FieldReading::Plain)
                                                       .HexNumber("address", &KeyedBytes::key, 0xFF)
                                                       .Required()
                                                       .Always()
                                                       .Number("page", &KeyedBytes::second)
                                                       .HexData("data", &KeyedBytes::data)
                                                       .Always();
    return fields;
}

// Sanitize state, progress and identify data live in the ATA device; only the sense format belongs
// to this class.
SataSettings SataDrive::Settings() const {
    SataSettings settings;
    settings.sanitize = device_->GetSanitizeState();
    settings.sanitizeProgress = device_->SanitizeProgress();
    settings.identify = device_->Identify();
    settings.sense = format_;
    return settings;
}

// Hands over all four values each time, so to change just one, start from the result of Settings.
void SataDrive::Apply(const SataSettings& settings) {
    device_->SetSanitizeState(settings.sanitize, settings.sanitizeProgress);
    device_->SetIdentify(settings.identify);
    format_ = settings.sense;
}

namespace {

constexpr uint8_t PROTOCOL_NON_DATA = 3;
constexpr uint8_t PROTOCOL_PIO_IN = 4;
constexpr uint8_t PROTOCOL_PIO_OUT = 5;
constexpr uint8_t PROTOCOL_DMA = 6;
constexpr uint8_t CK_COND = 0x20;
constexpr uint8_t T_DIR_IN = 0x08;
constexpr uint8_t BYTE_BLOCK = 0x04;
constexpr uint8_t T_LENGTH_MASK = 0x03;
constexpr uint8_t T_LENGTH_COUNT = 0x02;
constexpr uint8_t SENSE_KEY_RECOVERED_ERROR = 0x01;
constexpr uint8_t SENSE_KEY_ABORTED_COMMAND = 0x0B;

// The registers after the command, as the return descriptor and the fixed
// sense carry them.
Bytes AtaSense(SenseFormat format, bool extend, const uint8_t previous[8],
               const uint8_t current[8]) {
    // Task-file order: features/error, count, LBA low, mid, high, device, status.
    bool failed = (current[6] & ATA_STATUS_ERR) != 0;
    // A successful command that asked for its registers back still needs a sense key, and
    // RECOVERED ERROR marks it as no failure.
    uint8_t key = failed ? SENSE_KEY_ABORTED_COMMAND : SENSE_KEY_RECOVERED_ERROR;
    if (format == SenseFormat::Descriptor) {
        // 8 header bytes plus a 14-byte ATA return descriptor make 22. The additional length in
        // byte 7 is therefore 14, while the descriptor's own length byte, 0x0C, counts the 12
        // bytes after its first two.
        Bytes sense(22, 0);
        sense[0] = 0x72;
        sense[1] = key;
        sense[2] = 0x00;
        sense[3] = 0x1D; // ATA PASS-THROUGH INFORMATION AVAILABLE
        sense[7] = 14;
        uint8_t* d = &sense[8];
        d[0] = 0x09;
        d[1] = 0x0C;
        d[2] = extend ? 0x01 : 0x00;
        d[3] = current[0];   // error
        d[4] = previous[1];  // count 15:8
        d[5] = current[1];   // count 7:0
        d[6] = previous[2];  // LBA 31:24
        d[7] = current[2];   // LBA 7:0
        d[8] = previous[3];  // LBA 39:32
        d[9] = current[3];   // LBA 15:8
        d[10] = previous[4]; // LBA 47:40
        d[11] = current[4];  // LBA 23:16
        d[12] = current[5];  // device
        d[13] = current[6];  // status
        return sense;
    }
    Bytes sense(18, 0);
    sense[0] = 0x70;
    sense[2] = key;
    sense[3] = current[0]; // error
    sense[4] = current[6]; // status
    sense[5] = current[5]; // device
    sense[6] = current[1]; // count 7:0
    // Additional length counts what follows byte 7: 18 - 8 = 10.
    sense[7] = 10;
    // The fixed format has no room for the upper count and LBA bytes, so it only flags that they
    // are non-zero. An extended command with upper count 0x01 and upper LBA bytes of 0 gives 0x80
    // | 0x40 = 0xC0.
    bool upperCount = previous[1] != 0;
    bool upperLba = previous[2] != 0 || previous[3] != 0 || previous[4] != 0;
    sense[8] =
        static_cast<uint8_t>((extend ? 0x80 : 0) | (upperCount ? 0x40 : 0) | (upperLba ? 0x20 : 0));
    sense[9] = current[2];  // LBA 7:0
    sense[10] = current[3]; // LBA 15:8
    sense[11] = current[4]; // LBA 23:16
    sense[12] = 0x00;
    sense[13] = 0x1D;
    return sense;
}

} // namespace

SataDrive::SataDrive(std::shared_ptr<AtaDevice> device) : device_(std::move(device)) {
    ScsiIdentity identity;
    identity.peripheralType = 0x00;
    identity.vendor = "ATA";
    identity.product = "SATA DRIVE";
    identity.revision = "1.00";
    SetIdentity(identity);
}

ScsiReply SataDrive::Respond(const ScsiCommand& command) {
    const Bytes& cdb = command.cdb;
    if (cdb[0] == SCSI_ATA_PASS_THROUGH_16) {
        return PassThrough(command);
    }
    // WRITE BUFFER is translated to the ATA device's firmware store.
    if (cdb[0] == 0x3B) {
        ScsiReply scripted;
        // A reply set in the table wins over the firmware store, which then does not see the
        // command.
        return TableReply(command, scripted) ? scripted : device_->Firmware().WriteBuffer(command);
    }
    ScsiReply reply = ScsiDevice::Respond(command);
    // Once a download installed an image, INQUIRY shows its revision.
    const std::string& running = device_->Firmware().Revision();
    // Only the standard INQUIRY carries the revision; with the EVPD bit (byte 1, bit 0) set, the
    // reply is a vital product data page and must stay as it is.
    if (cdb[0] == 0x12 && cdb.size() == 6 && (cdb[1] & 0x01) == 0 && !running.empty()) {
        ShowInquiryRevision(reply, running);
    }
    return reply;
}

ScsiReply SataDrive::PassThrough(const ScsiCommand& command) {
    const Bytes& cdb = command.cdb;
    if (cdb.size() != 16) {
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
    }
    // The protocol is in bits 1-4 and the extend flag in bit 0: 0x08 is PIO in for a 28-bit
    // command, 0x09 the same for a 48-bit one.
    uint8_t protocol = (cdb[1] >> 1) & 0x0F;
    bool extend = (cdb[1] & 0x01) != 0;
    bool checkCondition = (cdb[2] & CK_COND) != 0;
    bool toHost = (cdb[2] & T_DIR_IN) != 0;
    uint8_t tLength = cdb[2] & T_LENGTH_MASK;

    AtaCommand ata;
    // The CDB interleaves the two register sets: odd bytes 3-11 hold the upper halves of 48-bit
    // fields, even bytes 4-12 the lower ones. Device and command, bytes 13 and 14, have no upper
    // half. AtaSense expects the same index order on the way back.
    ata.previous[0] = cdb[3];
    ata.current[0] = cdb[4];
    ata.previous[1] = cdb[5];
    ata.current[1] = cdb[6];
    ata.previous[2] = cdb[7];
    ata.current[2] = cdb[8];
    ata.previous[3] = cdb[9];
    ata.current[3] = cdb[10];
    ata.previous[4] = cdb[11];
    ata.current[4] = cdb[12];
    ata.current[5] = cdb[13];
    ata.current[6] = cdb[14];

    // PIO fixes the direction by its protocol number, while DMA uses one number for both and takes
    // the direction from the T_DIR bit.
    bool dataIn = protocol == PROTOCOL_PIO_IN || (protocol == PROTOCOL_DMA && toHost);
    bool dataOut = protocol == PROTOCOL_PIO_OUT || (protocol == PROTOCOL_DMA && !toHost);
    if (protocol != PROTOCOL_NON_DATA && !dataIn && !dataOut) {
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
    }
    size_t bytes = 0;
    if (dataIn || dataOut) {
        // The transfer is counted in 512-byte blocks in the count field.
        if (tLength != T_LENGTH_COUNT || (cdb[2] & BYTE_BLOCK) == 0 || toHost != dataIn) {
            return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
        }
        size_t count = extend ? static_cast<size_t>((cdb[5] << 8) | cdb[6]) : cdb[6];
        // This replaces the count read above even when extend is set. Byte 8 = 0x01 and byte 6 =
        // 0x40 give 0x140 = 320 blocks, or 163,840 bytes.
        if (cdb[14] == ATA_DOWNLOAD_MICROCODE) {
            // Its block count runs on into LBA 7:0; 0 blocks carry no data.
            count = (static_cast<size_t>(cdb[8]) << 8) | cdb[6];
        } else if (count == 0) {
            // For other data commands a count of 0 means the largest transfer: 256 blocks (131,072
            // bytes), or 65,536 blocks when extended.
            count = extend ? 65536 : 256;
        }
        bytes = count * 512;
        bool hostIn =
            command.direction == DataDirection::In || command.direction == DataDirection::Both;
        bool hostOut =
            command.direction == DataDirection::Out || command.direction == DataDirection::Both;
        size_t room = dataIn ? command.dataInLength : command.dataOut.size();
        // Refusing more bytes than the host's buffer holds also keeps the copy out of dataOut
        // below within its end. A download of 0 blocks passes with any direction.
        if ((dataIn && !hostIn) || (dataOut && !hostOut && bytes > 0) || bytes > room) {
            return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
        }
    }
    ata.dataIn = dataIn;
    ata.dataOut = dataOut;
    ata.dataInLength = dataIn ? bytes : 0;
    if (dataOut) {
        ata.dataOutBytes.assign(command.dataOut.begin(), command.dataOut.begin() + bytes);
    }
    AtaReply result = device_->Execute(ata);

    ScsiReply reply;
    if (dataIn) {
        reply.data = result.data;
        // Data beyond the requested transfer is cut off; a shorter answer stays short and is not
        // padded.
        if (reply.data.size() > bytes) {
            reply.data.resize(bytes);
        }
    }
    bool failed = (result.registers[6] & ATA_STATUS_ERR) != 0;
    // Sense is returned when the CDB set CK_COND or the device reported an error; otherwise the
    // reply keeps its default status and the registers are dropped.
    if (checkCondition || failed) {
        // The upper bytes of a 48-bit command come back as they were given.
        uint8_t previous[8] = {};
        // A command that returns upper bytes of its own says so with returnsPrevious, and those
        // are used instead.
        const uint8_t* upper = result.returnsPrevious ? result.previous : ata.previous;
        std::copy(upper, upper + 8, previous);
        reply.status = SCSI_STATUS_CHECK_CONDITION;
        reply.sense = AtaSense(format_, extend, previous, result.registers);
    }
    return reply;
}

void SataDrive::Describe(std::ostream& out) const {
    out << " sata-drive sense=" << (format_ == SenseFormat::Descriptor ? "descriptor" : "fixed");
    DescribeTable(out);
    device_->Describe(out);
}

} // namespace Sim
} // namespace Platform
