// The workers of the controller information read that publish one area of
// controller attributes each: boot-time and encryption state, firmware-family
// features and limits, backup power, SSD caching, I2C and MCTP, controller
// parameters and port modes, RAID and drive feature flags, power modes,
// serial numbers, ports and temperatures, surface analysis, MNP delay and
// strip sizes. The frame calls each at its step with the replies it holds;
// none returns a status, and a worker that sends a command of its own
// records it in a result of its own.
#pragma once

#include "operations/controllers/info/controller_info_inputs.h"

#include <string>

namespace Schema {
class ArrayController;
}

namespace Operations {
namespace ControllerInfo {

typedef Common::copy_ptr<Dictionary::CONTROLLER_PARAMETERS> ParametersReply;
typedef Common::copy_ptr<Dictionary::SURFACE_STATUS> SurfaceReply;
typedef Common::copy_ptr<Dictionary::MNP_STATUS> MnpReply;

// Top-down pass, before the family gate.
void ReadI2CAndMCTPInfo(Schema::ArrayController& controller);

// Firmware-family features and controller limits (renews the array-mode
// flag; runs the encryption status read).
void ReadFirmwareFamilyFeatures(Schema::ArrayController& controller, const IdentifyReply& identify,
                                const FeaturePages& pages, bool pagesSupported);
void ReadMinimumStripSizes(Schema::ArrayController& controller, const IdentifyReply& identify);

// Steps of the feature-support pass.
void ReadSSDCachingInfo(Schema::ArrayController& controller, const IdentifyReply& identify,
                        const FeaturePages& pages, bool pagesSupported);
void ReadSoftwareRaidFlag(Schema::ArrayController& controller, const IdentifyReply& identify,
                          const FeaturePages& pages, bool pagesSupported);
void ReadRaidFeatureFlags(Schema::ArrayController& controller, const IdentifyReply& identify,
                          const FeaturePages& pages, bool pagesSupported);
void ReadPowerModes(Schema::ArrayController& controller, const IdentifyReply& identify,
                    const FeaturePages& pages, bool pagesSupported);
void ReadDriveFeatureFlags(Schema::ArrayController& controller, const IdentifyReply& identify,
                           const FeaturePages& pages, bool pagesSupported);
void ReadI2CAndMCTPSupport(Schema::ArrayController& controller, const IdentifyReply& identify,
                           const FeaturePages& pages, bool pagesSupported);

// After the senses of the frame's last steps.
void ReadSubsystemInformation(Schema::ArrayController& controller, const SubsystemReply& subsystem);
void ReadBackupPowerStatus(Schema::ArrayController& controller, const CacheReply& cache);
void ReadControllerParameters(Schema::ArrayController& controller, const IdentifyReply& identify,
                              const ParametersReply& parameters, const SubsystemReply& subsystem,
                              const std::string& text, const FeaturePages& pages,
                              bool pagesSupported);
void ReadSurfaceAnalysis(Schema::ArrayController& controller, const IdentifyReply& identify,
                         const SurfaceReply& surface);
void ReadMNPDelay(Schema::ArrayController& controller, const IdentifyReply& identify,
                  const MnpReply& mnp);

} // namespace ControllerInfo
} // namespace Operations
