/*
 * Reads the state of a disk array and publishes it as attributes of the array. In the bottom-up
 * phase visit only derives the array type from the logical drives below. Otherwise it surveys the
 * data drives, labels the array, reads the layout, checks the spares and reduces the findings to
 * one status. The steps share data partly through flags and partly through attributes: the survey
 * writes the block count that the spare check reads back, so their order matters.
 */
#include "operations/arrays/read_array_info.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_finder.h"
#include "core/devices/device_queries.h"
#include "core/enumeration/reenumerate_context.h"
#include "dictionary/received_record.h"
#include "foundation/conversions.h"
#include "foundation/pair.h"
#include "operations/arrays/array_layout.h"
#include "operations/arrays/associations/association_predicates.h"
#include "operations/arrays/split_mirror_partner.h"
#include "schema/drives/drive_devices.h"
#include "schema/drives/physical_drive_identify.h"
#include "schema/logical/logical_devices.h"
#include "schema/operation_table.h"

#include <limits>

namespace {

// The pass mask, the name and the kind are taken from this one table row, so they cannot disagree.
const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::ReadArrayInfo;
}

typedef Common::pair<std::string, Core::AttributeValue> Attribute;
typedef Common::list<Common::shared_ptr<Core::Device>> DeviceList;

void Write(Core::Device& device, const char* name, const std::string& text) {
    device.SetAttributeIfNotEmpty(Attribute(name, text), false);
}

// Euclid's method: 4096 and 512 leave remainder 0, so the answer is 512. With one argument 0 it
// returns the other, and with both 0 it returns 0.
std::uint64_t Gcd(std::uint64_t a, std::uint64_t b) {
    while (b != 0) {
        std::uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Divides before multiplying to keep the intermediate value small: 4096 / 512 * 512 = 4096. The
// arguments must not both be 0, since Gcd would then return 0 as the divisor.
std::uint64_t Lcm(std::uint64_t a, std::uint64_t b) {
    return a / Gcd(a, b) * b;
}

// The array controller the array's commands reach: the first one at or
// below its owning controller.
Common::shared_ptr<Core::Device> ArrayControllerOf(Common::shared_ptr<Core::Device> owner) {
    if (!owner) {
        return owner;
    }
    Core::DeviceFinder finder(owner);
    finder.AddAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER));
    return finder.FindFirst(Core::DeviceFinder::SEARCH_DOWN);
}

DeviceList PhysicalDrivesOfType(Common::shared_ptr<Core::Device> owner, const char* driveType) {
    DeviceList found;
    if (!owner) {
        return found;
    }
    Core::DeviceFinder finder(owner);
    finder.AddAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_PHYSICAL_DRIVE));
    finder.AddAttribute(Attribute(ATTR_NAME_DRIVE_TYPE, driveType));
    finder.FindAll(found, Core::DeviceFinder::SEARCH_DOWN);
    return found;
}

struct DriveFacts {
    bool identified = false;
    bool present = false; // bit 0 of bDeviceFlags
    bool erasing = false; // bit 4 of wExtraDeviceFlags
    std::uint64_t blocks = 0;
    std::uint32_t reserved = 0;
    std::uint16_t blockSize = 0;
    std::uint8_t physicalExponent = 0;
    std::string interfaceText, recordingText;
};

