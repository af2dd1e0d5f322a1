// Schema::ModRoot: the root device every device tree hangs below. It stands
// for the library itself: type ATTR_VALUE_TYPE_MOD_ROOT, key and unique id
// "MR:" + a process-wide counter (MR:0 for the first root), and
// ATTR_NAME_VASKMOD_VERSION = "2.70.8.0 2016-11-08". Its registry holds the
// operations that start discovery from nothing and the process-wide
// configuration writes; re-enumerating the root runs them.
//
// Ownership: a root has no parent to own it, so it keeps its own count cell
// (starting at 0) and GetSharedThis hands out shares of it; the first share
// brings the count to 1 and the last release deletes the root. A root is
// therefore owned only through GetSharedThis (or Clone, which returns one):
// never wrap a root in a shared pointer of your own. A root that was never
// handed out is simply destroyed with its cell.
#pragma once

#include "core/devices/device.h"
#include "core/devices/device_composite.h"
#include "core/operations/device_operation_registry.h"
#include "core/operations/operation_return.h"
#include "core/devices/visitor_device.h"
#include "foundation/cloneable.h"
#include "foundation/shared_ptr.h"

#include <cstdint>
#include <string>

namespace Schema {

class ModRoot;

// The visitor interface of operations that serve the root.
class VisitorModRoot {
public:
    virtual ~VisitorModRoot() = default;
    virtual Core::OperationReturn visit(ModRoot& device) = 0;
};

class ModRoot : public Common::CloneableInherit<Core::DeviceComposite,
                                                Common::shared_ptr<Core::Device>, ModRoot>,
                public DeviceOperationRegistry<ModRoot> {
public:
    // Takes the next key from the root counter and sets the type, unique id
    // and version attributes, in that order.
    ModRoot();
    // Attributes and key copied (the same device); a count cell of its own;
    // no children.
    ModRoot(const ModRoot& other);
    ~ModRoot() override;

    // The other device is a root with this key.
    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override;
    // A share of the root's own count cell (see above); empty while the root
    // is being destroyed.
    Common::shared_ptr<Core::Device> GetSharedThis() override;
    std::string GetKey() const override;
    // A copy of this root, owned through its own GetSharedThis.
    Common::shared_ptr<Core::Device> Clone() const override;
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override;

private:
    const std::string key_;
    // The count cell lent to the pointers GetSharedThis hands out; released
    // by the last of them, or by the destructor when none was ever handed
    // out.
    std::int32_t* selfCell_;
    bool handedOut_;
    bool dying_;
};

} // namespace Schema
