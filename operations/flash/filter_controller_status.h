// The availability test the flash operations apply first: the device's
// owning array controller reports status OK and is not locked for want of its
// encryption boot password. Takes over the status filter's verdict whole,
// then, while available, refuses a locked controller.
//
// A device with no array controller at or above it is refused by the status
// filter (reason ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK);
// operations that also serve devices behind host bus adapters test for the
// adapter first and never reach this filter there.
#pragma once

#include "core/operations/filter.h"
#include "core/operations/filter_return.h"
#include "foundation/shared_ptr.h"

class FilterControllerStatus : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};
