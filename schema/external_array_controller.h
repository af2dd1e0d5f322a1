// Schema::ExternalArrayController: the controller of an external storage
// system that an array controller reports. Its commands travel up to the
// owning controller (BMICForwardDevice); its SCSI transport holds its node
// address. Two are the same device when their node addresses name the same
// node (IsSameNode).
//
// Key: the owning controller's key (FindOwningController from the parent,
// read under that controller's lock), ",EAC:", the device number. Without
// an owner (detached) the key is ",EAC:" and the device number.
#pragma once

#include "bmic/bmic_device.h"
#include "core/devices/device_composite.h"
#include "core/operations/device_operation_registry.h"
#include "foundation/cloneable.h"
#include "foundation/shared_ptr.h"
#include "platform/types.h"
#include "schema/visitors.h"
#include "sysmod/transports/concrete_devices.h"

#include <string>

namespace Schema {

class ExternalArrayController
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      ExternalArrayController>,
      public BMICForwardDevice,
      public Interface::SysMod::ConcreteSCSIDevice,
      public DeviceOperationRegistry<ExternalArrayController> {
public:
    // ATTR_NAME_TYPE, then ATTR_NAME_DEVICE_NUMBER (field 19 in decimal).
    explicit ExternalArrayController(const std::string& nodeAddress);
    ExternalArrayController(const ExternalArrayController& other);
    ~ExternalArrayController() override;

    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override;
    std::string GetKey() const override;
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override;

    // Field 19 of the node address, parsed at each call.
    Platform::WORD GetNodeAddressNumber() const;
};

} // namespace Schema
