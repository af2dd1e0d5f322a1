/*
 * Apply adds nothing to the verdict: it forwards to the virtual apply, so NullFilter, which
 * ignores its device, answers the same through either.
 */
#include "core/operations/filter.h"

#include "core/devices/device.h"

namespace Core {

Filter::Filter() = default;

Filter::~Filter() = default;

FilterReturn Filter::Apply(Filter& filter, Common::shared_ptr<Device> device) {
    return filter.apply(device);
}

FilterReturn NullFilter::apply(Common::shared_ptr<Device>) {
    return FilterReturn();
}

} // namespace Core
