/*
 * Builds a tree of C_XMLNode from expat callbacks and searches it with compiled paths. Parse
 * shares one ParseState with the callbacks, which append to the current node and move it down at a
 * start tag and up at an end tag. C_XPath::Compile turns a path into a list of matchers, and
 * Search walks the tree with one matcher per level, handing each node that passes the last one to
 * a C_Found receiver. The receiver's return value decides whether the walk goes on. Nodes link to
 * each other by address, so they must not move while the tree is in use.
 */
#include "component/enclosureflash/xml_tree.h"

#include "platform/path_map.h"

#include <expat.h>

#include <cctype>
#include <cstdio>

namespace {

const int kParseBufferSize = 4096;

// The four characters XML itself counts as white space; std::isspace would accept more and depends
// on the locale.
bool IsXmlBlank(char c) {
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

bool IsAllBlank(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (!IsXmlBlank(text[i])) {
            return false;
        }
    }
    return true;
}

// One per Parse call: the handlers' view of the tree being built.
struct ParseState {
    C_XML* tree;
    // The innermost open element, or the document node outside the top element; new text and
    // children go here.
    C_XMLNode* current;
    // Set by an end tag or the end of a CDATA section, cleared by a start tag. Text arriving while
    // it is set follows a child or a section, so it is not a leaf's own text.
    bool afterEnd;
    bool inCdata;
};

void TrimIfOn(ParseState& state, C_XMLNode* node) {
    if (node != nullptr && state.tree->TrimWhitespace() != 0) {
        state.tree->TrimNode(*node);
    }
}

void XMLCALL OnStartElement(void* userData, const XML_Char* name, const XML_Char** attributes) {
    ParseState& state = *static_cast<ParseState*>(userData);
    // An exception must not unwind through expat's C frames, so it is stopped inside the handler.
    try {
        if (state.current == nullptr) {
            return;
        }
        state.afterEnd = false;
        // A child is about to start, so the current element is no leaf and whitespace gathered so
        // far is indentation.
        TrimIfOn(state, state.current);
        C_XMLNode child;
        child.name = name;
        // Expat passes one flat array of name, value, name, value, closed by a null name; hence
        // the step of two.
        for (const XML_Char** pair = attributes; pair != nullptr && pair[0] != nullptr; pair += 2) {
            child.attributes.emplace_back(pair[0], pair[1] != nullptr ? pair[1] : "");
        }
        child.parent = state.current;
        // A std::list never relocates its elements, so the address taken next stays valid while
        // further siblings are added.
        state.current->children.push_back(std::move(child));
        state.current = &state.current->children.back();
    } catch (...) {
        // The event is dropped; parsing goes on.
    }
}

void XMLCALL OnEndElement(void* userData, const XML_Char* /*name*/) {
    ParseState& state = *static_cast<ParseState*>(userData);
    try {
        if (state.current == nullptr) {
            return;
        }
        // Still set here means that a child or a CDATA section ended after the last start tag. A
        // leaf with plain text arrives with it cleared and keeps its blanks.
        if (state.afterEnd) {
            TrimIfOn(state, state.current);
        }
        state.afterEnd = true;
        // The document node has no parent, so current stops there and never becomes null.
        if (state.current->parent != nullptr) {
            state.current = state.current->parent;
        }
    } catch (...) {
    }
}

void XMLCALL OnCharacterData(void* userData, const XML_Char* text, int length) {
    ParseState& state = *static_cast<ParseState*>(userData);
    try {
        if (state.current == nullptr || length <= 0) {
            return;
        }
        if (state.inCdata) {
            state.current->raw = true;
        }
        // Whitespace after a child is dropped before it is appended, because TrimNode could not
        // remove it once joined to other text: "x", a child, then a line feed leaves "x".
        if (state.tree->TrimWhitespace() != 0 && state.afterEnd && !state.inCdata &&
            IsAllBlank(text, static_cast<size_t>(length))) {
            return;
        }
        // Expat may deliver one run of text in several calls, so pieces are appended, never
        // assigned.
        state.current->text.append(text, static_cast<size_t>(length));
    } catch (...) {
    }
}

void XMLCALL OnStartCdata(void* userData) {
    ParseState& state = *static_cast<ParseState*>(userData);
    try {
        // Blanks before the section must go now: its first character sets raw, and from then on
        // TrimNode leaves the text alone.
        TrimIfOn(state, state.current);
        state.inCdata = true;
    } catch (...) {
    }
}

void XMLCALL OnEndCdata(void* userData) {
    ParseState& state = *static_cast<ParseState*>(userData);
    state.afterEnd = true;
    state.inCdata = false;
}

} // namespace

