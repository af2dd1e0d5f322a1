// The package XML reader: child order, text and CDATA rules, results of Open,
// encodings.
#include "component/framework/xml_reader.h"

#include <gtest/gtest.h>

#include "platform/os/wide_text.h"
#include "sandbox.h"

using Framework::CVlmXMLNode;
using Framework::CVlmXMLReader;

namespace {

std::u16string Text(const char16_t* text) {
    return text == nullptr ? u"<null>" : std::u16string(text);
}

int Parse(CVlmXMLReader& reader, const std::string& xml) {
    return reader.ParseBuffer(xml.data(), xml.size());
}

// Child names of a node in child order.
std::u16string ChildNames(const CVlmXMLNode* node) {
    std::u16string names;
    for (CVlmXMLNode* child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        names += Text(child->GetName()) + u" ";
    }
    return names;
}

TEST(XmlReaderTest, ChildrenReadFirstThenReverseDocumentOrder) {
    CVlmXMLReader reader;
    ASSERT_EQ(0, Parse(reader, "<r><A/><B k='1'/><C k='2'/><B k='3'/></r>"));
    CVlmXMLNode* r = reader.FindChild(nullptr, u"r");
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(u"A B C B ", ChildNames(r)); // A, then B(3), C, B(1)
    EXPECT_EQ(u"3", Text(reader.FindChild(r, u"B")->GetAttribute(u"k")));
    EXPECT_EQ(u"3", Text(r->FindChild(u"B")->GetAttribute(u"k")));
    EXPECT_EQ(u"1", Text(reader.FindChild(r, u"B", u"k", u"1")->GetAttribute(u"k")));
    EXPECT_EQ(nullptr, reader.FindChild(r, u"A", u"k", u"1")); // no attributes: no match
    EXPECT_EQ(nullptr, reader.FindChild(r, u"b"));             // names compare exactly
    EXPECT_EQ(r, r->FindChild(u"C")->GetParent());
    EXPECT_EQ(reader.GetRoot(), r->GetParent());
    EXPECT_EQ(u"#DOCROOT", Text(reader.GetRoot()->GetName()));
}

TEST(XmlReaderTest, TextRules) {
    struct Case {
        const char* xml;
        const char16_t* text; // text of e's first child, or null when e has none
        const char16_t* childName;
    } cases[] = {
        {"<e>word</e>", u"word", u"#TEXT"},
        {"<e> word</e>", nullptr, nullptr},           // starts with a blank: dropped
        {"<e>\nword</e>", nullptr, nullptr},
        {"<e>two words</e>", u"two words", u"#TEXT"},
        {"<e>a\nb</e>", u"ab", u"#TEXT"},            // the line break is a piece of its own
        {"<e>a\n  b</e>", u"a", u"#TEXT"},           // later pieces starting blank are dropped
        {"<e>a&amp;b</e>", u"a&b", u"#TEXT"},
        {"<e><![CDATA[ <b>whole</b>\n text ]]></e>", u" <b>whole</b>\n text ", u"#CDATA"},
        {"<e>\n  <![CDATA[desc]]>\n</e>", u"desc", u"#CDATA"},
        {"<e><c/>after</e>", nullptr, u"c"},          // mixed content after a child: lost
        {"<e><c>in</c>after</e>", nullptr, u"c"},
        {"<e>caf\xC3\xA9</e>", u"caf\u00E9", u"#TEXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        CVlmXMLReader reader;
        ASSERT_EQ(0, Parse(reader, c.xml));
        CVlmXMLNode* e = reader.FindChild(nullptr, u"e");
        ASSERT_NE(nullptr, e);
        CVlmXMLNode* first = e->GetFirstChild();
        if (c.childName == nullptr) {
            EXPECT_EQ(nullptr, first);
            continue;
        }
        ASSERT_NE(nullptr, first);
        EXPECT_EQ(c.childName, Text(first->GetName()));
        if (c.text != nullptr) {
            EXPECT_EQ(CVlmXMLNode::KindText, first->GetKind());
            EXPECT_EQ(c.text, Text(first->GetText()));
        } else {
            EXPECT_EQ(nullptr, first->GetNextSibling()); // no text node was linked
        }
    }
    // The text inside c stays c's alone.
    CVlmXMLReader reader;
    ASSERT_EQ(0, Parse(reader, "<e><c>in</c>after</e>"));
    EXPECT_EQ(u"in", Text(reader.FindChild(reader.FindChild(nullptr, u"e"), u"c")
                              ->GetFirstChild()->GetText()));
}

TEST(XmlReaderTest, AttributesByNameAndIndex) {
    CVlmXMLReader reader;
    ASSERT_EQ(0, Parse(reader, "<e lang='en' value='2.10'/>"));
    CVlmXMLNode* e = reader.FindChild(nullptr, u"e");
    EXPECT_EQ(2, e->GetAttributeCount());
    EXPECT_EQ(u"2.10", Text(e->GetAttributeValue(1)));
    EXPECT_EQ(nullptr, e->GetAttributeValue(2));
    EXPECT_EQ(nullptr, e->GetAttributeValue(-1));
    EXPECT_EQ(u"en", Text(e->GetAttribute(u"lang")));
    EXPECT_EQ(nullptr, e->GetAttribute(u"LANG"));
    EXPECT_NE(nullptr, reader.FindChild(nullptr, u"e", u"lang", u"EN")); // value ignores case
}

TEST(XmlReaderTest, NodeLinkResults) {
    CVlmXMLNode parent(u"p", nullptr, CVlmXMLNode::KindElement);
    CVlmXMLNode* a = new CVlmXMLNode(u"a", nullptr, 0);
    CVlmXMLNode* b = new CVlmXMLNode(u"b", nullptr, 0);
    CVlmXMLNode* c = new CVlmXMLNode(u"c", nullptr, 0);
    CVlmXMLNode* d = new CVlmXMLNode(u"d", nullptr, 0);
    EXPECT_EQ(1, parent.SetFirstChild(a));
    EXPECT_EQ(0, parent.SetFirstChild(b)); // already has a child
    EXPECT_EQ(1, a->InsertSiblingAfter(b, 0));
    EXPECT_EQ(0, a->InsertSiblingAfter(c, 0)); // a has a next sibling, no insert
    EXPECT_EQ(1, a->InsertSiblingAfter(c, 1));
    EXPECT_EQ(u"a c b ", ChildNames(&parent));
    EXPECT_EQ(&parent, c->GetParent());
    EXPECT_EQ(-1, CVlmXMLNode().GetKind());
    delete d; // never linked; the others go with the parent
}

TEST(XmlReaderTest, OpenResults) {
    FrameworkTest::Sandbox box;
    box.Write("empty.xml", "");
    box.Write("bad.xml", "<a><b></a>");
    box.Write("enc.xml", "<?xml version='1.0' encoding='x-unknown'?><a/>");
    box.Write("good.xml", "<a/>");
    struct Case {
        const char* name;
        int result;
    } cases[] = {{"missing.xml", 3}, {"empty.xml", 5}, {"bad.xml", 5}, {"enc.xml", 5}, {"good.xml", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVlmXMLReader reader;
        std::u16string path = Platform::WidenText(box.Path(c.name));
        EXPECT_EQ(c.result, reader.Open(path.c_str()));
        EXPECT_EQ(c.result == 0, reader.IsParsed());
        // A failed parse leaves its partial tree, but every search finds nothing.
        EXPECT_EQ(c.result == 0, reader.FindChild(nullptr, u"a") != nullptr);
    }
    CVlmXMLReader reader;
    EXPECT_EQ(nullptr, reader.FindChild(nullptr, u"a")); // null until parsed
    EXPECT_EQ(3, reader.Open(nullptr));
}

TEST(XmlReaderTest, ShiftJisAndUtf16Files) {
    FrameworkTest::Sandbox box;
    // "日本" (0x93FA 0x967B) and half-width katakana 0xB1 (U+FF71).
    box.Write("sjis.xml", "<?xml version=\"1.0\" encoding=\"shift_jis\"?><n>\x93\xFA\x96\x7B\xB1</n>");
    CVlmXMLReader reader;
    std::u16string path = Platform::WidenText(box.Path("sjis.xml"));
    ASSERT_EQ(0, reader.Open(path.c_str()));
    EXPECT_EQ(u"\u65E5\u672C\uFF71",
              Text(reader.FindChild(nullptr, u"n")->GetFirstChild()->GetText()));

    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("<n v='1'>ok</n>")) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    box.Write("wide.xml", utf16);
    path = Platform::WidenText(box.Path("wide.xml"));
    ASSERT_EQ(0, reader.Open(path.c_str()));
    CVlmXMLNode* n = reader.FindChild(nullptr, u"n");
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(u"ok", Text(n->GetFirstChild()->GetText()));
    EXPECT_EQ(u"1", Text(n->GetAttribute(u"v")));
}

TEST(XmlReaderTest, DeeplyNestedDocumentIsFreedWithoutExhaustingTheStack) {
    // 200,000 nested elements with a text at the bottom: the tree is freed by
    // the next reset and by the destructor, neither with a frame per level.
    const int depth = 200000;
    std::string xml;
    xml.reserve(static_cast<size_t>(depth) * 7 + 1);
    for (int i = 0; i < depth; ++i) {
        xml += "<a>";
    }
    xml += "x";
    for (int i = 0; i < depth; ++i) {
        xml += "</a>";
    }
    CVlmXMLReader reader;
    ASSERT_EQ(CVlmXMLReader::Parsed, Parse(reader, xml));
    CVlmXMLNode* top = reader.FindChild(nullptr, u"a");
    ASSERT_NE(top, nullptr);
    EXPECT_NE(top->FindChild(u"a"), nullptr);
    ASSERT_EQ(CVlmXMLReader::Parsed, Parse(reader, xml)); // the first tree freed by the reset
}

} // namespace
