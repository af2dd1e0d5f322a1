// The drive classes:
//   PhysicalDrive  a disk behind an array controller; key: owning
//                  controller's key ",PD:" + its own ATTR_NAME_DEVICE_NUMBER
//                  text (empty when absent); same by device number
//   NonTesselArrayPhysicalDrive  a disk behind a plain adapter or found
//                  through CSMI (no controller commands); key "NONTAPD:" +
//                  identity text, no owner part; same by identity text
//   TapeDrive      key: owning controller's key ",TD:" + device number
// Re-discovery empties a physical or non-array drive's attributes before the
// fresh drive's are merged in.
#pragma once

#include "bmic/bmic_device.h"
#include "core/devices/device_composite.h"
#include "core/operations/device_operation_registry.h"
#include "foundation/cloneable.h"
#include "foundation/shared_ptr.h"
#include "platform/types.h"
#include "schema/visitors.h"
#include "sysmod/transports/concrete_devices.h"

#include <cstdint>
#include <string>

namespace Schema {

class PhysicalDrive
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      PhysicalDrive>,
      public BMICForwardDevice,
      public Interface::SysMod::ConcreteSCSIDevice,
      public Interface::SysMod::ConcreteATADevice,
      public DeviceOperationRegistry<PhysicalDrive> {
public:
    // ATTR_NAME_TYPE, ATTR_NAME_DEVICE_NUMBER, then ATTR_NAME_DRIVE_TYPE for
    // codes 0-7 (DriveTypeText).
    PhysicalDrive(const std::string& nodeAddress, Platform::WORD deviceNumber,
                  std::uint32_t driveTypeCode);
    PhysicalDrive(const PhysicalDrive& other);
    ~PhysicalDrive() override;

    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override;
    // Clears every attribute, then takes the fresh drive's type code.
    void UpdateFrom(Common::shared_ptr<Core::Device> device) override;
    std::string GetKey() const override;
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override;

    Platform::WORD GetDriveNumber() const { return deviceNumber; }
    std::uint32_t GetDriveTypeCode() const { return driveTypeCode; }

    // ATTR_NAME_DRIVE_TYPE of a drive-type code; empty for codes above 7.
    static std::string DriveTypeText(std::uint32_t code);

private:
    Platform::WORD deviceNumber;
    std::uint32_t driveTypeCode;
};

class NonTesselArrayPhysicalDrive
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      NonTesselArrayPhysicalDrive>,
      public Interface::SysMod::ConcreteSCSIDevice,
      public Interface::SysMod::ConcreteATADevice,
      public Interface::SysMod::ConcreteCSMIDevice,
      public Interface::SysMod::ConcreteNVMEDevice,
      public DeviceOperationRegistry<NonTesselArrayPhysicalDrive> {
public:
    // SCSI, ATA and CSMI on the first node address, NVMe on the second.
    NonTesselArrayPhysicalDrive(const std::string& nodeAddress, const std::string& nvmeNodeAddress);
    NonTesselArrayPhysicalDrive(const NonTesselArrayPhysicalDrive& other);
    ~NonTesselArrayPhysicalDrive() override;

    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override;
    // Clears every attribute and takes nothing else.
    void UpdateFrom(Common::shared_ptr<Core::Device> device) override;
    std::string GetKey() const override;
    // Same device exactly when the keys are equal; the identity text is set
    // by discovery before the drive is published.
    bool IsIdentifiedByKey() const override { return true; }
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override;

    void SetIdentityText(const std::string& text);
    std::string GetIdentityText() const { return identityText; }

private:
    std::string identityText;
};

class TapeDrive
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      TapeDrive>,
      public BMICForwardDevice,
      public Interface::SysMod::ConcreteSCSIDevice,
      public DeviceOperationRegistry<TapeDrive> {
public:
    // ATTR_NAME_TYPE, ATTR_NAME_DEVICE_NUMBER.
    TapeDrive(const std::string& nodeAddress, Platform::WORD deviceNumber);
    TapeDrive(const TapeDrive& other);
    ~TapeDrive() override;

    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override;
    std::string GetKey() const override;
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override;

    Platform::WORD GetDriveNumber() const { return deviceNumber; }

private:
    Platform::WORD deviceNumber;
};

} // namespace Schema
