// The controller's RAID and drive feature flags: the software-RAID flag,
// the RAID features (array mode: all of them; otherwise only the clear-
// configuration flag) and the drive features. Each comes from its feature
// record (a field read only when wPageLength reaches it; no record reads as
// false) or from identify bits. No command is sent.
#pragma once

#include "operations/controllers/info/worker_support.h"

namespace Schema {
class ArrayController;
}

namespace Operations {

void ReadSoftwareRaidFlag(Schema::ArrayController& controller, const IdentifyReply& identify,
                          const FeaturePageList& featurePages, bool featurePagesSupported);
void ReadRaidFeatureFlags(Schema::ArrayController& controller, const IdentifyReply& identify,
                          const FeaturePageList& featurePages, bool featurePagesSupported);
void ReadDriveFeatureFlags(Schema::ArrayController& controller, const IdentifyReply& identify,
                           const FeaturePageList& featurePages, bool featurePagesSupported);

} // namespace Operations
