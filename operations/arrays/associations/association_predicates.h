// The tests of the association operations: each decides whether a candidate
// device found below the search root is linked to the source device.
//
// Drive maps and member lists: a candidate physical drive's number set in
// the source array's data, spare or transient map, or listed in the source
// mirror or parity group.
//
// Active spare (source a spare, candidate a data drive): for each logical
// drive of the controller, the status (0x12) read through the logical drive
// with a result of its own (the command cache may answer); the candidate
// matches when the spare's number is set in the active-spare map and its
// spare-to-replace entry names the candidate. An entry past the list's count
// (or outside the reply) names no drive; a failed read gives no match.
//
// Storage volume: a logical drive or remote volume by the volume's unique
// identifier; a physical drive by trimmed drive model and serial equal to
// the volume's (untrimmed) texts, else by WWID equal to the identifier.
//
// Port: in mixed mode a drive whose identify (0x15) through the controller
// lists the port's connection number among the four bConnectorInfo bytes
// (a failed identify matches nothing); otherwise a drive whose
// ATTR_NAME_PORT is the port's ATTR_NAME_PORT_NAME.
#pragma once

#include "core/operations/association_operation.h"
#include "core/devices/device.h"
#include "foundation/shared_ptr.h"

#include <cstdint>
#include <string>

namespace Operations {

typedef Core::DeviceAssociationOperation::AssociationPredicate AssociationPredicate;

// Where an association operation searches its candidates: the source's
// owning controller (FindOwningController; empty: the whole tree).
Common::shared_ptr<Core::Device> AssociationSearchRoot(Common::shared_ptr<Core::Device> source);

// The drive number of a physical drive of the tree; false for a device of
// another class.
bool PhysicalDriveNumberOf(const Common::shared_ptr<Core::Device>& device, std::uint16_t& number);

class ArrayControllerUnassignedDrivePredicate : public AssociationPredicate {
public:
    using AssociationPredicate::AssociationPredicate;
    bool Test(Common::shared_ptr<Core::Device> source,
              Common::shared_ptr<Core::Device> candidate) override;
};

// Which map of the source array a DriveMapPredicate reads.
enum class ArrayDriveMap { Data, Spare, TransientData };

class ArrayDriveMapPredicate : public AssociationPredicate {
public:
    ArrayDriveMapPredicate(const std::string& name, int32_t flags, ArrayDriveMap map);
    bool Test(Common::shared_ptr<Core::Device> source,
              Common::shared_ptr<Core::Device> candidate) override;

private:
    ArrayDriveMap map_;
};

class DataDrivePredicate : public ArrayDriveMapPredicate {
public:
    DataDrivePredicate(const std::string& name, int32_t flags)
        : ArrayDriveMapPredicate(name, flags, ArrayDriveMap::Data) {}
};
class SpareDrivePredicate : public ArrayDriveMapPredicate {
public:
    SpareDrivePredicate(const std::string& name, int32_t flags)
        : ArrayDriveMapPredicate(name, flags, ArrayDriveMap::Spare) {}
};
class TransientDataDrivePredicate : public ArrayDriveMapPredicate {
public:
    TransientDataDrivePredicate(const std::string& name, int32_t flags)
        : ArrayDriveMapPredicate(name, flags, ArrayDriveMap::TransientData) {}
};

// A candidate physical drive whose number is in the source group's list
// (mirror or parity group alike).
class DriveGroupMemberPredicate : public AssociationPredicate {
public:
    using AssociationPredicate::AssociationPredicate;
    bool Test(Common::shared_ptr<Core::Device> source,
              Common::shared_ptr<Core::Device> candidate) override;
};
typedef DriveGroupMemberPredicate DataDriveMirrorGroupPredicate;
typedef DriveGroupMemberPredicate DataDriveParityGroupPredicate;

class RemoteVolumeExternalControllerPredicate : public AssociationPredicate {
public:
    using AssociationPredicate::AssociationPredicate;
    bool Test(Common::shared_ptr<Core::Device> source,
              Common::shared_ptr<Core::Device> candidate) override;
};

class ActiveSparePredicate : public AssociationPredicate {
public:
    using AssociationPredicate::AssociationPredicate;
    bool Test(Common::shared_ptr<Core::Device> source,
              Common::shared_ptr<Core::Device> candidate) override;
};

class StorageVolumeLogicalDrivePredicate : public AssociationPredicate {
public:
    using AssociationPredicate::AssociationPredicate;
    bool Test(Common::shared_ptr<Core::Device> source,
              Common::shared_ptr<Core::Device> candidate) override;
};

class PortDevicePredicate : public AssociationPredicate {
public:
    // `controller`: the port's owning array controller (may be empty).
    PortDevicePredicate(const std::string& name, int32_t flags,
                        Common::shared_ptr<Core::Device> controller);
    bool Test(Common::shared_ptr<Core::Device> source,
              Common::shared_ptr<Core::Device> candidate) override;

private:
    Common::shared_ptr<Core::Device> controller_;
    std::uint8_t mixed_;
};

} // namespace Operations
