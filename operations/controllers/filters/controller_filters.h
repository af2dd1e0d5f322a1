// Filters that keep operations off array controllers (and the devices below
// them) that cannot serve them. Each refusal names one reason
// (ATTR_NAME_UNAVAILABLE_REASON) and one sentence
// (ATTR_NAME_UNAVAILABLE_REASON_COMMENT); at most one refusal stands in a
// verdict.
//
// The controller examined is FindOwningArrayController of the device. A
// device without one (never given to these filters by the registrations) is
// refused by the status filters like a controller without a status.
#pragma once

#include "core/operations/filter.h"
#include "core/operations/filter_return.h"
#include "foundation/shared_ptr.h"

namespace Core {
class Device;
}

// Available only when the owning controller's ATTR_NAME_STATUS is
// ATTR_VALUE_STATUS_OK; a controller without a status, and a failed array
// controller, are refused.
class FilterControllerStatusNoEncryptionLockoutCheck : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};

// Refused when the owning controller is in HBA mode or will be after the
// next reboot; else, when mixed mode is supported, refused when a physical
// drive below it reports mismatched port modes.
class FilterControllerStatusHBAMode : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};

// The array discovery's filter: the status filter, then, while available,
// the HBA-mode filter, whose verdict then stands whole.
class DiscoverArrayFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};

namespace Operations {
// The filter factory of the array discovery.
Common::shared_ptr<Core::Filter> MakeDiscoverArrayFilter();
} // namespace Operations
