// What the pass-through operations share: their arguments hold raw pointers
// to objects the client owns (never freed here), and their filters accept a
// device only when it implements the transport interface they send through.
//
// A client hands an object over as an attribute value holding a pointer of
// exactly the argument's type: BmicCommand* for ATTR_NAME_BMIC_COMMAND,
// ScsiCommand* for ATTR_NAME_SCSI_COMMAND (a subclass object converted to
// that pointer type), and Interface::SysMod::TransportRequest* for the raw
// requests ATTR_NAME_BMIC_REQUEST and ATTR_NAME_SCSI_REQUEST. A value of any
// other type, or an empty one, holds no pointer.
#pragma once

#include "core/attributes/attribute_value.h"
#include "core/constants/attribute_names.h"
#include "core/devices/device.h"
#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "core/operations/filter_return.h"
#include "foundation/any_pointer.h"

#include <string>

namespace Operations {
namespace PassThrough {

// The pointer held by the first argument of that name; null when there is
// none or it holds anything else.
template <class T> T* PointerArgument(const Core::DeviceOperation& operation, const char* name) {
    return operation.GetArgument(name).Get<T*>();
}

// Available unless the device lacks the Interface; then unavailable with the
// reason, no comment.
template <class Interface> class InterfaceFilter : public Core::Filter {
public:
    explicit InterfaceFilter(const char* reason) : reason_(reason) {}
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn verdict;
        if (!device || dynamic_cast<Interface*>(device.get()) == nullptr) {
            SetUnavailableReason(verdict, reason_);
        }
        return verdict;
    }

private:
    const char* reason_;
};

} // namespace PassThrough
} // namespace Operations
