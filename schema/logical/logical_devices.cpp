/*
 * Implements the logical-storage devices, which share one pattern: the constructor publishes
 * attributes, IsSameDevice matches a newly found device with a known one, and GetKey joins an
 * owner part, a tag and an own part. Matching and keys may use different data: arrays match by
 * drive maps but are keyed by number, and several classes match without looking at the owner.
 * Owner parts are looked up through the parent chain at each call, so a key depends on where the
 * device is attached. Arrays and drive groups also override UpdateFrom to take over the members of
 * a fresh object.
 */
#include "schema/logical/logical_devices.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_queries.h"
#include "dictionary/received_record.h"
#include "foundation/conversions.h"
#include "foundation/pair.h"
#include "schema/owner_keys.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace Schema {

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// Widening first lets one formatter serve every width used here, and an 8-bit group number comes
// out as digits, not as a character.
std::string Decimal(std::uint64_t value) {
    return Common::NumberToString<unsigned long long>(static_cast<unsigned long long>(value));
}

// The lengths are compared first so that memcmp stays inside both buffers, and a zero length is
// settled without touching the bytes. Two empty maps are therefore equal.
bool SameBytes(const DriveMap& a, const DriveMap& b) {
    return a.GetByteLength() == b.GetByteLength() &&
           (a.GetByteLength() == 0 ||
            std::memcmp(a.Bytes(), b.Bytes(), static_cast<std::size_t>(a.GetByteLength())) == 0);
}

bool ShareABit(const DriveMap& a, const DriveMap& b) {
    // Only the bytes present in both maps are compared; the tail of a longer map cannot match.
    // Bytes 0x05 and 0x04 share a bit, while 0x05 and 0x0A do not.
    std::uint64_t length = std::min(a.GetByteLength(), b.GetByteLength());
    for (std::uint64_t i = 0; i < length; ++i) {
        if ((a.Bytes()[i] & b.Bytes()[i]) != 0) {
            return true;
        }
    }
    return false;
}

// Typed as the given type and both carrying the attribute with equal texts.
bool SameTypedNumber(const Core::Device& self, const Core::Device& other, const char* type,
                     const char* name) {
    // Presence is checked on both sides before the texts are compared, so two devices that both
    // lack the number do not match. The type is tested only on the other device.
    return other.GetAttributeText(ATTR_NAME_TYPE) == type && self.HasAttribute(name) &&
           other.HasAttribute(name) && self.GetAttributeText(name) == other.GetAttributeText(name);
}

} // namespace

// ---- Array ----

Array::Array(Platform::WORD arrayNumber, const DriveMap& logicalDrives, const DriveMap& dataDrives,
             const DriveMap& transientDataDrives, const DriveMap& spareDrives,
             const DriveMap& activeSpares, const DriveMap& failedDrives,
             const NamedValueList& addresses, std::uint32_t spareRebuildMode,
             std::uint8_t acceleratedPath)
    : logicalDriveAddresses(addresses), arrayNumber(arrayNumber), logicalDriveMap(0),
      dataDriveMap(0), transientDataDriveMap(0), spareDriveMap(0), activeSpareMap(0),
      failedDriveMap(0), spareRebuildMode(spareRebuildMode), acceleratedPath(acceleratedPath),
      reservedFlag(0) {
    // The parameters are plain DriveMap references, so each member is first built with 0 and then
    // filled through its DriveMap base.
    static_cast<DriveMap&>(logicalDriveMap) = logicalDrives;
    static_cast<DriveMap&>(dataDriveMap) = dataDrives;
    static_cast<DriveMap&>(transientDataDriveMap) = transientDataDrives;
    static_cast<DriveMap&>(spareDriveMap) = spareDrives;
    static_cast<DriveMap&>(activeSpareMap) = activeSpares;
    static_cast<DriveMap&>(failedDriveMap) = failedDrives;
    SetAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY));
    SetAttribute(Attribute(ATTR_NAME_ARRAY_NUMBER, Decimal(arrayNumber)));
    // Any other mode leaves the attribute unset, while the member still holds the raw value for
    // GetSpareRebuildMode.
    if (spareRebuildMode == 0) {
        SetAttribute(Attribute(ATTR_NAME_SPARE_REBUILD_MODE, ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED));
    } else if (spareRebuildMode == 1) {
        SetAttribute(Attribute(ATTR_NAME_SPARE_REBUILD_MODE, ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING));
    }
}

