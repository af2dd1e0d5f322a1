// Devices a discovery hangs straight under an array controller: its ports,
// temperature sensors and background tasks. Keys start with the owning array
// controller's key (nearest array controller above the parent, else failed
// array controller): ",Port:" + decimal port number, ",Sensor:" + decimal
// sensor number, ",Task:" + task name. A device without a parent has the key
// "xxx". Ports are the same device by port number; sensors and tasks by their
// keys, so a fresh (detached) sensor or task never matches one in the tree.
#pragma once

#include "bmic/bmic_device.h"
#include "core/devices/device_composite.h"
#include "core/operations/device_operation_registry.h"
#include "foundation/cloneable.h"
#include "foundation/shared_ptr.h"
#include "platform/types.h"
#include "schema/visitors.h"

#include <string>

namespace Schema {

class Port : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                             Port>,
             public BMICForwardDevice,
             public DeviceOperationRegistry<Port> {
public:
    // The controller's node address is not kept. ATTR_NAME_TYPE only.
    Port(const std::string& controllerNodeAddress, unsigned char portNumber);
    Port(const Port& other);
    ~Port() override;

    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override;
    std::string GetKey() const override;
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override;

    Platform::WORD GetPortNumber() const { return portNumber; }

private:
    Platform::WORD portNumber;
};

class Sensor
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      Sensor>,
      public BMICForwardDevice,
      public DeviceOperationRegistry<Sensor> {
public:
    Sensor(const std::string& controllerNodeAddress, Platform::WORD sensorNumber);
    Sensor(const Sensor& other);
    ~Sensor() override;

    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override;
    std::string GetKey() const override;
    bool IsIdentifiedByKey() const override { return true; }
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override;

    Platform::WORD GetSensorNumber() const { return sensorNumber; }

private:
    Platform::WORD sensorNumber;
};

class Tasks : public Common::CloneableInherit<Core::DeviceComposite,
                                              Common::shared_ptr<Core::Device>, Tasks>,
              public BMICForwardDevice,
              public DeviceOperationRegistry<Tasks> {
public:
    Tasks(const std::string& controllerNodeAddress, const std::string& taskName);
    Tasks(const Tasks& other);
    ~Tasks() override;

    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override;
    std::string GetKey() const override;
    bool IsIdentifiedByKey() const override { return true; }
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override;

    const std::string& GetTaskName() const { return taskName; }

private:
    std::string taskName;
};

} // namespace Schema
