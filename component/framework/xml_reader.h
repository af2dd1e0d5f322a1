// The package XML reader: one XML file of the component read into a tree of
// nodes with wide names, attribute values and texts.
//
// Child order: a node's first child is the first in document order; every
// later child is linked directly after the first, so children read: first,
// then the others in reverse document order. Every search walks that order.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Framework {

class CVlmXMLNode {
public:
    // Kinds.
    static constexpr int KindNotSet = -1;
    static constexpr int KindElement = 0; // also the document root
    static constexpr int KindText = 1;    // a text or CDATA node

    CVlmXMLNode();
    // `attributes`: name, value, name, value, ..., null (copied); may be null.
    CVlmXMLNode(const char16_t* name, const char16_t* const* attributes, int kind);
    // Deletes the whole subtree and every sibling after this node.
    virtual ~CVlmXMLNode();

    CVlmXMLNode(const CVlmXMLNode&) = delete;
    CVlmXMLNode& operator=(const CVlmXMLNode&) = delete;

    const char16_t* GetName() const;
    int GetKind() const { return kind_; }
    // Null until a text is set.
    const char16_t* GetText() const;
    CVlmXMLNode* GetNextSibling() const { return nextSibling_; }
    CVlmXMLNode* GetFirstChild() const { return firstChild_; }
    CVlmXMLNode* GetParent() const { return parent_; }

    // Value of the first attribute of exactly that name, or null.
    const char16_t* GetAttribute(const char16_t* name) const;
    int GetAttributeCount() const;
    // Value of pair `index`, null when the index is not below the count.
    const char16_t* GetAttributeValue(int index) const;

    // The text becomes a copy of the first `count` units of `text`.
    void SetText(const char16_t* text, std::size_t count);
    // Links `node` directly after this node under the same parent (1). When
    // this node has a next sibling already: with `insert` it follows the new
    // node, without nothing is linked (0).
    int InsertSiblingAfter(CVlmXMLNode* node, int insert);
    // Links `node` as first child when this node has none (1); else 0.
    int SetFirstChild(CVlmXMLNode* node);
    // First child of exactly that name in child order, or null.
    CVlmXMLNode* FindChild(const char16_t* name) const;

private:
    int kind_ = KindNotSet;
    std::unique_ptr<std::u16string> name_;
    std::unique_ptr<std::vector<std::u16string>> attributes_; // name, value, ...
    std::unique_ptr<std::u16string> text_;
    CVlmXMLNode* nextSibling_ = nullptr; // owned
    CVlmXMLNode* firstChild_ = nullptr;  // owned
    CVlmXMLNode* parent_ = nullptr;
};

class CVlmXMLReader {
public:
    // Open and ParseBuffer results.
    static constexpr int Parsed = 0;
    static constexpr int NoRoot = 1;
    static constexpr int CannotOpen = 3;
    static constexpr int CannotRead = 4;
    static constexpr int ParseFailed = 5;

    CVlmXMLReader();
    virtual ~CVlmXMLReader();

    CVlmXMLReader(const CVlmXMLReader&) = delete;
    CVlmXMLReader& operator=(const CVlmXMLReader&) = delete;

    // Deletes the tree and the encoding name, clears the parsed flag and
    // creates a new "#DOCROOT". The process locale is left alone.
    void Reset();
    // Reads and parses a file (Windows or host path): 0, 1, 3, 4 or 5.
    int Open(const char16_t* fileName);
    // Parses bytes: 0 or 5.
    int ParseBuffer(const void* bytes, std::size_t length);
    // Kept until the next reset (every Open and ParseBuffer starts with one).
    void SetEncoding(const char16_t* name);

    CVlmXMLNode* GetRoot() const { return root_; }
    bool IsParsed() const { return parsed_; }

    // Null when nothing is parsed. Below `node` (the root when null), the first
    // child in child order named exactly `name` and, when both are given,
    // whose attribute `attributeName` equals `attributeValue` ignoring case.
    CVlmXMLNode* FindChild(CVlmXMLNode* node, const char16_t* name,
                           const char16_t* attributeName = nullptr,
                           const char16_t* attributeValue = nullptr) const;

private:
    int Parse(const char* bytes, std::size_t length);

    CVlmXMLNode* root_ = nullptr;
    std::unique_ptr<std::u16string> encoding_;
    bool parsed_ = false;
};

} // namespace Framework
