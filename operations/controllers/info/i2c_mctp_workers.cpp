// The out-of-band interfaces: I2C slave interface and MCTP endpoint, their
// support and their settings.
#include "operations/controllers/info/controller_info_workers.h"

#include "bmic/named_commands.h"
#include "bmic/record_command.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/operations/operation_return.h"
#include "operations/controllers/info/worker_fields.h"
#include "operations/controllers/info/worker_support.h"
#include "schema/array_controller.h"
#include "schema/controller_value_texts.h"

namespace Operations {
namespace ControllerInfo {

namespace {

// Page and sub-page together pick the one feature record that ReadI2CAndMCTPSupport looks up. If
// that record is not found, all six flags start out false.
constexpr Platform::BYTE kOutOfBandPage = 0x0E;
constexpr Platform::BYTE kOutOfBandSubPage = 3;

// The models in this list get the I2C sense without having announced it. ReadI2CAndMCTPSupport
// uses the test to decide on a probe, ReadI2CAndMCTPInfo to pass over the I2C flags.
bool IsI2CProbeModel(Schema::ArrayController& controller) {
    return IsControllerNameAmong(controller.GetSharedThis());
}

// The speed code is the low three bits, so the caller can pass the whole configuration byte. Codes
// 5 to 7 give an empty text, which PublishIfNotEmpty in the caller then leaves out. With 0x0A the
// masked code is 2, hence 100 kHz; the remaining bit 0x08 is the clock stretching that the caller
// tests itself.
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

// Gathers six flags in locals first and publishes them at the end, because the probe may still
// change the I2C ones after the record has been read.
void ReadI2CAndMCTPSupport(Schema::ArrayController& controller, const IdentifyReply& /*identify*/,
                           const FeaturePages& pages, bool pagesSupported) {
    using namespace Workers;
    bool i2cSet = false, i2cGet = false, mctpGet = false, mctpSet = false;
    bool i2cEnabled = false, mctpEnabled = false;

    if (pagesSupported) {
        // bSubcommandsSupported is data byte 1, bInterfacesEnabled data
        // byte 2; a byte counts only where wPageLength covers it.
        FeatureRecord record(pages, kOutOfBandPage, kOutOfBandSubPage);
        // The length test covers the support byte and the enabled byte together: a record of
        // length 0 or 1 is passed over as a whole, and support is not taken without its enabled
        // bit.
        if (record.Found() && record.Length() >= 2) {
            i2cSet = record.Bit(1, 0);
            i2cGet = record.Bit(1, 1);
            mctpGet = record.Bit(1, 2);
            mctpSet = record.Bit(1, 3);
            i2cEnabled = record.Bit(2, 0);
            mctpEnabled = record.Bit(2, 1);
        }
    }

    // The probe is for listed models whose record did not report I2C get. The command serves as
    // its own evidence: if it succeeds, set, get and enabled all become true, and if it fails, the
    // record's values stand. The MCTP flags are not touched. The outcome lives in a local result,
    // so a refused probe is not reported to the caller.
    if (!i2cGet && IsI2CProbeModel(controller)) {
        Core::OperationReturn probe(ATTR_VALUE_STATUS_SUCCESS);
        SenseI2CInfo command;
        if (ExecuteAndRecordCommand(command, controller, probe) && probe.IsSuccess()) {
            i2cSet = i2cGet = i2cEnabled = true;
        }
    }

    PublishBoolean(controller, ATTR_NAME_CONTROLLER_I2C_SET_SUPPORTED, i2cSet);
    PublishBoolean(controller, ATTR_NAME_CONTROLLER_I2C_GET_SUPPORTED, i2cGet);
    PublishBoolean(controller, ATTR_NAME_CONTROLLER_MCTP_GET_SUPPORTED, mctpGet);
    PublishBoolean(controller, ATTR_NAME_CONTROLLER_MCTP_SET_SUPPORTED, mctpSet);
    PublishBoolean(controller, ATTR_NAME_CONTROLLER_I2C_ENABLED, i2cEnabled);
    PublishBoolean(controller, ATTR_NAME_CONTROLLER_MCTP_ENABLED, mctpEnabled);
}

// Takes its four flags from the controller's attributes, not from a reply, so it works with
// whatever ReadI2CAndMCTPSupport had published by the time of the call.
void ReadI2CAndMCTPInfo(Schema::ArrayController& controller) {
    using namespace Workers;
    bool i2cGet = controller.IsAttributeTrue(ATTR_NAME_CONTROLLER_I2C_GET_SUPPORTED);
    bool i2cEnabled = controller.IsAttributeTrue(ATTR_NAME_CONTROLLER_I2C_ENABLED);
    bool mctpGet = controller.IsAttributeTrue(ATTR_NAME_CONTROLLER_MCTP_GET_SUPPORTED);
    bool mctpEnabled = controller.IsAttributeTrue(ATTR_NAME_CONTROLLER_MCTP_ENABLED);
    // One result for both commands: a failed I2C read keeps the MCTP read
    // from being sent.
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);

    // A listed model is asked even when both I2C flags are false; other models need get support
    // and the enabled flag together.
    if ((i2cGet && i2cEnabled) || IsI2CProbeModel(controller)) {
        namespace F = Dictionary::Fields::I2C_INFO;
        SenseI2CInfo command;
        if (ExecuteAndRecordCommand(command, controller, result) && result.IsSuccess()) {
            const SenseI2CInfo::Buffer& reply = command.GetBuffer();
            Platform::BYTE configuration = FieldOf(reply, F::bConfiguration);
            PublishIfNotEmpty(controller, ATTR_NAME_CONTROLLER_I2C_CLOCK_SPEED,
                               ClockSpeedText(configuration));
            SetValue(controller, ATTR_NAME_CONTROLLER_I2C_ADDRESS,
                     Core::AttributeValue(FieldOf(reply, F::bSlaveAddress)));
            // Bit 0x08 lies outside the 0x07 mask of the speed code, so stretching is published
            // even when the speed code is unknown.
            SetValue(controller, ATTR_NAME_CONTROLLER_I2C_CLOCK_STRETCHING,
                     (configuration & 0x08) != 0
                         ? ATTR_VALUE_CONTROLLER_I2C_CLOCK_STRETCHING_ENABLED
                         : ATTR_VALUE_CONTROLLER_I2C_CLOCK_STRETCHING_DISABLED);
        }
    }

    // There is no model exception here: without both MCTP flags the sense is not sent.
    if (mctpGet && mctpEnabled) {
        namespace F = Dictionary::Fields::MCTP_INFO;
        SenseMCTPInfo command;
        if (ExecuteAndRecordCommand(command, controller, result) && result.IsSuccess()) {
            const SenseMCTPInfo::Buffer& reply = command.GetBuffer();
            // The endpoint id and the bus, device and function numbers are passed on as raw bytes,
            // with no range check.
            SetValue(controller, ATTR_NAME_CONTROLLER_MCTP_EID,
                     Core::AttributeValue(FieldOf(reply, F::bEID)));
            SetValue(controller, ATTR_NAME_CONTROLLER_MCTP_BUS,
                     Core::AttributeValue(FieldOf(reply, F::bBus)));
            SetValue(controller, ATTR_NAME_CONTROLLER_MCTP_DEVICE,
                     Core::AttributeValue(FieldOf(reply, F::bDevice)));
            SetValue(controller, ATTR_NAME_CONTROLLER_MCTP_FUNCTION,
                     Core::AttributeValue(FieldOf(reply, F::bFunction)));
        }
    }
}

} // namespace ControllerInfo
} // namespace Operations
