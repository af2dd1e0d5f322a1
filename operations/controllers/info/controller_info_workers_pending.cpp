// The workers' bodies until each area is read: each publishes nothing yet.
#include "operations/controllers/info/controller_info_workers.h"

#include "schema/array_controller.h"

namespace Operations {
namespace ControllerInfo {

void ReadI2CAndMCTPInfo(Schema::ArrayController&) {}

void ReadPowerModes(Schema::ArrayController&, const IdentifyReply&, const FeaturePages&, bool) {}

void ReadI2CAndMCTPSupport(Schema::ArrayController&, const IdentifyReply&, const FeaturePages&,
                           bool) {}

void ReadSubsystemInformation(Schema::ArrayController&, const SubsystemReply&) {}

void ReadBackupPowerStatus(Schema::ArrayController&, const CacheReply&) {}

void ReadControllerParameters(Schema::ArrayController&, const IdentifyReply&,
                              const ParametersReply&, const SubsystemReply&, const std::string&,
                              const FeaturePages&, bool) {}

} // namespace ControllerInfo
} // namespace Operations
