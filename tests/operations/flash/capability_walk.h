// Reading a capability tree in tests: children in order, attribute texts,
// and a one-line summary of a code instance's classes.
#pragma once

#include "core/attributes/capability.h"
#include "core/constants/attribute_names.h"
#include "foundation/shared_ptr.h"

#include <string>
#include <vector>

namespace FlashTests {

inline std::vector<Common::shared_ptr<Core::Capability>>
Children(const Common::shared_ptr<Core::Capability>& parent) {
    std::vector<Common::shared_ptr<Core::Capability>> children;
    for (auto it = parent->InstancesBegin(); it != parent->InstancesEnd(); ++it) {
        children.push_back(*it);
    }
    return children;
}

inline std::string Text(const Common::shared_ptr<Core::Capability>& capability, const char* name) {
    return capability->GetAttributeText(name);
}

// "name[max]" per class of a code instance.
inline std::string Classes(const Common::shared_ptr<Core::Capability>& code) {
    std::string text;
    for (const auto& child : Children(code)) {
        text += (text.empty() ? "" : " ") + Text(child, ATTR_NAME_ATTRIBUTE_NAME) + "[" +
                Text(child, ATTR_NAME_MAXIMUM_VALUE) + "]";
    }
    return text;
}

} // namespace FlashTests
