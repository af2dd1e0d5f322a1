/*
 * Checks how Host::FormatWide turns a char16_t format and its va_list into UTF-8 text, through a
 * variadic wrapper that builds the list.
 */
#include "host/wide_printf.h"

#include <gtest/gtest.h>

#include <cstdarg>

namespace {

std::string Format(const char16_t* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = Host::FormatWide(format, arguments);
    va_end(arguments);
    return text;
}

TEST(WidePrintf, Conversions) {
    EXPECT_EQ(Format(u"%s", u"Device : SEP\n"), "Device : SEP\n");
    EXPECT_EQ(Format(u"Return code : %d\n", 13), "Return code : 13\n");
    // A conversion it does not know, such as %q, comes out as written.
    EXPECT_EQ(Format(u"%ls|%u|%x|%X|%c|%%|%q", u"\u00e9", 7u, 255u, 255u, 'A'), "\xc3\xa9|7|ff|FF|A|%|%q");
    EXPECT_EQ(Format(u"trailing %"), "trailing %");
    EXPECT_EQ(Format(u"%s", static_cast<const char16_t*>(nullptr)), "(null)");
}

} // namespace
