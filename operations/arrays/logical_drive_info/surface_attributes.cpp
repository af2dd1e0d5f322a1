// Parity-initialisation and surface-analysis attributes of the logical-drive
// read, from the surface status (0x70).
#include "bmic/drive_array_views.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "operations/arrays/logical_drive_info/reply_fields.h"
#include "operations/arrays/read_logical_drive_info.h"
#include "schema/logical/logical_devices.h"

namespace {

using namespace Operations::LogicalDriveInfo;

// Lists the levels without parity, so a level text missing from the list counts as having it; a
// new level without parity must be added here.
bool HasParity(const std::string& raid) {
    for (const char* level : {ATTR_VALUE_RAID_0, ATTR_VALUE_RAID_1, ATTR_VALUE_RAID_10,
                              ATTR_VALUE_RAID_1E, ATTR_VALUE_RAID_1ADM, ATTR_VALUE_RAID_10ADM}) {
        if (raid == level) {
            return false;
        }
    }
    return true;
}

// The order of the tests decides: the failure bit 0x02 wins over the rest, then bits 0 and 2 are
// judged together, and bit 7 matters only when they differ. So 0x05 is COMPLETED, 0x00 and 0x84
// are IN_PROGRESS, 0x04 is NOT_STARTED and 0x01 is COMPLETED.
const char* ParityStatus(unsigned s) {
    bool bit0 = (s & 0x01) != 0, bit2 = (s & 0x04) != 0, bit7 = (s & 0x80) != 0;
    if ((s & 0x02) != 0) {
        return ATTR_VALUE_PARITY_INITIALIZATION_STATUS_FAILED;
    }
    if (bit0 && bit2) {
        return ATTR_VALUE_PARITY_INITIALIZATION_STATUS_COMPLETED;
    }
    if (!bit0 && !bit2) {
        return ATTR_VALUE_PARITY_INITIALIZATION_STATUS_IN_PROGRESS;
    }
    if (bit7) {
        return ATTR_VALUE_PARITY_INITIALIZATION_STATUS_IN_PROGRESS;
    }
    return bit2 ? ATTR_VALUE_PARITY_INITIALIZATION_STATUS_NOT_STARTED
                : ATTR_VALUE_PARITY_INITIALIZATION_STATUS_COMPLETED;
}

} // namespace

namespace Operations {

void ReadLogicalDriveInfo::PublishSurfaceAnalysisAttributes(Schema::LogicalDrive& drive,
                                                            const SurfaceReply& surface) {
    std::uint16_t n = drive.GetDriveNumber();
    for (const char* name :
         {ATTR_NAME_PARITY_INITIALIZATION_STATUS, ATTR_NAME_SURFACE_ANALYSIS_PASS_TIME,
          ATTR_NAME_SURFACE_ANALYSIS_PASS_COUNT, ATTR_NAME_SURFACE_ANALYSIS_BLOCKS_REASSIGNED,
          ATTR_NAME_SURFACE_ANALYSIS_UNCORRECTED_ERROR}) {
        // Cleared before the early returns, so a drive that has failed or has no parity does not
        // keep results of an earlier read.
        Remove(drive, name);
    }
    // Depends on RAID and STATUS already being on the drive, so the status attributes have to be
    // published before this step.
    if (!HasParity(drive.GetAttributeText(ATTR_NAME_RAID)) ||
        drive.AttributeEquals(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_FAILED)) {
        return;
    }
    SurfaceAnalysisStatusView statuses(drive, surface);
    std::uint32_t element = 0;
    if (!statuses.GetElement(n, element)) {
        return; // the reply carries no status for this drive
    }
    unsigned s = element & 0xFF;

    // Bit 5 is the current pass and bit 4 the previous one: 0x30 gives BOTH_PASSES, 0x20
    // CURRENT_PASS, 0x10 PREVIOUS_PASS. With neither set the attribute stays removed.
    if ((s & 0x20) != 0) {
        Set(drive, ATTR_NAME_SURFACE_ANALYSIS_UNCORRECTED_ERROR,
            Core::AttributeValue((s & 0x10) != 0
                                     ? ATTR_VALUE_SURFACE_ANALYSIS_UNCORRECTED_ERROR_BOTH_PASSES
                                     : ATTR_VALUE_SURFACE_ANALYSIS_UNCORRECTED_ERROR_CURRENT_PASS));
    } else if ((s & 0x10) != 0) {
        Set(drive, ATTR_NAME_SURFACE_ANALYSIS_UNCORRECTED_ERROR,
            Core::AttributeValue(ATTR_VALUE_SURFACE_ANALYSIS_UNCORRECTED_ERROR_PREVIOUS_PASS));
    }

    const char* parity = ParityStatus(s);
    // IN_PROGRESS with bit 7 clear means that bits 0 and 2 are both clear. A value such as 0x84 is
    // in progress too, but gets no percentage.
    if (std::string(parity) == ATTR_VALUE_PARITY_INITIALIZATION_STATUS_IN_PROGRESS &&
        (s & 0x80) == 0) {
        // A longer structure has a percentage for each drive. A shorter one carries a single
        // figure, which belongs to wCurrentVolume and must not be given to another drive.
        if (VASK_REPLY(surface, SURFACE_STATUS, dwFixedStructureLength) > 1442) {
            InitializationPercentView percentages(drive, surface);
            std::uint32_t percent = 0;
            if (percentages.GetElement(n, percent)) {
                Set(drive, ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE,
                    Core::AttributeValue(static_cast<std::uint8_t>(percent)));
            }
        } else if (VASK_REPLY(surface, SURFACE_STATUS, wCurrentVolume) == n) {
            Set(drive, ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE,
                Core::AttributeValue(static_cast<std::uint8_t>(
                    VASK_REPLY(surface, SURFACE_STATUS, bInitializationPercentageComplete))));
        }
    }
    Set(drive, ATTR_NAME_PARITY_INITIALIZATION_STATUS, Core::AttributeValue(parity));

    SurfaceAnalysisPassTimeView passTime(drive, surface);
    SurfaceAnalysisPassCountView passCount(drive, surface);
    BlocksReassignedView reassigned(drive, surface);
    // The table holds references, so the three views must outlive it. A view without an element
    // for this drive leaves its attribute removed.
    const struct {
        const char* name;
        const DriveArrayView& view;
    } counters[] = {{ATTR_NAME_SURFACE_ANALYSIS_PASS_TIME, passTime},
                    {ATTR_NAME_SURFACE_ANALYSIS_PASS_COUNT, passCount},
                    {ATTR_NAME_SURFACE_ANALYSIS_BLOCKS_REASSIGNED, reassigned}};
    for (const auto& counter : counters) {
        std::uint32_t value = 0;
        if (counter.view.GetElement(n, value)) {
            Set(drive, counter.name, Core::AttributeValue(value));
        }
    }
}

} // namespace Operations
