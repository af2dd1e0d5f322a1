// The out-of-band interfaces: I2C slave interface and MCTP endpoint, their
// support and their settings.
#include "operations/controllers/info/controller_status_workers.h"

#include "bmic/named_commands.h"
#include "bmic/record_command.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/operation_return.h"
#include "operations/controllers/info/worker_fields.h"
#include "schema/array_controller.h"
#include "schema/controller_value_texts.h"

namespace Operations {
namespace ControllerInfo {

namespace {

constexpr Platform::BYTE kOutOfBandPage = 0x0E;
constexpr Platform::BYTE kOutOfBandSubPage = 3;

bool IsI2CProbeModel(Schema::ArrayController& controller) {
    return IsControllerNameAmong(controller.GetSharedThis());
}

std::string ClockSpeedText(Platform::BYTE configuration) {
    switch (configuration & 0x07) {
    case 0:
        return ATTR_VALUE_CONTROLLER_I2C_CLOCK_SPEED_DISABLED;
    case 1:
        return ATTR_VALUE_CONTROLLER_I2C_CLOCK_SPEED_10KHZ;
    case 2:
        return ATTR_VALUE_CONTROLLER_I2C_CLOCK_SPEED_100KHZ;
    case 3:
        return ATTR_VALUE_CONTROLLER_I2C_CLOCK_SPEED_400KHZ;
    case 4:
        return ATTR_VALUE_CONTROLLER_I2C_CLOCK_SPEED_800KHZ;
    default:
        return std::string();
    }
}

} // namespace

void ReadI2CAndMCTPSupport(Schema::ArrayController& controller, const IdentifyReply& /*identify*/,
                           const FeaturePages& pages, bool pagesSupported) {
    using namespace Workers;
    bool i2cSet = false, i2cGet = false, mctpGet = false, mctpSet = false;
    bool i2cEnabled = false, mctpEnabled = false;

    if (pagesSupported) {
        FoundFeatureRecord record(pages, kOutOfBandPage, kOutOfBandSubPage);
        if (record.Found() && record.Length() >= 2) {
            Platform::BYTE subcommands = record.Data(1);
            Platform::BYTE enabled = record.Data(2);
            i2cSet = (subcommands & 0x01) != 0;
            i2cGet = (subcommands & 0x02) != 0;
            mctpGet = (subcommands & 0x04) != 0;
            mctpSet = (subcommands & 0x08) != 0;
            i2cEnabled = (enabled & 0x01) != 0;
            mctpEnabled = (enabled & 0x02) != 0;
        }
    }

    if (!i2cGet && IsI2CProbeModel(controller)) {
        Core::OperationReturn probe(ATTR_VALUE_STATUS_SUCCESS);
        SenseI2CInfo command;
        if (ExecuteAndRecordCommand(command, controller, probe) && probe.IsSuccess()) {
            i2cSet = i2cGet = i2cEnabled = true;
        }
    }

    SetTrueFalse(controller, ATTR_NAME_CONTROLLER_I2C_SET_SUPPORTED, i2cSet);
    SetTrueFalse(controller, ATTR_NAME_CONTROLLER_I2C_GET_SUPPORTED, i2cGet);
    SetTrueFalse(controller, ATTR_NAME_CONTROLLER_MCTP_GET_SUPPORTED, mctpGet);
    SetTrueFalse(controller, ATTR_NAME_CONTROLLER_MCTP_SET_SUPPORTED, mctpSet);
    SetTrueFalse(controller, ATTR_NAME_CONTROLLER_I2C_ENABLED, i2cEnabled);
    SetTrueFalse(controller, ATTR_NAME_CONTROLLER_MCTP_ENABLED, mctpEnabled);
}

void ReadI2CAndMCTPInfo(Schema::ArrayController& controller) {
    using namespace Workers;
    bool i2cGet = controller.IsAttributeTrue(ATTR_NAME_CONTROLLER_I2C_GET_SUPPORTED);
    bool i2cEnabled = controller.IsAttributeTrue(ATTR_NAME_CONTROLLER_I2C_ENABLED);
    bool mctpGet = controller.IsAttributeTrue(ATTR_NAME_CONTROLLER_MCTP_GET_SUPPORTED);
    bool mctpEnabled = controller.IsAttributeTrue(ATTR_NAME_CONTROLLER_MCTP_ENABLED);
    // One result for both commands: a failed I2C read keeps the MCTP read
    // from being sent.
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);

    if ((i2cGet && i2cEnabled) || IsI2CProbeModel(controller)) {
        namespace F = Dictionary::Fields::I2C_INFO;
        SenseI2CInfo command;
        if (ExecuteAndRecordCommand(command, controller, result) && result.IsSuccess()) {
            const SenseI2CInfo::Buffer& reply = command.GetBuffer();
            Platform::BYTE configuration = Value(reply, F::bConfiguration);
            SetValueIfNotEmpty(controller, ATTR_NAME_CONTROLLER_I2C_CLOCK_SPEED,
                               ClockSpeedText(configuration));
            SetValue(controller, ATTR_NAME_CONTROLLER_I2C_ADDRESS,
                     Core::AttributeValue(Value(reply, F::bSlaveAddress)));
            SetValue(controller, ATTR_NAME_CONTROLLER_I2C_CLOCK_STRETCHING,
                     (configuration & 0x08) != 0
                         ? ATTR_VALUE_CONTROLLER_I2C_CLOCK_STRETCHING_ENABLED
                         : ATTR_VALUE_CONTROLLER_I2C_CLOCK_STRETCHING_DISABLED);
        }
    }

    if (mctpGet && mctpEnabled) {
        namespace F = Dictionary::Fields::MCTP_INFO;
        SenseMCTPInfo command;
        if (ExecuteAndRecordCommand(command, controller, result) && result.IsSuccess()) {
            const SenseMCTPInfo::Buffer& reply = command.GetBuffer();
            SetValue(controller, ATTR_NAME_CONTROLLER_MCTP_EID,
                     Core::AttributeValue(Value(reply, F::bEID)));
            SetValue(controller, ATTR_NAME_CONTROLLER_MCTP_BUS,
                     Core::AttributeValue(Value(reply, F::bBus)));
            SetValue(controller, ATTR_NAME_CONTROLLER_MCTP_DEVICE,
                     Core::AttributeValue(Value(reply, F::bDevice)));
            SetValue(controller, ATTR_NAME_CONTROLLER_MCTP_FUNCTION,
                     Core::AttributeValue(Value(reply, F::bFunction)));
        }
    }
}

} // namespace ControllerInfo
} // namespace Operations