// ------------------------------------------------------------------ C_XMLNode

C_XMLNode::~C_XMLNode() {
    // Every descendant moves into one flat list before it goes, so each node
    // freed has no children left and its own destructor ends at once.
    std::list<C_XMLNode> pending;
    pending.splice(pending.end(), children);
    while (!pending.empty()) {
        // The children are taken out before their parent is popped; splicing relinks list entries
        // without copying or moving a node.
        pending.splice(pending.end(), pending.front().children);
        pending.pop_front();
    }
}

// A pointer lets the caller tell an absent attribute from an empty one. It points into the node
// and lasts no longer than that attribute does.
const std::string* C_XMLNode::FindAttribute(const std::string& attributeName) const {
    for (const auto& attribute : attributes) {
        if (attribute.first == attributeName) {
            return &attribute.second;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------- C_XML

C_XML::C_XML() : document_(), trimWhitespace_(0) {}

C_XML::~C_XML() = default;

// The handlers read the switch while parsing, so set it before Parse; a tree already built is not
// changed.
void C_XML::SetTrimWhitespace(int flag) {
    trimWhitespace_ = flag;
}

// Works on the whole text or not at all: a text with one other character keeps its outer blanks
// too.
void C_XML::TrimNode(C_XMLNode& node) const {
    if (!node.raw && !node.text.empty() && IsAllBlank(node.text.data(), node.text.size())) {
        node.text.clear();
    }
}

// Adds to what the tree already holds; call Clear first to start afresh.
bool C_XML::Parse(const std::string& fileName) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        return true;
    }
    // Lives on this stack frame, which is enough because the handlers run only inside
    // XML_ParseBuffer below.
    ParseState state = {this, &document_, false, false};
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, OnStartElement, OnEndElement);
    XML_SetCharacterDataHandler(parser, OnCharacterData);
    XML_SetCdataSectionHandler(parser, OnStartCdata, OnEndCdata);

    // A document that is not well formed, to its end, adds nothing: the
    // top elements it added are dropped, so a cut file does not pass for one
    // that holds what was read before the cut.
    const size_t keptChildren = document_.children.size();
    bool wellFormed = true;
    FILE* file = Platform::OpenMappedFile(fileName, "rb");
    for (;;) {
        void* buffer = XML_GetBuffer(parser, kParseBufferSize);
        if (buffer == nullptr) {
            wellFormed = false;
            break;
        }
        // A file that did not open gives 0 bytes at once, and expat refuses a document without any
        // element, so nothing is added.
        size_t count = file != nullptr ? std::fread(buffer, 1, kParseBufferSize, file) : 0;
        // The call with 0 bytes tells expat that the input has ended; an element still open then
        // becomes an error.
        if (XML_ParseBuffer(parser, static_cast<int>(count), count == 0 ? XML_TRUE : XML_FALSE) !=
            XML_STATUS_OK) {
            wellFormed = false;
            break;
        }
        if (count == 0) {
            break;
        }
    }
    if (file != nullptr) {
        // fread answers 0 for a read error as well as for the end of the file, so the two are told
        // apart here, before the handle is closed.
        wellFormed = wellFormed && !std::ferror(file);
        std::fclose(file);
    }
    XML_ParserFree(parser);
    if (!wellFormed) {
        // New top elements were appended at the back, so popping down to the old count leaves
        // earlier files' elements untouched.
        while (document_.children.size() > keptChildren) {
            document_.children.pop_back();
        }
    }
    return true;
}

// Node pointers from FindNode become invalid here; the trim switch keeps its value.
void C_XML::Clear() {
    document_.name.clear();
    document_.attributes.clear();
    document_.text.clear();
    document_.raw = false;
    document_.parent = nullptr;
    document_.children.clear();
}

