// Controller modes, the disabled-configuration status and the logical-drive
// configuration version check.
#include "bmic/bmic_command.h"
#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/record_command.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/operations/operation_return.h"
#include "operations/controllers/info/controller_info_readers.h"
#include "schema/array_controller.h"
#include "schema/controller_value_texts.h"

#include <cstdint>
#include <string>

namespace Operations {
namespace ControllerInfo {

namespace {
namespace I = Dictionary::Fields::IDENTIFY_CONTROLLER;
namespace P = Dictionary::Fields::CONTROLLER_PARAMETERS;
namespace L = Dictionary::Fields::LOGICAL_DRIVE_CONFIG;

// Told by page 1 alone.
const FeatureBit LARGE_WRITE_CACHE_BYPASS[] = {
    {ATTR_NAME_LARGE_WRITE_CACHE_BYPASS_THRESHOLD_SUPPORTED, 1, 1, 0, 3, LegacyFlags::None, 0}};
} // namespace

// Publishes the three support flags and the mode text from the identify reply, then senses the
// parameter block for the settings that need it. There are four early exits (unknown mode code, no
// support bit, failed sense, mixed mode), and whatever was published before an exit stays on the
// controller.
void ReadControllerModes(Schema::ArrayController& controller, const IdentifyReply& identify,
                         const FeaturePages& pages, bool pagesSupported) {
    bool hba = BitOf(FieldOf(identify, I::dwYetMoreControllerFlags), 25);
    std::uint32_t extra = ExtraFlags(identify);
    bool tesselHba = BitOf(extra, 5);
    bool mixed = BitOf(extra, 12);
    PublishBoolean(controller, ATTR_NAME_HBA_MODE_SUPPORTED, hba);
    PublishBoolean(controller, ATTR_NAME_TESSEL_HBA_MODE_SUPPORTED, tesselHba);
    PublishBoolean(controller, ATTR_NAME_HBA_MIXED_MODE_SUPPORTED, mixed);

    // Mixed support settles the text by itself: the current-mode byte is not looked at, and its
    // presence in the reply is not tested either.
    if (mixed) {
        PublishTextAttribute(controller, ATTR_NAME_CONTROLLER_MODE, ATTR_VALUE_CONTROLLER_MODE_MIXED);
    } else if (ControllerModeFieldPresent(identify)) {
        Platform::BYTE mode = FieldOf(identify, I::bCurrentControllerMode);
        if (mode == 0) {
            PublishTextAttribute(controller, ATTR_NAME_CONTROLLER_MODE,
                                 ATTR_VALUE_CONTROLLER_MODE_TESSELARRAY);
        } else if (mode == 1) {
            PublishTextAttribute(controller, ATTR_NAME_CONTROLLER_MODE, ATTR_VALUE_CONTROLLER_MODE_HBA);
        } else {
            PublishTextAttribute(controller, ATTR_NAME_CONTROLLER_MODE,
                                 ATTR_VALUE_CONTROLLER_MODE_UNKNOWN);
            // An unknown code ends the whole read, so the sense and the HBA attributes below are
            // skipped even when a support bit is set.
            return;
        }
    }
    // With none of the three support bits set, nothing below applies, so no command is sent.
    if (!hba && !tesselHba && !mixed) {
        return;
    }

    // Its failure stays in a result of its own.
    Core::OperationReturn own(ATTR_VALUE_STATUS_SUCCESS);
    SenseControllerCommand<SenseControllerParametersTrait> sense;
    if (!ExecuteAndRecordCommand(sense, controller, own)) {
        return;
    }
    const Common::copy_ptr<Dictionary::CONTROLLER_PARAMETERS>& parameters = sense.GetBuffer();

    // This has to come before the IsAttributeTrue test, which reads the support attribute back
    // from the controller.
    PublishFeatureBits(controller, identify, pages, pagesSupported, LARGE_WRITE_CACHE_BYPASS);
    if (controller.IsAttributeTrue(ATTR_NAME_LARGE_WRITE_CACHE_BYPASS_THRESHOLD_SUPPORTED)) {
        std::uint32_t limit = FieldOf(parameters, P::dwBigBlockCacheLineBypassLimit);
        // A limit of 0 is published as 65 and other limits as they stand, so 0 gives 65 and 128
        // gives 128.
        PublishIfNotEmpty(controller, ATTR_NAME_LARGE_WRITE_CACHE_BYPASS_THRESHOLD_SIZE,
                          Core::AttributeValue(static_cast<unsigned int>(limit == 0 ? 65 : limit)));
    }

    // Mixed-mode controllers get the bypass threshold above but none of the NVRAM-based attributes
    // below.
    if (mixed) {
        return;
    }
    Platform::BYTE nvram = FieldOf(parameters, P::bNVRAMFlags);
    // Compares the flags saved at power-up with those in the parameter block. The whole bytes are
    // compared, so a difference in any bit counts as a change.
    PublishBoolean(controller, ATTR_NAME_HBA_MODE_CHANGED,
                   FieldOf(identify, I::bPowerUpNVRAMFlags) != nvram);
    if (tesselHba) {
        PublishBoolean(controller, ATTR_NAME_HBA_MODE_ENABLED, BitOf(nvram, 3));
        PublishBoolean(controller, ATTR_NAME_HBA_MIXED_MODE_ENABLED, BitOf(nvram, 2));
        const char* pending = ATTR_VALUE_PENDING_CONTROLLER_MODE_UNKNOWN;
        // The mask keeps bits 2 and 3. Bit 3 alone means HBA: 0x4B & 0x0C is 0x08. Both clear
        // means the array mode, while 0x04 and 0x0C keep the unknown text chosen above.
        if ((nvram & 0x0Cu) == 0x08u) {
            pending = ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA;
        } else if ((nvram & 0x0Cu) == 0) {
            pending = ATTR_VALUE_PENDING_CONTROLLER_MODE_TESSELARRAY;
        }
        PublishTextAttribute(controller, ATTR_NAME_PENDING_CONTROLLER_MODE, pending);
    } else {
        // Without the tesselHba bit either of the two NVRAM bits counts as enabled, and no
        // mixed-enabled or pending mode is published.
        PublishBoolean(controller, ATTR_NAME_HBA_MODE_ENABLED, (nvram & 0x0Cu) != 0);
    }
}

// Folds many condition bits into one status text. Each later block overwrites what an earlier one
// chose, so the order of the blocks is the order of rising priority. Swapped flags of 0x24 (bits 2
// and 5) give MAX_VOLUMES_REACHED, and bit 3 of the last word on top of that gives
// HAS_EXCEEDED_ZMR_MAX_VOLUMES.
void ReadDisabledConfigStatus(Schema::ArrayController& controller, const IdentifyReply& identify) {
    Platform::BYTE swapped = FieldOf(identify, I::bSwappedCableFlags);
    Platform::BYTE moreSwapped = FieldOf(identify, I::bMoreSwappedCableFlags);
    Platform::WORD yetMore = FieldOf(identify, I::wYetMoreSwappedCableFlags);

    std::string status = ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_OK;
    if (BitOf(swapped, 2)) {
        status = ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_HAS_UNSUPPORTED_CONFIG;
    }
    // A fresh if, not an else, so that these three conditions replace the unsupported-config text
    // of bit 2. Among the three, the lowest bit wins.
    if (BitOf(swapped, 5)) {
        status = ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_MAX_VOLUMES_REACHED;
    } else if (BitOf(swapped, 6)) {
        status = ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_MAX_PDRIVES_REACHED;
    } else if (BitOf(swapped, 7)) {
        status = ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_NOT_BACKWARDS_COMPATIBLE;
    }
    if (BitOf(moreSwapped, 3) || BitOf(moreSwapped, 4)) {
        status = ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_HAS_UNSUPPORTED_PARITY_RAID;
    }
    if (BitOf(moreSwapped, 6)) {
        status = ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_REDUNDANT_PATHS_NOT_SUPPORTED;
    }
    // The last block has the highest priority. Inside it the lowest set bit decides: with bits 3
    // and 5 set, bit 3 gives the text.
    if (BitOf(yetMore, 2)) {
        status = ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_EXPANDER_FOUND_ON_ZMR;
    } else if (BitOf(yetMore, 3)) {
        status = ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_HAS_EXCEEDED_ZMR_MAX_VOLUMES;
    } else if (BitOf(yetMore, 4)) {
        status = ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_BAD_VOLUME_POS_ON_ZMR;
    } else if (BitOf(yetMore, 5)) {
        status = ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_HAS_UNSUPPORTED_ZMR_RAID;
    } else if (BitOf(yetMore, 6)) {
        status = ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_BAD_DRIVE_INDEX_ON_ZMR;
    }

    PublishIfNotEmpty(controller, ATTR_NAME_CONTROLLER_HAS_UNSUPPORTED_SAS_DRIVES,
                      BooleanValueText(ATTR_NAME_CONTROLLER_HAS_UNSUPPORTED_SAS_DRIVES, BitOf(yetMore, 9)));
    // Only the true text is ever written here. A clear bit leaves the attribute as it was.
    if (BitOf(yetMore, 10)) {
        PublishTextAttribute(controller, ATTR_NAME_CONTROLLER_HAS_R5_WITHOUT_CACHE,
                             ATTR_VALUE_CONTROLLER_HAS_R5_WITHOUT_CACHE_TRUE);
    }
    PublishIfNotEmpty(controller, ATTR_NAME_CONTROLLER_DISABLED_CONFIG_STATUS, status);
}

// Senses drive numbers upward from 0 until it has met logicalDriveCount configured drives, reached
// the controller's maximum or found a version it rejects. Numbers may have gaps: with a count of 2
// and drives 0 and 5 configured, it senses 0 to 5 and stops. A count of 0 sends no command and
// returns true.
bool CheckLogicalDriveConfigVersions(Schema::ArrayController& controller,
                                     Platform::WORD logicalDriveCount) {
    bool ok = true;
    unsigned configured = 0;
    for (Platform::WORD drive = 0;
         ok && drive < controller.GetMaxLogicalDrives() && configured < logicalDriveCount; ++drive) {
        SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> sense(drive);
        // A failed sense or a drive number without assigned drives is passed over uncounted, so it
        // neither fails the check nor ends the walk.
        if (SendBmicCommand(sense, controller) &&
            FieldOf(sense.GetBuffer(), L::wAssignedDrives) != 0) {
            ++configured;
            // Major version 16 is still accepted; 17 is the first that fails, and it ends the loop
            // through ok.
            if (FieldOf(sense.GetBuffer(), L::bConfigModMajorVer) > 16) {
                ok = false;
            }
        }
    }
    if (!ok) {
        controller.PublishStatusNotOk(ATTR_VALUE_CONTROLLER_STATE_NEED_UPDATED_BRANTOK_VERSION);
    }
    return ok;
}

} // namespace ControllerInfo
} // namespace Operations
