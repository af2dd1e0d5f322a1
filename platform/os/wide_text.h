// Wide text of the OS layer: 2-byte UTF-16 units (char16_t), the width every
// byte layout, registry size and host buffer of the system counts in.
// The narrow ("A") entry points use UTF-8 as their code page.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Platform {

typedef char16_t WCHAR;

// UTF-8 -> UTF-16. Malformed bytes become U+FFFD.
std::u16string WidenText(const std::string& text);
// UTF-16 -> UTF-8. Unpaired surrogates become U+FFFD.
std::string NarrowText(const std::u16string& text);

// Length of a zero-terminated wide text (0 for null).
std::size_t WideLength(const WCHAR* text);
// A wide text from a zero-terminated one (empty for null).
std::u16string WideFrom(const WCHAR* text);

// ASCII-only case folding, as the OS compares names.
char16_t FoldCase(char16_t c);
// Copies with every ASCII capital folded.
std::u16string FoldText(const std::u16string& text);
std::string FoldText(const std::string& text);
bool EqualNoCase(const std::u16string& a, const std::u16string& b);
bool EqualNoCase(const std::string& a, const std::string& b);

// The non-empty parts of a "\\"-separated path.
std::vector<std::u16string> SplitBackslashPath(const std::u16string& path);

} // namespace Platform
