/*
 * Builds a null-tolerant, case-aware wide text on top of the standard string. Editing through a
 * raw pointer goes in a pair: GetBuffer copies the text out into a separate heap array, and
 * ReleaseBuffer copies that array back and frees it. In between, the string itself is untouched,
 * so edits reach it only through the second call.
 */
#include "component/framework/cstr.h"

#include <cwctype>

namespace Framework {

char16_t ToLowerUnit(char16_t c) {
    if (c >= 0xD800 && c <= 0xDFFF) {
        return c; // half of a pair: no case of its own
    }
    return static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
}

char16_t ToUpperUnit(char16_t c) {
    if (c >= 0xD800 && c <= 0xDFFF) {
        return c;
    }
    return static_cast<char16_t>(std::towupper(static_cast<wint_t>(c)));
}

bool IsSpaceUnit(char16_t c) {
    return std::iswspace(static_cast<wint_t>(c)) != 0;
}

CStr::CStr() = default;

// Copies the text only. The new object's buffer pointer stays null, since two objects holding one
// array would both delete it.
CStr::CStr(const CStr& other) : std::u16string(other) {}

CStr::CStr(const char16_t* text) : std::u16string(text == nullptr ? u"" : text) {}

CStr::CStr(const std::u16string& text) : std::u16string(text) {}

CStr& CStr::operator=(const CStr& other) {
    if (this != &other) {
        std::u16string::operator=(other);
    }
    return *this;
}

CStr& CStr::operator=(const char16_t* text) {
    std::u16string::operator=(text == nullptr ? u"" : text);
    return *this;
}

CStr::~CStr() {
    FreeBuffer();
}

// Resetting the pointer and size makes a second call harmless, which the destructor relies on
// after ReleaseBuffer has freed the array.
void CStr::FreeBuffer() {
    delete[] buffer_;
    buffer_ = nullptr;
    bufferSize_ = 0;
}

char16_t* CStr::GetBuffer(std::size_t size) {
    FreeBuffer();
    std::size_t units = size == 0 ? length() + 1 : size;
    buffer_ = new char16_t[units](); // zeroed: a taken length never reads garbage
    bufferSize_ = units;
    // One unit is kept for the terminator: "driver" with size 4 copies 3 units and leaves "dri".
    std::size_t copy = length() < units - 1 ? length() : units - 1;
    for (std::size_t i = 0; i < copy; ++i) {
        buffer_[i] = (*this)[i];
    }
    buffer_[copy] = 0;
    return buffer_;
}

void CStr::ReleaseBuffer(std::size_t length) {
    if (buffer_ == nullptr) {
        return;
    }
    std::size_t take = 0;
    if (length == 0) {
        while (take < bufferSize_ && buffer_[take] != 0) {
            ++take;
        }
        if (take == bufferSize_) {
            buffer_[bufferSize_ - 1] = 0;
            take = bufferSize_ - 1;
        }
    } else {
        take = length < bufferSize_ ? length : bufferSize_;
    }
    assign(buffer_, take);
    FreeBuffer();
}

CStr CStr::Mid(std::size_t start, std::size_t count) const {
    // substr throws when start lies past the end; a count that runs over the end is merely cut
    // short.
    if (start >= length()) {
        return CStr();
    }
    return CStr(substr(start, count));
}

void CStr::TrimLeft() {
    std::size_t first = 0;
    while (first < length() && IsSpaceUnit((*this)[first])) {
        ++first;
    }
    erase(0, first);
}

void CStr::TrimRight() {
    std::size_t end = length();
    while (end > 0 && IsSpaceUnit((*this)[end - 1])) {
        --end;
    }
    erase(end);
}

int CStr::CompareNoCase(const char16_t* text) const {
    if (text == nullptr) {
        return 1;
    }
    std::size_t i = 0;
    for (;; ++i) {
        char16_t a = i < length() ? ToLowerUnit((*this)[i]) : 0;
        char16_t b = ToLowerUnit(text[i]);
        // A shorter text meets the other's units with its terminator here: "ab" against "abc"
        // compares 0 with 'c' and gives -1. Neither side is read past its end.
        if (a != b) {
            return a < b ? -1 : 1;
        }
        if (a == 0) {
            return 0;
        }
    }
}

int CStr::FindNoCase(const char16_t* text) const {
    if (text == nullptr) {
        return -1;
    }
    std::u16string haystack(*this);
    std::u16string needle(text);
    for (char16_t& c : haystack) {
        c = ToLowerUnit(c);
    }
    for (char16_t& c : needle) {
        c = ToLowerUnit(c);
    }
    std::size_t at = haystack.find(needle);
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

// The round trip through the buffer ends at the first zero unit, so an embedded zero drops
// whatever follows it.
void CStr::MakeUpper() {
    char16_t* units = GetBuffer(0);
    for (std::size_t i = 0; units[i] != 0; ++i) {
        units[i] = ToUpperUnit(units[i]);
    }
    ReleaseBuffer(0);
}

void CStr::MakeLower() {
    char16_t* units = GetBuffer(0);
    for (std::size_t i = 0; units[i] != 0; ++i) {
        units[i] = ToLowerUnit(units[i]);
    }
    ReleaseBuffer(0);
}

} // namespace Framework