Array::Array(const Array& other)
    : CloneableInherit(other), BMICForwardDevice(), DeviceOperationRegistry<Array>(),
      logicalDriveAddresses(other.logicalDriveAddresses), arrayNumber(other.arrayNumber),
      logicalDriveMap(other.logicalDriveMap), dataDriveMap(other.dataDriveMap),
      transientDataDriveMap(other.transientDataDriveMap), spareDriveMap(other.spareDriveMap),
      activeSpareMap(other.activeSpareMap), failedDriveMap(other.failedDriveMap),
      spareRebuildMode(other.spareRebuildMode), acceleratedPath(other.acceleratedPath),
      reservedFlag(other.reservedFlag) {}

Array::~Array() = default;

bool Array::IsSameDevice(Common::shared_ptr<Core::Device> other) {
    Array* array = dynamic_cast<Array*>(other.get());
    if (array == nullptr) {
        return false;
    }
    // The array number takes no part in the match, so an array that was renumbered but kept its
    // data drives is still recognised.
    if (SameBytes(dataDriveMap, array->dataDriveMap)) {
        return true;
    }
    if (!SameBytes(logicalDriveMap, array->logicalDriveMap)) {
        return false;
    }
    // With equal logical-drive maps, one common data drive is enough. Data maps 0x03 and 0x06
    // differ but share bit 0x02, so it is the same array; 0x03 and 0x0C share nothing, so it is
    // another one.
    return ShareABit(dataDriveMap, array->dataDriveMap);
}

void Array::UpdateFrom(Common::shared_ptr<Core::Device> device) {
    // The test against this matters because the address list is cleared before it is copied: an
    // update from itself would lose the addresses.
    Array* fresh = dynamic_cast<Array*>(device.get());
    if (fresh == nullptr || fresh == this) {
        return;
    }
    // Only members are taken over here; the attributes set by the constructor are not touched.
    // GetKey reads the member, so the key follows the new number.
    arrayNumber = fresh->arrayNumber;
    logicalDriveMap = fresh->logicalDriveMap;
    dataDriveMap = fresh->dataDriveMap;
    transientDataDriveMap = fresh->transientDataDriveMap;
    spareDriveMap = fresh->spareDriveMap;
    activeSpareMap = fresh->activeSpareMap;
    failedDriveMap = fresh->failedDriveMap;
    logicalDriveAddresses.Clear();
    logicalDriveAddresses = fresh->logicalDriveAddresses;
    spareRebuildMode = fresh->spareRebuildMode;
    acceleratedPath = fresh->acceleratedPath;
    reservedFlag = 0;
}

std::string Array::GetKey() const {
    return OwningControllerKey(*this) + ",A:" + Decimal(arrayNumber);
}

void Array::AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) {
    AcceptThrough<VisitorArray>(*this, result, visitor);
}

// ---- LogicalDrive ----

LogicalDrive::LogicalDrive(Platform::WORD driveNumber, const std::string& nodeAddress)
    : ConcreteSCSIDevice(nodeAddress), ConcreteLogicalIODevice(nodeAddress) {
    SetAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_LOGICAL_DRIVE));
    SetAttribute(Attribute(ATTR_NAME_DRIVE_NUMBER, Decimal(driveNumber)));
}

LogicalDrive::LogicalDrive(const LogicalDrive& other)
    : CloneableInherit(other), BMICForwardDevice(), ConcreteSCSIDevice(other),
      ConcreteLogicalIODevice(other), DeviceOperationRegistry<LogicalDrive>() {}

LogicalDrive::~LogicalDrive() = default;

// The match goes by attribute texts instead of a cast, so any device object typed as a logical
// drive can match. The owning controller is not compared; only the key carries it.
bool LogicalDrive::IsSameDevice(Common::shared_ptr<Core::Device> other) {
    return other && other->GetAttributeText(ATTR_NAME_TYPE) == ATTR_VALUE_TYPE_LOGICAL_DRIVE &&
           other->GetAttributeText(ATTR_NAME_DRIVE_NUMBER) == GetAttributeText(ATTR_NAME_DRIVE_NUMBER);
}

std::string LogicalDrive::GetKey() const {
    return OwningControllerKey(*this) + ",LD:" + GetAttributeText(ATTR_NAME_DRIVE_NUMBER);
}

void LogicalDrive::AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) {
    AcceptThrough<VisitorLogicalDrive>(*this, result, visitor);
}