// Asks one drive for its identify record and picks out what the survey needs. The command has its
// own result, so a drive that does not answer shows up only as identified = false and does not
// fail the whole operation. Fields that cannot be read fall back to 0.
DriveFacts Identify(Schema::Array& array, Common::shared_ptr<Core::Device> self,
                    std::uint16_t number, bool bigDrives) {
    DriveFacts facts;
    Core::OperationReturn own(ATTR_VALUE_STATUS_SUCCESS);
    PhysicalDriveRecord record;
    IdentifyPhysicalDrive(own, self, array, number, record);
    facts.identified = own.IsSuccess();
    namespace F = Dictionary::Fields::PHYSICAL_DRIVE_STATUS;
    Dictionary::ReceivedRecord<Dictionary::PHYSICAL_DRIVE_STATUS> reply(
        record.Bytes(), static_cast<std::size_t>(record.ByteSize()));
    facts.present = (reply.ValueOr(F::bDeviceFlags, std::uint8_t(0)) & 0x01) != 0;
    facts.erasing = (reply.ValueOr(F::wExtraDeviceFlags, std::uint16_t(0)) & 0x10) != 0;
    const std::uint32_t blocks32 = reply.ValueOr(F::dwTotalBlocks, std::uint32_t(0));
    facts.blocks = blocks32;
    // 0xFFFFFFFF is the most the 32-bit count can hold, so the 64-bit count replaces it, but only
    // on a controller that supports such drives; otherwise the 32-bit value stands.
    if (bigDrives && blocks32 == 0xFFFFFFFFu) {
        facts.blocks = reply.ValueOr(F::qwBIGTotalBlockCount, std::uint64_t(0));
    }
    facts.reserved = reply.ValueOr(F::dwReservedBlocks, std::uint32_t(0));
    facts.blockSize = reply.ValueOr(F::wLogicalBlockSize, std::uint16_t(0));
    facts.physicalExponent = reply.ValueOr(F::bLogicalBlocksPerPhysicalBlock, std::uint8_t(0));
    facts.interfaceText = InterfaceTypeText(record);
    facts.recordingText = SmrSupportText(record);
    return facts;
}

// Drive survey; answers drives-ok.
bool SurveyDrives(Schema::Array& array, Common::shared_ptr<Core::Device> self, bool& erasing) {
    Common::shared_ptr<Core::Device> controller =
        ArrayControllerOf(self ? FindOwningController(self) : self);
    const bool bigDrives =
        controller &&
        controller->AttributeEquals(ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED,
                                    ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE);
    // Starts at the maximum so that the first usable drive is taken as the smallest.
    std::uint64_t smallest = std::numeric_limits<std::uint64_t>::max();
    std::uint32_t reserved = 0;
    std::uint16_t blockSize = 0;
    std::uint64_t alignment = 512;
    bool drivesOk = true;
    std::string interfaceText, recordingText;

    const DriveMap& data = array.GetDataDriveMap();
    for (std::uint64_t d = 0; d < data.BitCount() && drivesOk; ++d) {
        if (!data.IsBitSet(d)) {
            continue;
        }
        DriveFacts facts = Identify(array, self, static_cast<std::uint16_t>(d), bigDrives);
        // One drive that does not answer or is not present ends the loop, since the loop condition
        // tests drivesOk.
        drivesOk = facts.identified && facts.present;
        erasing = erasing || facts.erasing;
        if (drivesOk) {
            // The reserved blocks and the block size travel with the smallest drive; among drives
            // of equal size the first one supplies them.
            if (facts.blocks < smallest) {
                smallest = facts.blocks;
                reserved = facts.reserved;
                blockSize = facts.blockSize;
            }
            // The exponent is a power of two: 512 shifted by 3 gives 4096 bytes. Below 48 the
            // shifted 16-bit size still fits in 64 bits; a larger exponent yields 0, which the
            // next step treats as unknown.
            const std::uint64_t physical = facts.physicalExponent < 48
                                               ? static_cast<std::uint64_t>(facts.blockSize)
                                                     << facts.physicalExponent
                                               : 0;
            // A size of 0 is replaced by 1, which keeps Lcm from dividing by 0.
            alignment = Lcm(physical == 0 ? 1 : physical, blockSize == 0 ? 1 : blockSize);
        } else {
            // The loop ends after this drive, so these are the figures published for an array with
            // an unusable data drive: no blocks and an alignment of 512.
            smallest = 0;
            reserved = 0;
            blockSize = 0;
            alignment = 512;
        }
        interfaceText = facts.interfaceText;
        recordingText = facts.recordingText;
    }
    if (!drivesOk) {
        // The unusable drive has just overwritten both texts, so the data drives are asked again
        // from the start and the first usable one supplies them. The block figures stay reset.
        for (std::uint64_t d = 0; d < data.BitCount(); ++d) {
            if (!data.IsBitSet(d)) {
                continue;
            }
            DriveFacts facts = Identify(array, self, static_cast<std::uint16_t>(d), bigDrives);
            if (facts.identified && facts.present) {
                interfaceText = facts.interfaceText;
                recordingText = facts.recordingText;
                break;
            }
        }
    }
    // Without this the starting maximum, 18446744073709551615, would be published as the drive
    // size.
    if (smallest == std::numeric_limits<std::uint64_t>::max() && data.CountSetBits() == 0) {
        // No data drive: nothing was measured.
        smallest = 0;
    }
    // SparesLargeEnough reads this attribute back, so the survey has to run before it.
    Write(array, ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE,
          Common::FormatUnsignedDecimal(smallest));
    Write(array, ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE, Common::FormatUnsignedDecimal(reserved));
    Write(array, ATTR_NAME_PHYSICAL_DRIVE_BLOCK_SIZE, Common::FormatUnsignedDecimal(blockSize));
    Write(array, ATTR_NAME_INTERFACE, interfaceText);
    Write(array, ATTR_NAME_SHINGLED_MAGNETIC_RECORDING_SUPPORT, recordingText);
    Write(array, ATTR_NAME_ALIGNMENT_SIZE, Common::FormatUnsignedDecimal(alignment));
    if (controller && controller->AttributeEquals(ATTR_NAME_IO_BYPASS_SUPPORTED,
                                                  ATTR_VALUE_IO_BYPASS_SUPPORTED_TRUE)) {
        Write(array, ATTR_NAME_ACCELERATION_MODE,
              array.GetAuxValue() != 0 ? ATTR_VALUE_ACCELERATION_MODE_ACCELERATED_IO_PATH
                                       : ATTR_VALUE_ACCELERATION_MODE_INDEPENDENT);
    }
    return drivesOk;
}

