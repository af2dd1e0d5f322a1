// The caller's image sent whole in one flash pass-through set command
// (0x6C), as the cache-module, drive-carrier and backplane flashes send it:
// ATTR_NAME_BUFFER_ADDRESS and ATTR_NAME_BUFFER_SIZE are required (the size
// named when both are missing), the image is copied from the caller's
// memory, and its length goes in the block's length field. Nothing is
// logged and nothing is read back. An underrun answer (command status 2:
// the controller took less than the image) is a failure.
//
// Refused with ATTR_VALUE_STATUS_ARGUMENT_INVALID naming the argument,
// nothing read or sent: a negative size or one above 65,535 (the block's
// 16-bit length), or address 0 with an image.
#pragma once

#include "bmic/bmic_device.h"
#include "bmic/command_templates.h"
#include "bmic/record_command.h"
#include "core/operations/device_operation.h"
#include "core/operations/operation_return.h"
#include "platform/types.h"

#include <cstdint>
#include <cstring>

namespace Operations {

// The missing-argument reports; true when both image arguments are present.
bool ReportMissingImage(const Core::DeviceOperation& operation, Core::OperationReturn& result);

// The image's size and address, checked as above; false (the result set)
// when refused.
bool ReadPassThroughImage(const Core::DeviceOperation& operation, Core::OperationReturn& result,
                          Platform::DWORD& size, const void*& image);

// Sends the operation's image to the controller with the parameter and
// block byte 9; a failure is recorded in the result. The image arguments
// must be present (ReportMissingImage).
template <class Trait>
void SendPassThroughImage(const Core::DeviceOperation& operation, BMICDevice& controller,
                          Platform::DWORD parameter, Platform::BYTE byte9,
                          Core::OperationReturn& result) {
    Platform::DWORD size = 0;
    const void* source = nullptr;
    if (!ReadPassThroughImage(operation, result, size, source)) {
        return;
    }
    typedef SetControllerCommand<Trait> FlashCommand;
    typename FlashCommand::Buffer image(static_cast<std::uint64_t>(size));
    if (size != 0) {
        std::memcpy(image.Bytes(), source, size);
    }
    FlashCommand command(parameter, byte9, image, size);
    ExecuteAndRecordFlashCommand(command, controller, result);
}

} // namespace Operations
