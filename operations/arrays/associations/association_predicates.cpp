/*
 * Decides, pair by pair, whether a candidate device belongs with a source device. Some tests
 * compare attributes of the two devices, others look the candidate's drive number up in a map or
 * list held by the source, and two may send commands to the hardware. An association operation
 * builds a predicate and passes it to the search, which supplies the candidates. A missing device,
 * a device of the wrong class or a failed command ends in false, so one unreadable drive does not
 * stop the search.
 */
#include "operations/arrays/associations/association_predicates.h"

#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/drive_array_views.h"
#include "bmic/drive_map.h"
#include "bmic/record_command.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_queries.h"
#include "dictionary/received_record.h"
#include "foundation/conversions.h"
#include "schema/drives/drive_devices.h"
#include "schema/drives/physical_drive_identify.h"
#include "schema/logical/logical_devices.h"

namespace Operations {

// An empty source comes straight back as the empty root, without a controller lookup.
Common::shared_ptr<Core::Device> AssociationSearchRoot(Common::shared_ptr<Core::Device> source) {
    return source ? FindOwningController(source) : source;
}

// Leaves number untouched when it returns false, so callers must check the result before using it.
// An empty pointer also gives false, because dynamic_cast of null yields null.
bool PhysicalDriveNumberOf(const Common::shared_ptr<Core::Device>& device, std::uint16_t& number) {
    const Schema::PhysicalDrive* drive = dynamic_cast<const Schema::PhysicalDrive*>(device.get());
    if (drive == nullptr) {
        return false;
    }
    number = drive->GetDriveNumber();
    return true;
}

namespace {

// Reads the number from the device's attribute, not from its class as PhysicalDriveNumberOf does,
// so it works on a plain Core::Device.
bool DeviceNumberOf(const Core::Device& device, std::uint16_t& number) {
    if (!device.HasAttribute(ATTR_NAME_DEVICE_NUMBER)) {
        return false;
    }
    Common::ParseDecimalUInt16(device.GetAttributeText(ATTR_NAME_DEVICE_NUMBER), number);
    return true;
}

// Whether the logical drive's status reply names `spare` as standing in for
// `data`.
bool SpareStandsIn(Schema::LogicalDrive& drive, std::uint16_t spare, std::uint16_t data) {
    SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait> status(drive.GetDriveNumber());
    // The command records into this local result, so a logical drive that cannot be read counts as
    // no match and the caller goes on to the next one.
    Core::OperationReturn own(ATTR_VALUE_STATUS_SUCCESS);
    if (!ExecuteAndRecordCommand(status, drive, own)) {
        return false;
    }
    ActiveSpareMap active(drive, status.GetBuffer());
    SpareToReplaceView replaced(drive, status.GetBuffer());
    std::uint32_t entry = 0;
    // The active bit is tested first, so the replacement entry is consulted only for a spare in
    // use. With spare 5 and data drive 2, bit 5 must be set and entry 5 must hold 2.
    return active.IsBitSet(spare) && replaced.GetElement(spare, entry) && entry == data;
}

} // namespace

// The source is ignored: the candidate's drive type alone decides. Whether the two belong to the
// same controller is not checked here and depends on where the caller searches.
bool ArrayControllerUnassignedDrivePredicate::Test(Common::shared_ptr<Core::Device>,
                                                   Common::shared_ptr<Core::Device> candidate) {
    return candidate &&
           candidate->AttributeEquals(ATTR_NAME_DRIVE_TYPE, ATTR_VALUE_DRIVE_TYPE_UNASSIGNED);
}

ArrayDriveMapPredicate::ArrayDriveMapPredicate(const std::string& name, int32_t flags,
                                               ArrayDriveMap map)
    : AssociationPredicate(name, flags), map_(map) {}

bool ArrayDriveMapPredicate::Test(Common::shared_ptr<Core::Device> source,
                                  Common::shared_ptr<Core::Device> candidate) {
    Schema::Array* array = dynamic_cast<Schema::Array*>(source.get());
    std::uint16_t number = 0;
    // Both devices are checked by class, so a source that is not an array, or a candidate that is
    // not a physical drive, is rejected before a map is read.
    if (array == nullptr || !PhysicalDriveNumberOf(candidate, number)) {
        return false;
    }
    switch (map_) {
    case ArrayDriveMap::Data:
        return array->GetDataDriveMap().IsBitSet(number);
    case ArrayDriveMap::Spare:
        return array->GetSpareDriveMap().IsBitSet(number);
    case ArrayDriveMap::TransientData:
        return array->GetTransientDataDriveMap().IsBitSet(number);
    }
    // The switch has no default, so this return covers a value outside the three enumerators.
    return false;
}

bool DriveGroupMemberPredicate::Test(Common::shared_ptr<Core::Device> source,
                                     Common::shared_ptr<Core::Device> candidate) {
    // Points into the source group's own list without copying it. It stays null when the source is
    // neither kind of group, which the check below turns into false.
    const Common::list<unsigned short>* members = nullptr;
    if (const Schema::MirrorGroup* mirror =
            dynamic_cast<const Schema::MirrorGroup*>(source.get())) {
        members = &mirror->GetDriveList();
    } else if (const Schema::ParityGroup* parity =
                   dynamic_cast<const Schema::ParityGroup*>(source.get())) {
        members = &parity->GetDriveList();
    }
    std::uint16_t number = 0;
    if (members == nullptr || !PhysicalDriveNumberOf(candidate, number)) {
        return false;
    }
    for (unsigned short member : *members) {
        if (member == number) {
            return true;
        }
    }
    return false;
}

bool RemoteVolumeExternalControllerPredicate::Test(Common::shared_ptr<Core::Device> source,
                                                   Common::shared_ptr<Core::Device> candidate) {
    // The box indexes are compared as text, so "1" and "01" would count as different boxes.
    return source && candidate && candidate->HasAttribute(ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX) &&
           candidate->GetAttributeText(ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX) ==
               source->GetAttributeText(ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX);
}

bool ActiveSparePredicate::Test(Common::shared_ptr<Core::Device> source,
                                Common::shared_ptr<Core::Device> candidate) {
    // These attribute checks come before the loop below because that loop may send a status
    // command for each logical drive. They also fix the direction: the source must be the spare
    // and the candidate the data drive.
    if (!source || !candidate || source.get() == candidate.get() ||
        !source->AttributeEquals(ATTR_NAME_DRIVE_TYPE, ATTR_VALUE_DRIVE_TYPE_SPARE) ||
        !candidate->AttributeEquals(ATTR_NAME_DRIVE_TYPE, ATTR_VALUE_DRIVE_TYPE_DATA)) {
        return false;
    }
    Common::shared_ptr<Core::Device> owner = FindOwningController(source);
    // Without an owning controller the list is empty, the loop does not run and the answer is
    // false.
    Common::list<Common::shared_ptr<Core::Device>> drives =
        owner ? FindLogicalDrives(owner) : Common::list<Common::shared_ptr<Core::Device>>();
    std::uint16_t spare = 0;
    if (!DeviceNumberOf(*source, spare)) {
        return false;
    }
    // The first logical drive that confirms the pair ends the loop, so no further status is
    // requested after a match.
    for (auto it = drives.Begin(); it != drives.End(); ++it) {
        std::uint16_t data = 0;
        Schema::LogicalDrive* drive = dynamic_cast<Schema::LogicalDrive*>(it->get());
        if (drive != nullptr && DeviceNumberOf(*candidate, data) &&
            SpareStandsIn(*drive, spare, data)) {
            return true;
        }
    }
    return false;
}

bool StorageVolumeLogicalDrivePredicate::Test(Common::shared_ptr<Core::Device> source,
                                              Common::shared_ptr<Core::Device> candidate) {
    if (!source || !candidate) {
        return false;
    }
    const std::string identifier = source->GetAttributeText(ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER);
    const std::string type = candidate->GetAttributeText(ATTR_NAME_TYPE);
    if (type == ATTR_VALUE_TYPE_LOGICAL_DRIVE || type == ATTR_VALUE_TYPE_REMOTE_VOLUME) {
        return candidate->AttributeEquals(ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER, identifier);
    }
    if (type != ATTR_VALUE_TYPE_PHYSICAL_DRIVE &&
        type != ATTR_VALUE_TYPE_NON_TESSELARRAY_PHYSICAL_DRIVE) {
        return false;
    }
    const std::string model = source->GetAttributeText(ATTR_NAME_VOLUME_MODEL);
    const std::string serial = source->GetAttributeText(ATTR_NAME_VOLUME_SERIAL_NUMBER);
    // Model and serial must both be present on the volume; otherwise blank texts on both sides
    // could pass as a match.
    if (!model.empty() && !serial.empty() && candidate->HasAttribute(ATTR_NAME_DRIVE_MODEL) &&
        Common::TrimString(candidate->GetAttributeText(ATTR_NAME_DRIVE_MODEL)) == model &&
        Common::TrimString(candidate->GetAttributeText(ATTR_NAME_SERIAL_NUMBER)) == serial) {
        return true;
    }
    // Also reached when model or serial differ, so the WWID can still establish the link. The
    // empty check keeps a volume without an identifier from matching a drive whose WWID is blank.
    return !identifier.empty() && candidate->AttributeEquals(ATTR_NAME_WWID, identifier);
}

// The mode is worked out once here, so Test does not ask the controller again for each candidate.
// An empty controller gives 0 and selects the comparison by port name.
PortDevicePredicate::PortDevicePredicate(const std::string& name, int32_t flags,
                                         Common::shared_ptr<Core::Device> controller)
    : AssociationPredicate(name, flags), controller_(controller),
      mixed_(controller && controller->AttributeEquals(ATTR_NAME_HBA_MIXED_MODE_SUPPORTED,
                                                       ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE)
                 ? 1
                 : 0) {}

bool PortDevicePredicate::Test(Common::shared_ptr<Core::Device> source,
                               Common::shared_ptr<Core::Device> candidate) {
    if (!source || !candidate ||
        !candidate->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_PHYSICAL_DRIVE)) {
        return false;
    }
    const std::uint8_t connection =
        source->GetAttribute(ATTR_NAME_PORT_CONNECTION_NUMBER).Get<unsigned char>();
    // Outside mixed mode no command is sent. Both attributes must exist, so two devices that
    // merely lack a port name do not match.
    if (mixed_ == 0) {
        return candidate->HasAttribute(ATTR_NAME_PORT) &&
               source->HasAttribute(ATTR_NAME_PORT_NAME) &&
               candidate->GetAttributeText(ATTR_NAME_PORT) ==
                   source->GetAttributeText(ATTR_NAME_PORT_NAME);
    }
    // A cross-cast from the device to its command interface. A controller without that interface
    // cannot be queried, so its drives stay unmatched.
    BMICDevice* transport = dynamic_cast<BMICDevice*>(controller_.get());
    if (transport == nullptr) {
        return false;
    }
    std::uint16_t number = 0;
    Common::ParseDecimalUInt16(candidate->GetAttributeText(ATTR_NAME_DEVICE_NUMBER), number);
    // Local to this candidate, so a failed identify does not affect the tests of the other drives.
    Core::OperationReturn own(ATTR_VALUE_STATUS_SUCCESS);
    PhysicalDriveRecord record;
    IdentifyPhysicalDrive(own, controller_, *transport, number, record);
    if (!own.IsSuccess()) {
        return false;
    }
    std::uint8_t connectors[4] = {0, 0, 0, 0};
    // A failed read has to return here: the array starts as zeros, and comparing those would match
    // a port whose connection number is 0.
    if (!Dictionary::ReadReceivedBytes(
            record.Bytes(), static_cast<std::size_t>(record.ByteSize()),
            Dictionary::Fields::PHYSICAL_DRIVE_STATUS::bConnectorInfo.offset, sizeof(connectors),
            connectors)) {
        return false;
    }
    // One matching connector is enough, whichever position it has. With connectors 1, 3, 0, 0 and
    // connection 3, the second entry gives the match.
    for (std::uint8_t connector : connectors) {
        if (connector == connection) {
            return true;
        }
    }
    return false;
}

} // namespace Operations
