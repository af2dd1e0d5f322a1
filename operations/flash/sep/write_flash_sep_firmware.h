// WriteFlashSEPFirmware (OPERATION_WRITE_FLASH_SEP_FIRMWARE): flashes
// enclosure processors. On an array controller or a host bus adapter it is
// the coordinator: it chooses the SEPs below the device (by unique id or by
// product), pauses the controller's background activity, runs one download
// worker per SEP (operations/flash/sep/sep_flash_threadable.h) one after the
// other or on threads in batches, activates and waits for each SEP that needs
// it, rescans the controller, finds each SEP again, gathers the failures into
// one result and always resumes. On a SEP it flashes that one processor from a
// file or from a buffer in the caller's memory.
#pragma once

#include "core/attributes/capability.h"
#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "foundation/list.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

class BMICDevice;
struct FlashProductInfo;

namespace Interface {
namespace SysMod {
class SCSIDevice;
}
} // namespace Interface

namespace Operations {

class SEPFlashThreadable;

class WriteFlashSEPFirmware : public Schema::VisitorArrayController,
                              public Schema::VisitorSEP,
                              public Schema::VisitorHostBusAdapter,
                              public Core::DeviceOperation,
                              public Core::CapabilityPublisher {
public:
    WriteFlashSEPFirmware();
    ~WriteFlashSEPFirmware() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& device) override;
    Core::OperationReturn visit(Schema::SEP& device) override;
    Core::OperationReturn visit(Schema::HostBusAdapter& device) override;

    Common::shared_ptr<Core::Capability>
    CreateCapability(Common::shared_ptr<Core::Device> device) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    typedef Common::list<SEPFlashThreadable*> WorkerList;

    // The serial road: per worker its download, then its activation, wait,
    // rescan and rediscovery when it needs them. True when every worker
    // ended successfully.
    bool FlashSEPsSerially(WorkerList& workers, const FlashProductInfo& record,
                           const std::string& productKey, Interface::SysMod::SCSIDevice* scsi,
                           bool reset, bool viaController, bool skipRescan);

private:
    // All workers' downloads on threads in batches of `batchSize` (0: one
    // batch), then one activation stage; failures gathered into `result`.
    void FlashSEPsInParallel(WorkerList& workers, const FlashProductInfo& record,
                             const std::string& productKey, Interface::SysMod::SCSIDevice* scsi,
                             bool reset, bool viaController, bool skipRescan, uint16_t batchSize,
                             Core::OperationReturn& result);
    // Refuses an image size of 0 or less or beyond the 24-bit WRITE BUFFER
    // fields (ATTR_NAME_BUFFER_SIZE), then address 0 with a size
    // (ATTR_NAME_BUFFER_ADDRESS), as ATTR_VALUE_STATUS_ARGUMENT_INVALID.
    void CheckBufferArguments(Core::OperationReturn& result);
    Core::OperationReturn FlashSEPsBelowController(Core::Device& device, BMICDevice* bmic,
                                                   Interface::SysMod::SCSIDevice* scsi);
    Core::OperationReturn FlashOneSEPFromFile(Schema::SEP& sep);
    Core::OperationReturn FlashOneSEPFromBuffer(Schema::SEP& sep);
    // Both single-SEP forms once the image is in memory (`readFile`: the
    // file form, which reads it after the pause).
    Core::OperationReturn FlashOneSEP(Schema::SEP& sep, bool readFile);
};

// The reset class and, under an array controller, the hot-plug class below
// `parent`, for the reset-option products only.
void AddSEPResetCapabilities(Core::Capability& parent, const std::string& productKey,
                             bool underArrayController);

} // namespace Operations
