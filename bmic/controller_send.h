// The one place where a controller transport device hands a request to the
// OS layer.
//
// STAND-IN: the command cache's BMIC entry (CachedBMICRead, in sysmod/cache/)
// is not on this branch yet. Until it is connected, this sends straight
// through the controller pass-through, which is what the cache does while it
// is switched off; the two flags are then without effect. Connecting the
// cache changes only the body of this function.
#pragma once

#include "sysmod/scsi_status.h"

#include <string>

namespace BmicTransport {

bool SendControllerRequest(const std::string& nodeAddress,
                           Interface::SysMod::TransportRequest& request, bool bypass,
                           bool noStore);

} // namespace BmicTransport
