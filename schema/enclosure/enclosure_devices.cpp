/*
 * Implements the devices found in and around a storage enclosure, from the enclosure itself down
 * to single phys. Constructors keep the identifying values as members and publish some of them as
 * attributes. IsSameDevice compares those members or the node addresses, while GetKey builds a
 * text from the device's current place in the tree. For enclosures and drive cages, UpdateFrom
 * carries the state of a newly found device into an existing one. SEP and Expander also act as
 * transports and take their number from the node address.
 */
#include "schema/enclosure/enclosure_devices.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/conversions.h"
#include "schema/owner_keys.h"
#include "sysmod/node_address.h"

namespace Schema {

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// The unsigned int parameter widens byte arguments first, so a box of 5 becomes the text "5" and
// not the character with code 5.
std::string Decimal(unsigned int value) {
    return Common::NumberToString<unsigned int>(value);
}

} // namespace

// ---- StorageEnclosure ----

StorageEnclosure::StorageEnclosure(unsigned char box, const std::string& serialNumber,
                                   const std::string& identityText)
    : identityText(identityText) {
    // The identity text is not published as an attribute; it serves comparison and the key.
    // Selector pairs, SEP pointer and device addresses start empty and are filled through the
    // setters.
    SetAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_STORAGE_ENCLOSURE));
    SetAttribute(Attribute(ATTR_NAME_BOX, Decimal(box)));
    SetAttribute(Attribute(ATTR_NAME_SERIAL_NUMBER, serialNumber));
}

// The SEP pointer is copied, not the device behind it, so both enclosures refer to the same SEP
// object. The forwarding and registry bases start fresh.
StorageEnclosure::StorageEnclosure(const StorageEnclosure& other)
    : CloneableInherit(other), BMICForwardDevice(), DeviceOperationRegistry<StorageEnclosure>(),
      identityText(other.identityText), selectorPairs(other.selectorPairs), sep(other.sep),
      deviceAddresses(other.deviceAddresses) {}

StorageEnclosure::~StorageEnclosure() = default;

bool StorageEnclosure::IsSameDevice(Common::shared_ptr<Core::Device> other) {
    StorageEnclosure* enclosure = dynamic_cast<StorageEnclosure*>(other.get());
    return enclosure != nullptr && enclosure->identityText == identityText;
}

void StorageEnclosure::UpdateFrom(Common::shared_ptr<Core::Device> device) {
    StorageEnclosure* fresh = dynamic_cast<StorageEnclosure*>(device.get());
    // An empty pointer or another device class leaves this enclosure untouched, and updating from
    // itself has nothing to do.
    if (fresh == nullptr || fresh == this) {
        return;
    }
    identityText = fresh->identityText;
    // Replaces the list instead of appending, so pairs that were not found again disappear and
    // repeated updates do not pile up duplicates.
    selectorPairs = fresh->selectorPairs;
    sep = fresh->sep;
}

std::string StorageEnclosure::GetKey() const {
    return OwningControllerKey(*this) + ",SE:" + identityText;
}

void StorageEnclosure::AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) {
    AcceptThrough<VisitorStorageEnclosure>(*this, result, visitor);
}

// ---- SEP ----

SEP::SEP(const std::string& nodeAddress, unsigned char csmiFlag, const std::string& addressText)
    : ConcreteSCSIDevice(nodeAddress), ConcreteCSMIDevice(nodeAddress),
      deviceNumber(Interface::SysMod::GetNodeDeviceNumber(nodeAddress)), csmiFlag(csmiFlag),
      addressText(addressText) {
    SetAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_SEP));
    // Uses the number parsed once in the initializer list. GetKey does not use this member but
    // parses the address again.
    SetAttribute(Attribute(ATTR_NAME_DEVICE_NUMBER, Decimal(deviceNumber)));
}

SEP::SEP(const SEP& other)
    : CloneableInherit(other), BMICForwardDevice(), ConcreteSCSIDevice(other),
      ConcreteCSMIDevice(other), DeviceOperationRegistry<SEP>(), deviceNumber(other.deviceNumber),
      csmiFlag(other.csmiFlag), addressText(other.addressText) {}

SEP::~SEP() = default;

bool SEP::IsSameDevice(Common::shared_ptr<Core::Device> other) {
    SEP* sep = dynamic_cast<SEP*>(other.get());
    // The qualified calls pick the address held by the SCSI base; the CSMI base, flag and address
    // text play no part in the comparison.
    return sep != nullptr && Interface::SysMod::IsSameNode(sep->ConcreteSCSIDevice::GetNodeAddress(),
                                                           ConcreteSCSIDevice::GetNodeAddress());
}

std::string SEP::GetKey() const {
    // Any nonzero flag selects the address text. With flag 0 and device number 12 the key ends in
    // ",S:12".
    return OwningControllerKey(*this) + ",S:" +
           (csmiFlag != 0 ? addressText : Decimal(GetNodeAddressNumber()));
}

void SEP::AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) {
    AcceptThrough<VisitorSEP>(*this, result, visitor);
}