// Compares each spare of this array with the smallest data drive found by the survey; an equal
// size is enough. An array without spares passes, and so does one whose survey failed, because the
// required size is then 0.
bool SparesLargeEnough(Schema::Array& array, Common::shared_ptr<Core::Device> self) {
    std::int64_t required = 0;
    Common::ParseDecimalInt64(array.GetAttributeText(ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE),
                              required);
    DeviceList spares =
        PhysicalDrivesOfType(self ? FindOwningController(self) : self, ATTR_VALUE_DRIVE_TYPE_SPARE);
    for (auto it = spares.Begin(); it != spares.End(); ++it) {
        std::uint16_t number = 0;
        // The search covers the whole controller, so spares outside this array's map are skipped,
        // as are drives whose size has not been published. The number is tested only after it was
        // obtained.
        if (!Operations::PhysicalDriveNumberOf(*it, number) ||
            !array.GetSpareDriveMap().IsBitSet(number) ||
            !(*it)->HasAttribute(ATTR_NAME_TOTAL_BLOCKS)) {
            continue;
        }
        std::int64_t blocks = 0;
        Common::ParseDecimalInt64((*it)->GetAttributeText(ATTR_NAME_TOTAL_BLOCKS), blocks);
        if (static_cast<std::uint64_t>(blocks) < static_cast<std::uint64_t>(required)) {
            return false;
        }
    }
    return true;
}

// The first condition that holds wins, so the order is the priority: an array with a failed drive
// and an erasing one reports the failed drive. ARRAY_HAS_GAPS is read from the array itself and
// must be up to date before the call.
const char* StatusOf(Schema::Array& array, bool drivesOk, bool erasing, bool sparesOk,
                     bool initialising) {
    if (array.GetFailedDriveMap().CountSetBits() != 0) {
        return ATTR_VALUE_STATUS_HAS_FAILED_PHYSICAL_DRIVE;
    }
    if (!drivesOk) {
        return ATTR_VALUE_STATUS_FAILED;
    }
    if (erasing) {
        return ATTR_VALUE_STATUS_HAS_ERASING_DRIVE;
    }
    if (array.AttributeEquals(ATTR_NAME_ARRAY_HAS_GAPS, ATTR_VALUE_ARRAY_HAS_GAPS_TRUE)) {
        return ATTR_VALUE_STATUS_LOGICAL_DRIVES_NOT_CONTIGUOUS;
    }
    if (!sparesOk) {
        return ATTR_VALUE_STATUS_SPARE_DRIVE_SIZE_TOO_SMALL;
    }
    if (initialising) {
        return ATTR_VALUE_STATUS_HAS_INITIALIZING_LOGICAL_DRIVE;
    }
    return ATTR_VALUE_STATUS_OK;
}

