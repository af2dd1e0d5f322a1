/*
 * Holds what operations have in common: the argument list for one perform, the shared
 * re-enumeration context and the default filter and capability. The argument readers all go
 * through FindArgument, so they agree on which entry counts when a name occurs more than once.
 */
#include "core/operations/device_operation.h"

#include "core/attributes/capability.h"
#include "core/devices/device.h"

namespace Core {

DeviceOperation::DeviceOperation(int32_t passes) : reenumeratePasses(passes) {}

// The destructor is pure virtual, yet it still needs this body because every derived destructor
// calls it.
DeviceOperation::~DeviceOperation() = default;

OperationReturn DeviceOperation::visit(Device& device) {
    OperationReturn result;
    device.AcceptOperation(result, *this);
    return result;
}

Common::shared_ptr<Capability> DeviceOperation::CreateCapability(Common::shared_ptr<Device>) {
    return Common::shared_ptr<Capability>(new Capability());
}

Common::shared_ptr<Filter> DeviceOperation::pFilterImpl() {
    return Common::shared_ptr<Filter>(new NullFilter());
}

DeviceOperation::ArgumentList::iterator DeviceOperation::AddArgument(const ArgumentEntry& entry) {
    ArgumentEntry copy(entry); // the entry may be one of ours
    for (ArgumentList::iterator it = arguments_.Begin(); it != arguments_.End(); ++it) {
        // Example: adding A=1 to the list A=1, B=2 gives B=2, A=1, while adding A=3 to A=1 keeps
        // both, and readers still see 1. Since each add removes an equal entry first, one removal
        // is enough; the break also avoids using the erased iterator.
        if (it->first == copy.first && it->second.first == copy.second.first &&
            it->second.second == copy.second.second) {
            arguments_.Erase(it);
            break;
        }
    }
    return arguments_.PushBack(copy);
}

DeviceOperation::ArgumentList::iterator DeviceOperation::AddArgument(EnAction action,
                                                                     const std::string& name,
                                                                     const AttributeValue& value) {
    return AddArgument(ArgumentEntry(action, Argument(name, value)));
}

// The pointer refers into arguments_, so it must not be kept across AddArgument or ClearArguments;
// the callers here copy what they need at once.
const DeviceOperation::ArgumentEntry* DeviceOperation::FindArgument(const std::string& name) const {
    for (ArgumentList::const_iterator it = arguments_.Begin(); it != arguments_.End(); ++it) {
        if (it->second.first == name) {
            return &*it;
        }
    }
    return nullptr;
}

bool DeviceOperation::HasArgument(const std::string& name) const {
    return FindArgument(name) != nullptr;
}

AttributeValue DeviceOperation::GetArgument(const std::string& name) const {
    const ArgumentEntry* found = FindArgument(name);
    // A missing argument and one with an empty value can look alike here; HasArgument tells them
    // apart.
    return found == nullptr ? AttributeValue() : found->second.second;
}

std::string DeviceOperation::GetArgumentText(const std::string& name) const {
    const ArgumentEntry* found = FindArgument(name);
    return found == nullptr ? std::string() : found->second.second.ToString();
}

bool DeviceOperation::ArgumentEquals(const std::string& name, const std::string& text) const {
    const ArgumentEntry* found = FindArgument(name);
    // A missing argument equals nothing, not even the empty text.
    return found != nullptr && found->second.second.ToString() == text;
}

void DeviceOperation::ClearArguments() {
    arguments_.Clear();
}

void DeviceOperation::SetContext(Common::shared_ptr<ReenumerateContext> context) {
    context_ = context;
}

} // namespace Core
