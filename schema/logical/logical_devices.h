// The logical-storage classes:
//   Array          owning controller's key ",A:" + array number; same by
//                  drives (equal data maps, or equal logical-drive maps and
//                  data maps sharing a drive)
//   LogicalDrive   owning controller's key ",LD:" + its ATTR_NAME_DRIVE_NUMBER
//                  (the controller's, not the array's)
//   MirrorGroup    parent's key ",MG:" + ATTR_NAME_MIRROR_GROUP_NUMBER
//   ParityGroup    parent's key ",PG:" + ATTR_NAME_PARITY_GROUP_NUMBER
//   StorageVolume  owning controller's key ",SV:" + unique identifier (an
//                  empty one completed as "VSN_" + trimmed serial, else
//                  "CHK_" + CRC-32 of the node address)
//   DiskExtent     nearest storage volume's key ",DE:" + extent number
//   RemoteVolume   "RV:" + unique identifier + (",V:" + volume number), each
//                  part only when its attribute is present; no owner part
// The owning controller is the nearest array controller above the parent,
// else host bus adapter, else failed array controller; a device without one
// (e.g. detached) gets the empty owner part.
#pragma once

#include "bmic/bmic_device.h"
#include "bmic/drive_map.h"
#include "core/devices/device_composite.h"
#include "core/operations/device_operation_registry.h"
#include "dictionary/records.h"
#include "foundation/cloneable.h"
#include "foundation/copy_ptr.h"
#include "foundation/list.h"
#include "foundation/named_value.h"
#include "foundation/shared_ptr.h"
#include "platform/types.h"
#include "schema/array_data_drives.h"
#include "schema/visitors.h"
#include "sysmod/transports/concrete_devices.h"

#include <cstdint>
#include <string>

