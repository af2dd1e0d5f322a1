/*
 * Loads a drive's reserved sector area into memory once, at construction, and answers questions
 * from that copy. Read identifies the drive, takes the area's size and start from that record,
 * fetches the blocks with SCSI reads, picks the record index from the first byte and validates. A
 * read that stops early keeps the chunks before the failure, so the getters check their offsets
 * against the bytes held. Callers test IsValid before they use the getters.
 */
#include "operations/enclosures/drive_info/ris_reader.h"

#include "core/operations/operation_return.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_queries.h"
#include "dictionary/received_record.h"
#include "sysmod/commands/byte_order.h"
#include "sysmod/commands/scsi_commands.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t BLOCK_SIZE = 512;
constexpr std::uint32_t CHUNK_BLOCKS = 8;
constexpr std::uint64_t LAST_READ10_LBA = 0xFFFFFFFFull;

// The area's layout (big-endian numbers).
constexpr std::size_t CRC_OFFSET = 4;
constexpr std::size_t SIGNATURE_OFFSET = 8;
constexpr std::size_t RANGE_OFFSET = 16;
constexpr std::size_t LENGTH_OFFSET = 24;
constexpr std::size_t HEADER_SIZE = 28;
constexpr std::size_t SERIAL_OFFSET = 4192;
constexpr std::size_t SERIAL_SIZE = 16;
constexpr std::size_t RECORD_BOX_OFFSET = 16437;
constexpr std::size_t RECORD_BAY_OFFSET = 16438;
constexpr std::size_t RECORD_SIZE = 28;
constexpr char SIGNATURE[8] = {'Z', 'E', 'L', 'N', '_', 'R', 'I', 'S'};

// Does no bounds check; the caller must know that offset + size lies inside the area.
std::uint64_t BigEndian(const std::vector<std::uint8_t>& area, std::size_t offset, int size) {
    return Interface::SysMod::ReadBigEndian(area.data() + offset, size);
}

// The checks in order: signature, range word, CRC-32 of bytes 8 to L - 1.
// Only the bytes read count; an area that ends before a field fails.
bool Validate(const std::vector<std::uint8_t>& area) {
    // The 28 bytes cover every header field read below, the last being the 4-byte length at 24.
    if (area.size() < HEADER_SIZE) {
        return false;
    }
    if (std::memcmp(area.data() + SIGNATURE_OFFSET, SIGNATURE, sizeof(SIGNATURE)) != 0) {
        return false;
    }
    const std::uint16_t range = static_cast<std::uint16_t>(BigEndian(area, RANGE_OFFSET, 2));
    // One unsigned comparison tests both ends: 9 to 259 pass. A value of 8 wraps to 65535 and
    // fails, and 260 gives 251 and fails.
    if (static_cast<std::uint16_t>(range - 9) > 250) {
        return false;
    }
    const std::uint64_t length = BigEndian(area, LENGTH_OFFSET, 4);
    // The length counts from the start of the area. The lower bound keeps the subtraction below
    // from wrapping, and the upper one keeps the CRC inside the bytes read.
    if (length < SIGNATURE_OFFSET || length > area.size()) {
        return false;
    }
    // The stored CRC at bytes 4 to 7 lies before the summed range, so it does not cover itself. A
    // length of 1024 sums the 1016 bytes from 8 to 1023.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), area.data() + SIGNATURE_OFFSET,
                            static_cast<uInt>(length - SIGNATURE_OFFSET));
    return static_cast<std::uint32_t>(crc) ==
           static_cast<std::uint32_t>(BigEndian(area, CRC_OFFSET, 4));
}

} // namespace

// For a device that is not a PhysicalDrive the cast gives null; Read then returns at once, the
// area stays empty and IsValid is false.
PhysicalDriveRISReader::PhysicalDriveRISReader(Core::Device& device)
    : drive(device.GetSharedThis()), driveDevice(dynamic_cast<Schema::PhysicalDrive*>(&device)) {
    if (drive) {
        controller = FindOwningController(drive->GetParent());
    }
    Read();
}

PhysicalDriveRISReader::~PhysicalDriveRISReader() = default;

void PhysicalDriveRISReader::Read() {
    if (driveDevice == nullptr) {
        return;
    }
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    // Has to run before ReadSectorArea, which takes the area's size and start from this record.
    IdentifyPhysicalDrive(result, drive, *driveDevice, driveDevice->GetDriveNumber(), identify);
    ReadSectorArea();
    // Needs the area already read. The byte selects the 28-byte record that the box and bay
    // getters use.
    index = area.empty() ? 0 : area[0];
    valid = Validate(area);
}

