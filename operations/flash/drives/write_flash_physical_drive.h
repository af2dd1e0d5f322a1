// WriteFlashPhysicalDrive (OPERATION_WRITE_FLASH_PHYSICAL_DRIVE): downloads
// a firmware image the caller holds in memory (ATTR_NAME_BUFFER_ADDRESS,
// ATTR_NAME_BUFFER_SIZE) into a drive behind an array controller, through
// the drive's own SCSI transport, and activates it on request.
//
// The path is chosen by the arguments alone: with
// ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND, ATA DOWNLOAD
// MICROCODE in ATA PASS-THROUGH(16) (subcommands 3 and 14 in chunks of
// ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_TRANSFER_SIZE, 7 whole);
// otherwise WRITE BUFFER with ATTR_NAME_SCSI_WRITE_BUFFER_MODE, 7 when
// absent (7 and 14 in chunks of ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, 5
// whole), buffer id 0. Chunks default to 32,768 bytes. Code 239 downloads
// with 14 and, only after that succeeded, activates with 15. Every command
// goes through ExecuteAndRecordScsiCommand; progress lines go to the debug
// log with mask 2.
//
// Refused with ATTR_VALUE_STATUS_ARGUMENT_INVALID, nothing sent: another
// code (no argument named; code 15 alone included), and downloads the wire
// cannot carry (download_arguments.h), naming the argument.
#pragma once

#include "core/attributes/capability.h"
#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class WriteFlashPhysicalDrive : public Schema::VisitorPhysicalDrive,
                                public Core::DeviceOperation,
                                public Core::CapabilityPublisher {
public:
    WriteFlashPhysicalDrive();
    ~WriteFlashPhysicalDrive() override;
    std::string GetName() const override;
    int32_t GetKind() const override;
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::PhysicalDrive& device) override;

    // The buffer-address class, the WRITE BUFFER modes (5, 7 default and
    // current, 14, 239) and, for SATA drives, the ATA subcommands.
    Common::shared_ptr<Core::Capability>
    CreateCapability(Common::shared_ptr<Core::Device> device) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    // The codes, argument and lines of one of the two paths.
    struct Road {
        bool ata;
        uint8_t wholeCode;   // one command with the whole image
        uint8_t chunkedCode; // in chunks, installed at once
        const char* transferSizeName;
        const char* startLine;    // printf format with the code
        const char* activateLine;
    };

private:
    void Flash(Schema::PhysicalDrive& device, const Road& road, uint8_t code, int64_t address,
               int32_t size, Core::OperationReturn& result);
    int32_t TransferSize(const char* name) const;
};

} // namespace Operations

// The controller-status filter, nothing more.
class WriteFlashPhysicalDriveFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};
