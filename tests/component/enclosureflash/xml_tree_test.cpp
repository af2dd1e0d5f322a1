/*
 * Checks how XML text becomes a node tree and how paths are searched in it. Apart from the test of
 * compiled paths, text is written to a sandbox file, parsed into a C_XML and then examined through
 * FindNode, FindAttrText or the document node. Trimming is a setting of the tree, so it is set
 * before Parse. Parse adds to what the tree holds and answers true for broken or missing files
 * too, so success is judged by the document's children.
 */
#include "component/enclosureflash/xml_tree.h"

#include "engine_fixture.h"

#include <gtest/gtest.h>

namespace {

class XmlTreeTest : public EngineTest::EngineFixture {
protected:
    // Parses the text as a file with trimming on.
    void Load(const std::string& xml, int trim = 1) {
        WriteFile("doc.xml", xml);
        tree.SetTrimWhitespace(trim);
        EXPECT_TRUE(tree.Parse("doc.xml"));
    }

    // The "id" attribute of the first node the path finds, "-" for none.
    std::string FirstId(const std::string& path) const {
        const C_XMLNode* node = tree.FindNode(path);
        if (node == nullptr) {
            return "-";
        }
        const std::string* id = node->FindAttribute("id");
        // A node without an id gives an empty string, which keeps it apart from the "-" of a path
        // that finds nothing.
        return id != nullptr ? *id : "";
    }

    C_XML tree;
};

TEST_F(XmlTreeTest, TopElementNameMatchesWithCase) {
    Load("<Devices><Device/></Devices>");
    const C_XMLNode* node = tree.FindNode("/Devices");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->name, "Devices");

    // A second tree is needed here: parsed into the first one, the lower-case document would sit
    // beside Devices and the search would still succeed.
    C_XML lower;
    WriteFile("lower.xml", "<devices><Device/></devices>");
    lower.Parse("lower.xml");
    EXPECT_EQ(lower.FindNode("/Devices"), nullptr);
}

TEST_F(XmlTreeTest, PathsFindTheFirstNodeInDocumentOrder) {
    Load("<a id='a'>"
         "<c id='c1'/>"
         "<b id='b1'><b id='inner'/></b>"
         "<b id='b2' k='w'/>"
         "<b id='b3' k='v'/>"
         "<b id='b4' k='v'/>"
         "</a>");
    struct Case {
        const char* path;
        const char* id;
    };
    const Case cases[] = {
        {"/a", "a"},
        {"/a/b", "b1"},
        {"/a/*", "c1"},
        {"/a/b[@k]", "b2"},
        {"/a/b[@k='v']", "b3"},
        {"/a/b[@k=\"v\"]", "b3"},
        {" / a / b [ @k = 'v' ] ", "b3"},
        {"/a/b[@k='x']", "-"},
        {"/a/b/b", "inner"},
        {"/*/b[@k='w']", "b2"},
        {"/b", "-"},
        {"a", "-"},       // a relative first step is tested on the document node
        {"*/a", "a"},     // which only "*" matches
        {"/a/b[@k='v'", "b3"}, // an unclosed predicate still compiles
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FirstId(c.path), c.id) << c.path;
    }
    // A lone slash answers the document node itself, which sits above the top element: it has no
    // parent and its one child is a.
    const C_XMLNode* root = tree.FindNode("/");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_EQ(root->children.size(), 1u);
}

