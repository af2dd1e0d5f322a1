// The instruction records of a deferred drive-update image: 40-byte control
// ('C') and SCSI ('S') records the controller runs against the drive.
//
// A record is produced by Serialize (null while the object has no command or
// CDB) into a buffer the object owns; GetSize is then 40, else 0. Reset
// clears every field but the tag.
//
// Control commands: 1 Sleep (a 16-bit time parameter), 2 BusDeviceReset.
// The command length counts the command byte and the parameter bytes in use.
// AddParameter16 on a parameter area with fewer than two free bytes changes
// nothing (the record has 15 parameter bytes). SetCommand(0) clears the
// command and its parameters.
#pragma once

#include "operations/flash/deferred/cinder.h"

#include <cstdint>
#include <memory>

class Cinder::InstructionInterface {
public:
    virtual ~InstructionInterface();
    virtual const uint8_t* Serialize() = 0;
    virtual uint32_t GetSize() const = 0;
    virtual void Reset();

    uint8_t GetTag() const { return tag; }
    uint8_t GetTimeout() const { return timeout; }
    uint16_t GetFlags() const { return flags; }
    uint32_t GetDataOffset() const { return dataOffset; }
    uint32_t GetDataLength() const { return dataLength; }
    uint16_t GetRepeatCount() const { return repeatCount; }
    uint16_t GetRepeatDelay() const { return repeatDelay; }
    void SetDataOffset(uint32_t value) { dataOffset = value; }
    void SetDataLength(uint32_t value) { dataLength = value; }

protected:
    InstructionInterface(uint8_t tag, uint8_t timeout, uint16_t flags, uint16_t repeatCount,
                         uint16_t repeatDelay);

    uint8_t tag;
    uint8_t timeout;
    uint16_t flags;
    uint32_t dataOffset = 0;
    uint32_t dataLength = 0;
    uint16_t repeatCount;
    uint16_t repeatDelay;
};

class Cinder::CtrlInstruction : public Cinder::InstructionInterface {
public:
    static constexpr uint8_t kTag = 'C';
    static constexpr size_t kParameterBytes = 15;

    ~CtrlInstruction() override;
    const uint8_t* Serialize() override;
    uint32_t GetSize() const override;
    void Reset() override;

    virtual void SetCommand(uint8_t value);
    virtual void ClearCommand();
    virtual void ClearParameters();
    void AddParameter16(uint16_t value);

    uint8_t GetCommand() const { return command; }
    uint8_t GetCommandLength() const { return commandLength; }

protected:
    CtrlInstruction();

private:
    uint8_t commandLength = 0;
    uint8_t command = 0;
    uint8_t parameters[kParameterBytes] = {};
    uint8_t parameterCount = 0;
    std::unique_ptr<uint8_t[]> record;
};

class Cinder::CtrlSleepInstruction : public Cinder::CtrlInstruction {
public:
    explicit CtrlSleepInstruction(uint16_t time);
};

class Cinder::CtrlBusDeviceResetInstruction : public Cinder::CtrlInstruction {
public:
    CtrlBusDeviceResetInstruction();
};

class Cinder::ScsiInstruction : public Cinder::InstructionInterface {
public:
    static constexpr uint8_t kTag = 'S';

    ~ScsiInstruction() override;
    const uint8_t* Serialize() override;
    uint32_t GetSize() const override;
    void Reset() override;

    virtual void ClearCdb();

    uint32_t GetScsiParameterFlags() const { return scsiParameterFlags; }
    void SetScsiParameterFlags(uint32_t value) { scsiParameterFlags = value; }
    uint8_t GetCdbLength() const { return cdbLength; }
    const uint8_t* GetCdb() const { return cdb; }

protected:
    ScsiInstruction(uint8_t timeout, uint16_t flags, uint16_t repeatCount, uint16_t repeatDelay,
                    const uint8_t* cdbBytes, uint8_t length, uint32_t parameterFlags);

private:
    uint8_t cdb[16] = {};
    uint8_t cdbLength = 0;
    uint8_t senseKey = 0;
    uint8_t asc = 0;
    uint32_t scsiParameterFlags = 0;
    uint8_t ascq = 0;
    std::unique_ptr<uint8_t[]> record;
};

class Cinder::RequestSenseInstruction : public Cinder::ScsiInstruction {
public:
    RequestSenseInstruction();
};

// A payload segment, or with mode 0Fh, offset 0 and length 0 the activation.
class Cinder::WriteBufferInstruction : public Cinder::ScsiInstruction {
public:
    WriteBufferInstruction(uint8_t mode, uint32_t bufferOffset, uint32_t length);
};

class Cinder::StartStopUnitInstruction : public Cinder::ScsiInstruction {
public:
    StartStopUnitInstruction();
};

class Cinder::TestUnitReadyInstruction : public Cinder::ScsiInstruction {
public:
    TestUnitReadyInstruction();
};
