// The bottom-up counts of arrays, logical drives and physical drives below an
// array controller, and the SSD-caching no-battery warning.
#include "core/constants/association_names.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device.h"
#include "core/devices/device_association.h"
#include "core/devices/device_queries.h"
#include "foundation/conversions.h"
#include "foundation/pair.h"
#include "operations/controllers/info/controller_info_readers.h"
#include "schema/array_controller.h"
#include "schema/array_data_drives.h"

#include <cstdint>
#include <string>

namespace Operations {
namespace ControllerInfo {

namespace {

typedef Common::list<Common::shared_ptr<Core::Device>> DeviceList;

std::string Decimal(std::uint16_t value) {
    return Common::NumberToString<unsigned int>(value);
}

// Each set bit in the data drive map is one drive. A device without that interface counts as 0
// drives.
std::uint16_t DataDriveCount(Core::Device& array) {
    const Schema::ArrayDataDrives* drives = dynamic_cast<const Schema::ArrayDataDrives*>(&array);
    return drives != nullptr ? static_cast<std::uint16_t>(drives->GetDataDriveMap().CountSetBits())
                             : 0;
}

// The devices below the controller that a finder gives from each child (the
// controller itself is none of them), so a controller not yet in a tree is
// searched too.
DeviceList Below(Schema::ArrayController& controller,
                 DeviceList (*find)(Common::shared_ptr<Core::Device>)) {
    // Appends the results child by child and does not look for duplicates, so each device counts
    // once as long as the children's subtrees do not overlap.
    DeviceList found;
    for (auto child = controller.ChildrenBegin(); child != controller.ChildrenEnd(); ++child) {
        for (const Common::shared_ptr<Core::Device>& device : find(*child)) {
            found.PushBack(device);
        }
    }
    return found;
}

// Wraps the attribute search in the one-argument form that Below expects of a finder.
DeviceList FindPhysicalDrives(Common::shared_ptr<Core::Device> start) {
    return FindDevices(start, Common::pair<std::string, Core::AttributeValue>(
                                  ATTR_NAME_TYPE, ATTR_VALUE_TYPE_PHYSICAL_DRIVE));
}

// The drive's data-drive association holds a cache array.
bool InCacheArray(Core::Device& drive) {
    Common::shared_ptr<Core::DeviceAssociation> association =
        drive.GetAssociation(ASSOCIATION_DATA_DRIVE);
    // A drive without the association belongs to no array, so ReadDriveCounts treats it as not
    // being a cache drive.
    if (!association) {
        return false;
    }
    for (auto it = association->DevicesBegin(); it != association->DevicesEnd(); ++it) {
        // Entries can be null, so the pointer is tested before use. One cache array among the
        // devices is enough.
        if (*it && (*it)->AttributeEquals(ATTR_NAME_ARRAY_TYPE, ATTR_VALUE_ARRAY_TYPE_CACHE)) {
            return true;
        }
    }
    return false;
}

} // namespace

// Clears the old counts, then walks arrays, logical drives and physical drives in turn and
// publishes the totals. The warning at the end reads the battery status and the no-battery write
// cache setting that ReadCacheStatus publishes, so this method must run after it.
void ReadDriveCounts(Schema::ArrayController& controller) {
    for (const char* name :
         {ATTR_NAME_ARRAY_COUNT, ATTR_NAME_DATA_LOGICAL_DRIVE_COUNT, ATTR_NAME_CACHE_ARRAY_COUNT,
          ATTR_NAME_CACHE_LOGICAL_DRIVE_COUNT, ATTR_NAME_DATA_PHYSICAL_DRIVE_COUNT,
          ATTR_NAME_CACHE_PHYSICAL_DRIVE_COUNT, ATTR_NAME_SPARE_PHYSICAL_DRIVE_COUNT,
          ATTR_NAME_UNASSIGNED_PHYSICAL_DRIVE_COUNT, ATTR_NAME_ENCRYPTION_PHYSICAL_DRIVE_COUNT,
          ATTR_NAME_HBA_MODE_PHYSICAL_DRIVE_COUNT}) {
        // Most counts are set again on each run, but the encryption drive count only when
        // encryption is enabled, and it would otherwise keep its old value.
        controller.RemoveAttribute(name);
    }
    std::uint16_t arrays = 0, cacheArrays = 0, dataLogical = 0, encryptedLogical = 0,
                  cacheLogical = 0, encryptedPhysical = 0, dataPhysical = 0, cachePhysical = 0,
                  sparePhysical = 0, unassignedPhysical = 0, hbaPhysical = 0;

    DeviceList arrayList = Below(controller, FindArrays);
    for (const Common::shared_ptr<Core::Device>& array : arrayList) {
        // Cache arrays are included here, so the array count is the total and the cache array
        // count a part of it.
        ++arrays;
        if (array->AttributeEquals(ATTR_NAME_ARRAY_TYPE, ATTR_VALUE_ARRAY_TYPE_CACHE)) {
            ++cacheArrays;
        }
        // An array counts its data drives once, however many of its
        // logical drives are encrypted.
        for (const Common::shared_ptr<Core::Device>& logical : FindLogicalDrives(array)) {
            if (logical->AttributeEquals(ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION,
                                         ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON)) {
                // An array of 4 data drives with 3 encrypted logical drives adds 4, not 12. The
                // cast is there because 16-bit operands are added as int.
                encryptedPhysical = static_cast<std::uint16_t>(encryptedPhysical + DataDriveCount(*array));
                break;
            }
        }
    }

    // Kept in a variable because the warning at the end goes through the same drives again.
    DeviceList logicalList = Below(controller, FindLogicalDrives);
    for (const Common::shared_ptr<Core::Device>& logical : logicalList) {
        if (logical->AttributeEquals(ATTR_NAME_LOGICAL_DRIVE_TYPE, ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA)) {
            ++dataLogical;
            // Encryption is counted for data drives only. A logical drive of neither type enters
            // none of these counts.
            if (logical->AttributeEquals(ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION,
                                         ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON)) {
                ++encryptedLogical;
            }
        } else if (logical->AttributeEquals(ATTR_NAME_LOGICAL_DRIVE_TYPE,
                                            ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE)) {
            ++cacheLogical;
        }
    }

    // A count of zero is published as the text 0, which is not empty, so these attributes are
    // present even on a controller without arrays.
    PublishIfNotEmpty(controller, ATTR_NAME_ARRAY_COUNT, Decimal(arrays));
    PublishIfNotEmpty(controller, ATTR_NAME_DATA_LOGICAL_DRIVE_COUNT, Decimal(dataLogical));
    PublishIfNotEmpty(controller, ATTR_NAME_CACHE_ARRAY_COUNT, Decimal(cacheArrays));
    PublishIfNotEmpty(controller, ATTR_NAME_CACHE_LOGICAL_DRIVE_COUNT, Decimal(cacheLogical));
    PublishIfNotEmpty(controller, ATTR_NAME_ENCRYPTED_DATA_LOGICAL_DRIVE_COUNT,
                      Decimal(encryptedLogical));
    // Removed first and set only when true, so the error disappears once at most one cache array
    // is left.
    controller.RemoveAttribute(ATTR_NAME_CACHE_ARRAY_COUNT_ERROR);
    if (cacheArrays > 1) {
        PublishTextAttribute(controller, ATTR_NAME_CACHE_ARRAY_COUNT_ERROR,
                             ATTR_VALUE_CACHE_ARRAY_COUNT_ERROR_TRUE);
    }

    DeviceList drives = Below(controller, FindPhysicalDrives);
    for (const Common::shared_ptr<Core::Device>& drive : drives) {
        // Matters for two drive types below: pending HBA drives and unassigned drives count as HBA
        // drives only while exposed to the operating system.
        bool exposed = drive->AttributeEquals(ATTR_NAME_DRIVE_EXPOSED_TO_OS,
                                              ATTR_VALUE_DRIVE_EXPOSED_TO_OS_TRUE);
        if (drive->AttributeEquals(ATTR_NAME_DRIVE_TYPE, ATTR_VALUE_DRIVE_TYPE_DATA)) {
            // A data drive goes into one of the two counts, never both; belonging to a cache array
            // decides which.
            if (InCacheArray(*drive)) {
                ++cachePhysical;
            } else {
                ++dataPhysical;
            }
        } else if (drive->AttributeEquals(ATTR_NAME_DRIVE_TYPE, ATTR_VALUE_DRIVE_TYPE_SPARE)) {
            ++sparePhysical;
        } else if (drive->AttributeEquals(ATTR_NAME_DRIVE_TYPE, ATTR_VALUE_DRIVE_TYPE_HBA_MODE)) {
            ++hbaPhysical;
        } else if (drive->AttributeEquals(ATTR_NAME_DRIVE_TYPE,
                                          ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING)) {
            if (exposed) {
                ++hbaPhysical;
            }
        } else if (drive->AttributeEquals(ATTR_NAME_DRIVE_TYPE, ATTR_VALUE_DRIVE_TYPE_UNASSIGNED)) {
            // An exposed unassigned drive is counted twice on purpose of the two totals: with 2
            // unassigned drives, one of them exposed, the result is 2 unassigned and 1 in HBA
            // mode. The counts may therefore add up to more than the number of drives.
            ++unassignedPhysical;
            if (exposed) {
                ++hbaPhysical;
            }
        }
    }
    PublishIfNotEmpty(controller, ATTR_NAME_DATA_PHYSICAL_DRIVE_COUNT, Decimal(dataPhysical));
    PublishIfNotEmpty(controller, ATTR_NAME_CACHE_PHYSICAL_DRIVE_COUNT, Decimal(cachePhysical));
    PublishIfNotEmpty(controller, ATTR_NAME_SPARE_PHYSICAL_DRIVE_COUNT, Decimal(sparePhysical));
    PublishIfNotEmpty(controller, ATTR_NAME_UNASSIGNED_PHYSICAL_DRIVE_COUNT,
                      Decimal(unassignedPhysical));
    PublishIfNotEmpty(controller, ATTR_NAME_HBA_MODE_PHYSICAL_DRIVE_COUNT, Decimal(hbaPhysical));
    // The sum is gathered in any case but shown only with encryption enabled; otherwise the
    // attribute stays absent rather than 0.
    if (controller.AttributeEquals(ATTR_NAME_ENCRYPTION_ENABLED, ATTR_VALUE_ENCRYPTION_ENABLED_TRUE)) {
        PublishIfNotEmpty(controller, ATTR_NAME_ENCRYPTION_PHYSICAL_DRIVE_COUNT,
                          Decimal(encryptedPhysical));
    }

    controller.RemoveAttribute(ATTR_NAME_SSD_CACHING_NOBATTERY_WARNING);
    // All four conditions must hold. A controller without batteries has no battery status and so
    // counts as not OK here. SSD caching version 1 is exempt.
    bool candidate =
        controller.AttributeEquals(ATTR_NAME_NO_BATTERY_WRITE_CACHE,
                                   ATTR_VALUE_NO_BATTERY_WRITE_CACHE_ENABLED) &&
        !controller.AttributeEquals(ATTR_NAME_BATTERY_STATUS, ATTR_VALUE_BATTERY_STATUS_OK) &&
        controller.AttributeEquals(ATTR_NAME_SSD_CACHING_SUPPORTED,
                                   ATTR_VALUE_SSD_CACHING_SUPPORTED_TRUE) &&
        controller.GetAttributeText(ATTR_NAME_SSD_CACHING_VERSION) != "1";
    if (candidate) {
        // One logical drive with write-back policy, of whatever type, is enough for the warning,
        // so the loop stops at the first.
        for (const Common::shared_ptr<Core::Device>& logical : logicalList) {
            if (logical->AttributeEquals(ATTR_NAME_CACHE_WRITE_POLICY,
                                         ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACK)) {
                PublishTextAttribute(controller, ATTR_NAME_SSD_CACHING_NOBATTERY_WARNING,
                                     ATTR_VALUE_SSD_CACHING_NOBATTERY_WARNING_TRUE);
                break;
            }
        }
    }
}

} // namespace ControllerInfo
} // namespace Operations
