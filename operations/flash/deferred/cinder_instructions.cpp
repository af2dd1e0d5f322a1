/*
 * Holds the timeout, repeat, data and command values of each instruction as object fields and
 * turns them into fixed-size records on request. Both record families follow one pattern:
 * Serialize fills a local structure, copies it into a buffer owned by the object and returns that
 * buffer, while an empty command or CDB gives null. Concrete instructions differ only in what
 * their constructors pass down or set; the data offset and length are filled in afterwards by
 * whoever places the payload.
 */
#include "operations/flash/deferred/cinder_instructions.h"

#include "dictionary/records.h"

#include <cstring>

namespace {

constexpr uint8_t kTimeout = 60;
constexpr uint8_t kSleep = 1;
constexpr uint8_t kBusDeviceReset = 2;
constexpr uint32_t kWriteBufferParameterFlags = 4;
constexpr uint16_t kUnitRepeatCount = 120;
constexpr uint16_t kUnitRepeatDelay = 500;

// Makes the buffer on first use and reuses it, so the pointer Serialize returns lives as long as
// the object but its content changes with the next Serialize.
uint8_t* RecordBuffer(std::unique_ptr<uint8_t[]>& record) {
    if (!record) {
        record.reset(new uint8_t[Cinder::kInstructionSize]);
    }
    std::memset(record.get(), 0, Cinder::kInstructionSize);
    return record.get();
}

// Keeps an existing buffer, so a pointer handed out earlier stays valid and reads zeros.
void ZeroRecord(std::unique_ptr<uint8_t[]>& record) {
    if (record) {
        std::memset(record.get(), 0, Cinder::kInstructionSize);
    }
}

} // namespace

Cinder::InstructionInterface::InstructionInterface(uint8_t tag_, uint8_t timeout_,
                                                   uint16_t flags_, uint16_t repeatCount_,
                                                   uint16_t repeatDelay_)
    : tag(tag_), timeout(timeout_), flags(flags_), repeatCount(repeatCount_),
      repeatDelay(repeatDelay_) {}

Cinder::InstructionInterface::~InstructionInterface() = default;

void Cinder::InstructionInterface::Reset() {
    timeout = 0;
    flags = 0;
    dataOffset = 0;
    dataLength = 0;
    repeatCount = 0;
    repeatDelay = 0;
}

// Control records.

Cinder::CtrlInstruction::CtrlInstruction() : InstructionInterface(kTag, 0, 0, 0, 0) {}

Cinder::CtrlInstruction::~CtrlInstruction() = default;

const uint8_t* Cinder::CtrlInstruction::Serialize() {
    if (command == 0) {
        return nullptr;
    }
    // Zeroed first so that fields not assigned below go out as 0. The structure must not be larger
    // than kInstructionSize, or the copy overruns the buffer.
    Dictionary::DDFF_CTRL_INST fields;
    std::memset(&fields, 0, sizeof(fields));
    fields.bTag = tag;
    fields.bTimeout = timeout;
    fields.wFlags = flags;
    fields.dwDataOffset = dataOffset;
    fields.dwDataLength = dataLength;
    fields.wRepeatCount = repeatCount;
    fields.wRepeatDelay = repeatDelay;
    fields.bCommandLength = commandLength;
    fields.bCommand = command;
    std::memcpy(fields.bParameters, parameters, kParameterBytes);
    uint8_t* out = RecordBuffer(record);
    std::memcpy(out, &fields, sizeof(fields));
    return out;
}

// Agrees with Serialize: 0 exactly when that returns null.
uint32_t Cinder::CtrlInstruction::GetSize() const {
    return command != 0 ? kInstructionSize : 0;
}

void Cinder::CtrlInstruction::Reset() {
    InstructionInterface::Reset();
    ClearCommand();
    ZeroRecord(record);
}

void Cinder::CtrlInstruction::SetCommand(uint8_t value) {
    if (value == 0) {
        ClearCommand();
        return;
    }
    // The command byte is counted once, when a command first appears. A different command drops
    // the old one's parameters; setting the same command again keeps them.
    if (command == 0) {
        ++commandLength;
    } else if (command != value) {
        ClearParameters();
    }
    command = value;
}

void Cinder::CtrlInstruction::ClearCommand() {
    commandLength = 0;
    command = 0;
    std::memset(parameters, 0, sizeof(parameters));
    parameterCount = 0;
}

void Cinder::CtrlInstruction::ClearParameters() {
    if (parameterCount != 0) {
        std::memset(parameters, 0, sizeof(parameters));
        // Leaves the command byte counted: a Sleep of length 3 with 2 parameter bytes goes back to
        // 1.
        commandLength = static_cast<uint8_t>(commandLength - parameterCount);
        parameterCount = 0;
    }
}

void Cinder::CtrlInstruction::AddParameter16(uint16_t value) {
    // With 15 bytes, seven values fit: at a count of 14 the test reads 16 > 15 and the value is
    // dropped.
    if (parameterCount + 2u > kParameterBytes) {
        return; // the record holds no further parameter
    }
    // Low byte first: 500 (0x01F4) is stored as F4 01.
    parameters[parameterCount] = static_cast<uint8_t>(value & 0xFF);
    parameters[parameterCount + 1] = static_cast<uint8_t>(value >> 8);
    parameterCount = static_cast<uint8_t>(parameterCount + 2);
    commandLength = static_cast<uint8_t>(commandLength + 2);
}

