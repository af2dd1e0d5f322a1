// Core::Filter decides for one device whether an operation is available
// there; Core::NullFilter always allows.
//
// A filter that depends on others runs them in code: it applies the first
// and, while the verdict is available, applies the next and adopts that
// verdict whole, so the first refusal met is what the caller sees.
#pragma once

#include "core/operations/filter_return.h"
#include "foundation/list.h"
#include "foundation/shared_ptr.h"

namespace Core {

class Device;

class Filter {
public:
    Filter();
    virtual ~Filter();

    // The verdict for the device.
    virtual FilterReturn apply(Common::shared_ptr<Device> device) = 0;

    // Runs the filter's apply on a copy of the device pointer.
    static FilterReturn Apply(Filter& filter, Common::shared_ptr<Device> device);

protected:
    // Sub-filters; no filter of the library uses them.
    Common::list<Common::shared_ptr<Filter>> filters;
};

class NullFilter : public Filter {
public:
    // Available, without attributes.
    FilterReturn apply(Common::shared_ptr<Device> device) override;
};

} // namespace Core
