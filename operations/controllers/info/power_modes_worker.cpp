// Power management: the power modes offered, board power, configured and
// operational mode, power warnings and survival mode.
#include "operations/controllers/info/controller_info_workers.h"
#include "operations/controllers/info/power_mode_text.h"

#include "bmic/named_commands.h"
#include "bmic/record_command.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/operations/operation_return.h"
#include "operations/controllers/info/worker_fields.h"
#include "operations/controllers/info/worker_support.h"
#include "schema/array_controller.h"

namespace Operations {
namespace ControllerInfo {

namespace {

// These select the feature record that replaces the identify byte as the source of power support
// when feature pages are supported.
constexpr Platform::BYTE kPowerManagementPage = 9;
constexpr Platform::BYTE kPowerManagementSubPage = 1;
// Byte 10 of the field at offset 128 is byte 138 of the identify reply.
constexpr std::size_t kIdentifyPowerModesByte = 10; // of pbFeaturesSupported (offset 128)

// Everything defaults to false, so whatever a source does not report counts as unsupported.
struct PowerSupport {
    bool performant = false, low = false, lowAutomated = false;
    bool survivalSupported = false, survivalEnabled = false, survivalConfigurable = false;
};

// Uses one source or the other, without mixing: once feature pages are supported, a missing record
// means no support, and the identify byte is not consulted. Both sources use the same three mode
// bits, which is why they are decoded once after the branch.
PowerSupport ReadPowerSupport(const IdentifyReply& identify, const FeaturePages& pages,
                              bool pagesSupported) {
    PowerSupport support;
    Platform::BYTE modes = 0;
    if (pagesSupported) {
        // The bitmap needs wPageLength 1, the survival byte 2.
        FeatureRecord record(pages, kPowerManagementPage, kPowerManagementSubPage);
        // Both bytes start at zero so that one the record does not supply decodes as no support.
        Platform::BYTE survival = 0;
        record.DataByte(0, modes);
        record.DataByte(1, survival);
        support.survivalSupported = (survival & 0x01) != 0;
        support.survivalEnabled = (survival & 0x04) != 0;
        // Survival mode counts as configurable while it is not yet enabled. A survival byte of
        // 0x03 gives supported and configurable; 0x07 gives supported and enabled, but not
        // configurable.
        support.survivalConfigurable = (survival & 0x02) != 0 && (survival & 0x04) == 0;
    } else {
        // Eleven bytes are needed to reach index 10, the last one.
        Platform::BYTE features[11] = {};
        Workers::ArrayBytes(identify, Dictionary::Fields::IDENTIFY_CONTROLLER::pbFeaturesSupported,
                            features);
        modes = features[kIdentifyPowerModesByte];
        // The identify byte has no survival bits of its own, so any non-zero value stands for
        // supported and enabled, and configurable stays false.
        support.survivalSupported = support.survivalEnabled = modes != 0;
    }
    support.performant = (modes & 0x01) != 0;
    support.low = (modes & 0x02) != 0;
    support.lowAutomated = (modes & 0x04) != 0;
    return support;
}

// Bit 0x01 decides whether a reboot is needed; the reason bits count only with it. Power savings
// is tested first, so 0x31 gives that reason, 0x21 gives performance, 0x01 gives no reason, and
// 0x30 gives not required.
std::string RebootWarningText(Platform::DWORD warnings) {
    if ((warnings & 0x01) == 0) {
        return ATTR_VALUE_POWER_MODE_WARNING_REBOOT_NOT_REQUIRED;
    }
    if (warnings & 0x10) {
        return ATTR_VALUE_POWER_MODE_WARNING_REBOOT_REQUIRED_POWER_SAVINGS;
    }
    if (warnings & 0x20) {
        return ATTR_VALUE_POWER_MODE_WARNING_REBOOT_REQUIRED_PERFORMANCE;
    }
    return ATTR_VALUE_POWER_MODE_WARNING_REBOOT_REQUIRED_NO_REASON;
}

} // namespace

// The codes are values, not the support bits of ReadPowerSupport: 1 means LOW here, while bit 0x01
// there means performant. The two must not be interchanged.
std::string PowerModeText(std::uint32_t code) {
    switch (code) {
    case 0:
        return ATTR_VALUE_POWER_MODE_INVALID;
    case 1:
        return ATTR_VALUE_POWER_MODE_LOW;
    case 2:
        return ATTR_VALUE_POWER_MODE_LOW_AUTOMATED;
    case 4:
        return ATTR_VALUE_POWER_MODE_PERFORMANT;
    default:
        return std::string();
    }
}

// The survival attributes come last because the power-mode reply can still correct the enabled
// flag. Command failures stay in local results, so the caller does not learn of them.
void ReadPowerModes(Schema::ArrayController& controller, const IdentifyReply& identify,
                    const FeaturePages& pages, bool pagesSupported) {
    using namespace Workers;
    PowerSupport support = ReadPowerSupport(identify, pages, pagesSupported);
    bool modesSupported = support.performant || support.low || support.lowAutomated;
    PublishBoolean(controller, ATTR_NAME_POWER_MODE_SUPPORTED, modesSupported);

    if (modesSupported) {
        PublishBoolean(controller, ATTR_NAME_POWER_MODE_PERFORMANT_SUPPORTED, support.performant);
        PublishBoolean(controller, ATTR_NAME_POWER_MODE_LOW_SUPPORTED, support.low);
        PublishBoolean(controller, ATTR_NAME_POWER_MODE_LOW_AUTOMATED_SUPPORTED,
                     support.lowAutomated);

        // Board power and power mode each have their own result, so a failed power reading does
        // not keep the mode from being read.
        Core::OperationReturn powerResult(ATTR_VALUE_STATUS_SUCCESS);
        GetTotalBoardPower power;
        if (ExecuteAndRecordCommand(power, controller, powerResult) && powerResult.IsSuccess()) {
            Platform::DWORD watts =
                FieldOf(power.GetBuffer(), Dictionary::Fields::TOTAL_BOARD_POWER::dwTotalBoardPower);
            // A reading of all ones is published as 0 instead of 4294967295.
            SetValue(controller, ATTR_NAME_POWER_CONSUMPTION,
                     Core::AttributeValue(static_cast<unsigned int>(watts == 0xFFFFFFFFu ? 0 : watts)));
        }

        namespace F = Dictionary::Fields::GET_POWER_MODE;
        Core::OperationReturn modeResult(ATTR_VALUE_STATUS_SUCCESS);
        GetPowerMode mode;
        if (ExecuteAndRecordCommand(mode, controller, modeResult) && modeResult.IsSuccess()) {
            const GetPowerMode::Buffer& reply = mode.GetBuffer();
            PublishIfNotEmpty(controller, ATTR_NAME_POWER_MODE_CONFIGURED,
                               PowerModeText(FieldOf(reply, F::dwPowerModeConfigured)));
            PublishIfNotEmpty(controller, ATTR_NAME_POWER_MODE_OPERATIONAL,
                               PowerModeText(FieldOf(reply, F::dwPowerModeOperational)));
            // With feature pages the reply's bit replaces the enabled flag from the record;
            // without them the value derived from the identify byte is kept. The configurable flag
            // is not worked out again.
            if (support.survivalSupported && pagesSupported) {
                support.survivalEnabled = (FieldOf(reply, F::dwSurvivalModeThresholds) & 0x02) != 0;
            }
            // One map feeds four attributes. A value of 0x13 sets the temperature warning through
            // 0x02 and, through 0x01 with 0x10, the reboot text for power savings.
            Platform::DWORD warnings = FieldOf(reply, F::dwWarningMap);
            PublishBoolean(controller, ATTR_NAME_POWER_MODE_WARNING_TEMPERATURE, (warnings & 0x02) != 0);
            PublishBoolean(controller, ATTR_NAME_POWER_MODE_WARNING_CHANGED_MODE, (warnings & 0x04) != 0);
            PublishBoolean(controller, ATTR_NAME_POWER_MODE_WARNING_CHANGED_DRIVE, (warnings & 0x08) != 0);
            SetValue(controller, ATTR_NAME_POWER_MODE_WARNING_REBOOT, RebootWarningText(warnings));
        }
    }

    // This stands outside the mode block because survival support can be reported without any of
    // the three power modes.
    PublishBoolean(controller, ATTR_NAME_SURVIVAL_MODE_SUPPORTED, support.survivalSupported);
    if (support.survivalSupported) {
        PublishBoolean(controller, ATTR_NAME_SURVIVAL_MODE_CONFIGURABLE, support.survivalConfigurable);
        PublishBoolean(controller, ATTR_NAME_SURVIVAL_MODE_ENABLED, support.survivalEnabled);
    }
}

} // namespace ControllerInfo
} // namespace Operations
