// Surface analysis settings (SURFACE_STATUS), the MNP delay (MNP_STATUS)
// and the minimum strip sizes (identify reply). No command is sent.
//
// ReadMNPDelay publishes only on a controller whose ATTR_NAME_VOD_SUPPORTED
// is true; no reader of this library publishes that attribute yet, so the
// delay is removed and, until one does, not set again.
#pragma once

#include "operations/controllers/info/worker_support.h"

namespace Schema {
class ArrayController;
}

namespace Operations {

void ReadSurfaceAnalysis(Schema::ArrayController& controller, const IdentifyReply& identify,
                         const Common::copy_ptr<Dictionary::SURFACE_STATUS>& surface);
void ReadMNPDelay(Schema::ArrayController& controller, const IdentifyReply& identify,
                  const Common::copy_ptr<Dictionary::MNP_STATUS>& mnp);
void ReadMinimumStripSizes(Schema::ArrayController& controller, const IdentifyReply& identify);

} // namespace Operations
