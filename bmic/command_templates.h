// The controller command templates.
//
// A trait names one command (bmic/command_traits.h): Structure (the reply or
// payload record), Opcode, Size (buffer bytes), Form (the sense form) and
// TotalLengthOffset (where a probing form finds dwTotalStructureLength; 0 for
// none), plus the fixed block values of the row: BlockParameter (OR-ed into
// the parameter), FixedOverride (the transfer length always asked, 0 for
// none) and OverrideIsDataLength (the override is the buffer's length).
//
// ControllerCommand<Trait> owns the buffer (one zero-filled element of the
// structure, or a deep copy of a caller's) and the parameter, byte-9 value,
// transfer-length override and direction; the direction templates fix the
// direction. LogicalDriveCommand<Trait> addresses one logical drive: its
// number's low byte goes to command block byte 1, the high byte to byte 9,
// and the parameter is 0. Physical-drive commands put the drive number's low
// byte in block byte 2 (parameter bits 24-31) and the high byte in byte 9.
#pragma once

#include "bmic/bmic_command.h"
#include "bmic/command_sends.h"
#include "foundation/copy_ptr.h"
#include "platform/types.h"
#include "sysmod/scsi_status.h"

#include <cstdint>

// Fixed values of a trait that most rows leave alone.
struct BmicTraitDefaults {
    static constexpr Platform::DWORD TotalLengthOffset = 0;
    static constexpr Platform::DWORD BlockParameter = 0;
    static constexpr Platform::DWORD FixedOverride = 0;
    static constexpr bool OverrideIsDataLength = false;
};

// The parameter and byte-9 value that address physical drive `drive`.
inline Platform::DWORD PhysicalDriveParameter(Platform::WORD drive) {
    return static_cast<Platform::DWORD>(drive & 0xFF) << 24;
}
inline Platform::BYTE PhysicalDriveByte9(Platform::WORD drive) {
    return static_cast<Platform::BYTE>(drive >> 8);
}

// What both command families share: the buffer of the trait's structure,
// owned by the command (one zero-filled element, or a deep copy of a caller's
// buffer); after a send it holds the reply and may have grown.
template <class Trait> class BufferedBmicCommand : public BmicCommand {
public:
    typedef Trait TraitType;
    typedef typename Trait::Structure Structure;
    typedef Common::copy_ptr<Structure> Buffer;
    static_assert(sizeof(Structure) == Trait::Size, "a trait's size is its structure's");

    Buffer& GetBuffer() { return buffer; }
    const Buffer& GetBuffer() const { return buffer; }
    unsigned char* Bytes() const { return buffer.Bytes(); }
    Structure* operator->() const { return buffer.get(); }

protected:
    BufferedBmicCommand() = default;
    explicit BufferedBmicCommand(const Buffer& data) : buffer(data) {}

    Buffer buffer;
};

