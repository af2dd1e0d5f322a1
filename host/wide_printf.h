// A small printf for wide (2-byte unit) formats, as the host's text callback
// needs: %s takes a wide text, %d %i %u %x %X %c %% as usual (with the "l"
// and "h" length letters ignored); other conversions are copied as written.
#pragma once

#include <cstdarg>
#include <string>

namespace Host {

// The formatted text, as UTF-8.
std::string FormatWide(const char16_t* format, va_list arguments);

// UTF-8 of a wide text (unpaired surrogates become U+FFFD).
std::string Utf8Of(const std::u16string& text);

} // namespace Host
