// WriteFlashArrayControllerFirmware (OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE):
// puts a firmware image into an array controller. Between a pause (0x98) and
// a resume (0x99) of background activity it empties the controller's
// collection (0xD3), hands the image over in numbered 16 KiB segments (0xD2,
// the segment word as parameter) and has the controller flash what it
// collected (0xF7, parameter 2 for a PUKA update, else 0).
//
// The image comes from a file (ATTR_NAME_FIRMWARE_FILE_NAME, read whole by
// ReadFirmwareFile) or from the caller's memory (ATTR_NAME_BUFFER_ADDRESS and
// ATTR_NAME_BUFFER_SIZE, decimal texts; this form runs whenever both are
// present). The two forms differ: only the file form empties the collection
// again after the flash; only the buffer form logs each segment and gives the
// non-PUKA flash command a 60-second time-out.
//
// Arguments the controller could never take are refused with
// ATTR_VALUE_STATUS_ARGUMENT_INVALID before anything is sent: a negative
// size, address 0 with a size, an image of more than 65,535 segments (the
// buffer size or, once read, the file name is named).
#pragma once

#include "core/attributes/capability.h"
#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "platform/types.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

class BMICDevice;

namespace Operations {

class WriteFlashArrayControllerFirmware : public Schema::VisitorArrayController,
                                          public Core::DeviceOperation,
                                          public Core::CapabilityPublisher {
public:
    WriteFlashArrayControllerFirmware();
    ~WriteFlashArrayControllerFirmware() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& device) override;

    Common::shared_ptr<Core::Capability>
    CreateCapability(Common::shared_ptr<Core::Device> device) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

private:
    Core::OperationReturn FlashFromFile(BMICDevice& controller);
    Core::OperationReturn FlashFromBuffer(BMICDevice& controller);
    // 2 when ATTR_NAME_PUKA is exactly ATTR_VALUE_PUKA_ENABLE, else 0.
    Platform::DWORD FlashParameter() const;
};

} // namespace Operations

// Segmenting of a controller image: 16,384-byte segments, numbered from 1,
// at most 65,535 of them.
constexpr Platform::DWORD kControllerImageSegmentSize = 16384;
constexpr Platform::DWORD kControllerImageMaxSegments = 65535;

// The collect-buffer parameter of segment n of N: bits 0-7 the low byte of
// n, 8-15 the low byte of N, 16-23 the high byte of n, 24-31 the high byte of N.
Platform::DWORD ControllerSegmentWord(Platform::WORD segment, Platform::WORD count);
