// Small text operations of the flash engine's checks and reports.
#pragma once

#include <string>

// The text without the prefix when it begins with it, else the whole text;
// *stripped (when given) tells which: 1 stripped, 0 not.
std::string StripPrefix(const std::string& text, const std::string& prefix, int* stripped = nullptr);

// A copy with every "_" replaced by a blank.
std::string UnderscoresToBlanks(const std::string& text);

// Removes the leading and trailing runs of the character, in place. A text
// made only of that character becomes empty; an empty text stays empty.
void TrimChar(std::string& text, char c);

// A copy with blanks, then tabs, trimmed from both ends: a text that begins
// with a tab followed by a blank keeps that blank.
std::string TrimBlanksAndTabs(const std::string& text);
