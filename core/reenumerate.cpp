// PLACEHOLDER until the re-enumeration passes land in this file: the device
// slots below only keep the device classes linkable. Reenumerate, Refresh and
// Reset give an empty result list and nothing is ever registered as pending.
#include "core/device.h"

namespace Core {

Common::list<OperationReturn> Device::Refresh() {
    return Common::list<OperationReturn>();
}

void Device::RefreshWriteOperations() {}

Common::list<OperationReturn> Device::Reset() {
    return Common::list<OperationReturn>();
}

Common::list<OperationReturn> Device::Reenumerate(ReenumeratePredicate&) {
    return Common::list<OperationReturn>();
}

void Device::DoReenumerate(Common::list<OperationReturn>&, ReenumeratePredicate&) {}

void Device::CompletePendingWriteRegistration() {}

} // namespace Core
