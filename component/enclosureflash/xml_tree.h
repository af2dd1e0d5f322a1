// C_XML: a narrow-character XML file read into an in-memory tree with expat,
// and C_XPath: a small XPath subset compiled into a chain of matchers that
// searches such a tree.
//
// The tree keeps elements with their attributes (in start-tag order), their
// character data (all pieces appended, text between child elements included)
// and their child elements; comments, processing instructions and
// declarations are not kept. A file that is not well formed, to its end,
// adds nothing to the tree (what was built before the error is dropped), and
// a file that cannot be opened reads as empty. Files are named the Windows way and opened through the platform's
// path mapping.
//
// The path subset: an optional leading "/" (the document node), then steps
// separated by "/": a tag name or "*", each optionally with one predicate
// "[@name]" or "[@name='value']" (either quote). Compilation never fails:
// unexpected characters are consumed where "@", "]" or a quote belongs.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// An element, or the document node at the top of the tree (empty name, no
// parent). Freeing a node frees its subtree level by level, without a stack
// frame per nesting level, so no depth of nesting exhausts the stack.
struct C_XMLNode {
    C_XMLNode() = default;
    C_XMLNode(C_XMLNode&&) = default;
    C_XMLNode& operator=(C_XMLNode&&) = default;
    C_XMLNode(const C_XMLNode&) = delete;
    C_XMLNode& operator=(const C_XMLNode&) = delete;
    ~C_XMLNode();

    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
    // Set once character data inside a CDATA section was added; such text is
    // never trimmed.
    bool raw = false;
    C_XMLNode* parent = nullptr;
    std::list<C_XMLNode> children;

    // The first attribute of that name, or null.
    const std::string* FindAttribute(const std::string& attributeName) const;
};

// {attribute value, element text} per node found.
typedef std::vector<std::pair<std::string, std::string>> C_XMLAttrTextList;

class C_XML {
public:
    C_XML();
    C_XML(const C_XML&) = delete;
    C_XML& operator=(const C_XML&) = delete;
    virtual ~C_XML();

    // With the switch on, whitespace-only text (blanks, carriage returns, line
    // feeds, tabs) of an element that holds child elements is dropped, while
    // a leaf element's text stays as written, whitespace only or not.
    virtual void SetTrimWhitespace(int flag);
    // Reads the file into the tree below the document node, feeding the parser
    // 4,096-byte buffers and a final call of 0 bytes. True once the whole file
    // was fed; a missing or malformed file is not reported, but a malformed
    // one adds nothing to the tree.
    virtual bool Parse(const std::string& fileName);
    // Empties the document node.
    virtual void Clear();

    // The first node the path reaches, in depth-first document order, or null.
    const C_XMLNode* FindNode(const std::string& path) const;
    // Appends one {value of the attribute (empty when absent), text} per node
    // the path reaches, in depth-first document order; answers their number.
    int FindAttrText(const std::string& path, const std::string& attributeName,
                     C_XMLAttrTextList& output) const;

    const C_XMLNode& Document() const { return document_; }
    int TrimWhitespace() const { return trimWhitespace_; }

    // Applies the trimming rule to a node (the switch must be on).
    void TrimNode(C_XMLNode& node) const;

private:
    C_XMLNode document_;
    int trimWhitespace_;
};

// Receives the nodes a search finds.
class C_Found {
public:
    virtual ~C_Found();
    // True to go on searching, false to stop.
    virtual bool Found(const C_XML& tree, const C_XMLNode& node) = 0;
};

// Remembers the first node and stops the search.
class C_FoundNode : public C_Found {
public:
    bool Found(const C_XML& tree, const C_XMLNode& node) override;
    const C_XMLNode* node = nullptr;
};

// Notes that something was found and goes on.
class C_FoundPred : public C_Found {
public:
    bool Found(const C_XML& tree, const C_XMLNode& node) override;
    bool found = false;
};

// Appends {attribute value or empty, node text} for every node found.
class C_FoundAttr : public C_Found {
public:
    C_FoundAttr(const std::string& attributeName, C_XMLAttrTextList& output, int& count);
    bool Found(const C_XML& tree, const C_XMLNode& node) override;

private:
    std::string attributeName_;
    C_XMLAttrTextList& output_;
    int& count_;
};

class C_XPath {
public:
    // Matcher kinds.
    enum { KIND_ATTRIBUTE = 3, KIND_ELEMENT = 4 };

    class C_Match {
    public:
        explicit C_Match(C_XPath& path) : path_(path) {}
        C_Match(const C_Match&) = delete;
        C_Match& operator=(const C_Match&) = delete;
        virtual ~C_Match();
        virtual bool Match(const C_XML& tree, const C_XMLNode& node) const = 0;
        virtual int Kind() const = 0;

        // Owned; tested at the same node before the search moves on.
        std::unique_ptr<C_Match> predicate;

    protected:
        C_XPath& path_;
    };

    // The document node (no parent).
    class C_MatchRoot : public C_Match {
    public:
        using C_Match::C_Match;
        bool Match(const C_XML& tree, const C_XMLNode& node) const override;
        int Kind() const override { return KIND_ELEMENT; }
    };

    // An element of that name, byte for byte.
    class C_MatchTag : public C_Match {
    public:
        C_MatchTag(C_XPath& path, const std::string& name) : C_Match(path), name_(name) {}
        bool Match(const C_XML& tree, const C_XMLNode& node) const override;
        int Kind() const override { return KIND_ELEMENT; }

    private:
        std::string name_;
    };

    // Any node.
    class C_MatchWild : public C_Match {
    public:
        using C_Match::C_Match;
        bool Match(const C_XML& tree, const C_XMLNode& node) const override;
        int Kind() const override { return KIND_ELEMENT; }
    };

    // A node with an attribute of that name.
    class C_MatchAttr : public C_Match {
    public:
        C_MatchAttr(C_XPath& path, const std::string& name) : C_Match(path), name_(name) {}
        bool Match(const C_XML& tree, const C_XMLNode& node) const override;
        int Kind() const override { return KIND_ATTRIBUTE; }

    private:
        std::string name_;
    };

    // A node whose attribute of that name has exactly that value.
    class C_MatchAttrVal : public C_Match {
    public:
        C_MatchAttrVal(C_XPath& path, const std::string& name, const std::string& value)
            : C_Match(path), name_(name), value_(value) {}
        bool Match(const C_XML& tree, const C_XMLNode& node) const override;
        int Kind() const override { return KIND_ATTRIBUTE; }

    private:
        std::string name_;
        std::string value_;
    };

    C_XPath();
    C_XPath(const C_XPath&) = delete;
    C_XPath& operator=(const C_XPath&) = delete;
    ~C_XPath();

    // Builds the matcher list (replacing an earlier one); always true.
    bool Compile(const std::string& path);

    // Searches from the node with the first matcher; false when the receiver
    // stopped the search.
    bool Search(const C_XML& tree, const C_XMLNode& start, C_Found& receiver) const;

    const std::vector<std::unique_ptr<C_Match>>& Matchers() const { return matchers_; }

private:
    class Reader;
    std::unique_ptr<C_Match> ReadStep(Reader& reader);
    std::unique_ptr<C_Match> ReadPredicate(Reader& reader);
    bool Visit(const C_XML& tree, const C_XMLNode& node, const C_Match& matcher, size_t position,
               C_Found& receiver) const;

    std::vector<std::unique_ptr<C_Match>> matchers_;
};
