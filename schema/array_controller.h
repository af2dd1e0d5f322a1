// Schema::ArrayController: a working array controller under the root.
//
// Its own transport (ConcreteBMICDevice) finally executes every controller
// command, also those forwarded by the devices below it; ConcreteSCSIDevice
// holds the same node address. Identified and keyed ("AC:" + identity text)
// by the identity text discovery gives it. Re-discovery clears every
// attribute of the device in the tree and takes the fresh object's RAID,
// expansion and array-mode values. Arrays stay the last children.
#pragma once

#include "bmic/bmic_device.h"
#include "core/devices/device_composite.h"
#include "core/operations/device_operation_registry.h"
#include "dictionary/records.h"
#include "foundation/cloneable.h"
#include "foundation/copy_ptr.h"
#include "foundation/shared_ptr.h"
#include "platform/types.h"
#include "schema/visitors.h"
#include "sysmod/transports/concrete_devices.h"

#include <cstdint>
#include <string>

namespace Schema {

class ArrayController
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      ArrayController>,
      public ConcreteBMICDevice,
      public Interface::SysMod::ConcreteSCSIDevice,
      public DeviceOperationRegistry<ArrayController> {
public:
    ArrayController(const std::string& nodeAddress, Platform::WORD maxLogicalDrives,
                    Platform::WORD maxPhysicalDrives, const std::string& identity);
    // Attributes only (no children, parent or operations); both transports
    // with the drive maxima and learned sizes; the members.
    ArrayController(const ArrayController& other);
    ~ArrayController() override;

    // Another array controller with the same identity text.
    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override;
    // Removes every attribute, then takes the fresh controller's RAID flags,
    // expansion memory size, powerless-transformation and array-mode flags.
    void UpdateFrom(Common::shared_ptr<Core::Device> device) override;
    // "AC:" + identity text.
    std::string GetKey() const override;
    // Arrays at the end; any other child right before the first array.
    bool AddChild(Common::shared_ptr<Core::Device> device) override;
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override;

    // The RAID flags and the array-mode flag from the identify reply and,
    // when offered, the RAID record (page 2, sub-page 1) of the feature
    // pages. A record whose bitmap (record + 8) lies past the buffer counts
    // as absent. Fields the identify reply does not cover count as 0.
    void ReadRaidCapabilityFlags(const Common::copy_ptr<Dictionary::IDENTIFY_CONTROLLER>& identify,
                                 const Common::copy_ptr<Dictionary::SENSE_FEATURE>& features,
                                 bool featurePagesOffered);

    // Parity levels, ADM levels, RAID 5.
    std::uint8_t GetRaidCapabilityFlag0() const { return parityLevels; }
    std::uint8_t GetRaidCapabilityFlag1() const { return admLevels; }
    std::uint8_t GetRaidCapabilityFlag2() const { return raid5; }
    bool IsArrayModeActive() const { return arrayMode != 0; }
    std::uint8_t GetPowerlessTransformationFlag() const { return powerlessTransformation; }
    void SetPowerlessTransformationFlag(std::uint8_t flag) { powerlessTransformation = flag; }
    std::uint32_t GetExpansionMemorySize() const { return expansionMemorySize; }
    void SetExpansionMemorySize(std::uint32_t size) { expansionMemorySize = size; }
    bool HasExpansionMemory() const { return expansionMemorySize != 0; }
    // ATTR_NAME_STATUS = ATTR_VALUE_STATUS_NOT_OK, then ATTR_NAME_CONTROLLER_STATE.
    void PublishStatusNotOk(const std::string& controllerState);

    const std::string& GetIdentity() const { return identity; }
    const std::string& GetNodeAddress() const { return ConcreteBMICDevice::GetNodeAddress(); }

private:
    std::string identity;
    std::uint8_t parityLevels;
    std::uint8_t admLevels;
    std::uint8_t raid5;
    std::uint32_t expansionMemorySize;
    std::uint8_t powerlessTransformation;
    std::uint8_t arrayMode;
};

} // namespace Schema