void CheckPredictiveSpare(Schema::Array& array, Common::shared_ptr<Core::Device> self) {
    Common::shared_ptr<Core::Device> controller = self ? FindOwningController(self) : self;
    if (!controller || !controller->AttributeEquals(ATTR_NAME_PREDICTIVE_SPARE_REBUILD,
                                                    ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED)) {
        // Leaves the attribute as it is: without an enabled predictive rebuild neither TRUE nor
        // FALSE is written.
        return;
    }
    bool failed = false;
    DeviceList drives = PhysicalDrivesOfType(controller, ATTR_VALUE_DRIVE_TYPE_DATA);
    for (auto it = drives.Begin(); it != drives.End() && !failed; ++it) {
        std::uint16_t number = 0;
        // The order of the conditions matters: the number is valid for the map test only once
        // PhysicalDriveNumberOf has succeeded. The loop stops at the first match.
        failed = (*it)->AttributeEquals(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_FAILED_DUE_TO_PSA) &&
                 Operations::PhysicalDriveNumberOf(*it, number) &&
                 array.GetDataDriveMap().IsBitSet(number);
    }
    Write(array, ATTR_NAME_HAS_FAILED_DRIVES_FROM_PREDICTIVE_SPARE_REBUILD,
          failed ? ATTR_VALUE_HAS_FAILED_DRIVES_FROM_PREDICTIVE_SPARE_REBUILD_TRUE
                 : ATTR_VALUE_HAS_FAILED_DRIVES_FROM_PREDICTIVE_SPARE_REBUILD_FALSE);
}

void RetypeAll(const DeviceList& drives, const char* type) {
    for (auto it = drives.Begin(); it != drives.End(); ++it) {
        Write(**it, ATTR_NAME_LOGICAL_DRIVE_TYPE, type);
    }
}

// Derives the type in two stages: the logical drives vote in child order, then a split-mirror
// result is checked against its partner array and may be downgraded.
void ReadArrayType(Schema::Array& array, Common::shared_ptr<Core::Device> self) {
    // A cache array keeps its type; neither the vote nor the partner check touches it.
    if (array.AttributeEquals(ATTR_NAME_ARRAY_TYPE, ATTR_VALUE_ARRAY_TYPE_CACHE)) {
        return;
    }
    array.RemoveAttribute(ATTR_NAME_ARRAY_TYPE);
    std::string value = ATTR_VALUE_ARRAY_TYPE_DATA;
    bool primarySeen = false;
    bool first = true;
    for (auto it = array.ChildrenBegin(); it != array.ChildrenEnd(); ++it) {
        Core::Device& child = **it;
        if (!child.AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_LOGICAL_DRIVE)) {
            continue;
        }
        // One logical drive without a type ends the vote, and the array counts as a data array.
        if (!child.HasAttribute(ATTR_NAME_LOGICAL_DRIVE_TYPE)) {
            value = ATTR_VALUE_ARRAY_TYPE_DATA;
            break;
        }
        const std::string type = child.GetAttributeText(ATTR_NAME_LOGICAL_DRIVE_TYPE);
        // The first logical drive sets the starting value; a type not listed here leaves it at
        // DATA.
        if (first) {
            first = false;
            if (type == ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA) {
                value = ATTR_VALUE_ARRAY_TYPE_DATA;
            } else if (type == ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_PRIMARY) {
                value = ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_PRIMARY;
                primarySeen = true;
            } else if (type == ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP) {
                value = ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP;
            } else if (type == ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN) {
                value = ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN;
            } else if (type == ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE) {
                value = ATTR_VALUE_ARRAY_TYPE_CACHE;
            }
            continue;
        }
        const bool backup = value == ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP;
        const bool orphan = value == ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN;
        const bool primary = value == ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_PRIMARY;
        // From the second drive on, an orphan backup overrides any value and a backup overrides
        // all but an orphan. Primary followed by backup gives BACKUP. Data followed by primary
        // stays DATA but sets primarySeen, which marks the mix for the check below. A data drive
        // changes nothing here.
        if (type == ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN) {
            value = ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN;
        } else if (type == ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP) {
            if (!backup && !orphan) {
                value = ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP;
            }
        } else if (type == ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_PRIMARY) {
            if (!primary && !backup && !orphan) {
                value = ATTR_VALUE_ARRAY_TYPE_DATA;
                primarySeen = true;
            }
        }
    }
    const bool isPrimary = value == ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_PRIMARY;
    const bool isBackup = value == ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP;
    if ((primarySeen && value == ATTR_VALUE_ARRAY_TYPE_DATA) || isPrimary || isBackup) {
        // A mix of data and primary drives starts as not paired, so it skips the comparison and
        // has its drives retyped to DATA.
        bool pairOk = isPrimary || isBackup;
        DeviceList drives = self ? FindLogicalDrives(self) : DeviceList();
        // Both halves of a mirror must have the same number of logical drives. Without a partner m
        // stays 0, so the check fails. With 2 here and 1 there, a backup array becomes an orphan
        // and a primary one becomes DATA, together with their logical drives.
        if (pairOk && drives.Begin() != drives.End()) {
            const std::size_t n = drives.Size();
            Common::shared_ptr<Core::Device> partner = FindSplitMirrorPartner(*drives.Begin());
            std::size_t m = 0;
            if (partner && partner->GetParent()) {
                m = FindLogicalDrives(partner->GetParent()).Size();
            }
            pairOk = n == m;
        }
        if (!pairOk) {
            if (isBackup) {
                value = ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN;
                RetypeAll(drives, ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN);
            } else {
                value = ATTR_VALUE_ARRAY_TYPE_DATA;
                RetypeAll(drives, ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA);
            }
        }
    }
    Write(array, ATTR_NAME_ARRAY_TYPE, value);
}

} // namespace

