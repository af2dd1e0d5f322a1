// WriteFlashTapeDrive (OPERATION_WRITE_FLASH_TAPE_DRIVE): downloads a
// firmware image the caller holds in memory (ATTR_NAME_BUFFER_ADDRESS,
// ATTR_NAME_BUFFER_SIZE) into a tape drive behind an array controller with
// WRITE BUFFER through the tape's own SCSI transport, every command carrying
// the buffer id ATTR_NAME_SCSI_WRITE_BUFFER_ID (0 when absent), the
// activation included. Modes (ATTR_NAME_SCSI_WRITE_BUFFER_MODE, 7 when
// absent): 4 and 5 in one command, 6, 7 and 14 in chunks of
// ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE (32,768 when absent), 239 a mode-14
// download and, only after it succeeded, a mode-15 activation. The command's
// status block is logged (mask 2) after every send.
//
// Refused with ATTR_VALUE_STATUS_ARGUMENT_INVALID, nothing sent: another
// mode (no argument named; 15 alone included), and downloads WRITE BUFFER
// cannot carry (drive_downloads.h), naming the argument.
#pragma once

#include "core/attributes/capability.h"
#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class WriteFlashTapeDrive : public Schema::VisitorTapeDrive,
                            public Core::DeviceOperation,
                            public Core::CapabilityPublisher {
public:
    WriteFlashTapeDrive();
    ~WriteFlashTapeDrive() override;
    std::string GetName() const override;
    int32_t GetKind() const override;
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::TapeDrive& device) override;

    // The buffer-id class, then the modes 4, 5, 6, 7, 14, 239 (none marked),
    // each with its transfer-size class (chunked modes, 4,096 marked), the
    // one shared buffer-address class and a size class of its own.
    Common::shared_ptr<Core::Capability>
    CreateCapability(Common::shared_ptr<Core::Device> device) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations

// The controller-status filter, nothing more.
class WriteFlashTapeDriveFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};