Platform::WORD SEP::GetNodeAddressNumber() const {
    return Interface::SysMod::GetNodeDeviceNumber(ConcreteSCSIDevice::GetNodeAddress());
}

// ---- Expander ----

Expander::Expander(const std::string& nodeAddress) : ConcreteSCSIDevice(nodeAddress) {
    SetAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_EXPANDER));
    // Calling the member function here works because the SCSI base, which holds the address, is
    // fully built before the constructor body runs.
    SetAttribute(Attribute(ATTR_NAME_DEVICE_NUMBER, Decimal(GetNodeAddressNumber())));
}

Expander::Expander(const Expander& other)
    : CloneableInherit(other), BMICForwardDevice(), ConcreteSCSIDevice(other),
      DeviceOperationRegistry<Expander>() {}

Expander::~Expander() = default;

bool Expander::IsSameDevice(Common::shared_ptr<Core::Device> other) {
    Expander* expander = dynamic_cast<Expander*>(other.get());
    return expander != nullptr &&
           Interface::SysMod::IsSameNode(expander->ConcreteSCSIDevice::GetNodeAddress(),
                                         ConcreteSCSIDevice::GetNodeAddress());
}

std::string Expander::GetKey() const {
    return OwningControllerKey(*this) + ",E:" + Decimal(GetNodeAddressNumber());
}

void Expander::AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) {
    AcceptThrough<VisitorExpander>(*this, result, visitor);
}

Platform::WORD Expander::GetNodeAddressNumber() const {
    return Interface::SysMod::GetNodeDeviceNumber(ConcreteSCSIDevice::GetNodeAddress());
}

// ---- DriveCage ----

DriveCage::DriveCage(unsigned char boxIndex, unsigned char secondSelectorByte,
                     const std::string& portText, const PhysicalDriveMap& driveMap)
    : boxIndex(boxIndex), secondSelectorByte(secondSelectorByte), portText(portText),
      driveMap(driveMap) {
    SetAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_DRIVE_CAGE));
    SetAttribute(Attribute(ATTR_NAME_PORT, portText));
}

DriveCage::DriveCage(const DriveCage& other)
    : CloneableInherit(other), BMICForwardDevice(), DeviceOperationRegistry<DriveCage>(),
      boxIndex(other.boxIndex), secondSelectorByte(other.secondSelectorByte),
      portText(other.portText), driveMap(other.driveMap) {}

DriveCage::~DriveCage() = default;

bool DriveCage::IsSameDevice(Common::shared_ptr<Core::Device> other) {
    DriveCage* cage = dynamic_cast<DriveCage*>(other.get());
    // The drive map is left out on purpose of identity: a cage whose drives changed still matches,
    // and UpdateFrom can then bring in the new map.
    return cage != nullptr && cage->boxIndex == boxIndex &&
           cage->secondSelectorByte == secondSelectorByte && cage->portText == portText;
}

void DriveCage::UpdateFrom(Common::shared_ptr<Core::Device> device) {
    DriveCage* fresh = dynamic_cast<DriveCage*>(device.get());
    if (fresh == nullptr || fresh == this) {
        return;
    }
    // After a match by IsSameDevice the first three values are already equal, so the map is what
    // actually changes.
    boxIndex = fresh->boxIndex;
    secondSelectorByte = fresh->secondSelectorByte;
    portText = fresh->portText;
    driveMap = fresh->driveMap;
}

std::string DriveCage::GetKey() const {
    // Box index 1, second byte 2 and port text "1I" give ",DC:121I" after the owner's key.
    return OwningControllerKey(*this) + ",DC:" + Decimal(boxIndex) + Decimal(secondSelectorByte) +
           portText;
}

void DriveCage::AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) {
    AcceptThrough<VisitorDriveCage>(*this, result, visitor);
}

// ---- Phy ----

Phy::Phy(Platform::WORD phyNumber) : phyNumber(phyNumber) {
    SetAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_PHY));
    // The cast fixes the attribute's value type as a 16-bit number, unlike the device numbers
    // above, which are stored as decimal text.
    SetAttribute(Attribute(ATTR_NAME_PHY_NUMBER, Core::AttributeValue(static_cast<unsigned short>(phyNumber))));
}

Phy::Phy(const Phy& other)
    : CloneableInherit(other), BMICForwardDevice(), DeviceOperationRegistry<Phy>(),
      phyNumber(other.phyNumber) {}

Phy::~Phy() = default;

bool Phy::IsSameDevice(Common::shared_ptr<Core::Device> other) {
    Phy* phy = dynamic_cast<Phy*>(other.get());
    // Compares the number alone, so phy 3 of one device equals phy 3 of another; only the key
    // tells them apart.
    return phy != nullptr && phy->phyNumber == phyNumber;
}

std::string Phy::GetKey() const {
    // Builds on the direct parent's key, not the controller's, because several devices under one
    // controller can have a phy of the same number. Phy 3 of an expander with device number 5 ends
    // in ",E:5,PY:3".
    return ParentKey(*this) + ",PY:" + Decimal(phyNumber);
}

void Phy::AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) {
    AcceptThrough<VisitorPhy>(*this, result, visitor);
}

} // namespace Schema