Platform::WORD LogicalDrive::GetDriveNumber() const {
    return GetDriveNumber(*this);
}

// Working from the attribute text lets callers pass any device that carries a drive number, not
// just a LogicalDrive object.
Platform::WORD LogicalDrive::GetDriveNumber(const Core::Device& device) {
    std::uint16_t number = 0;
    Common::ParseDecimalUInt16(device.GetAttributeText(ATTR_NAME_DRIVE_NUMBER), number);
    return number;
}

void LogicalDrive::AppendState(const std::string& text) {
    AppendState(*this, text);
}

void LogicalDrive::AppendState(Core::Device& device, const std::string& text) {
    // The list is read out, extended and stored back as a whole, because the attribute holds it as
    // one value. Earlier states keep their order, and a text appended twice appears twice.
    Common::list<Core::AttributeValue> states;
    if (device.HasAttribute(ATTR_NAME_STATE)) {
        // A value that is not a list reads as an empty list.
        states = device.GetAttribute(ATTR_NAME_STATE).Get<Common::list<Core::AttributeValue>>();
    }
    states.PushBack(Core::AttributeValue(text));
    device.SetAttribute(Attribute(ATTR_NAME_STATE, Core::AttributeValue(states)));
}

void LogicalDrive::ReadBlockCounts(const Common::copy_ptr<Dictionary::LOGICAL_DRIVE_CONFIG>& config,
                                   std::uint64_t& dataOffset, std::uint64_t& blocksPerDrive) {
    // The parent is the starting point of the controller search, so a detached drive gets the
    // 32-bit values.
    ReadBlockCounts(GetParent(), config, dataOffset, blocksPerDrive);
}

void LogicalDrive::ReadBlockCounts(Common::shared_ptr<Core::Device> below,
                                   const Common::copy_ptr<Dictionary::LOGICAL_DRIVE_CONFIG>& config,
                                   std::uint64_t& dataOffset, std::uint64_t& blocksPerDrive) {
    namespace F = Dictionary::Fields::LOGICAL_DRIVE_CONFIG;
    // The record is wrapped together with its byte size, and each field is read with a fallback: 0
    // for the 32-bit fields, and the 32-bit value already stored for the 64-bit ones.
    Dictionary::ReceivedRecord<Dictionary::LOGICAL_DRIVE_CONFIG> received(
        config.Bytes(), static_cast<std::size_t>(config.ByteSize()));
    const Platform::DWORD wide = 0xFFFFFFFFu;
    Platform::DWORD offset32 = received.ValueOr(F::dwDataOffset, Platform::DWORD(0));
    Platform::DWORD blocks32 = received.ValueOr(F::dwBlocksPerDrive, Platform::DWORD(0));
    // Both outputs are set before the controller is looked up, so the early return below leaves
    // them with usable 32-bit values.
    dataOffset = offset32;
    blocksPerDrive = blocks32;

    bool large = false;
    Common::shared_ptr<Core::Device> owner = below ? FindOwningController(below) : below;
    if (owner) {
        // The owner can also be a host bus adapter or a failed controller, so this search may find
        // nothing; large then stays false. When it finds several, the first one decides.
        Common::list<Common::shared_ptr<Core::Device>> controllers =
            FindDevices(owner, Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER));
        large = !controllers.empty() &&
                (*controllers.Begin())
                    ->AttributeEquals(ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED,
                                      ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE);
    }
    if (!large) {
        return;
    }
    // Each count is widened on its own. With a 32-bit offset of 2048 and a block count of
    // 0xFFFFFFFF whose extended field holds 5000000000, the results are 2048 and 5000000000.
    // Without large support the block count would stay 4294967295.
    if (offset32 == wide) {
        dataOffset = received.ValueOr(F::qwExtendedOffsetToData, std::uint64_t(dataOffset));
    }
    if (blocks32 == wide) {
        blocksPerDrive = received.ValueOr(F::qwExtendedBlocksPerDrive, std::uint64_t(blocksPerDrive));
    }
}

// ---- MirrorGroup / ParityGroup ----

const char* const MirrorGroup::kType = ATTR_VALUE_TYPE_MIRROR_GROUP;
const char* const MirrorGroup::kNumber = ATTR_NAME_MIRROR_GROUP_NUMBER;
const char* const MirrorGroup::kKeyTag = ",MG:";
const char* const ParityGroup::kType = ATTR_VALUE_TYPE_PARITY_GROUP;
const char* const ParityGroup::kNumber = ATTR_NAME_PARITY_GROUP_NUMBER;
const char* const ParityGroup::kKeyTag = ",PG:";

