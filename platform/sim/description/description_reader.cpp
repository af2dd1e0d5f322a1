/*
 * Parses the attributes of the element being read into typed values and holds the state that the
 * rules share. Begin points the reader at one element's attributes, the getters parse them by
 * name, and Close ends the element. A bad value goes to Fail, which latches, and the getter still
 * returns something usable, so a rule can read several attributes and test failed() once before it
 * acts. Sparse or SparseOver opens a byte buffer at the current depth, At copies children's pieces
 * into it, and Close hands it over.
 */
#include "platform/sim/description/description_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace Platform {
namespace Sim {

DescriptionReader::DescriptionReader() : machine(std::make_shared<Machine>()) {}

// Keeps only a pointer, so the map must outlive the reading of the element. Close does not bring
// back the parent's attributes: after a child they are gone.
void DescriptionReader::Begin(const std::string& name, const Attributes& attributes) {
    attributes_ = &attributes;
    used_.clear();
    stack_.push_back(name);
}

void DescriptionReader::Close() {
    // Runs before the pop, while the depth still equals the one Sparse recorded. A buffer opened
    // at depth 3 survives the closing of its children at depth 4.
    if (sparse_ != nullptr && stack_.size() == sparseDepth_ && !failed()) {
        sparseApply_(*sparse_);
    }
    if (stack_.size() == sparseDepth_) {
        sparse_ = nullptr;
        sparseDepth_ = 0;
        sparseElement_.clear();
    }
    if (!stack_.empty()) {
        stack_.pop_back();
    }
}

void DescriptionReader::Fail(const std::string& message) {
    // Only the first message goes out; later ones are often just consequences of it.
    if (!failed_) {
        failed_ = true;
        if (onFail) {
            onFail(message);
        }
    }
}

std::string DescriptionReader::Text(const std::string& name, bool required) {
    // Noted even when the attribute is absent. One that is present but empty satisfies `required`.
    used_.insert(name);
    auto found = attributes_->find(name);
    if (found == attributes_->end()) {
        if (required) {
            Fail("missing attribute '" + name + "'");
        }
        return std::string();
    }
    return found->second;
}

uint64_t DescriptionReader::Number(const std::string& name, uint64_t max, bool required,
                                   uint64_t fallback) {
    std::string text = Text(name, required);
    if (text.empty()) {
        return fallback;
    }
    unsigned long long value = 0;
    if (!ParsePlainNumber(text, max, value)) {
        Fail("bad number '" + text + "' in '" + name + "'");
        return fallback;
    }
    return value;
}

uint64_t DescriptionReader::Number64(const std::string& name, bool required) {
    std::string text = Text(name, required);
    if (text.empty()) {
        return 0;
    }
    unsigned long long value = 0;
    if (!ParsePlainNumber(text, ~0ull, value)) {
        Fail("bad number '" + text + "' in '" + name + "'");
        return 0;
    }
    return value;
}

Bytes DescriptionReader::Hex(const std::string& name) {
    Bytes bytes;
    std::string text = Text(name);
    if (!ParseHex(text, bytes)) {
        Fail("bad hex bytes in '" + name + "'");
    }
    return bytes;
}

std::vector<unsigned> DescriptionReader::Numbers(const std::string& name, unsigned long max) {
    std::vector<unsigned> numbers;
    const std::string text = Text(name);
    if (!failed() && !ParseDriveNumbers(text, max, numbers)) {
        Fail("bad drive list '" + text + "' in '" + name + "'");
        numbers.clear();
    }
    return numbers;
}

bool DescriptionReader::Flag(const std::string& name, bool fallback) {
    std::string text = Text(name);
    if (text.empty()) {
        return fallback;
    }
    if (text != "yes" && text != "no") {
        Fail("'" + name + "' must be yes or no");
    }
    return text == "yes";
}

std::array<uint8_t, 8> DescriptionReader::Address(const std::string& name) {
    std::array<uint8_t, 8> address{};
    Bytes bytes = Hex(name);
    // Skipped after a failure, since too few bytes would then say nothing new. The copy below is
    // bounded by both sizes, so the rest stays zero.
    if (!failed() && bytes.size() != 8) {
        Fail("'" + name + "' must be 8 bytes (16 hex digits)");
    }
    for (size_t i = 0; i < bytes.size() && i < 8; ++i) {
        address[i] = bytes[i];
    }
    return address;
}

void DescriptionReader::Version(const std::string& name, uint16_t* parts, int count) {
    std::string text = Text(name);
    if (text.empty()) {
        return;
    }
    if (!ParseVersion(text, parts, count)) {
        Fail("bad version '" + text + "' in '" + name + "'");
    }
}

int64_t DescriptionReader::Away(const std::string& name) {
    // Tested first because Number would refuse the word; Number also reports the attribute as
    // missing.
    if (Text(name) == "forever") {
        return kForever;
    }
    return static_cast<int64_t>(Number(name, 0x7FFFFFFFu, true));
}

int DescriptionReader::Times() {
    return Text("times") == "forever" ? kForever
                                      : static_cast<int>(Number("times", 1000000, false, 1));
}

void DescriptionReader::Sparse(const std::string& element,
                               std::function<void(const Bytes&)> apply) {
    sparseBuffer_ = Hex("data");
    if (Has("length")) {
        if (Has("data")) {
            Fail("'data' and 'length' exclude each other");
            return;
        }
        sparseBuffer_.assign(Number("length", 0x1000000), 0);
    }
    sparse_ = &sparseBuffer_;
    sparseDepth_ = stack_.size();
    sparseElement_ = element;
    sparseApply_ = std::move(apply);
}

void DescriptionReader::SparseOver(Bytes& bytes, const std::string& element) {
    // `bytes` must stay alive and in place until the element closes, because At writes straight
    // into it.
    sparse_ = &bytes;
    sparseDepth_ = stack_.size();
    sparseElement_ = element;
    sparseApply_ = [](const Bytes&) {};
}

bool DescriptionReader::At() {
    // The last name on the stack is the child itself, so its parent is the one before it.
    if (sparse_ == nullptr || stack_.size() < 2 || stack_[stack_.size() - 2] != sparseElement_) {
        return false;
    }
    size_t offset = Number("offset", 0x1000000, true);
    Bytes data = Hex("data");
    if (failed()) {
        return true;
    }
    // Testing the offset first keeps the subtraction from wrapping. With 16 bytes and offset 12, 4
    // bytes fit and 5 are refused.
    if (offset > sparse_->size() || data.size() > sparse_->size() - offset) {
        Fail("<at> beyond the length");
        return true;
    }
    std::copy(data.begin(), data.end(), sparse_->begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
}

} // namespace Sim
} // namespace Platform