TEST_F(XmlTreeTest, CompileKeepsRootStepsAndPredicateKinds) {
    C_XPath path;
    EXPECT_TRUE(path.Compile("/a/*[@k='v']"));
    // The leading slash counts as a step of its own, giving root, tag and wildcard. The predicate
    // hangs on the wildcard step and adds no fourth entry.
    ASSERT_EQ(path.Matchers().size(), 3u);
    EXPECT_NE(dynamic_cast<const C_XPath::C_MatchRoot*>(path.Matchers()[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<const C_XPath::C_MatchTag*>(path.Matchers()[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<const C_XPath::C_MatchWild*>(path.Matchers()[2].get()), nullptr);
    const auto& predicate = path.Matchers()[2]->predicate;
    ASSERT_NE(predicate, nullptr);
    EXPECT_NE(dynamic_cast<const C_XPath::C_MatchAttrVal*>(predicate.get()), nullptr);
    EXPECT_EQ(predicate->Kind(), 3);
    EXPECT_EQ(path.Matchers()[2]->Kind(), 4);

    // Compiling again replaces the earlier steps: one is left, not four, and without a leading
    // slash there is no root step.
    EXPECT_TRUE(path.Compile("b[@k]"));
    ASSERT_EQ(path.Matchers().size(), 1u);
    EXPECT_NE(dynamic_cast<const C_XPath::C_MatchAttr*>(path.Matchers()[0]->predicate.get()), nullptr);

    // Garbage compiles too; nothing is found with it.
    EXPECT_TRUE(path.Compile("/[=]/"));
    EXPECT_TRUE(path.Compile(""));
}

TEST_F(XmlTreeTest, FindAttrTextVisitsEveryMatchWithEmptyValueForMissingAttribute) {
    Load("<p><s><k name='one'>x</k><k>y</k><q/><k name='three'/></s><s><k name='four'/></s></p>");
    C_XMLAttrTextList pairs;
    // Three k elements lie under the first s and one under the second, so the search must go on
    // past the first parent. The q between them is not counted.
    EXPECT_EQ(tree.FindAttrText("/p/s/k", "name", pairs), 4);
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0], std::make_pair(std::string("one"), std::string("x")));
    EXPECT_EQ(pairs[1], std::make_pair(std::string(""), std::string("y")));
    EXPECT_EQ(pairs[2].first, "three");
    EXPECT_EQ(pairs[3].first, "four");

    // Appends to what the list holds.
    EXPECT_EQ(tree.FindAttrText("/p/s/k[@name='four']", "name", pairs), 1);
    EXPECT_EQ(pairs.size(), 5u);
}

TEST_F(XmlTreeTest, TrimmingDropsBlankParentTextButKeepsLeavesAndCdata) {
    Load("<a>\n  <b> x </b>\r\n\t<c>   </c>\n  <d><![CDATA[   ]]></d>\n</a>");
    const C_XMLNode* a = tree.FindNode("/a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text, "");
    // Blank pieces are dropped whole; the ends of other text are not cut, so the spaces around x
    // stay.
    EXPECT_EQ(tree.FindNode("/a/b")->text, " x ");
    EXPECT_EQ(tree.FindNode("/a/c")->text, "   ");
    const C_XMLNode* d = tree.FindNode("/a/d");
    EXPECT_EQ(d->text, "   ");
    EXPECT_TRUE(d->raw);
}

TEST_F(XmlTreeTest, TextBetweenChildrenIsAppendedAndKeptWithoutTrimming) {
    Load("<a>one<b/>two<c/>\n</a>", 0);
    EXPECT_EQ(tree.FindNode("/a")->text, "one" "two" "\n");

    C_XML trimmed;
    WriteFile("t.xml", "<a>\n<b/>\n</a>");
    trimmed.SetTrimWhitespace(1);
    trimmed.Parse("t.xml");
    EXPECT_EQ(trimmed.FindNode("/a")->text, "");

    C_XML untrimmed;
    // With no call to SetTrimWhitespace trimming is off: the line breaks before and after b are
    // joined into two.
    untrimmed.Parse("t.xml");
    EXPECT_EQ(untrimmed.FindNode("/a")->text, "\n\n");
}

TEST_F(XmlTreeTest, MalformedFileAddsNothingAndMissingFileReadsEmpty) {
    // Broken anywhere up to its end, a file leaves no element behind: not
    // the elements before the error, not an unclosed top element.
    const char* const broken[] = {
        "<a><b id='kept'/><c><d id='open'>text</d> <<< broken",
        "<a><b id='kept'/></a><trailing/>",
        "<a><b id='kept'/>",
        "<a><b id='kept'/></a",
        "<a><b id='ke",
        "",
        "\x01\x02" "binary\xff",
    };
    // Each text gets a new tree, so nothing read earlier can hide a leftover. The last text is
    // split into two literals because the b of binary would otherwise be read as another digit of
    // the hex escape.
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        C_XML fresh;
        WriteFile("broken.xml", text);
        EXPECT_TRUE(fresh.Parse("broken.xml"));
        EXPECT_TRUE(fresh.Document().children.empty());
        EXPECT_EQ(fresh.FindNode("/a"), nullptr);
    }
    // A tree that already holds a document keeps it.
    Load("<a><b id='kept'/></a>");
    WriteFile("second.xml", "<x><y/>");
    tree.Parse("second.xml");
    EXPECT_EQ(tree.Document().children.size(), 1u);
    EXPECT_EQ(FirstId("/a/b"), "kept");

    C_XML missing;
    EXPECT_TRUE(missing.Parse("no-such-file.xml"));
    EXPECT_TRUE(missing.Document().children.empty());
    EXPECT_EQ(missing.FindNode("/a"), nullptr);
}

TEST_F(XmlTreeTest, LargeFileSpanningManyParserBuffers) {
    std::string xml = "<list>";
    for (int i = 0; i < 2000; ++i) {
        xml += "<item id='" + std::to_string(i) + "'>" + std::string(10, 'v') + "</item>\n";
    }
    xml += "</list>";
    // Guards the premise of the test: an item line has at least 31 characters, so 2,000 of them
    // make at least 62,000, well past three blocks of 4,096.
    ASSERT_GT(xml.size(), 3u * 4096u);
    Load(xml);
    C_XMLAttrTextList pairs;
    EXPECT_EQ(tree.FindAttrText("/list/item", "id", pairs), 2000);
    EXPECT_EQ(pairs.back().first, "1999");
    EXPECT_EQ(pairs.back().second, std::string(10, 'v'));
}

TEST_F(XmlTreeTest, ClearEmptiesAndAParseAppendsAnotherTopElement) {
    Load("<a/>");
    WriteFile("second.xml", "<b/>");
    tree.Parse("second.xml");
    EXPECT_EQ(tree.Document().children.size(), 2u);
    EXPECT_NE(tree.FindNode("/b"), nullptr);
    tree.Clear();
    EXPECT_TRUE(tree.Document().children.empty());
    EXPECT_EQ(tree.FindNode("/a"), nullptr);
}

TEST_F(XmlTreeTest, DeeplyNestedDocumentIsReadAndFreedWithoutExhaustingTheStack) {
    // 200,000 nested elements: one stack frame per level while freeing would
    // overflow the stack long before the last.
    const int depth = 200000;
    std::string xml;
    xml.reserve(static_cast<size_t>(depth) * 7);
    for (int i = 0; i < depth; ++i) {
        xml += "<a>";
    }
    for (int i = 0; i < depth; ++i) {
        xml += "</a>";
    }
    {
        C_XML deep;
        WriteFile("deep.xml", xml);
        deep.SetTrimWhitespace(1);
        deep.Parse("deep.xml");
        const C_XMLNode* second = deep.FindNode("/a/a");
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->parent, deep.FindNode("/a"));
        // Clear and the destructor both have to free the chain without recursion, so each is given
        // the full depth once.
        deep.Clear();
        EXPECT_TRUE(deep.Document().children.empty());
        deep.Parse("deep.xml"); // and once more, freed by the destructor
    }
}

} // namespace