template <class Trait> class ControllerCommand : public BufferedBmicCommand<Trait> {
public:
    typedef typename BufferedBmicCommand<Trait>::Structure Structure;
    typedef typename BufferedBmicCommand<Trait>::Buffer Buffer;

    Platform::DWORD GetParameter() const { return parameter; }
    void SetParameter(Platform::DWORD value) { parameter = value; }
    Platform::BYTE GetByte9() const { return byte9; }
    void SetByte9(Platform::BYTE value) { byte9 = value; }
    Platform::DWORD GetTransferOverride() const { return transferOverride; }
    void SetTransferOverride(Platform::DWORD value) { transferOverride = value; }
    Platform::DWORD GetDirection() const { return direction; }

    bool Send(BMICDevice& device) override {
        BmicSend::RequestFields fields = {Trait::Opcode, direction,
                                          parameter | Trait::BlockParameter, 0, byte9, false};
        BmicSend::PrepareRequest(*this, fields);
        BmicSend::CopyPtrView<Structure> view(this->buffer);
        return BmicSend::SendWithForm(*this, device, view, direction, Trait::Form, Trait::Size,
                                      Trait::TotalLengthOffset, OverrideForSend());
    }

protected:
    ControllerCommand(Platform::DWORD direction_, Platform::DWORD parameter_,
                      Platform::BYTE byte9_, Platform::DWORD override_)
        : transferOverride(override_), direction(direction_), parameter(parameter_),
          byte9(byte9_) {}
    ControllerCommand(Platform::DWORD direction_, Platform::DWORD parameter_,
                      Platform::BYTE byte9_, const Buffer& data, Platform::DWORD override_)
        : BufferedBmicCommand<Trait>(data), transferOverride(override_), direction(direction_),
          parameter(parameter_), byte9(byte9_) {}

    Platform::DWORD OverrideForSend() const {
        if (Trait::FixedOverride != 0) {
            return Trait::FixedOverride;
        }
        if (Trait::OverrideIsDataLength && direction != Interface::SysMod::DIRECTION_NONE) {
            return static_cast<Platform::DWORD>(this->buffer.ByteSize());
        }
        return transferOverride;
    }

    Platform::DWORD transferOverride;
    Platform::DWORD direction;
    Platform::DWORD parameter;
    Platform::BYTE byte9;
};

// Data comes from the controller (direction 0).
template <class Trait> class SenseControllerCommand : public ControllerCommand<Trait> {
public:
    typedef typename ControllerCommand<Trait>::Buffer Buffer;
    explicit SenseControllerCommand(Platform::DWORD parameter = 0, Platform::BYTE byte9 = 0,
                                    Platform::DWORD transferOverride = 0)
        : ControllerCommand<Trait>(Interface::SysMod::DIRECTION_IN, parameter, byte9,
                                   transferOverride) {}
    SenseControllerCommand(Platform::DWORD parameter, Platform::BYTE byte9, const Buffer& data,
                           Platform::DWORD transferOverride)
        : ControllerCommand<Trait>(Interface::SysMod::DIRECTION_IN, parameter, byte9, data,
                                   transferOverride) {}
};

// Data goes to the controller (direction 2): the buffer is sent as it is.
template <class Trait> class SetControllerCommand : public ControllerCommand<Trait> {
public:
    typedef typename ControllerCommand<Trait>::Buffer Buffer;
    SetControllerCommand(Platform::DWORD parameter, Platform::BYTE byte9, const Buffer& data,
                         Platform::DWORD transferOverride = 0)
        : ControllerCommand<Trait>(Interface::SysMod::DIRECTION_OUT, parameter, byte9, data,
                                   transferOverride) {}
    explicit SetControllerCommand(Platform::DWORD parameter = 0, Platform::BYTE byte9 = 0,
                                  Platform::DWORD transferOverride = 0)
        : ControllerCommand<Trait>(Interface::SysMod::DIRECTION_OUT, parameter, byte9,
                                   transferOverride) {}
};

// No data (direction 5); the 512-byte buffer is never transferred.
template <class Trait> class NoTransferControllerCommand : public ControllerCommand<Trait> {
public:
    typedef typename ControllerCommand<Trait>::Buffer Buffer;
    explicit NoTransferControllerCommand(Platform::DWORD parameter = 0, Platform::BYTE byte9 = 0,
                                         Platform::DWORD transferOverride = 0)
        : ControllerCommand<Trait>(Interface::SysMod::DIRECTION_NONE, parameter, byte9,
                                   transferOverride) {}
    NoTransferControllerCommand(Platform::DWORD parameter, Platform::BYTE byte9,
                                const Buffer& data, Platform::DWORD transferOverride)
        : ControllerCommand<Trait>(Interface::SysMod::DIRECTION_NONE, parameter, byte9, data,
                                   transferOverride) {}
};

