/*
 * Implements the three drive nodes of the device tree: how each one publishes its first
 * attributes, is recognised on re-discovery, builds its key and accepts visitors. Physical and
 * tape drives are matched by device number and put the owning controller's key in front of their
 * own. The drive outside an array controller relies on an identity text alone, which must be set
 * before it is compared or keyed. Copies carry over the transports and identifying members but
 * start with an empty operation registry.
 */
#include "schema/drives/drive_devices.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/conversions.h"
#include "foundation/pair.h"
#include "schema/owner_keys.h"

namespace Schema {

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

std::string Decimal(unsigned int value) {
    return Common::NumberToString<unsigned int>(value);
}

} // namespace

// ---- PhysicalDrive ----

PhysicalDrive::PhysicalDrive(const std::string& nodeAddress, Platform::WORD deviceNumber,
                             std::uint32_t driveTypeCode)
    : ConcreteSCSIDevice(nodeAddress), ConcreteATADevice(nodeAddress), deviceNumber(deviceNumber),
      driveTypeCode(driveTypeCode) {
    SetAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_PHYSICAL_DRIVE));
    SetAttribute(Attribute(ATTR_NAME_DEVICE_NUMBER, Decimal(deviceNumber)));
    std::string driveType = DriveTypeText(driveTypeCode);
    // A code above 7 has no text, so the attribute is left out rather than published empty; the
    // raw code stays available through GetDriveTypeCode.
    if (!driveType.empty()) {
        SetAttribute(Attribute(ATTR_NAME_DRIVE_TYPE, driveType));
    }
}

// The forwarding base is default-constructed, so a copy does not take over the source's forwarding
// state.
PhysicalDrive::PhysicalDrive(const PhysicalDrive& other)
    : CloneableInherit(other), BMICForwardDevice(), ConcreteSCSIDevice(other),
      ConcreteATADevice(other), DeviceOperationRegistry<PhysicalDrive>(),
      deviceNumber(other.deviceNumber), driveTypeCode(other.driveTypeCode) {}

PhysicalDrive::~PhysicalDrive() = default;

// Several codes share a text: 0 and 5 both give data, 1 and 6 both give spare. The text therefore
// can't be turned back into the code.
std::string PhysicalDrive::DriveTypeText(std::uint32_t code) {
    switch (code) {
    case 0:
    case 5: return ATTR_VALUE_DRIVE_TYPE_DATA;
    case 1:
    case 6: return ATTR_VALUE_DRIVE_TYPE_SPARE;
    case 2: return ATTR_VALUE_DRIVE_TYPE_UNASSIGNED;
    case 3: return ATTR_VALUE_DRIVE_TYPE_HBA_MODE;
    case 4: return ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING;
    case 7: return ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID;
    default: return std::string();
    }
}

// Compares the number alone and not the owner, so drives with the same number behind two
// controllers also count as the same. Only the key tells them apart.
bool PhysicalDrive::IsSameDevice(Common::shared_ptr<Core::Device> other) {
    PhysicalDrive* drive = dynamic_cast<PhysicalDrive*>(other.get());
    return drive != nullptr && drive->deviceNumber == deviceNumber;
}

void PhysicalDrive::UpdateFrom(Common::shared_ptr<Core::Device> device) {
    // This also removes the device number attribute that GetKey reads. Until the attributes are
    // filled again, the key ends in a bare ",PD:", although the deviceNumber member is unchanged.
    ClearAttributes();
    PhysicalDrive* fresh = dynamic_cast<PhysicalDrive*>(device.get());
    if (fresh != nullptr) {
        driveTypeCode = fresh->driveTypeCode;
    }
}

std::string PhysicalDrive::GetKey() const {
    return OwningControllerKey(*this) + ",PD:" + GetAttributeText(ATTR_NAME_DEVICE_NUMBER);
}

void PhysicalDrive::AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) {
    AcceptThrough<VisitorPhysicalDrive>(*this, result, visitor);
}

// ---- NonTesselArrayPhysicalDrive ----

NonTesselArrayPhysicalDrive::NonTesselArrayPhysicalDrive(const std::string& nodeAddress,
                                                         const std::string& nvmeNodeAddress)
    : ConcreteSCSIDevice(nodeAddress), ConcreteATADevice(nodeAddress),
      ConcreteCSMIDevice(nodeAddress), ConcreteNVMEDevice(nvmeNodeAddress) {
    SetAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_NON_TESSELARRAY_PHYSICAL_DRIVE));
}

NonTesselArrayPhysicalDrive::NonTesselArrayPhysicalDrive(const NonTesselArrayPhysicalDrive& other)
    : CloneableInherit(other), ConcreteSCSIDevice(other), ConcreteATADevice(other),
      ConcreteCSMIDevice(other), ConcreteNVMEDevice(other),
      DeviceOperationRegistry<NonTesselArrayPhysicalDrive>(), identityText(other.identityText) {}

NonTesselArrayPhysicalDrive::~NonTesselArrayPhysicalDrive() = default;

// Two drives whose identity text has not been set both hold an empty one and so compare as equal.
bool NonTesselArrayPhysicalDrive::IsSameDevice(Common::shared_ptr<Core::Device> other) {
    NonTesselArrayPhysicalDrive* drive = dynamic_cast<NonTesselArrayPhysicalDrive*>(other.get());
    return drive != nullptr && drive->identityText == identityText;
}

// The fresh drive is ignored: the identity text is this class's only own field, and it already
// matches when the two are the same device.
void NonTesselArrayPhysicalDrive::UpdateFrom(Common::shared_ptr<Core::Device>) {
    ClearAttributes();
}

std::string NonTesselArrayPhysicalDrive::GetKey() const {
    return "NONTAPD:" + identityText;
}

void NonTesselArrayPhysicalDrive::AcceptOperation(Core::OperationReturn& result,
                                                  Core::VisitorDevice& visitor) {
    AcceptThrough<VisitorNonTesselArrayPhysicalDrive>(*this, result, visitor);
}

void NonTesselArrayPhysicalDrive::SetIdentityText(const std::string& text) {
    // Passing in the stored text itself changes nothing and skips the copy.
    if (&text != &identityText) {
        identityText = text;
    }
}

// ---- TapeDrive ----

TapeDrive::TapeDrive(const std::string& nodeAddress, Platform::WORD deviceNumber)
    : ConcreteSCSIDevice(nodeAddress), deviceNumber(deviceNumber) {
    SetAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_TAPE_DRIVE));
    SetAttribute(Attribute(ATTR_NAME_DEVICE_NUMBER, Decimal(deviceNumber)));
}

// As with the physical drive, neither the forwarding state nor the registered operations are
// copied; the transport and the device number are.
TapeDrive::TapeDrive(const TapeDrive& other)
    : CloneableInherit(other), BMICForwardDevice(), ConcreteSCSIDevice(other),
      DeviceOperationRegistry<TapeDrive>(), deviceNumber(other.deviceNumber) {}

TapeDrive::~TapeDrive() = default;

bool TapeDrive::IsSameDevice(Common::shared_ptr<Core::Device> other) {
    TapeDrive* drive = dynamic_cast<TapeDrive*>(other.get());
    return drive != nullptr && drive->deviceNumber == deviceNumber;
}

// Uses the member and not the attribute, so unlike the physical drive's key its own part survives
// a clearing of the attributes. Drive 5 ends in ",TD:5".
std::string TapeDrive::GetKey() const {
    return OwningControllerKey(*this) + ",TD:" + Decimal(deviceNumber);
}

void TapeDrive::AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) {
    AcceptThrough<VisitorTapeDrive>(*this, result, visitor);
}

} // namespace Schema
