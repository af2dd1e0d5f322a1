// Cinder: the builder of a deferred drive-update image, the one byte image an
// array controller takes to replace a drive's firmware at the next reboot.
//
// Image (little-endian, packed; n instruction records):
//   0    48 bytes   header: signature 0x436C4272, sizes, offsets, four CRC-32s
//   48   44 bytes   status block
//   92   112 bytes  request block (component, drive identity, table place)
//   204  40 x n     instruction table (control 'C' and SCSI 'S' records)
//   ...  payload    the firmware, byte for byte
//
// Build starts from scratch each time: header, status, request, the
// instruction list (BuildInstructions, which subclasses replace), the table,
// the payload and last the CRCs (status, request with the table, data, then
// the header's own over its bytes 12-47). The request date and time are the
// local calendar time at build.
//
// The generic list: REQUEST SENSE; the payload in WRITE BUFFER segments of
// the transfer size (one segment in modes 5 and 10); for modes 13 and 14 an
// activation (mode 0Fh, parameter flags 0x64 with the flag argument, else 4).
// A transfer size of 0 in a mode that splits the payload adds no segment and
// carries no payload (the write operation refuses it before building). Any
// other mode value is written into the CDB as given.
//
// The drive texts come from the virtual getters; the base answers empty texts
// and the component version is the firmware revision text.
#pragma once

#include "core/devices/device.h"
#include "foundation/shared_ptr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Cinder {
public:
    class InstructionInterface;
    class CtrlInstruction;
    class CtrlSleepInstruction;
    class CtrlBusDeviceResetInstruction;
    class ScsiInstruction;
    class RequestSenseInstruction;
    class WriteBufferInstruction;
    class StartStopUnitInstruction;
    class TestUnitReadyInstruction;

    static constexpr uint32_t kSignature = 0x436C4272;
    static constexpr uint32_t kHeaderSize = 48;
    static constexpr uint32_t kStatusOffset = 48;
    static constexpr uint32_t kStatusSize = 44;
    static constexpr uint32_t kRequestOffset = 92;
    static constexpr uint32_t kRequestFixedSize = 112;
    static constexpr uint32_t kFixedSize = 204;
    static constexpr uint32_t kInstructionSize = 40;
    static constexpr uint32_t kStatusReplySize = 156;

    Cinder();
    virtual ~Cinder();
    Cinder(const Cinder&) = delete;
    Cinder& operator=(const Cinder&) = delete;

    // Builds the image for the device (held until the next build or the
    // builder's end) and the payload of `size` bytes at `payload` (null or 0:
    // none).
    virtual void Build(Common::shared_ptr<Core::Device> device, const void* payload, uint32_t size,
                       uint8_t mode, bool flag, uint32_t transferSize);

    const uint8_t* GetImage() const { return image.empty() ? nullptr : image.data(); }
    uint32_t GetImageSize() const { return imageSize; }
    // The text dump of the built image.
    std::string ToText() const;

    // Appends an instruction; the builder deletes it at the next build,
    // Reset or its end.
    void AddInstruction(InstructionInterface* instruction);
    // Frees the image and the instructions; both data offsets become 0.
    void Reset();

    // The instructions of the last build, in order.
    size_t GetInstructionCount() const { return instructions.size(); }

protected:
    virtual void WriteHeader();
    virtual void WriteStatus();
    virtual void WriteRequest(bool flag);
    virtual void BuildInstructions(const void* payload, uint32_t size, uint8_t mode, bool flag,
                                   uint32_t transferSize);
    virtual std::string GetDeviceModel();
    virtual std::string GetDeviceFirmwareRevision();
    virtual std::string GetDeviceSerialNumber();
    virtual std::string GetMinimumEngineVersion();
    virtual std::string GetComponentVersion();
    virtual std::string GetComponentName();

    void StampRequestTime();
    void SetRequestFlags(bool flag);
    void GrowImage();
    void WriteInstructions();
    void WriteCrcs();

    uint32_t ReadField(uint32_t offset) const;
    void WriteField(uint32_t offset, uint32_t value);

    Common::shared_ptr<Core::Device> device;
    std::vector<std::unique_ptr<InstructionInterface>> instructions;
    std::vector<uint8_t> image;
    uint32_t imageSize = 0;
    uint32_t dataOffset = 0;
    uint32_t dataBaseOffset = 0;
};

// The dump of an image (it starts with the signature) or of the controller's
// 156-byte status reply (status and request blocks): the header (or "N/A"),
// status and request blocks as reversed hex dumps, then the instruction
// records the length holds. Only received bytes are read: a block or record
// the length cuts ends the dump with "<TRUNCATED>". The payload is never
// dumped.
std::string FormatDeferredUpdateText(const uint8_t* bytes, size_t length);

// Rows of 16 bytes, highest first, with the row offset and the printable
// characters; empty text for no bytes.
std::string FormatReversedHexDump(const uint8_t* bytes, size_t length);