// The search starts at the document node, whose name is empty, so a path has to begin with "/" or
// "*" to get anywhere. The answer points into the tree.
const C_XMLNode* C_XML::FindNode(const std::string& path) const {
    C_XPath xpath;
    xpath.Compile(path);
    C_FoundNode receiver;
    xpath.Search(*this, document_, receiver);
    return receiver.node;
}

int C_XML::FindAttrText(const std::string& path, const std::string& attributeName,
                        C_XMLAttrTextList& output) const {
    C_XPath xpath;
    xpath.Compile(path);
    // Counts this call's finds alone, whatever the output list held before.
    int count = 0;
    C_FoundAttr receiver(attributeName, output, count);
    xpath.Search(*this, document_, receiver);
    return count;
}

// ------------------------------------------------------------------ receivers

C_Found::~C_Found() = default;

bool C_FoundNode::Found(const C_XML& /*tree*/, const C_XMLNode& found) {
    node = &found;
    return false;
}

bool C_FoundPred::Found(const C_XML& /*tree*/, const C_XMLNode& /*node*/) {
    found = true;
    return true;
}

// The list and the counter are kept by reference and must outlive the receiver; the name is
// copied.
C_FoundAttr::C_FoundAttr(const std::string& attributeName, C_XMLAttrTextList& output, int& count)
    : attributeName_(attributeName), output_(output), count_(count) {}

bool C_FoundAttr::Found(const C_XML& /*tree*/, const C_XMLNode& node) {
    const std::string* value = node.FindAttribute(attributeName_);
    output_.emplace_back(value != nullptr ? *value : std::string(), node.text);
    ++count_;
    return true;
}

// ------------------------------------------------------------------- matchers

C_XPath::C_Match::~C_Match() = default;

bool C_XPath::C_MatchRoot::Match(const C_XML& /*tree*/, const C_XMLNode& node) const {
    return node.parent == nullptr;
}

bool C_XPath::C_MatchTag::Match(const C_XML& /*tree*/, const C_XMLNode& node) const {
    return node.name == name_;
}

bool C_XPath::C_MatchWild::Match(const C_XML& /*tree*/, const C_XMLNode& /*node*/) const {
    return true;
}

bool C_XPath::C_MatchAttr::Match(const C_XML& /*tree*/, const C_XMLNode& node) const {
    return node.FindAttribute(name_) != nullptr;
}

bool C_XPath::C_MatchAttrVal::Match(const C_XML& /*tree*/, const C_XMLNode& node) const {
    const std::string* value = node.FindAttribute(name_);
    return value != nullptr && *value == value_;
}

// ---------------------------------------------------------------------- C_XPath

// The path text read as a character stream.
class C_XPath::Reader {
public:
    // Keeps a reference, so the path text must outlive the reader.
    explicit Reader(const std::string& text) : text_(text), position_(0) {}

    bool AtEnd() const { return position_ >= text_.size(); }
    // The next character, NUL at the end.
    char Peek() const { return AtEnd() ? '\0' : text_[position_]; }
    // Consumes one character (nothing at the end).
    void Take() {
        if (!AtEnd()) {
            ++position_;
        }
    }
    void SkipBlanks() {
        while (!AtEnd() && std::isspace(static_cast<unsigned char>(text_[position_])) != 0) {
            ++position_;
        }
    }
    // The next character whatever it is (a blank at the end), then every
    // following letter, digit, "_", "-" or ".".
    std::string ReadName() {
        // Taking the first character unseen guarantees a name of at least one character and
        // progress on odd input. From "item[@id]" it reads "item" and stops at "[".
        SkipBlanks();
        std::string name(1, AtEnd() ? ' ' : text_[position_]);
        Take();
        while (!AtEnd() && IsNameCharacter(text_[position_])) {
            name += text_[position_++];
        }
        return name;
    }
    // The next character is the delimiter (a blank at the end); the value is
    // everything up to its next occurrence (consumed) or the end.
    std::string ReadValue() {
        // Either quote works because the opening character itself serves as the end mark; blanks
        // inside the value are kept.
        SkipBlanks();
        char delimiter = AtEnd() ? ' ' : text_[position_];
        Take();
        std::string value;
        while (!AtEnd() && text_[position_] != delimiter) {
            value += text_[position_++];
        }
        Take();
        return value;
    }

private:
    static bool IsNameCharacter(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
    }

