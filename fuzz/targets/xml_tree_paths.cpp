// The narrow XML tree's path lookups: the first line is the path, the rest
// the document. FindNode and FindAttrText agree: a node is found exactly when
// pairs are listed, and the first pair is that node's.
#include "fuzz/fuzz_support.h"

#include "component/enclosureflash/xml_tree.h"

#include <string>

VASK_FUZZ_TARGET(xml_tree_paths) {
    size_t line = 0;
    while (line < size && data[line] != '\n') {
        ++line;
    }
    // Paths in the component are short; a long one only costs time.
    std::string path(reinterpret_cast<const char*>(data), line < 256 ? line : 256);
    const uint8_t* document = line < size ? data + line + 1 : data + size;
    VaskFuzz::WriteScratchFile("tree.xml", document, static_cast<size_t>(data + size - document));

    C_XML tree;
    tree.SetTrimWhitespace(1);
    VaskFuzz::Expect(tree.Parse("tree.xml"), "Parse answers true once the file was fed");
    const C_XMLNode* node = tree.FindNode(path);
    C_XMLAttrTextList pairs;
    int count = tree.FindAttrText(path, "id", pairs);
    VaskFuzz::Expect(count >= 0 && static_cast<size_t>(count) == pairs.size(),
                     "FindAttrText counts the pairs it lists");
    VaskFuzz::Expect((node != nullptr) == (count > 0), "FindNode finds exactly when pairs are listed");
    if (node != nullptr) {
        const std::string* id = node->FindAttribute("id");
        VaskFuzz::Expect(pairs[0].second == node->text, "the first pair holds the found node's text");
        VaskFuzz::Expect(pairs[0].first == (id != nullptr ? *id : std::string()),
                         "the first pair holds the found node's attribute");
    }

    C_XML again;
    again.SetTrimWhitespace(1);
    again.Parse("tree.xml");
    C_XMLAttrTextList second;
    VaskFuzz::Expect(again.FindAttrText(path, "id", second) == count && second == pairs,
                     "a second reading finds the same nodes");
    return 0;
}
