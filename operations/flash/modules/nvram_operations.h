// The NVRAM devices on an array controller's I2C bus, reached through the
// NVRAM pass-through (opcode 0x46, 256-byte payload; I2C id in block byte 2,
// byte 3 = 1 for a write, 0 for a read):
//   WriteFlashNVRAM (OPERATION_WRITE_FLASH_NVRAM) writes the caller's image
//     (ATTR_NAME_BUFFER_ADDRESS, ATTR_NAME_BUFFER_SIZE) to the NVRAM of
//     ATTR_NAME_BMIC_I2C_ID, reads it back and compares;
//   ReadNVRAM (OPERATION_READ_NVRAM, a write operation) writes the NVRAM's
//     256 bytes to ATTR_NAME_OUTPUT_FILE_NAME ("wb", through the platform's
//     path mapping).
// Bus n (0, 1) holds an NVRAM at id n + 4 when its bus-parameters reply
// (0x65, parameter n, sent directly) has bays (byte 266); a bus the
// controller refuses with ILLEGAL REQUEST has none, and a probe that fails
// otherwise leaves the id offered (a failed command is no absent NVRAM).
// The write also offers id 8 on the BROVANT and PRAVEL families. Both
// filters allow ZANTHEX, VELDRANO, BROVANT and PRAVEL controllers in status
// OK, and take over the capability's unavailable reason
// (ATTR_VALUE_UNAVAILABLE_REASON_NVRAM_NOT_FOUND).
//
// Failures are the operation's: a read-back that differs from the image, a
// read whose file does not open or takes fewer than 256 bytes, end as
// ATTR_VALUE_STATUS_FAILURE (the file's errno as
// ATTR_NAME_OPERATION_FAILURE_REASON_ERRNO); sizes the 16-bit length field
// or the caller's memory cannot back are refused, nothing sent.
#pragma once

#include "core/attributes/capability.h"
#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class WriteFlashNVRAM : public Schema::VisitorArrayController,
                        public Core::DeviceOperation,
                        public Core::CapabilityPublisher {
public:
    WriteFlashNVRAM();
    ~WriteFlashNVRAM() override;
    std::string GetName() const override;
    int32_t GetKind() const override;
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& device) override;
    // Address and size classes (instance 0), the I2C ids found; without any
    // id, no class and ATTR_VALUE_UNAVAILABLE_REASON_NVRAM_NOT_FOUND.
    Common::shared_ptr<Core::Capability>
    CreateCapability(Common::shared_ptr<Core::Device> device) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

// A write operation although its name begins with Read.
class ReadNVRAM : public Schema::VisitorArrayController,
                  public Core::DeviceOperation,
                  public Core::CapabilityPublisher {
public:
    ReadNVRAM();
    ~ReadNVRAM() override;
    std::string GetName() const override;
    int32_t GetKind() const override;
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& device) override;
    // The output-file class (empty default) and the I2C ids of the buses
    // with an NVRAM; none: ATTR_VALUE_UNAVAILABLE_REASON_NVRAM_NOT_FOUND.
    Common::shared_ptr<Core::Capability>
    CreateCapability(Common::shared_ptr<Core::Device> device) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations

// The controller-status filter, a supported family, then the operation's
// capability (which probes the buses).
class WriteFlashNVRAMFilter : public Core::Filter {
public:
    explicit WriteFlashNVRAMFilter(Core::DeviceOperation* operation) : operation(operation) {}
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;

private:
    Core::DeviceOperation* operation;
};

// As the write's, with the controller firmware version test between family
// and capability (below 0.02 needs a controller firmware upgrade).
class ReadNVRAMFilter : public Core::Filter {
public:
    explicit ReadNVRAMFilter(Core::DeviceOperation* operation) : operation(operation) {}
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;

private:
    Core::DeviceOperation* operation;
};
