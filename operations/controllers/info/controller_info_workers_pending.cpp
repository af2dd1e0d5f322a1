// The workers' bodies until each area is read: each publishes nothing yet.
#include "operations/controllers/info/controller_info_workers.h"

#include "schema/array_controller.h"

namespace Operations {
namespace ControllerInfo {

// The parameters stay unnamed because the empty bodies read none of them. Each signature must
// still match its declaration in the workers header, or calls made through that header would not
// link.
void ReadFirmwareFamilyFeatures(Schema::ArrayController&, const IdentifyReply&,
                                const FeaturePages&, bool) {}

void ReadMinimumStripSizes(Schema::ArrayController&, const IdentifyReply&) {}

void ReadSSDCachingInfo(Schema::ArrayController&, const IdentifyReply&, const FeaturePages&,
                        bool) {}

void ReadSoftwareRaidFlag(Schema::ArrayController&, const IdentifyReply&, const FeaturePages&,
                          bool) {}

void ReadRaidFeatureFlags(Schema::ArrayController&, const IdentifyReply&, const FeaturePages&,
                          bool) {}

void ReadDriveFeatureFlags(Schema::ArrayController&, const IdentifyReply&, const FeaturePages&,
                           bool) {}

// An attribute that an earlier step put on the controller survives this call with its value, since
// the body neither sets nor removes anything.
void ReadSurfaceAnalysis(Schema::ArrayController&, const IdentifyReply&, const SurfaceReply&) {}

void ReadMNPDelay(Schema::ArrayController&, const IdentifyReply&, const MnpReply&) {}

} // namespace ControllerInfo
} // namespace Operations
