// WriteFlashSESFirmware (OPERATION_WRITE_FLASH_SES_FIRMWARE): downloads an
// image the caller holds in memory (ATTR_NAME_BUFFER_ADDRESS and
// ATTR_NAME_BUFFER_SIZE) into one enclosure processor with WRITE BUFFER in the
// mode, buffer id and transfer size the caller names (modes 1, 5, 7, 14, 15
// and 239: 14 then, while successful, 15). Behind an array controller it then
// waits up to 60 seconds for the processor to be listed again (SEPPing); the
// wait never changes the result.
//
// Sizes the command cannot carry are refused before anything is sent, as
// ATTR_VALUE_STATUS_ARGUMENT_INVALID naming the argument: a transfer size
// outside 1 to 16,777,215 in the chunked modes (ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE);
// a negative image size, an image whose chunks or length the 24-bit offset
// and length fields cannot state, and mode 239 without an image
// (ATTR_NAME_BUFFER_SIZE); an image size with address 0
// (ATTR_NAME_BUFFER_ADDRESS).
#pragma once

#include "core/attributes/capability.h"
#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "core/operations/filter_return.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class WriteFlashSESFirmware : public Schema::VisitorSEP,
                              public Core::DeviceOperation,
                              public Core::CapabilityPublisher {
public:
    WriteFlashSESFirmware();
    ~WriteFlashSESFirmware() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::SEP& device) override;

    Common::shared_ptr<Core::Capability>
    CreateCapability(Common::shared_ptr<Core::Device> device) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations

// Behind a host bus adapter: offered only behind a CSMI adapter, nothing more
// checked. Behind an array controller: FilterControllerStatus, then, for an
// enclosure processor, the controller firmware rules of the enclosure
// processor flash.
class WriteFlashSESFirmwareFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};

// The largest WRITE BUFFER chunk the owning array controller's driver takes:
// 258,048 under "rezari.sys" and "sisraid", else (also without an owning
// array controller) 16,777,215.
uint32_t SESTransferSizeMaximum(const Common::shared_ptr<Core::Device>& sep);
