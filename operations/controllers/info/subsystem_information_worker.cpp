// Identity and environment from the subsystem block: port WWN, serial
// numbers, HBA-mode revisions, driver version, connector counts and
// temperatures.
#include "operations/controllers/info/controller_info_workers.h"

#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/record_command.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/operations/operation_return.h"
#include "foundation/conversions.h"
#include "operations/controllers/info/worker_fields.h"
#include "operations/controllers/info/worker_support.h"
#include "schema/array_controller.h"

namespace Operations {
namespace ControllerInfo {

namespace {

namespace F = Dictionary::Fields::SUBSYSTEM_PARAMETERS;

// The host serial number whole (32 characters, blanks and NULs kept), or
// empty when its first 31 characters are all blanks or NULs.
std::string HostSerialNumber(const SubsystemReply& subsystem) {
    // The length has to match the field: ArrayBytes deduces one N from both the field and the
    // buffer, so another size would not compile.
    char serial[32] = {};
    if (!Workers::ArrayBytes(subsystem, F::sChassisSerialNumber, serial)) {
        return std::string();
    }
    // The 32nd character is not tested, so a field with text only in that last place still counts
    // as empty. A single other character among the first 31 keeps the whole field.
    for (std::size_t i = 0; i < 31; ++i) {
        if (serial[i] != ' ' && serial[i] != '\0') {
            // The length is passed explicitly because a plain C-string copy would stop at the
            // first NUL; the result is 32 characters long whatever it holds.
            return std::string(serial, sizeof(serial));
        }
    }
    return std::string();
}

// The PQI driver's two spellings; no other case form.
bool IsPqiDriver(const std::string& driverName) {
    return driverName == "velpqi" || driverName == "VELPQI";
}

bool ReportsTemperatures(const std::string& family) {
    return family == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX ||
           family == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUARVO ||
           family == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DURNA ||
           family == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELDRANO ||
           family == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT ||
           family == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL;
}

// The supercapacitor temperature counts on these families only when the
// cache module needs backup power type 1, which a fresh cache status tells.
bool SupercapNeedsCacheCheck(const std::string& family) {
    return family == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT ||
           family == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL;
}

// Sends the cache status command to the controller on each call. A failed command and any type
// other than 1 both give false, and the failure stays in the local result, so the caller merely
// leaves the supercapacitor temperature out.
bool RequiresBackupPowerTypeOne(Schema::ArrayController& controller) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    SenseControllerCommand<SenseControllerCacheConfigStatusTrait> command;
    if (!ExecuteAndRecordCommand(command, controller, result) || !result.IsSuccess()) {
        return false;
    }
    return FieldOf(command.GetBuffer(),
                          Dictionary::Fields::CACHE_CONFIG_STATUS::bRequiredBackupPowerType) == 1;
}

// Publishes up to three readings, with the family deciding how far down the function a controller
// gets. A zero byte counts as no reading, and its attribute is then not set.
void ReadTemperatures(Schema::ArrayController& controller, const SubsystemReply& subsystem,
                      const std::string& family) {
    using namespace Workers;
    Platform::BYTE controllerTemperature = FieldOf(subsystem, F::bControllerTemperature);
    if (controllerTemperature != 0) {
        SetValue(controller, ATTR_NAME_CONTROLLER_TEMPERATURE,
                 Core::AttributeValue(controllerTemperature));
    }
    // These two families stop after the controller temperature; their cache module and
    // supercapacitor bytes are not looked at.
    if (family == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUARVO ||
        family == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DURNA) {
        return;
    }
    Platform::BYTE cacheTemperature = FieldOf(subsystem, F::bCacheModuleTemperature);
    if (cacheTemperature != 0) {
        SetValue(controller, ATTR_NAME_CACHE_MODULE_TEMPERATURE,
                 Core::AttributeValue(cacheTemperature));
    }
    Platform::BYTE supercapTemperature = FieldOf(subsystem, F::bSupercapTemperature);
    // Tested before the family check, so that no command is sent for a reading that would not be
    // published anyway.
    if (supercapTemperature == 0) {
        return;
    }
    // The order of the two conditions matters: the command goes out only for a family that needs
    // the check. ZANTHEX and VELDRANO pass straight on to the setter, while BROVANT and PRAVEL
    // reach it only with power type 1.
    if (SupercapNeedsCacheCheck(family) && !RequiresBackupPowerTypeOne(controller)) {
        return;
    }
    SetValue(controller, ATTR_NAME_SUPERCAP_TEMPERATURE, Core::AttributeValue(supercapTemperature));
}

} // namespace

// Publishes from one subsystem reply that the caller has already obtained. The firmware family and
// driver name must be on the controller before this runs, because they select the revisions,
// driver version and temperatures that are published.
void ReadSubsystemInformation(Schema::ArrayController& controller, const SubsystemReply& subsystem) {
    using namespace Workers;
    Platform::BYTE portName[8] = {};
    ArrayBytes(subsystem, F::bPortName, portName);
    std::string wwn = Common::BytesToHexString(portName, sizeof(portName));
    // A reply too short for the port name leaves the buffer zeroed, so it gives the same sixteen
    // zeros as a name of all zeros, and neither is published.
    if (wwn != "0000000000000000") {
        SetValue(controller, ATTR_NAME_WWN_PORT, wwn);
    }

    std::string hostSerial = HostSerialNumber(subsystem);
    if (!hostSerial.empty()) {
        SetValue(controller, ATTR_NAME_HOST_SERIAL_NUMBER, hostSerial);
    }

    std::string family = controller.GetAttributeText(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY);
    PublishIfNotEmpty(controller, ATTR_NAME_CONTROLLER_SERIAL_NUMBER,
                       FieldText(subsystem, F::sControllerSerialNumber));
    // Unlike the controller serial number above, this text is trimmed and then set even when it is
    // empty.
    SetValue(controller, ATTR_NAME_CONTROLLER_CACHE_SERIAL_NUMBER,
             Common::TrimString(FieldText(subsystem, F::sCacheSerialNumber)));

    if (family == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUARVO) {
        SetValue(controller, ATTR_NAME_QUARVO_HBA_FIRMWARE_REV,
                 FieldText(subsystem, F::sHBAFirmwareRev));
        SetValue(controller, ATTR_NAME_QUARVO_HBA_MODE_OPTION_ROM_REV,
                 FieldText(subsystem, F::sHBAModeOptionROMRev));
    }

    // The subsystem block's driver version is taken only under the PQI driver; for other drivers
    // the attribute is left as it stands.
    if (IsPqiDriver(controller.GetAttributeText(ATTR_NAME_DRIVER_NAME))) {
        PublishIfNotEmpty(controller, ATTR_NAME_DRIVER_VERSION,
                           FieldText(subsystem, F::sDriverVersion));
    }

    Platform::BYTE internalPorts = FieldOf(subsystem, F::bInternalPortCount);
    Platform::BYTE externalPorts = FieldOf(subsystem, F::bExternalPortCount);
    SetValue(controller, ATTR_NAME_PORTS_INTERNAL, Common::FormatByteDecimal(internalPorts));
    SetValue(controller, ATTR_NAME_PORTS_EXTERNAL, Common::FormatByteDecimal(externalPorts));
    SetValue(controller, ATTR_NAME_PORTS,
             Common::FormatByteDecimal(static_cast<Platform::BYTE>(internalPorts + externalPorts)));

    // Families outside the list get no temperature attributes from here, even if the reply holds
    // values other than zero.
    if (ReportsTemperatures(family)) {
        ReadTemperatures(controller, subsystem, family);
    }
}

} // namespace ControllerInfo
} // namespace Operations
