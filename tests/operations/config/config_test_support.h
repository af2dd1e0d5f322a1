// Shared pieces of the configuration-operation tests: a capability tree as
// lines, and a debug-log stream of level 1 kept for the whole test process.
#pragma once

#include "core/capability.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/log.h"
#include "tests/support/memory_stream.h"

#include <string>
#include <vector>

namespace ConfigTests {

// One line per class and instance, depth-first in publishing order:
// "class NAME" for a class, "  VALUE [default] [current]" for an instance,
// indented two blanks per level.
inline void Flatten(Core::Capability& node, const std::string& indent,
                    const std::string& className, std::vector<std::string>& lines) {
    for (auto it = node.InstancesBegin(); it != node.InstancesEnd(); ++it) {
        Core::Capability& child = **it;
        const std::string name = child.GetAttributeText(ATTR_NAME_ATTRIBUTE_NAME);
        if (!name.empty()) {
            lines.push_back(indent + "class " + name);
            Flatten(child, indent + "  ", name, lines);
        } else {
            std::string line = indent + child.GetAttributeText(className);
            if (child.AttributeEquals(ATTR_NAME_DEFAULT_VALUE, ATTR_VALUE_DEFAULT_VALUE_TRUE)) {
                line += " default";
            }
            if (child.AttributeEquals(ATTR_NAME_CURRENT_VALUE, ATTR_VALUE_CURRENT_VALUE_TRUE)) {
                line += " current";
            }
            lines.push_back(line);
            Flatten(child, indent + "  ", className, lines);
        }
    }
}

inline std::vector<std::string> Flatten(const Common::shared_ptr<Core::Capability>& root) {
    std::vector<std::string> lines;
    Flatten(*root, "", "", lines);
    return lines;
}

// The debug log's level-1 lines, from a stream registered once per process.
inline TestSupport::MemoryStream& LevelOneLog() {
    static TestSupport::MemoryStream* stream = [] {
        auto* created = new TestSupport::MemoryStream;
        Common::Log().AddStream(1, Common::shared_ptr<Common::OutputStream>(created));
        return created;
    }();
    return *stream;
}

} // namespace ConfigTests