bool PhysicalDriveRISReader::ReadSectorArea() {
    area.clear();
    Dictionary::ReceivedRecord<Dictionary::PHYSICAL_DRIVE_STATUS> record(identify.Bytes(),
                                                                         identify.ByteSize());
    namespace F = Dictionary::Fields::PHYSICAL_DRIVE_STATUS;
    // A size the record does not hold reads as 0, which means no area: nothing is sent and the
    // area stays empty.
    const std::uint32_t blocks = record.ValueOr(F::dwRISSize, Dictionary::TA_DWORD(0));
    const std::uint64_t start = blocks == 0 ? 0 : record.ValueOr(F::qwRISStartingLBA, Dictionary::TA_QWORD(0));
    if (blocks == 0) {
        return true;
    }
    if (blocks > MAX_AREA_BLOCKS) {
        // Not read at all: the area is larger than any the fields need.
        return false;
    }
    // One chunk size serves the whole area, so reads times chunk is exactly the block count: 24
    // blocks take 3 reads of 8, while 20 blocks take 20 reads of 1.
    const std::uint32_t chunk = blocks % CHUNK_BLOCKS == 0 ? CHUNK_BLOCKS : 1;
    const std::uint32_t reads = blocks / chunk;
    const std::size_t chunkBytes = static_cast<std::size_t>(chunk) * BLOCK_SIZE;
    // Sized in full before the loop, because each command gets a pointer into it and a later
    // growth could move the storage.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(blocks) * BLOCK_SIZE, 0);
    std::size_t received = 0;
    bool lastSucceeded = true;
    std::uint64_t lba = start;
    for (std::uint32_t i = 0; i < reads; ++i) {
        Platform::BYTE* at = buffer.data() + received;
        bool sent;
        // READ(10) addresses 32 bits: a chunk starting above them takes READ(16).
        if (lba > LAST_READ10_LBA) {
            Interface::SysMod::SCSIRead16 command(lba, at, static_cast<Platform::DWORD>(chunkBytes),
                                                  static_cast<Platform::WORD>(BLOCK_SIZE));
            command.SetBypassCache(true);
            command.SetNoCacheStore(true);
            sent = Interface::SysMod::ScsiCommand::Send(command, *driveDevice);
        } else {
            Interface::SysMod::SCSIRead10 command(static_cast<Platform::DWORD>(lba), at,
                                                  static_cast<Platform::DWORD>(chunkBytes));
            command.SetBypassCache(true);
            command.SetNoCacheStore(true);
            sent = Interface::SysMod::ScsiCommand::Send(command, *driveDevice);
        }
        lastSucceeded = sent;
        // Stops at the first failure so the area stays a gapless run from its start. If the third
        // 8-block read fails, 8192 bytes remain: the serial number at 4192 is there, the box at
        // 16437 is not.
        if (!sent) {
            break;
        }
        received += chunkBytes;
        lba += chunk;
    }
    // Only the chunks that arrived belong to the area.
    buffer.resize(received);
    area.swap(buffer);
    return lastSucceeded;
}

bool PhysicalDriveRISReader::IsValid() const {
    return Validate(area);
}

std::string PhysicalDriveRISReader::GetCreatingControllerSerialNumber() const {
    if (area.size() <= SERIAL_OFFSET) {
        return std::string();
    }
    const std::size_t available = std::min(SERIAL_SIZE, area.size() - SERIAL_OFFSET);
    const char* serial = reinterpret_cast<const char*>(area.data() + SERIAL_OFFSET);
    std::size_t length = 0;
    // A serial number that fills all 16 characters has no NUL, so the width must end the scan too.
    while (length < available && serial[length] != '\0') {
        ++length;
    }
    return std::string(serial, length);
}

std::uint8_t PhysicalDriveRISReader::GetCreatingControllerDriveBox() const {
    // Index 3 gives 16437 + 84 = 16521. The highest index, 255, gives 23577, so a short area is
    // caught by the size test and returns 0.
    const std::size_t offset = RECORD_BOX_OFFSET + RECORD_SIZE * index;
    return offset < area.size() ? area[offset] : 0;
}

std::uint8_t PhysicalDriveRISReader::GetCreatingControllerDriveBay() const {
    // The bay is the byte right after the box in the same record: index 3 gives 16522.
    const std::size_t offset = RECORD_BAY_OFFSET + RECORD_SIZE * index;
    return offset < area.size() ? area[offset] : 0;
}

std::uint8_t PhysicalDriveRISReader::GetCreatingControllerDriveIndex() const {
    return index;
}
