/*
 * Keeps one list of tags behind a private accessor; direct callers and the package reader both add
 * through AddTag, whose scan of the whole list keeps out duplicates.
 */
#include "component/enclosureflash/package_tags.h"

#include "component/enclosureflash/component_log.h"
#include "component/enclosureflash/text_helpers.h"
#include "component/enclosureflash/xml_tree.h"

namespace {

// Built on first use, so constructors of other static objects can already add tags.
std::vector<std::string>& Tags() {
    static std::vector<std::string> tags;
    return tags;
}

} // namespace

const std::vector<std::string>& GetTags() {
    return Tags();
}

int AddTag(const std::string& tag) {
    for (const std::string& existing : Tags()) {
        if (existing == tag) {
            return 0;
        }
    }
    Tags().push_back(tag);
    return 1;
}

int readTagsFromComponentXML(const std::string& fileName) {
    ComponentLog& log = GetComponentLog();
    PrintToVerboseLog(log, "readTagsFromComponentXML: %s\n", fileName.c_str());
    C_XML tree;
    tree.SetTrimWhitespace(1);
    tree.Parse(fileName);
    C_XMLAttrTextList keys;
    tree.FindAttrText("/vlm_package/sw_keys/sw_keys_and/sw_key", "name", keys);
    for (const auto& key : keys) {
        // Trimmed before AddTag compares byte for byte, so " A" and "A" count as one tag.
        std::string tag = TrimBlanksAndTabs(key.first);
        AddTag(tag);
        PrintToVerboseLog(log, "Added tag: %s\n", tag.c_str());
    }
    return 0;
}

std::string JoinTags() {
    std::string joined;
    const std::vector<std::string>& tags = Tags();
    for (size_t i = 0; i < tags.size(); ++i) {
        // An empty list gives empty text, and a single tag carries no separator.
        if (i > 0) {
            joined += ", ";
        }
        joined += tags[i];
    }
    return joined;
}

void ClearTagsForTesting() {
    Tags().clear();
}
