/*
 * Implements the controller node of the device tree: its identity, the order of its children, and
 * the capability flags decoded from raw controller replies. ReadRaidCapabilityFlags stores the
 * flags in members, and UpdateFrom later copies them from a freshly discovered object into the one
 * already in the tree. The flags must therefore be read into the fresh object before that update.
 * The feature-record walk and the mode-field test come from the free functions in
 * schema/controller_value_texts.h.
 */
#include "schema/array_controller.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "dictionary/received_record.h"
#include "foundation/pair.h"
#include "schema/controller_value_texts.h"

namespace Schema {

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

bool IsArrayDevice(const Common::shared_ptr<Core::Device>& device) {
    return device && device->GetAttributeText(ATTR_NAME_TYPE) == ATTR_VALUE_TYPE_ARRAY;
}

} // namespace

ArrayController::ArrayController(const std::string& nodeAddress, Platform::WORD maxLogicalDrives,
                                 Platform::WORD maxPhysicalDrives, const std::string& identity)
    : ConcreteBMICDevice(nodeAddress, maxLogicalDrives, maxPhysicalDrives),
      ConcreteSCSIDevice(nodeAddress), identity(identity), parityLevels(1), admLevels(0), raid5(0),
      expansionMemorySize(0), powerlessTransformation(0), arrayMode(1) {
    SetAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER));
}

// The operation registry is default-constructed rather than copied, so a clone starts without the
// operations registered on the source.
ArrayController::ArrayController(const ArrayController& other)
    : CloneableInherit(other), ConcreteBMICDevice(other), ConcreteSCSIDevice(other),
      DeviceOperationRegistry<ArrayController>(), identity(other.identity),
      parityLevels(other.parityLevels), admLevels(other.admLevels), raid5(other.raid5),
      expansionMemorySize(other.expansionMemorySize),
      powerlessTransformation(other.powerlessTransformation), arrayMode(other.arrayMode) {}

ArrayController::~ArrayController() = default;

bool ArrayController::IsSameDevice(Common::shared_ptr<Core::Device> other) {
    ArrayController* controller = dynamic_cast<ArrayController*>(other.get());
    return controller != nullptr && controller->identity == identity;
}

void ArrayController::UpdateFrom(Common::shared_ptr<Core::Device> device) {
    // Clearing comes before the type check, so a device of another type still empties the
    // attributes but leaves the flags as they were. The identity is not copied, since IsSameDevice
    // already matches on it.
    ClearAttributes();
    ArrayController* fresh = dynamic_cast<ArrayController*>(device.get());
    if (fresh == nullptr) {
        return;
    }
    parityLevels = fresh->parityLevels;
    admLevels = fresh->admLevels;
    raid5 = fresh->raid5;
    expansionMemorySize = fresh->expansionMemorySize;
    powerlessTransformation = fresh->powerlessTransformation;
    arrayMode = fresh->arrayMode;
}

std::string ArrayController::GetKey() const {
    return "AC:" + identity;
}

bool ArrayController::AddChild(Common::shared_ptr<Core::Device> device) {
    if (IsArrayDevice(device)) {
        children_.PushBack(device);
        return true;
    }
    // Stops at the first array, or at the end when there is none. With children P1, A1, A2, where
    // A1 and A2 are arrays, adding P2 gives P1, P2, A1, A2.
    ChildIterator position = children_.Begin();
    while (position != children_.End() && !IsArrayDevice(*position)) {
        ++position;
    }
    children_.Insert(position, device);
    return true;
}

void ArrayController::AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) {
    AcceptThrough<VisitorArrayController>(*this, result, visitor);
}

void ArrayController::ReadRaidCapabilityFlags(
    const Common::copy_ptr<Dictionary::IDENTIFY_CONTROLLER>& identify,
    const Common::copy_ptr<Dictionary::SENSE_FEATURE>& features, bool featurePagesOffered) {
    namespace F = Dictionary::Fields::IDENTIFY_CONTROLLER;
    Dictionary::ReceivedRecord<Dictionary::IDENTIFY_CONTROLLER> reply(
        identify.Bytes(), static_cast<std::size_t>(identify.ByteSize()));
    Platform::DWORD moreFlags = reply.ValueOr(F::dwYetMoreControllerFlags, Platform::DWORD(0));

    if (featurePagesOffered) {
        const std::size_t bitmapOffset = 8;
        const Platform::BYTE* bytes = features.Bytes();
        std::size_t size = static_cast<std::size_t>(features.ByteSize());
        std::size_t record = 0;
        // The walk vouches only for the record's four header bytes, so the end of the bitmap is
        // checked here: a record at offset 4 needs a buffer of at least 16 bytes. When the record
        // is absent or cut short, the three flags keep their earlier values, which after
        // construction are 1, 0 and 0.
        if (FindFeatureRecordOffset(bytes, size, 2, 1, record) && record + bitmapOffset + 4 <= size) {
            const Platform::BYTE* bitmap = bytes + record + bitmapOffset;
            std::uint32_t levels = static_cast<std::uint32_t>(bitmap[0]) |
                                   (static_cast<std::uint32_t>(bitmap[1]) << 8) |
                                   (static_cast<std::uint32_t>(bitmap[2]) << 16) |
                                   (static_cast<std::uint32_t>(bitmap[3]) << 24);
            parityLevels = 1;
            // The bitmap was assembled lowest byte first, so bits 10 and 3 are the same on any
            // host. A value of 0x408 sets both flags.
            admLevels = (levels >> 10) & 1u;
            raid5 = (levels >> 3) & 1u;
        }
    } else {
        // Here the flag bit is inverted: a set bit 0 means no parity levels and no RAID 5. A reply
        // too short to hold the field reads as 0 and so reports both as present.
        std::uint8_t parity = (moreFlags & 1u) == 0 ? 1 : 0;
        parityLevels = parity;
        raid5 = parity;
        Platform::BYTE features5 = 0;
        Dictionary::ReadReceivedBytes(identify.Bytes(), reply.Received(),
                                      F::pbFeaturesSupported.offset + 5, 1, &features5);
        admLevels = (features5 >> 1) & 1u;
    }

    arrayMode = 1;
    if (ControllerModeFieldPresent(identify)) {
        Platform::BYTE mode = reply.ValueOr(F::bCurrentControllerMode, Platform::BYTE(0));
        // Modes 0 and 2 keep the array mode active; any other bit, as in mode 1 or 3, turns it
        // off.
        if ((mode & ~0x02u) != 0) {
            arrayMode = 0;
        }
    }
}

void ArrayController::PublishStatusNotOk(const std::string& controllerState) {
    SetAttribute(Attribute(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_NOT_OK));
    SetAttribute(Attribute(ATTR_NAME_CONTROLLER_STATE, controllerState));
}

} // namespace Schema
