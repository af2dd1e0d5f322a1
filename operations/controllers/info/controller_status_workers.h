// The controller information workers for backup power, I2C and MCTP,
// controller parameters and port modes, power modes and the subsystem block
// (serial numbers, driver version, ports, temperatures). The read calls each
// at its step with the replies it holds; none returns a status, and a worker
// that sends a command of its own records it in a result of its own, which
// it drops.
#pragma once

#include "dictionary/records.h"
#include "foundation/copy_ptr.h"

#include <cstdint>
#include <string>

namespace Schema {
class ArrayController;
}

namespace Operations {
namespace ControllerInfo {

typedef Common::copy_ptr<Dictionary::IDENTIFY_CONTROLLER> IdentifyReply;
typedef Common::copy_ptr<Dictionary::SENSE_FEATURE> FeaturePages;
typedef Common::copy_ptr<Dictionary::CACHE_CONFIG_STATUS> CacheReply;
typedef Common::copy_ptr<Dictionary::SUBSYSTEM_PARAMETERS> SubsystemReply;
typedef Common::copy_ptr<Dictionary::CONTROLLER_PARAMETERS> ParametersReply;

// Backup power state from the cache configuration status; the nine
// attributes are removed first and set only while
// ATTR_NAME_BACKUP_POWER_AND_QUILL_BACKUP_STATUS_SUPPORTED is true.
void ReadBackupPowerStatus(Schema::ArrayController& controller, const CacheReply& cache);

// The six I2C / MCTP support attributes (feature record 0x0E/3, or the I2C
// probe for the controller models that answer it).
void ReadI2CAndMCTPSupport(Schema::ArrayController& controller, const IdentifyReply& identify,
                           const FeaturePages& pages, bool pagesSupported);
// The I2C configuration and MCTP endpoint, as the support attributes on the
// controller allow.
void ReadI2CAndMCTPInfo(Schema::ArrayController& controller);

// Port modes, controller mode and the policy settings of the parameter block.
void ReadControllerParameters(Schema::ArrayController& controller, const IdentifyReply& identify,
                              const ParametersReply& parameters, const SubsystemReply& subsystem,
                              const std::string& text, const FeaturePages& pages,
                              bool pagesSupported);

// Power modes, board power, warnings and survival mode.
void ReadPowerModes(Schema::ArrayController& controller, const IdentifyReply& identify,
                    const FeaturePages& pages, bool pagesSupported);
// 0 INVALID, 1 LOW, 2 LOW_AUTOMATED, 4 PERFORMANT; empty for other codes.
std::string PowerModeText(std::uint32_t code);

// WWN, serial numbers, HBA-mode revisions, driver version, port counts and
// temperatures from the subsystem block.
void ReadSubsystemInformation(Schema::ArrayController& controller, const SubsystemReply& subsystem);

} // namespace ControllerInfo
} // namespace Operations