namespace Schema {

class Array : public Common::CloneableInherit<Core::DeviceComposite,
                                              Common::shared_ptr<Core::Device>, Array>,
              public BMICForwardDevice,
              public ArrayDataDrives,
              public DeviceOperationRegistry<Array> {
public:
    // Every map and the address list are copied. ATTR_NAME_TYPE,
    // ATTR_NAME_ARRAY_NUMBER, ATTR_NAME_SPARE_REBUILD_MODE (modes 0 and 1).
    Array(Platform::WORD arrayNumber, const DriveMap& logicalDriveMap, const DriveMap& dataDriveMap,
          const DriveMap& transientDataDriveMap, const DriveMap& spareDriveMap,
          const DriveMap& activeSpareMap, const DriveMap& failedDriveMap,
          const NamedValueList& logicalDriveAddresses, std::uint32_t spareRebuildMode,
          std::uint8_t acceleratedPath);
    Array(const Array& other);
    ~Array() override;

    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override;
    // Takes number, the six maps, the addresses, mode and flag; clears the
    // reserved flag.
    void UpdateFrom(Common::shared_ptr<Core::Device> device) override;
    std::string GetKey() const override;
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override;

    Platform::WORD GetArrayNumber() const { return arrayNumber; }
    const NamedValueList& GetLogicalDriveAddresses() const { return logicalDriveAddresses; }
    LogicalDriveMap& GetLogicalDriveMap() { return logicalDriveMap; }
    PhysicalDriveMap& GetDataDriveMap() { return dataDriveMap; }
    // The data-drive map as the readers above an array see it (the
    // controller's drive counts).
    const DriveMap& GetDataDriveMap() const override { return dataDriveMap; }
    PhysicalDriveMap& GetTransientDataDriveMap() { return transientDataDriveMap; }
    PhysicalDriveMap& GetSpareDriveMap() { return spareDriveMap; }
    PhysicalDriveMap& GetActiveSpareMap() { return activeSpareMap; }
    PhysicalDriveMap& GetFailedDriveMap() { return failedDriveMap; }
    std::uint32_t GetSpareRebuildMode() const { return spareRebuildMode; }
    std::uint8_t GetAuxValue() const { return acceleratedPath; }
    std::uint8_t GetExtraFlag() const { return reservedFlag; }

private:
    NamedValueList logicalDriveAddresses;
    Platform::WORD arrayNumber;
    LogicalDriveMap logicalDriveMap;
    PhysicalDriveMap dataDriveMap;
    PhysicalDriveMap transientDataDriveMap;
    PhysicalDriveMap spareDriveMap;
    PhysicalDriveMap activeSpareMap;
    PhysicalDriveMap failedDriveMap;
    std::uint32_t spareRebuildMode;
    std::uint8_t acceleratedPath;
    std::uint8_t reservedFlag;
};

class LogicalDrive
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      LogicalDrive>,
      public BMICForwardDevice,
      public Interface::SysMod::ConcreteSCSIDevice,
      public Interface::SysMod::ConcreteLogicalIODevice,
      public DeviceOperationRegistry<LogicalDrive> {
public:
    // ATTR_NAME_TYPE, ATTR_NAME_DRIVE_NUMBER.
    LogicalDrive(Platform::WORD driveNumber, const std::string& nodeAddress);
    LogicalDrive(const LogicalDrive& other);
    ~LogicalDrive() override;

    // Same when the other is typed a logical drive with the same
    // ATTR_NAME_DRIVE_NUMBER text.
    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override;
    std::string GetKey() const override;
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override;

    // ATTR_NAME_DRIVE_NUMBER parsed as decimal; 0 when absent.
    Platform::WORD GetDriveNumber() const;
    static Platform::WORD GetDriveNumber(const Core::Device& device);
    // Appends the text to the ATTR_NAME_STATE list. A value that is not a
    // list is replaced by a fresh list.
    void AppendState(const std::string& text);
    static void AppendState(Core::Device& device, const std::string& text);
    // dwDataOffset and dwBlocksPerDrive; each 0xFFFFFFFF is replaced by its
    // 64-bit field when the controller supports drives over 2 TiB. Without an
    // array controller above, the 32-bit values stand.
    void ReadBlockCounts(const Common::copy_ptr<Dictionary::LOGICAL_DRIVE_CONFIG>& config,
                         std::uint64_t& dataOffset, std::uint64_t& blocksPerDrive);
    // The same for a reply read through another device below the controller
    // (an array): the controller is the one above `below`.
    static void ReadBlockCounts(Common::shared_ptr<Core::Device> below,
                                const Common::copy_ptr<Dictionary::LOGICAL_DRIVE_CONFIG>& config,
                                std::uint64_t& dataOffset, std::uint64_t& blocksPerDrive);
};


// Mirror and parity groups: a drive list and the group number attribute.
// Same when the other is typed as this kind and both carry equal numbers;
// update-from takes the fresh group's drive list.
template <class Self, class Visitor>
class DriveGroup
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, Self>,
      public DeviceOperationRegistry<Self> {
public:
    DriveGroup(std::uint8_t groupNumber, const Common::list<unsigned short>& drives);
    DriveGroup(const DriveGroup& other);
    ~DriveGroup() override;

    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override;
    void UpdateFrom(Common::shared_ptr<Core::Device> device) override;
    // Parent's key + tag + group number.
    std::string GetKey() const override;
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override;

    const Common::list<unsigned short>& GetDriveList() const { return drives; }

private:
    Common::list<unsigned short> drives;
};

class MirrorGroup : public DriveGroup<MirrorGroup, VisitorMirrorGroup> {
public:
    static const char* const kType;   // ATTR_VALUE_TYPE_MIRROR_GROUP
    static const char* const kNumber; // ATTR_NAME_MIRROR_GROUP_NUMBER
    static const char* const kKeyTag; // ",MG:"
    using DriveGroup::DriveGroup;
};

class ParityGroup : public DriveGroup<ParityGroup, VisitorParityGroup> {
public:
    static const char* const kType;   // ATTR_VALUE_TYPE_PARITY_GROUP
    static const char* const kNumber; // ATTR_NAME_PARITY_GROUP_NUMBER
    static const char* const kKeyTag; // ",PG:"
    using DriveGroup::DriveGroup;
};

class StorageVolume
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      StorageVolume>,
      public Interface::SysMod::ConcreteSCSIDevice,
      public DeviceOperationRegistry<StorageVolume> {
public:
    // ATTR_NAME_TYPE, ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER (the text received),
    // ATTR_NAME_VOLUME_MODEL, ATTR_NAME_VOLUME_SERIAL_NUMBER; then an empty
    // identifier is completed for identity and key.
    StorageVolume(const std::string& nodeAddress, const std::string& uniqueIdentifier,
                  const std::string& model, const std::string& serialNumber);
    StorageVolume(const StorageVolume& other);
    ~StorageVolume() override;

    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override;
    std::string GetKey() const override;
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override;

    const std::string& GetUniqueIdentifier() const { return uniqueIdentifier; }

private:
    std::string uniqueIdentifier;
    std::string model;
    std::string serialNumber;
};

class DiskExtent
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      DiskExtent>,
      public DeviceOperationRegistry<DiskExtent> {
public:
    // The mount point "Offline" when empty.
    DiskExtent(std::uint32_t number, std::uint64_t offset, std::uint64_t size,
               const std::string& mountPoint);
    DiskExtent(const DiskExtent& other);
    ~DiskExtent() override;

    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override;
    std::string GetKey() const override;
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override;
};

class RemoteVolume
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      RemoteVolume>,
      public DeviceOperationRegistry<RemoteVolume> {
public:
    RemoteVolume();
    RemoteVolume(const RemoteVolume& other);
    ~RemoteVolume() override;

    // Same when the keys are equal.
    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override;
    std::string GetKey() const override;
    bool IsIdentifiedByKey() const override { return true; }
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override;
};

} // namespace Schema
