// Core::DeviceOperation: base of every action the library takes on a device.
//
// An operation has a fixed OPERATION_* name and a kind (read, write, discover,
// association), carries named arguments for one perform, knows in which
// re-enumeration passes it takes part (reenumeratePasses), makes the filter
// that decides whether it is available on a device, and is performed on a
// device by double dispatch: visit hands the operation to the device's
// AcceptOperation, which calls the visitor interface of the device's own
// class when the operation implements it.
//
// One instance serves every device of a class; it carries per-perform state
// (arguments, the re-enumeration context), so at most one perform of an
// instance may be in progress, under the device-tree locks.
#pragma once

#include "core/attributes/attribute_publisher.h"
#include "core/attributes/attribute_value.h"
#include "core/devices/device_publisher.h"
#include "core/operations/filter.h"
#include "core/operations/operation_return.h"
#include "core/enumeration/reenumerate_context.h"
#include "core/devices/visitor_device.h"
#include "foundation/list.h"
#include "foundation/pair.h"
#include "foundation/shared_ptr.h"

#include <cstdint>
#include <string>

namespace Core {

class Capability;
class Device;

class DeviceOperation : public VisitorDevice, public AttributePublisher, public DevicePublisher {
public:
    // Tag of an argument entry. Producers tag arguments for the operation
    // with ACTION_ARGUMENT, and consumers walking the list consider only
    // those; ACTION_NONE is the tag of a default-built entry.
    enum EnAction : int32_t { ACTION_NONE = 0, ACTION_ARGUMENT = 8 };

    typedef Common::pair<std::string, AttributeValue> Argument;
    typedef Common::pair<EnAction, Argument> ArgumentEntry;
    typedef Common::list<ArgumentEntry> ArgumentList;

    // Kinds.
    static constexpr int32_t KIND_READ = 0;
    static constexpr int32_t KIND_WRITE = 1;
    static constexpr int32_t KIND_DISCOVER = 2;
    static constexpr int32_t KIND_ASSOCIATION = 3;

    // Pass bits: 1 or 2, the top-down pass (read and discover operations);
    // 4, the association pass (association operations); 8, the bottom-up
    // pass again (read operations). Write operations are never performed by
    // a pass.
    static constexpr int32_t PASS_TOP_DOWN = 0x1 | 0x2;
    static constexpr int32_t PASS_ASSOCIATION = 0x4;
    static constexpr int32_t PASS_BOTTOM_UP = 0x8;

    // Empty argument list, no context.
    explicit DeviceOperation(int32_t reenumeratePasses);
    ~DeviceOperation() override = 0;

    // Double dispatch: the device's AcceptOperation with this operation as
    // the visitor.
    OperationReturn visit(Device& device) override;

    // What the operation accepts on the device, built afresh: a root
    // capability with one class per argument and its allowed values. The
    // base describes nothing (a root without children); write operations
    // override it.
    virtual Common::shared_ptr<Capability> CreateCapability(Common::shared_ptr<Device> device);

    // The operation's OPERATION_* name.
    virtual std::string GetName() const = 0;
    // KIND_READ, KIND_WRITE, KIND_DISCOVER or KIND_ASSOCIATION.
    virtual int32_t GetKind() const = 0;
    // A new filter for one availability check; the null filter by default.
    virtual Common::shared_ptr<Filter> pFilterImpl();
    // Whether Device::Perform must take the process-wide re-enumeration lock
    // before the device's own lock: true for an operation that re-enumerates
    // from inside its perform, so both locks are taken in the order
    // re-enumeration takes them. False by default.
    virtual bool ReenumeratesInPerform() const { return false; }

    Common::shared_ptr<Filter> GetFilter() { return pFilterImpl(); }
    int32_t GetPasses() const { return reenumeratePasses; }

    // Removes the first entry equal in tag, name and value, then appends a
    // copy of the entry; returns the new entry's position. Entries of one
    // name with different values coexist.
    ArgumentList::iterator AddArgument(const ArgumentEntry& entry);
    ArgumentList::iterator AddArgument(EnAction action, const std::string& name,
                                       const AttributeValue& value);
    ArgumentList::iterator ArgumentsBegin() { return arguments_.Begin(); }
    ArgumentList::iterator ArgumentsEnd() { return arguments_.End(); }
    // Any entry of that name, whatever its tag.
    bool HasArgument(const std::string& name) const;
    // The value of the first entry of that name; the empty text when none.
    AttributeValue GetArgument(const std::string& name) const;
    std::string GetArgumentText(const std::string& name) const;
    // HasArgument and the first such entry's text equals the text.
    bool ArgumentEquals(const std::string& name, const std::string& text) const;
    // Arguments are good for one perform: the device clears them after each.
    void ClearArguments();

    // Shares the context from now on (the previous one is released).
    void SetContext(Common::shared_ptr<ReenumerateContext> context);
    Common::shared_ptr<ReenumerateContext> GetContext() const { return context_; }

private:
    const ArgumentEntry* FindArgument(const std::string& name) const;

    const int32_t reenumeratePasses;
    ArgumentList arguments_;
    Common::shared_ptr<ReenumerateContext> context_;
};

} // namespace Core
