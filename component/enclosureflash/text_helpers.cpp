/*
 * Small text helpers that keep no state: three answer a new string, while TrimChar changes its
 * argument in place.
 */
#include "component/enclosureflash/text_helpers.h"

std::string StripPrefix(const std::string& text, const std::string& prefix, int* stripped) {
    // compare clamps to the text's length, so a shorter text simply doesn't match; an empty prefix
    // always does.
    bool begins = text.compare(0, prefix.size(), prefix) == 0;
    if (stripped != nullptr) {
        *stripped = begins ? 1 : 0;
    }
    return begins ? text.substr(prefix.size()) : text;
}

std::string UnderscoresToBlanks(const std::string& text) {
    std::string copy(text);
    for (char& c : copy) {
        if (c == '_') {
            c = ' ';
        }
    }
    return copy;
}

void TrimChar(std::string& text, char c) {
    std::string::size_type first = text.find_first_not_of(c);
    // Empty or all c: substr from npos would throw.
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    std::string::size_type last = text.find_last_not_of(c);
    // For "  ab " and a blank, first 2 and last 3 keep 2 characters.
    text = text.substr(first, last - first + 1);
}

std::string TrimBlanksAndTabs(const std::string& text) {
    std::string copy(text);
    TrimChar(copy, ' ');
    TrimChar(copy, '\t');
    return copy;
}
