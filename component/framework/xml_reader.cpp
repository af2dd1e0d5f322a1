/*
 * Reads XML from a file or a buffer into a tree of CVlmXMLNode objects, using expat. Open and
 * ParseBuffer start with a fresh "#DOCROOT" node and hand the bytes to Parse, which registers the
 * callbacks and runs them over the whole text. The callbacks share one ParseContext: its current
 * node moves down at each start tag or CDATA section and up at each end. Callers then search the
 * tree with FindChild. The reader owns the tree, so node pointers end with the next Open,
 * ParseBuffer or Reset.
 */
#include "component/framework/xml_reader.h"

#include "platform/shift_jis.h"

#include <expat.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/types.h>

#include "component/framework/cstr.h"
#include "component/framework/file_access.h"
#include "platform/os/wide_text.h"

namespace Framework {

// ---------------------------------------------------------------------------
// Nodes.

CVlmXMLNode::CVlmXMLNode() = default;

// `attributes` is a flat list of name, value, name, value, closed by a null pointer. All texts are
// copied, so the caller's may go afterwards.
CVlmXMLNode::CVlmXMLNode(const char16_t* name, const char16_t* const* attributes, int kind)
    : kind_(kind) {
    if (name != nullptr) {
        name_ = std::make_unique<std::u16string>(name);
    }
    if (attributes != nullptr) {
        attributes_ = std::make_unique<std::vector<std::u16string>>();
        for (std::size_t i = 0; attributes[i] != nullptr; ++i) {
            attributes_->push_back(attributes[i]);
        }
    }
}

namespace {

// Links `chain` (a sibling chain) in front of `rest`; answers the new head.
CVlmXMLNode* ChainBefore(CVlmXMLNode* chain, CVlmXMLNode* rest, CVlmXMLNode* CVlmXMLNode::*link) {
    if (chain == nullptr) {
        return rest;
    }
    CVlmXMLNode* tail = chain;
    while (tail->*link != nullptr) {
        tail = tail->*link;
    }
    tail->*link = rest;
    return chain;
}

} // namespace

// A node owns its first child and its next sibling, so deleting one deletes every sibling after it
// too. Delete single nodes only while they are not linked.
CVlmXMLNode::~CVlmXMLNode() {
    // Everything owned goes through one list linked by the sibling pointers:
    // a node's children are linked in front of the rest before it is freed,
    // so each node deleted owns nothing and neither depth nor length of the
    // tree costs stack.
    CVlmXMLNode* pending = ChainBefore(firstChild_, nextSibling_, &CVlmXMLNode::nextSibling_);
    firstChild_ = nullptr;
    nextSibling_ = nullptr;
    while (pending != nullptr) {
        CVlmXMLNode* node = pending;
        // With children A and B, and C below A: the list A, B becomes C, B when A is taken out,
        // and A is then deleted with both links cleared.
        pending = ChainBefore(node->firstChild_, node->nextSibling_, &CVlmXMLNode::nextSibling_);
        node->firstChild_ = nullptr;
        node->nextSibling_ = nullptr;
        delete node;
    }
}

const char16_t* CVlmXMLNode::GetName() const {
    return name_ ? name_->c_str() : nullptr;
}

const char16_t* CVlmXMLNode::GetText() const {
    return text_ ? text_->c_str() : nullptr;
}

const char16_t* CVlmXMLNode::GetAttribute(const char16_t* name) const {
    if (!attributes_ || name == nullptr) {
        return nullptr;
    }
    // Names sit at even positions and each value right after its name. The comparison is exact,
    // letter case included.
    for (std::size_t i = 0; i + 1 < attributes_->size(); i += 2) {
        if ((*attributes_)[i] == name) {
            return (*attributes_)[i + 1].c_str();
        }
    }
    return nullptr;
}

int CVlmXMLNode::GetAttributeCount() const {
    return attributes_ ? static_cast<int>(attributes_->size() / 2) : 0;
}

const char16_t* CVlmXMLNode::GetAttributeValue(int index) const {
    if (index < 0 || index >= GetAttributeCount()) {
        return nullptr;
    }
    // Index 1 reads entry 3, the value of the second pair.
    return (*attributes_)[2 * static_cast<std::size_t>(index) + 1].c_str();
}

// Replaces the whole text. A null `text` stores an empty string, which GetText tells apart from a
// text never set, for which it returns null.
void CVlmXMLNode::SetText(const char16_t* text, std::size_t count) {
    text_ = std::make_unique<std::u16string>(text == nullptr ? std::u16string()
                                                             : std::u16string(text, count));
}

// Without `insert` this node must be the last of its chain. With it, `node` goes between this node
// and the next and its own sibling link is overwritten, so `node` must come alone. On 0 nothing is
// linked and the caller still owns `node`.
int CVlmXMLNode::InsertSiblingAfter(CVlmXMLNode* node, int insert) {
    if (node == nullptr) {
        return 0;
    }
    if (nextSibling_ != nullptr) {
        if (!insert) {
            return 0;
        }
        node->nextSibling_ = nextSibling_;
    }
    nextSibling_ = node;
    node->parent_ = parent_;
    return 1;
}

// Works only while there is no child; on 0 the caller still owns `node`.
int CVlmXMLNode::SetFirstChild(CVlmXMLNode* node) {
    if (node == nullptr || firstChild_ != nullptr) {
        return 0;
    }
    firstChild_ = node;
    node->parent_ = this;
    return 1;
}

// Searches direct children only and returns the first in chain order whose name matches exactly.
CVlmXMLNode* CVlmXMLNode::FindChild(const char16_t* name) const {
    if (name == nullptr) {
        return nullptr;
    }
    for (CVlmXMLNode* child = firstChild_; child != nullptr; child = child->nextSibling_) {
        if (child->name_ && *child->name_ == name) {
            return child;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Parser callbacks.

namespace {

// State the callbacks pass along during one parse.
struct ParseContext {
    // Starts at the root and climbs only to a parent that exists, so it is not null while parsing.
    CVlmXMLNode* current = nullptr;
    // False after a leading white-space piece or a CDATA section; the next start tag or section
    // sets it again.
    bool textAllowed = true;
    bool inCdata = false;
    // The "#TEXT" node that later pieces are added to; null when text has nowhere to go.
    CVlmXMLNode* currentText = nullptr;
    // Marks that the next accepted piece must create a text node instead of extending one.
    bool elementJustStarted = false;
};

// Links a new element or CDATA node under the current node and descends.
void LinkUnderCurrent(ParseContext& context, CVlmXMLNode* node) {
    CVlmXMLNode* first = context.current->GetFirstChild();
    if (first != nullptr) {
        // A later child goes directly behind the first, so children read as A, B, C end up linked
        // as A, C, B. Code that walks the siblings must not expect document order.
        first->InsertSiblingAfter(node, 1);
    } else {
        context.current->SetFirstChild(node);
    }
    context.current = node;
}

void AppendText(CVlmXMLNode* node, const std::u16string& piece) {
    // Works on a copy, because SetText replaces the string that GetText points into.
    std::u16string text = node->GetText() == nullptr ? std::u16string() : node->GetText();
    text += piece;
    node->SetText(text.c_str(), text.size());
}

void XMLCALL StartElement(void* data, const XML_Char* name, const XML_Char** attributes) {
    ParseContext& context = *static_cast<ParseContext*>(data);
    context.textAllowed = true;
    context.elementJustStarted = true;
    std::vector<std::u16string> texts;
    for (std::size_t i = 0; attributes != nullptr && attributes[i] != nullptr; ++i) {
        texts.push_back(Platform::WidenText(attributes[i]));
    }
    std::vector<const char16_t*> pointers;
    // The pointers are taken only once `texts` is complete, as growing the vector may move its
    // strings. The closing null ends the list for the node's constructor.
    for (const std::u16string& text : texts) {
        pointers.push_back(text.c_str());
    }
    pointers.push_back(nullptr);
    std::u16string wideName = Platform::WidenText(name);
    LinkUnderCurrent(context,
                     new CVlmXMLNode(wideName.c_str(), texts.empty() ? nullptr : pointers.data(),
                                     CVlmXMLNode::KindElement));
}

void XMLCALL EndElement(void* data, const XML_Char*) {
    ParseContext& context = *static_cast<ParseContext*>(data);
    if (context.current->GetParent() != nullptr) {
        context.current = context.current->GetParent();
    }
    // Text after a child element belongs to no node.
    context.currentText = nullptr;
}

void XMLCALL CharacterData(void* data, const XML_Char* text, int length) {
    ParseContext& context = *static_cast<ParseContext*>(data);
    if (length <= 0) {
        return;
    }
    // Each piece is converted as expat delivers it (whole characters), so the
    // white-space test sees the same first unit as a wide parser would.
    std::u16string piece = Platform::WidenText(std::string(text, static_cast<std::size_t>(length)));
    if (piece.empty()) {
        return;
    }
    // Text in a CDATA section is kept in full, white space included; the rules below hold for
    // ordinary text only.
    if (context.inCdata) {
        AppendText(context.current, piece);
        return;
    }
    if (!context.textAllowed) {
        return;
    }
    if (context.elementJustStarted) {
        // White space at the start turns text off until the next start tag or CDATA section, so
        // indentation before a child creates no node.
        if (IsSpaceUnit(piece[0])) {
            context.textAllowed = false;
            return;
        }
        CVlmXMLNode* node = new CVlmXMLNode(u"#TEXT", nullptr, CVlmXMLNode::KindText);
        node->SetText(piece.c_str(), piece.size());
        if (context.current->SetFirstChild(node)) {
            context.currentText = node;
        } else {
            delete node; // the element has a child already: the text is lost
            context.currentText = nullptr;
        }
        context.elementJustStarted = false;
        return;
    }
    // A later piece that begins with white space is left out. The pieces "ab", "\n" and "cd"
    // therefore give "abcd".
    if (IsSpaceUnit(piece[0]) || context.currentText == nullptr) {
        return;
    }
    AppendText(context.currentText, piece);
}

void XMLCALL StartCdata(void* data) {
    ParseContext& context = *static_cast<ParseContext*>(data);
    context.textAllowed = true;
    context.inCdata = true;
    // The section becomes a node of its own below the element, and CharacterData fills it while it
    // is current.
    LinkUnderCurrent(context, new CVlmXMLNode(u"#CDATA", nullptr, CVlmXMLNode::KindText));
}

void XMLCALL EndCdata(void* data) {
    ParseContext& context = *static_cast<ParseContext*>(data);
    context.inCdata = false;
    // Text between the end of a section and the next start tag or section is dropped.
    context.textAllowed = false;
    if (context.current->GetParent() != nullptr) {
        context.current = context.current->GetParent();
    }
}

// A two-byte Shift-JIS character as one code point; -1 when it has none.
int XMLCALL ConvertShiftJis(void*, const char* bytes) {
    return Platform::ShiftJisCodePoint(bytes);
}

// Called by expat for an encoding it does not know itself. Only Shift-JIS is accepted, in any
// letter case; other names make the parse fail.
int XMLCALL UnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
    if (name == nullptr || !Platform::EqualNoCase(std::string(name), std::string("SHIFT_JIS"))) {
        return XML_STATUS_ERROR;
    }
    for (int byte = 0; byte < 256; ++byte) {
        int value;
        // In expat's map -1 marks an invalid byte, -2 the first of a two-byte character, which
        // goes to ConvertShiftJis, and other values are the code point itself. 0xFF has to be
        // tested here, before the range from 0xE0 up would claim it.
        if (byte <= 0x08 || (byte >= 0x10 && byte <= 0x1F) || byte == 0xFF) {
            value = -1;
        } else if (byte <= 0x7F) {
            value = byte;
        } else if (byte <= 0x9F || byte >= 0xE0) {
            value = -2;
        } else {
            // Single bytes 0xA0 to 0xDF move to 0xFF60 and up: 0xB1 gives 0xFF60 + 0x11 = 0xFF71.
            value = 0xFF60 + (byte - 0xA0);
        }
        info->map[byte] = value;
    }
    info->data = nullptr;
    info->convert = ConvertShiftJis;
    info->release = nullptr;
    return XML_STATUS_OK;
}

} // namespace

// ---------------------------------------------------------------------------
// Reader.

CVlmXMLReader::CVlmXMLReader() {
    Reset();
}

CVlmXMLReader::~CVlmXMLReader() {
    delete root_;
}

// Deletes the old tree and leaves a new, empty root, which Parse needs as its starting node.
// FindChild returns null until a parse succeeds.
void CVlmXMLReader::Reset() {
    delete root_;
    root_ = nullptr;
    encoding_.reset();
    parsed_ = false;
    root_ = new CVlmXMLNode(u"#DOCROOT", nullptr, CVlmXMLNode::KindElement);
}

void CVlmXMLReader::SetEncoding(const char16_t* name) {
    if (name == nullptr) {
        encoding_.reset();
    } else {
        encoding_ = std::make_unique<std::u16string>(name);
    }
}

int CVlmXMLReader::Open(const char16_t* fileName) {
    Reset();
    if (root_ == nullptr) {
        return NoRoot;
    }
    if (fileName == nullptr) {
        return CannotOpen;
    }
    FILE* file = OpenComponentFile(fileName, "rb");
    if (file == nullptr) {
        return CannotOpen;
    }
    // Stands for a failed seek, a file longer than INT32_MAX bytes and a short read alike.
    int result = CannotRead;
    std::vector<char> bytes;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        // In full: Windows' ftell is 32 bits and wraps past 4 GiB.
        const off_t end = ::ftello(file);
        if (end >= 0 && end <= INT32_MAX && std::fseek(file, 0, SEEK_SET) == 0) {
            bytes.resize(static_cast<std::size_t>(end));
            // An empty file skips the read and still goes to Parse, where expat rejects a text
            // without an element.
            std::size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file);
            if (got == bytes.size()) {
                result = Parse(bytes.data(), bytes.size()) == 0 ? Parsed : ParseFailed;
            }
        }
    }
    std::fclose(file);
    return result;
}

int CVlmXMLReader::ParseBuffer(const void* bytes, std::size_t length) {
    Reset();
    // Null is accepted only together with length 0, which Parse treats as an empty text.
    if (bytes == nullptr && length != 0) {
        return ParseFailed;
    }
    return Parse(static_cast<const char*>(bytes), length) == 0 ? Parsed : ParseFailed;
}

int CVlmXMLReader::Parse(const char* bytes, std::size_t length) {
    // XML_Parse takes the length as an int, so a larger one cannot be passed on.
    if (length > static_cast<std::size_t>(INT_MAX)) {
        return ParseFailed;
    }
    std::string encoding = encoding_ ? Platform::NarrowText(*encoding_) : std::string();
    XML_Parser parser = XML_ParserCreate(encoding_ ? encoding.c_str() : nullptr);
    if (parser == nullptr) {
        return ParseFailed;
    }
    ParseContext context;
    context.current = root_;
    XML_SetUserData(parser, &context);
    XML_SetElementHandler(parser, StartElement, EndElement);
    XML_SetCharacterDataHandler(parser, CharacterData);
    XML_SetCdataSectionHandler(parser, StartCdata, EndCdata);
    XML_SetUnknownEncodingHandler(parser, UnknownEncoding, nullptr);
    // The final 1 says that this is the whole document, so an unclosed element is an error.
    XML_Status status = XML_Parse(parser, length == 0 ? "" : bytes, static_cast<int>(length), 1);
    XML_ParserFree(parser);
    // Nodes built before the error stay under the root, but parsed_ remains false and so FindChild
    // does not reach them.
    if (status != XML_STATUS_OK) {
        return ParseFailed;
    }
    parsed_ = true;
    return Parsed;
}

CVlmXMLNode* CVlmXMLReader::FindChild(CVlmXMLNode* node, const char16_t* name,
                                      const char16_t* attributeName,
                                      const char16_t* attributeValue) const {
    if (!parsed_ || name == nullptr) {
        return nullptr;
    }
    // Without a node the search starts at "#DOCROOT", whose element child is the document's
    // outermost element; deeper ones need one call per level.
    CVlmXMLNode* parent = node == nullptr ? root_ : node;
    for (CVlmXMLNode* child = parent->GetFirstChild(); child != nullptr;
         child = child->GetNextSibling()) {
        if (child->GetName() == nullptr || std::u16string(child->GetName()) != name) {
            continue;
        }
        // The filter applies only when both attribute texts are given. Names must match exactly,
        // while the value ignores letter case; a child without the attribute is passed over.
        if (attributeName != nullptr && attributeValue != nullptr) {
            const char16_t* value = child->GetAttribute(attributeName);
            if (value == nullptr || CStr(value).CompareNoCase(attributeValue) != 0) {
                continue;
            }
        }
        return child;
    }
    return nullptr;
}

} // namespace Framework