// Self is the derived group class and supplies kType, kNumber and kKeyTag, so one body serves both
// kinds. Inherited members need this-> because the base class depends on the template parameter
// and plain names are not looked up there.
template <class Self, class Visitor>
DriveGroup<Self, Visitor>::DriveGroup(std::uint8_t groupNumber,
                                      const Common::list<unsigned short>& drives)
    : drives(drives) {
    this->SetAttribute(Attribute(ATTR_NAME_TYPE, Self::kType));
    this->SetAttribute(Attribute(Self::kNumber, Decimal(groupNumber)));
}

template <class Self, class Visitor>
DriveGroup<Self, Visitor>::DriveGroup(const DriveGroup& other)
    : Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, Self>(other),
      DeviceOperationRegistry<Self>(), drives(other.drives) {}

template <class Self, class Visitor> DriveGroup<Self, Visitor>::~DriveGroup() = default;

template <class Self, class Visitor>
bool DriveGroup<Self, Visitor>::IsSameDevice(Common::shared_ptr<Core::Device> other) {
    // The null test must come first, since the other device is dereferenced for the call.
    return other && SameTypedNumber(*this, *other, Self::kType, Self::kNumber);
}

template <class Self, class Visitor>
void DriveGroup<Self, Visitor>::UpdateFrom(Common::shared_ptr<Core::Device> device) {
    // Casting to Self keeps the kinds apart: a mirror group ignores a parity group and keeps its
    // list. As in Array, an update from itself is skipped because Clear would empty the source
    // too.
    Self* fresh = dynamic_cast<Self*>(device.get());
    if (fresh != nullptr && fresh != this) {
        drives.Clear();
        drives = fresh->drives;
    }
}

template <class Self, class Visitor> std::string DriveGroup<Self, Visitor>::GetKey() const {
    // The owner part is the direct parent's key, not the controller's, so equal group numbers
    // under different parents stay distinct. A parent key "P" and mirror group 1 give "P,MG:1".
    return ParentKey(*this) + Self::kKeyTag + this->GetAttributeText(Self::kNumber);
}

template <class Self, class Visitor>
void DriveGroup<Self, Visitor>::AcceptOperation(Core::OperationReturn& result,
                                                Core::VisitorDevice& visitor) {
    // The downcast holds because each group class passes itself as Self; the visitor thus receives
    // the concrete class.
    AcceptThrough<Visitor>(static_cast<Self&>(*this), result, visitor);
}

// The member bodies are defined in this source file, so other files can link only to the
// instantiations listed here. A further group kind needs its own line.
template class DriveGroup<MirrorGroup, VisitorMirrorGroup>;
template class DriveGroup<ParityGroup, VisitorParityGroup>;

// ---- StorageVolume ----

StorageVolume::StorageVolume(const std::string& nodeAddress, const std::string& uniqueIdentifier,
                             const std::string& model, const std::string& serialNumber)
    : ConcreteSCSIDevice(nodeAddress), uniqueIdentifier(uniqueIdentifier), model(model),
      serialNumber(serialNumber) {
    SetAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_STORAGE_VOLUME));
    SetAttribute(Attribute(ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER, uniqueIdentifier));
    SetAttribute(Attribute(ATTR_NAME_VOLUME_MODEL, model));
    SetAttribute(Attribute(ATTR_NAME_VOLUME_SERIAL_NUMBER, serialNumber));
    // The parameter hides the member of the same name, so this-> is needed to change the member.
    // The attribute set above keeps the empty text. A serial " AB12 " gives "VSN_AB12"; with no
    // serial either, a node address "123456789" would give "CHK_3421780262".
    if (this->uniqueIdentifier.empty()) {
        if (!serialNumber.empty()) {
            this->uniqueIdentifier = "VSN_" + Common::TrimString(serialNumber);
        } else {
            uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(nodeAddress.data()),
                              static_cast<uInt>(nodeAddress.size()));
            this->uniqueIdentifier = "CHK_" + Decimal(static_cast<unsigned int>(crc));
        }
    }
}