    const std::string& text_;
    size_t position_;
};

C_XPath::C_XPath() = default;
C_XPath::~C_XPath() = default;

bool C_XPath::Compile(const std::string& path) {
    matchers_.clear();
    Reader reader(path);
    reader.SkipBlanks();
    if (reader.Peek() == '/') {
        reader.Take();
        matchers_.push_back(std::unique_ptr<C_Match>(new C_MatchRoot(*this)));
        reader.SkipBlanks();
        // A lone "/" selects the document node itself.
        if (reader.AtEnd()) {
            return true;
        }
    }
    for (;;) {
        matchers_.push_back(ReadStep(reader));
        reader.SkipBlanks();
        if (reader.Peek() != '/') {
            break; // text left after the last step is ignored
        }
        reader.Take();
    }
    return true;
}

std::unique_ptr<C_XPath::C_Match> C_XPath::ReadStep(Reader& reader) {
    reader.SkipBlanks();
    std::unique_ptr<C_Match> step;
    if (reader.Peek() == '*') {
        reader.Take();
        step.reset(new C_MatchWild(*this));
    } else {
        step.reset(new C_MatchTag(*this, reader.ReadName()));
    }
    reader.SkipBlanks();
    if (reader.Peek() == '[') {
        reader.SkipBlanks();
        reader.Take();
        step->predicate = ReadPredicate(reader);
        reader.SkipBlanks();
        reader.Take(); // the closing "]", whatever stands there
    }
    return step;
}

std::unique_ptr<C_XPath::C_Match> C_XPath::ReadPredicate(Reader& reader) {
    reader.SkipBlanks();
    reader.Take(); // the "@", whatever stands there
    std::string name = reader.ReadName();
    reader.SkipBlanks();
    if (reader.Peek() == '=') {
        reader.Take();
        std::string value = reader.ReadValue();
        return std::unique_ptr<C_Match>(new C_MatchAttrVal(*this, name, value));
    }
    return std::unique_ptr<C_Match>(new C_MatchAttr(*this, name));
}

// Without a compiled path there is nothing to find, which counts as a search that was not stopped.
bool C_XPath::Search(const C_XML& tree, const C_XMLNode& start, C_Found& receiver) const {
    if (matchers_.empty()) {
        return true;
    }
    return Visit(tree, start, *matchers_.front(), 0, receiver);
}

// True means go on, including when this node does not fit; false comes from the receiver and is
// passed up through all levels. Each call moves one step along the path, so the recursion depth
// follows the length of the path and not the depth of the tree.
bool C_XPath::Visit(const C_XML& tree, const C_XMLNode& node, const C_Match& matcher,
                    size_t position, C_Found& receiver) const {
    if (!matcher.Match(tree, node)) {
        return true;
    }
    if (matcher.predicate) {
        C_FoundPred predicateFound;
        // The trial runs with the step's own position, so before the last step it also follows the
        // rest of the path below this node. A node that fails it could not have given the real
        // receiver anything.
        Visit(tree, node, *matcher.predicate, position, predicateFound);
        if (!predicateFound.found) {
            return true;
        }
    }
    size_t next = position + 1;
    if (next >= matchers_.size()) {
        return receiver.Found(tree, node);
    }
    const C_Match& nextMatcher = *matchers_[next];
    // An element step moves down to the children, an attribute step tests the same node again.
    if (nextMatcher.Kind() == KIND_ELEMENT) {
        for (const C_XMLNode& child : node.children) {
            if (!Visit(tree, child, nextMatcher, next, receiver)) {
                return false;
            }
        }
    } else if (nextMatcher.Kind() == KIND_ATTRIBUTE) {
        if (!Visit(tree, node, nextMatcher, next, receiver)) {
            return false;
        }
    }
    return true;
}
