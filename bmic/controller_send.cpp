#include "bmic/controller_send.h"

#include "sysmod/senders.h"

namespace BmicTransport {

bool SendControllerRequest(const std::string& nodeAddress,
                           Interface::SysMod::TransportRequest& request, bool /*bypass*/,
                           bool /*noStore*/) {
    // STAND-IN for Interface::SysMod::CachedBMICRead (see the header).
    return Interface::SysMod::SendBMICRequest(nodeAddress, request);
}

} // namespace BmicTransport