// The identifier is copied in its completed form, so a clone matches its source and is not
// completed again.
StorageVolume::StorageVolume(const StorageVolume& other)
    : CloneableInherit(other), ConcreteSCSIDevice(other), DeviceOperationRegistry<StorageVolume>(),
      uniqueIdentifier(other.uniqueIdentifier), model(other.model),
      serialNumber(other.serialNumber) {}

StorageVolume::~StorageVolume() = default;

bool StorageVolume::IsSameDevice(Common::shared_ptr<Core::Device> other) {
    StorageVolume* volume = dynamic_cast<StorageVolume*>(other.get());
    // The comparison uses the completed member, so volumes reported without an identifier can
    // still be told apart by serial number or node address.
    return volume != nullptr && volume->uniqueIdentifier == uniqueIdentifier;
}

std::string StorageVolume::GetKey() const {
    return OwningControllerKey(*this) + ",SV:" + uniqueIdentifier;
}

void StorageVolume::AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) {
    AcceptThrough<VisitorStorageVolume>(*this, result, visitor);
}

// ---- DiskExtent ----

DiskExtent::DiskExtent(std::uint32_t number, std::uint64_t offset, std::uint64_t size,
                       const std::string& mountPoint) {
    SetAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_DISK_EXTENT));
    SetAttribute(Attribute(ATTR_NAME_DISK_EXTENT_NUMBER, Decimal(number)));
    SetAttribute(Attribute(ATTR_NAME_DISK_EXTENT_OFFSET, Decimal(offset)));
    SetAttribute(Attribute(ATTR_NAME_DISK_EXTENT_SIZE, Decimal(size)));
    SetAttribute(Attribute(ATTR_NAME_DISK_EXTENT_MOUNT_POINT,
                           mountPoint.empty() ? std::string("Offline") : mountPoint));
}

DiskExtent::DiskExtent(const DiskExtent& other)
    : CloneableInherit(other), DeviceOperationRegistry<DiskExtent>() {}

DiskExtent::~DiskExtent() = default;

bool DiskExtent::IsSameDevice(Common::shared_ptr<Core::Device> other) {
    // Only the extent number is compared; the volume it belongs to appears in the key alone.
    return other && SameTypedNumber(*this, *other, ATTR_VALUE_TYPE_DISK_EXTENT,
                                    ATTR_NAME_DISK_EXTENT_NUMBER);
}

std::string DiskExtent::GetKey() const {
    std::string volumeKey;
    // GetParent is called on a non-const object, hence the cast; the walk itself only reads. It
    // stops at the first storage volume above, and without one extent 3 is keyed ",DE:3".
    Common::shared_ptr<Core::Device> device = const_cast<DiskExtent*>(this)->GetParent();
    while (device) {
        if (device->GetAttributeText(ATTR_NAME_TYPE) == ATTR_VALUE_TYPE_STORAGE_VOLUME) {
            volumeKey = device->ToString();
            break;
        }
        device = device->GetParent();
    }
    return volumeKey + ",DE:" + GetAttributeText(ATTR_NAME_DISK_EXTENT_NUMBER);
}

void DiskExtent::AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) {
    AcceptThrough<VisitorDiskExtent>(*this, result, visitor);
}

// ---- RemoteVolume ----

RemoteVolume::RemoteVolume() {
    // No identifier or volume number is set here, so until those attributes are added, fresh
    // objects all have the key "RV:" and compare equal.
    SetAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_REMOTE_VOLUME));
}

RemoteVolume::RemoteVolume(const RemoteVolume& other)
    : CloneableInherit(other), DeviceOperationRegistry<RemoteVolume>() {}

RemoteVolume::~RemoteVolume() = default;

bool RemoteVolume::IsSameDevice(Common::shared_ptr<Core::Device> other) {
    RemoteVolume* volume = dynamic_cast<RemoteVolume*>(other.get());
    return volume != nullptr && HaveSameKey(*this, *volume);
}

std::string RemoteVolume::GetKey() const {
    std::string key = "RV:";
    if (HasAttribute(ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER)) {
        key += GetAttributeText(ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER);
    }
    // Each part stands alone: identifier "abc" and number 7 give "RV:abc,V:7", and the number
    // alone gives "RV:,V:7".
    if (HasAttribute(ATTR_NAME_VOLUME_NUMBER)) {
        key += ",V:" + GetAttributeText(ATTR_NAME_VOLUME_NUMBER);
    }
    return key;
}

void RemoteVolume::AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) {
    AcceptThrough<VisitorRemoteVolume>(*this, result, visitor);
}

} // namespace Schema