namespace Operations {

// Counts as spreadsheet columns do: 0 is A, 25 is Z, 26 is AA. Letters are found from the last to
// the first, so each is inserted at the front.
std::string ArrayLabel(std::uint16_t number) {
    std::string label;
    unsigned n = number;
    for (;;) {
        label.insert(label.begin(), static_cast<char>('A' + n % 26));
        if (n < 26) {
            break;
        }
        // The minus one is needed because there is no zero digit: 26 gives A, then 26 / 26 - 1 = 0
        // gives another A. Without it 26 would read BA.
        n = n / 26 - 1;
    }
    return label;
}

ReadArrayInfo::ReadArrayInfo() : Core::DeviceOperation(Row().passMask) {}

ReadArrayInfo::~ReadArrayInfo() = default;

std::string ReadArrayInfo::GetName() const {
    return Row().name;
}

int32_t ReadArrayInfo::GetKind() const {
    return Row().kind;
}

Core::OperationReturn ReadArrayInfo::visit(Schema::Array& array) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    Common::shared_ptr<Core::Device> self = array.GetSharedThis();
    Common::shared_ptr<ReenumerateContext> context = GetContext();
    // The type depends on what the logical drives below carry, so it is left to the bottom-up
    // phase. Without a context the full read runs instead.
    if (context && context->IsBottomUpPhase()) {
        ReadArrayType(array, self);
        return result;
    }
    bool erasing = false, initialising = false;
    const bool drivesOk = SurveyDrives(array, self, erasing);
    if (array.HasAttribute(ATTR_NAME_ARRAY_NUMBER)) {
        std::uint16_t number = 0;
        Common::ParseDecimalUInt16(array.GetAttributeText(ATTR_NAME_ARRAY_NUMBER), number);
        Write(array, ATTR_NAME_ARRAY_LABEL, ArrayLabel(number));
    }
    // Comes after the survey because it takes drivesOk and erasing, and before the status because
    // initialising and result are handed to it as well.
    ReadArrayLayout(array, drivesOk, erasing, initialising, result);
    const bool sparesOk = SparesLargeEnough(array, self);
    if (result.IsSuccess()) {
        // A failed layout read leaves the earlier status in place, since the gaps and the
        // initialising flag could not be relied on.
        Write(array, ATTR_NAME_STATUS, StatusOf(array, drivesOk, erasing, sparesOk, initialising));
    }
    CheckPredictiveSpare(array, self);
    return result;
}

} // namespace Operations