// A sense addressed to one physical drive. N changes nothing.
template <class Trait, int N> class SensePhysicalDriveCommand : public SenseControllerCommand<Trait> {
public:
    explicit SensePhysicalDriveCommand(Platform::WORD drive, Platform::DWORD transferOverride = 0)
        : SenseControllerCommand<Trait>(PhysicalDriveParameter(drive), PhysicalDriveByte9(drive),
                                        transferOverride) {}
};

// A set addressed to one physical drive. N changes nothing.
template <class Trait, int N> class SetPhysicalDriveCommand : public SetControllerCommand<Trait> {
public:
    typedef typename SetControllerCommand<Trait>::Buffer Buffer;
    SetPhysicalDriveCommand(Platform::WORD drive, const Buffer& data,
                            Platform::DWORD transferOverride = 0)
        : SetControllerCommand<Trait>(PhysicalDriveParameter(drive), PhysicalDriveByte9(drive),
                                      data, transferOverride) {}
};

// An encryption sense: the send puts the sub-page N in the parameter.
template <class Base, class Trait, int N> class SenseEncryptionClass : public Base {
public:
    SenseEncryptionClass() : Base() {}
    bool Send(BMICDevice& device) override {
        this->SetParameter(static_cast<Platform::DWORD>(N));
        return Base::Send(device);
    }
};

template <class Trait> class LogicalDriveCommand : public BufferedBmicCommand<Trait> {
public:
    typedef typename BufferedBmicCommand<Trait>::Structure Structure;
    typedef typename BufferedBmicCommand<Trait>::Buffer Buffer;

    Platform::WORD GetLogicalDrive() const { return logicalDrive; }
    Platform::DWORD GetDirection() const { return direction; }

    bool Send(BMICDevice& device) override {
        BmicSend::RequestFields fields = {Trait::Opcode,
                                          direction,
                                          0,
                                          static_cast<Platform::BYTE>(logicalDrive & 0xFF),
                                          static_cast<Platform::BYTE>(logicalDrive >> 8),
                                          true};
        BmicSend::PrepareRequest(*this, fields);
        BmicSend::CopyPtrView<Structure> view(this->buffer);
        return BmicSend::SendWithForm(*this, device, view, direction,
                                      BmicSend::SendForm::LogicalDrive, Trait::Size,
                                      Trait::TotalLengthOffset, transferOverride);
    }

protected:
    LogicalDriveCommand(Platform::DWORD direction_, Platform::WORD drive, Platform::DWORD unused_,
                        Platform::DWORD override_)
        : unused(unused_), logicalDrive(drive), transferOverride(override_),
          direction(direction_) {}
    LogicalDriveCommand(Platform::DWORD direction_, Platform::WORD drive, Platform::DWORD unused_,
                        const Buffer& data, Platform::DWORD override_)
        : BufferedBmicCommand<Trait>(data), unused(unused_), logicalDrive(drive),
          transferOverride(override_), direction(direction_) {}

    Platform::DWORD unused; // kept by the command, never read by its send
    Platform::WORD logicalDrive;
    Platform::DWORD transferOverride;
    Platform::DWORD direction;
};

template <class Trait> class SenseLogicalDriveCommand : public LogicalDriveCommand<Trait> {
public:
    explicit SenseLogicalDriveCommand(Platform::WORD drive, Platform::DWORD unused = 0,
                                      Platform::DWORD transferOverride = 0)
        : LogicalDriveCommand<Trait>(Interface::SysMod::DIRECTION_IN, drive, unused,
                                     transferOverride) {}
};

template <class Trait> class SetLogicalDriveCommand : public LogicalDriveCommand<Trait> {
public:
    typedef typename LogicalDriveCommand<Trait>::Buffer Buffer;
    SetLogicalDriveCommand(Platform::WORD drive, const Buffer& data, Platform::DWORD unused = 0,
                           Platform::DWORD transferOverride = 0)
        : LogicalDriveCommand<Trait>(Interface::SysMod::DIRECTION_OUT, drive, unused, data,
                                     transferOverride) {}
};
