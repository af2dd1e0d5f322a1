/*
 * Answers SCSI commands as a disk would, from the public fields of ScsiDisk, a sparse map of
 * stored blocks and a firmware store. Respond tries a scripted reply first, then picks by
 * operation code, checks the CDB length and hands over to a helper; what it does not know goes to
 * ScsiDevice. Data-in replies end in DataInReply, which holds the allocation length against the
 * host's buffer. WRITE BUFFER and INQUIRY share the firmware store, so the revision running there
 * is the one INQUIRY shows. The field tables ahead of these map description attributes onto the
 * disk and its child elements.
 */
#include "platform/sim/drive/scsi_disk.h"
#include "platform/sim/request_log.h"
#include "platform/sim/description/struct_fields.h"

#include "platform/sim/enclosure/sep.h"

#include <algorithm>

namespace Platform {
namespace Sim {

// The table is built on the first call and the same object is returned from then on, so callers
// may keep the reference; the other tables below work alike. It holds pointers to members, so
// these fields have to stay accessible from outside the class.
const StructFields<ScsiDisk>& DiskFields() {
    static const StructFields<ScsiDisk> fields = StructFields<ScsiDisk>(FieldReading::Plain)
                                                     .Number("blocks", &ScsiDisk::blockCount)
                                                     .Number("block-size", &ScsiDisk::blockSize)
                                                     .Text("serial", &ScsiDisk::serialNumber);
    return fields;
}

// StoreBlocks takes the same pair, a first block and bytes, and spreads data longer than one block
// over the blocks that follow.
const StructFields<KeyedBytes>& StoredBlocksFields() {
    static const StructFields<KeyedBytes> fields = StructFields<KeyedBytes>(FieldReading::Plain)
                                                       .Number("lba", &KeyedBytes::key)
                                                       .Required()
                                                       .Always()
                                                       .HexData("data", &KeyedBytes::data)
                                                       .Always();
    return fields;
}

const StructFields<KeyedBytes>& DiskLogPageFields() {
    static const StructFields<KeyedBytes> fields = StructFields<KeyedBytes>(FieldReading::Plain)
                                                       .HexNumber("code", &KeyedBytes::key, 0xFF)
                                                       .Required()
                                                       .Always()
                                                       .HexData("data", &KeyedBytes::data)
                                                       .Always();
    return fields;
}

// The length is an attribute of its own, not the size of the data, because page D0h announces
// `vendorPageD0Length` in bytes 2-3 whatever bytes the page holds.
const StructFields<KeyedBytes>& VpdPageD0Fields() {
    static const StructFields<KeyedBytes> fields = StructFields<KeyedBytes>(FieldReading::Plain)
                                                       .HexData("data", &KeyedBytes::data)
                                                       .Always()
                                                       .Number("length", &KeyedBytes::second)
                                                       .Always();
    return fields;
}

// `key` and `second` together form the pair that `supportedByAction` is keyed by.
const StructFields<KeyedBytes>& SupportedOperationFields() {
    static const StructFields<KeyedBytes> fields = StructFields<KeyedBytes>(FieldReading::Plain)
                                                       .HexNumber("opcode", &KeyedBytes::key, 0xFF)
                                                       .Required()
                                                       .Always()
                                                       .Number("service-action", &KeyedBytes::second)
                                                       .Always()
                                                       .HexData("data", &KeyedBytes::data)
                                                       .Always();
    return fields;
}

// There is no key here: a disk has one list of VPD pages and one pending sense, so the bytes alone
// are enough.
const StructFields<KeyedBytes>& DiskBytesFields() {
    static const StructFields<KeyedBytes> fields =
        StructFields<KeyedBytes>(FieldReading::Plain).HexData("data", &KeyedBytes::data).Always();
    return fields;
}

namespace {

ScsiReply IllegalField() {
    return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
}

// The offsets are not checked, so the caller must know that offset + size lies within the bytes;
// Respond checks the CDB length before it or a helper reads a field. With 8 bytes the value is
// full, and more would push out the leading ones. Bytes 12h 34h give 1234h.
uint64_t BigEndian(const Bytes& bytes, size_t offset, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        value = (value << 8) | bytes[offset + i];
    }
    return value;
}

// Fills from the last byte backwards and drops what does not fit in `size` bytes, which is why
// READ CAPACITY(10) caps its value before coming here.
void PutBigEndian(Bytes& bytes, size_t offset, size_t size, uint64_t value) {
    for (size_t i = 0; i < size; ++i) {
        bytes[offset + size - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The page length in bytes 2-3 leaves out the 4 header bytes: an 11-character serial number gives
// length 11 in a page of 15 bytes. Byte 0 stays 0.
Bytes VpdPage(uint8_t code, const Bytes& body) {
    Bytes page(4 + body.size(), 0);
    page[1] = code;
    PutBE16(&page[2], static_cast<uint16_t>(body.size()));
    std::copy(body.begin(), body.end(), page.begin() + 4);
    return page;
}

// A designator: code set, PIV/association/type, 0, length, bytes.
void AppendDesignator(Bytes& body, uint8_t codeSet, uint8_t type, const Bytes& value) {
    body.push_back(codeSet);
    // The upper bits stay 0 with the types passed here, which means PIV clear and association 0,
    // the logical unit.
    body.push_back(type);
    body.push_back(0);
    // The length has a single byte, so a designator can hold at most 255 bytes.
    body.push_back(static_cast<uint8_t>(value.size()));
    body.insert(body.end(), value.begin(), value.end());
}

} // namespace

// The identity's revision is only where the firmware store starts; standard INQUIRY later reads
// the store, not the identity.
ScsiDisk::ScsiDisk(ScsiIdentity identity) : firmware_(identity.revision) {
    SetIdentity(identity);
}

ScsiReply ScsiDisk::Respond(const ScsiCommand& command) {
    const Bytes& cdb = command.cdb;
    ScsiReply scripted;
    // Scripted replies come before any check of the CDB, so a test can replace even an answer that
    // would be refused below.
    if (TableReply(command, scripted)) {
        return scripted;
    }
    switch (cdb[0]) {
    case 0x12:
        // The helpers read the CDB at fixed offsets without looking at its size; the length check
        // here is what keeps those reads inside it.
        return cdb.size() == 6 ? Inquiry(command) : IllegalField();
    case 0x4D:
        return cdb.size() == 10 ? LogSense(command) : IllegalField();
    case 0x5A:
        return cdb.size() == 10 ? ModeSense(command) : IllegalField();
    case 0x25: {
        if (cdb.size() != 10) {
            return IllegalField();
        }
        Bytes data(8, 0);
        // The field is the address of the last block, not the count: 100000h blocks give
        // 000FFFFFh. A larger disk reports FFFFFFFFh, which tells the host to ask with READ
        // CAPACITY(16).
        PutBigEndian(data, 0, 4, std::min<uint64_t>(blockCount - 1, 0xFFFFFFFFu));
        PutBigEndian(data, 4, 4, blockSize);
        // This CDB has no allocation length, so the full 8 bytes are demanded of the host's
        // buffer.
        return DataInReply(command, data, 8);
    }
    case 0x9E: {
        if (cdb.size() != 16 || (cdb[1] & 0x1F) != 0x10) {
            return IllegalField();
        }
        Bytes data(32, 0);
        PutBigEndian(data, 0, 8, blockCount - 1);
        PutBigEndian(data, 8, 4, blockSize);
        return DataInReply(command, data, BigEndian(cdb, 10, 4));
    }
    case 0x28:
        if (cdb.size() != 10) {
            return IllegalField();
        }
        return Read(command, BigEndian(cdb, 2, 4), BigEndian(cdb, 7, 2));
    case 0x88:
        if (cdb.size() != 16) {
            return IllegalField();
        }
        return Read(command, BigEndian(cdb, 2, 8), BigEndian(cdb, 10, 4));
    case 0xA3:
        if (cdb.size() != 12 || (cdb[1] & 0x1F) != 0x0C) {
            return IllegalField();
        }
        // Reporting option 2 asks about one opcode with its service action. A pair that has no
        // stored reply is not an error: it falls through to the general `supportedOperationCodes`
        // answer.
        if ((cdb[2] & 0x07) == 2) {
            auto found = supportedByAction.find(
                std::make_pair(cdb[3], static_cast<uint16_t>(BigEndian(cdb, 4, 2))));
            if (found != supportedByAction.end()) {
                return DataInReply(command, found->second, BigEndian(cdb, 6, 4));
            }
        }
        return DataInReply(command, supportedOperationCodes, BigEndian(cdb, 6, 4));
    case 0x03: {
        if (cdb.size() != 6) {
            return IllegalField();
        }
        // Pending sense is reported once: it is copied, then cleared before the reply is built,
        // and a request with allocation length 0 clears it too.
        Bytes sense = pendingSense;
        if (sense.empty()) {
            sense = BuildSense(Sense{SenseFormat::Fixed, 0, 0, 0});
        }
        pendingSense.clear();
        if (cdb[4] == 0) {
            return ScsiReply(); // an allocation length of 0 transfers nothing
        }
        return DataInReply(command, sense, cdb[4]);
    }
    case 0x48:
        return cdb.size() == 10 ? Sanitize(command) : IllegalField();
    case 0x1B:
        if (cdb.size() != 6) {
            return IllegalField();
        }
        // Only the count changes. The start and power condition bits are not looked at, and reads
        // go on working after a stop.
        ++startStopUnits;
        return ScsiReply();
    case 0x3B:
        return firmware_.WriteBuffer(command);
    default:
        return ScsiDevice::Respond(command);
    }
}

// Byte 1 bit 0 (EVPD) chooses between the standard data and a VPD page. Without it a page code
// other than 0 is refused.
ScsiReply ScsiDisk::Inquiry(const ScsiCommand& command) {
    const Bytes& cdb = command.cdb;
    size_t allocation = BigEndian(cdb, 3, 2);
    if ((cdb[1] & 0x01) == 0) {
        if (cdb[2] != 0) {
            return IllegalField();
        }
        Bytes data = StandardInquiry();
        data[2] = inquiryVersion;
        std::string revision = firmware_.Revision();
        // Pads a short revision with blanks and cuts a long one, so that exactly bytes 32-35 are
        // overwritten: "1.0" becomes "1.0" and one blank.
        revision.resize(4, ' ');
        std::copy(revision.begin(), revision.end(), data.begin() + 32);
        return DataInReply(command, data, allocation);
    }
    switch (cdb[2]) {
    case 0x00:
        return DataInReply(command, VpdPage(0x00, supportedVpdPages), allocation);
    case 0x80:
        return DataInReply(command, VpdPage(0x80, Bytes(serialNumber.begin(), serialNumber.end())),
                           allocation);
    // With the default values the body is 4 + 16 bytes for the NAA name and 4 + 4 for the vendor
    // identifier, 28 in all, and the page has 32.
    case 0x83: {
        Bytes body;
        AppendDesignator(body, 0x01, 0x03, naa);
        AppendDesignator(body, 0x01, 0x00, vendorIdentifier);
        return DataInReply(command, VpdPage(0x83, body), allocation);
    }
    case 0x86: {
        // Works on a copy brought to 64 bytes, so a shorter `extendedInquiry` is filled with
        // zeros. Page code and length are then forced, since bytes 1-3 of the field may hold
        // anything; 60 is 64 less the header.
        Bytes page = extendedInquiry;
        page.resize(64, 0);
        page[1] = 0x86;
        PutBE16(&page[2], 60);
        return DataInReply(command, page, allocation);
    }
    case 0xD0: {
        Bytes page = vendorPageD0;
        page.resize(60, 0);
        page[1] = 0xD0;
        PutBE16(&page[2], vendorPageD0Length);
        return DataInReply(command, page, allocation);
    }
    default:
        return IllegalField();
    }
}

// Page 00h is made up from the keys of `logPages`; another page is cut down to the parameters the
// host asked for, and its header is rebuilt to match.
ScsiReply ScsiDisk::LogSense(const ScsiCommand& command) {
    const Bytes& cdb = command.cdb;
    uint8_t page = cdb[2] & 0x3F;
    size_t pointer = BigEndian(cdb, 5, 2);
    size_t allocation = BigEndian(cdb, 7, 2);
    if (page == 0x00) {
        // The list starts with page 00h itself. The map is ordered, so the other codes follow in
        // ascending order.
        Bytes body = {0x00};
        for (const auto& entry : logPages) {
            body.push_back(entry.first);
        }
        Bytes data(4, 0);
        PutBE16(&data[2], static_cast<uint16_t>(body.size()));
        data.insert(data.end(), body.begin(), body.end());
        return DataInReply(command, data, allocation);
    }
    auto found = logPages.find(page);
    if (found == logPages.end()) {
        return IllegalField();
    }
    // The parameters whose code is at least the parameter pointer.
    const Bytes& whole = found->second;
    // Starts from the stored header, or zeros where the stored page is shorter than 4 bytes.
    Bytes data(whole.begin(), whole.begin() + std::min<size_t>(4, whole.size()));
    data.resize(4, 0);
    // Each parameter is a 4-byte header (code in bytes 0-1, length in byte 3) and its value. `end`
    // is held to the page, so a length that runs past it takes just the bytes there are. With
    // codes 1, 2, 5 and pointer 2, the parameters 2 and 5 are copied.
    for (size_t at = 4; at + 4 <= whole.size();) {
        size_t size = 4 + whole[at + 3];
        size_t end = std::min(at + size, whole.size());
        if (BigEndian(whole, at, 2) >= pointer) {
            data.insert(data.end(), whole.begin() + at, whole.begin() + end);
        }
        at = end;
    }
    // Bits 7-6 of the stored first byte are kept, while the page code comes from the request: a
    // stored 40h for page 2Fh answers 6Fh.
    data[0] = static_cast<uint8_t>(page | (whole.empty() ? 0 : (whole[0] & 0xC0)));
    // The length is counted after filtering, so it matches the parameters sent, before any cut by
    // the allocation length.
    PutBE16(&data[2], static_cast<uint16_t>(data.size() - 4));
    return DataInReply(command, data, allocation);
}

ScsiReply ScsiDisk::ModeSense(const ScsiCommand& command) {
    const Bytes& cdb = command.cdb;
    auto found = modePages.find(std::make_pair(static_cast<uint8_t>(cdb[2] & 0x3F), cdb[3]));
    if (found == modePages.end()) {
        return IllegalField();
    }
    // The mode data length does not count its own two bytes: a 12-byte page makes 20 bytes and a
    // length of 18. The block descriptor length in bytes 6-7 stays 0.
    Bytes data(8, 0);
    data.insert(data.end(), found->second.begin(), found->second.end());
    PutBE16(&data[0], static_cast<uint16_t>(data.size() - 2));
    return DataInReply(command, data, BigEndian(cdb, 7, 2));
}

ScsiReply ScsiDisk::Read(const ScsiCommand& command, uint64_t lba, uint64_t blocks) {
    // Compares by subtraction because lba + blocks could wrap around in 64 bits. With 100000h
    // blocks, a read of 2 from FFFFFh leaves 1 and is refused.
    if (lba > blockCount || blocks > blockCount - lba) {
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x21, 0x00);
    }
    uint64_t bytes = blocks * blockSize;
    // Builds no more than the host's buffer, so an oversized request costs no memory; DataInReply
    // then refuses it, since it is given the full `bytes`.
    Bytes data(static_cast<size_t>(std::min<uint64_t>(bytes, command.dataInLength)), 0);
    for (size_t i = 0; i < data.size(); ++i) {
        // A stored block may be shorter than `blockSize`, and its tail reads as zeros. Others
        // follow the pattern: at 512 bytes a block, byte 515 of a read from block 5 is byte 3 of
        // block 6, so 9.
        auto stored = storedBlocks_.find(lba + i / blockSize);
        data[i] = stored != storedBlocks_.end()
                      ? (i % blockSize < stored->second.size() ? stored->second[i % blockSize] : 0)
                      : static_cast<uint8_t>(lba + i / blockSize + i % blockSize);
    }
    return DataInReply(command, data, bytes);
}

// Cuts the data at block borders and replaces what those blocks held. The last piece is kept at
// its own length; Read supplies the zeros after it. The range is not held against `blockCount`.
void ScsiDisk::StoreBlocks(uint64_t lba, const Bytes& data) {
    for (size_t at = 0; at < data.size(); at += blockSize, ++lba) {
        size_t end = std::min<size_t>(data.size(), at + blockSize);
        storedBlocks_[lba] = Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                   data.begin() + static_cast<std::ptrdiff_t>(end));
    }
}

// Checks and records the request, then answers GOOD at once. The stored blocks are not touched, so
// reads return the same data afterwards.
ScsiReply ScsiDisk::Sanitize(const ScsiCommand& command) {
    const Bytes& cdb = command.cdb;
    SanitizeRequest request;
    request.serviceAction = cdb[1] & 0x1F;
    request.immediate = (cdb[1] & 0x80) != 0;
    request.ause = (cdb[1] & 0x20) != 0;
    size_t listLength = BigEndian(cdb, 7, 2);
    bool sent = command.direction == DataDirection::Out || command.direction == DataDirection::Both;
    size_t dataLength = sent ? command.dataOut.size() : 0;
    // The CDB's parameter list length must be what the host really sent, which counts as 0 when
    // the command has no data-out direction.
    if (listLength != dataLength) {
        return IllegalField();
    }
    switch (request.serviceAction) {
    // Bytes 2-3 of the list give the pattern length after a 4-byte header: a 4-byte pattern needs
    // a list of 8. The size test comes first so that those bytes exist when read.
    case 0x01:
        // One overwrite pass of a pattern of the length the list gives.
        if (listLength < 4 || BigEndian(command.dataOut, 2, 2) + 4 != listLength) {
            return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x26, 0x00);
        }
        break;
    case 0x02:
    case 0x03:
    case 0x1F:
        if (listLength != 0) {
            return IllegalField();
        }
        break;
    default:
        return IllegalField();
    }
    request.parameters = command.dataOut;
    // KeepRecent bounds the record, so a long run keeps the latest requests only.
    KeepRecent(sanitizeRequests, std::move(request));
    return ScsiReply();
}

void ScsiDisk::Describe(std::ostream& out) const {
    out << " scsi-disk blocks=" << blockCount << " block-size=" << blockSize << " serial='"
        << serialNumber << "' firmware='" << firmware_.Revision() << "'";
    DescribeTable(out);
    // The drive-information parts, each only when set.
    if (vendorPageD0 != Bytes(60, 0) || vendorPageD0Length != 56) {
        out << "  vpd-page-d0 length=" << vendorPageD0Length << " data=" << ToHex(vendorPageD0) << "\n";
    }
    if (supportedVpdPages != Bytes({0x00, 0x80, 0x83, 0x86, 0xD0})) {
        out << "  vpd-pages data=" << ToHex(supportedVpdPages) << "\n";
    }
    for (const auto& page : logPages) {
        // The code is cast to int because a uint8_t would be streamed as a character.
        out << "  log-page code=" << static_cast<int>(page.first) << " data=" << ToHex(page.second)
            << "\n";
    }
    for (const auto& entry : supportedByAction) {
        out << "  supported-operation opcode=" << static_cast<int>(entry.first.first)
            << " service-action=" << entry.first.second << " data=" << ToHex(entry.second) << "\n";
    }
    if (!pendingSense.empty()) {
        out << "  pending-sense data=" << ToHex(pendingSense) << "\n";
    }
    for (const auto& block : storedBlocks_) {
        out << "  stored-block lba=" << block.first << " data=" << ToHex(block.second) << "\n";
    }
}

} // namespace Sim
} // namespace Platform
