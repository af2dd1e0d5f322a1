/*
 * Answers SCSI block reads and writes from a sparse map of 512-byte blocks keyed by LBA. Respond
 * decodes the 10- and 16-byte CDBs and hands LBA and count to Transfer, which checks the host's
 * buffer and then calls Read or Write; both refuse a range past the block count before touching
 * data. Other commands go to ScsiDevice, where SetVolumeIdentifier also registers the
 * device-identification page it builds.
 */
#include "platform/sim/drive/logical_drive.h"
#include "platform/sim/description/struct_fields.h"

#include <cstring>

namespace Platform {
namespace Sim {

const StructFields<LogicalDriveSettings>& LogicalDriveFields() {
    typedef LogicalDriveSettings L;
    static const StructFields<L> fields = StructFields<L>(FieldReading::Plain)
                                              .Number("number", &L::number)
                                              .Required()
                                              .Always()
                                              .Number("blocks", &L::blocks)
                                              .Required()
                                              .Always()
                                              .HexData("volume-identifier", &L::volumeIdentifier);
    return fields;
}

namespace {

constexpr uint8_t OP_READ_10 = 0x28;
constexpr uint8_t OP_WRITE_10 = 0x2A;
constexpr uint8_t OP_READ_16 = 0x88;
constexpr uint8_t OP_WRITE_16 = 0x8A;

// The upper half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// Bytes 00 00 00 01 00 00 00 02 give 0x100000002.
uint64_t GetBE64(const uint8_t* p) {
    return (static_cast<uint64_t>(GetBE32(p)) << 32) | GetBE32(p + 4);
}

} // namespace

LogicalDrive::LogicalDrive(uint64_t blockCount) : blockCount_(blockCount) {
    ScsiIdentity identity;
    identity.peripheralType = 0x00;
    identity.vendor = "VASK";
    identity.product = "LOGICAL VOLUME";
    identity.revision = "1.00";
    SetIdentity(identity);
}

bool LogicalDrive::Read(uint64_t lba, uint32_t blocks, Bytes& data) const {
    // Subtracting, rather than adding lba + blocks, keeps a huge LBA from wrapping around. With
    // 100 blocks, LBA 98 takes at most 2 blocks, and LBA 100 passes only with a count of 0.
    if (lba > blockCount_ || blocks > blockCount_ - lba) {
        return false;
    }
    data.assign(static_cast<size_t>(blocks) * kLogicalBlockSize, 0);
    for (uint32_t i = 0; i < blocks; ++i) {
        auto found = blocks_.find(lba + i);
        if (found != blocks_.end()) {
            std::memcpy(&data[static_cast<size_t>(i) * kLogicalBlockSize], found->second.data(),
                        kLogicalBlockSize);
        }
    }
    return true;
}

bool LogicalDrive::Write(uint64_t lba, uint32_t blocks, const uint8_t* data) {
    if (lba > blockCount_ || blocks > blockCount_ - lba) {
        return false;
    }
    for (uint32_t i = 0; i < blocks; ++i) {
        const uint8_t* block = data + static_cast<size_t>(i) * kLogicalBlockSize;
        // Each stored entry gets exactly 512 bytes here, which Read relies on when it copies that
        // many without checking the size.
        blocks_[lba + i].assign(block, block + kLogicalBlockSize);
    }
    return true;
}

ScsiReply LogicalDrive::Transfer(bool write, uint64_t lba, uint32_t blocks,
                                 const ScsiCommand& command) {
    uint64_t bytes = static_cast<uint64_t>(blocks) * kLogicalBlockSize;
    bool directionFits =
        write
            ? (command.direction == DataDirection::Out || command.direction == DataDirection::Both)
            : (command.direction == DataDirection::In || command.direction == DataDirection::Both);
    size_t room = write ? command.dataOut.size() : command.dataInLength;
    // The buffer is checked before the range, so a request wrong in both ways gets 24h, not 21h. A
    // count of 0 needs no buffer or direction.
    if (blocks > 0 && (!directionFits || bytes > room)) {
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
    }
    ScsiReply reply;
    bool inRange =
        write ? Write(lba, blocks, command.dataOut.data()) : Read(lba, blocks, reply.data);
    if (!inRange) {
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x21, 0x00);
    }
    return reply;
}

ScsiReply LogicalDrive::Respond(const ScsiCommand& command) {
    const Bytes& cdb = command.cdb;
    switch (cdb[0]) {
    case OP_READ_10:
    case OP_WRITE_10:
        // A CDB too short for its opcode leaves the switch and goes to ScsiDevice, so the fixed
        // offsets below stay inside it.
        if (cdb.size() < 10) {
            break;
        }
        return Transfer(cdb[0] == OP_WRITE_10, GetBE32(&cdb[2]), GetBE16(&cdb[7]), command);
    case OP_READ_16:
    case OP_WRITE_16:
        if (cdb.size() < 16) {
            break;
        }
        return Transfer(cdb[0] == OP_WRITE_16, GetBE64(&cdb[2]), GetBE32(&cdb[10]), command);
    default:
        break;
    }
    return ScsiDevice::Respond(command);
}

void LogicalDrive::SetVolumeIdentifier(const Bytes& naa) {
    Bytes page = {0x00, 0x83, 0x00, 0x00, 0x01, 0x03, 0x00, 0x10};
    // A short identifier is padded with zeros and a long one cut, to match the designator length
    // 0x10 set above.
    for (size_t i = 0; i < 16; ++i) {
        page.push_back(i < naa.size() ? naa[i] : 0);
    }
    // A 4-byte vendor-specific designator follows, as the controller's
    // logical volumes carry one.
    for (uint8_t byte : {0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01}) {
        page.push_back(byte);
    }
    // The page length leaves out the 4-byte header: 8 + 16 + 8 bytes make 32, so 28 is stored.
    page[3] = static_cast<uint8_t>(page.size() - 4);
    ScsiReply reply;
    reply.data = page;
    SetReply(0x12, 0x83, reply);
}

void LogicalDrive::Describe(std::ostream& out) const {
    out << " logical-drive blocks=" << blockCount_;
    DescribeTable(out);
}

} // namespace Sim
} // namespace Platform