Cinder::CtrlSleepInstruction::CtrlSleepInstruction(uint16_t time) {
    SetCommand(kSleep);
    AddParameter16(time);
}

Cinder::CtrlBusDeviceResetInstruction::CtrlBusDeviceResetInstruction() {
    SetCommand(kBusDeviceReset);
}

// SCSI records.

Cinder::ScsiInstruction::ScsiInstruction(uint8_t timeout_, uint16_t flags_, uint16_t repeatCount_,
                                         uint16_t repeatDelay_, const uint8_t* cdbBytes,
                                         uint8_t length, uint32_t parameterFlags)
    : InstructionInterface(kTag, timeout_, flags_, repeatCount_, repeatDelay_),
      cdbLength(length), scsiParameterFlags(parameterFlags) {
    // A 6-byte CDB leaves the other ten bytes at their initial 0.
    std::memcpy(cdb, cdbBytes, length < sizeof(cdb) ? length : sizeof(cdb));
}

Cinder::ScsiInstruction::~ScsiInstruction() = default;

const uint8_t* Cinder::ScsiInstruction::Serialize() {
    if (cdbLength == 0) {
        return nullptr;
    }
    Dictionary::DDFF_SCSI_INST fields;
    std::memset(&fields, 0, sizeof(fields));
    fields.bTag = tag;
    fields.bTimeout = timeout;
    fields.wFlags = flags;
    fields.dwSCSIParameterFlags = scsiParameterFlags;
    fields.dwDataOffset = dataOffset;
    fields.dwDataLength = dataLength;
    fields.wRepeatCount = repeatCount;
    fields.wRepeatDelay = repeatDelay;
    fields.bKey = senseKey;
    fields.bASC = asc;
    fields.bASCQ = ascq;
    fields.bCDBLength = cdbLength;
    std::memcpy(fields.bCDB, cdb, cdbLength < sizeof(cdb) ? cdbLength : sizeof(cdb));
    uint8_t* out = RecordBuffer(record);
    std::memcpy(out, &fields, sizeof(fields));
    return out;
}

uint32_t Cinder::ScsiInstruction::GetSize() const {
    return cdbLength != 0 ? kInstructionSize : 0;
}

// Without a CDB, Serialize then returns null, and this class offers no setter to supply a new one.
void Cinder::ScsiInstruction::Reset() {
    InstructionInterface::Reset();
    ClearCdb();
    ZeroRecord(record);
}

void Cinder::ScsiInstruction::ClearCdb() {
    std::memset(cdb, 0, sizeof(cdb));
    cdbLength = 0;
    senseKey = 0;
    asc = 0;
    ascq = 0;
    scsiParameterFlags = 0;
}

namespace {
const uint8_t kRequestSense[6] = {0x03, 0, 0, 0, 0, 0};
const uint8_t kStartUnit[6] = {0x1B, 0, 0, 0, 0x01, 0};
const uint8_t kTestUnitReady[6] = {0x00, 0, 0, 0, 0, 0};
} // namespace

Cinder::RequestSenseInstruction::RequestSenseInstruction()
    : ScsiInstruction(kTimeout, 1, 0, 0, kRequestSense, 6, 0) {}

namespace {
struct WriteBufferCdb {
    uint8_t bytes[10];
    // The empty initialiser zeroes bytes 2 and 9, which the body does not write.
    WriteBufferCdb(uint8_t mode, uint32_t offset, uint32_t length) : bytes() {
        bytes[0] = 0x3B;
        bytes[1] = mode;
        // Offset and length go high byte first in 24 bits, so 32768 becomes 00 80 00; values above
        // 0xFFFFFF lose their upper bits.
        bytes[3] = static_cast<uint8_t>(offset >> 16);
        bytes[4] = static_cast<uint8_t>(offset >> 8);
        bytes[5] = static_cast<uint8_t>(offset);
        bytes[6] = static_cast<uint8_t>(length >> 16);
        bytes[7] = static_cast<uint8_t>(length >> 8);
        bytes[8] = static_cast<uint8_t>(length);
    }
};
} // namespace

// The temporary CDB lives until the base constructor has copied it. Callers with a payload still
// have to set the data offset and length, which start at 0.
Cinder::WriteBufferInstruction::WriteBufferInstruction(uint8_t mode, uint32_t bufferOffset,
                                                       uint32_t length)
    : ScsiInstruction(kTimeout, 0, 0, 0, WriteBufferCdb(mode, bufferOffset, length).bytes, 10,
                      kWriteBufferParameterFlags) {}

// Unlike the two instructions above, this one and TestUnitReady ask for repeats, with a count of
// 120 and a delay of 500.
Cinder::StartStopUnitInstruction::StartStopUnitInstruction()
    : ScsiInstruction(kTimeout, 1, kUnitRepeatCount, kUnitRepeatDelay, kStartUnit, 6, 0) {}

Cinder::TestUnitReadyInstruction::TestUnitReadyInstruction()
    : ScsiInstruction(kTimeout, 1, kUnitRepeatCount, kUnitRepeatDelay, kTestUnitReady, 6, 0) {}
