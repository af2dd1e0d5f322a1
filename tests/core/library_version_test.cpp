/*
 * Checks the library's version numbers and build date, the startup flags for timing and XML dumps,
 * and the six-decimal text made from floats.
 */
#include "core/library_version.h"

#include "core/attributes/format_float.h"
#include "core/enumeration/startup_flags.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(LibraryVersionTest, ReadsTwoSeventyEightZeroBuiltOnItsDate) {
    // Room for 31 characters and the terminator; snprintf cuts a longer text, which would then
    // fail the comparison.
    char text[32];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", GetLibraryVersionMajor(),
                  GetLibraryVersionMinor(), GetLibraryVersionBuild(), GetLibraryVersionRevision());
    EXPECT_STREQ(text, "2.70.8.0");
    EXPECT_STREQ(GetLibraryBuildDate(), "2016-11-08");
}

// Every test that switches a flag on switches it off again.
TEST(StartupFlagsTest, OffUntilSetAndSettable) {
    EXPECT_FALSE(IsReenumerateXmlDumpOn());
    EXPECT_FALSE(IsOperationTimingOn());
    SetOperationTimingOn(true);
    SetReenumerateXmlDumpOn(true);
    EXPECT_TRUE(IsOperationTimingOn());
    EXPECT_TRUE(IsReenumerateXmlDumpOn());
    SetOperationTimingOn(false);
    SetReenumerateXmlDumpOn(false);
    EXPECT_FALSE(IsOperationTimingOn());
}

TEST(FormatFloatTest, SixDecimals) {
    EXPECT_EQ(FormatFloat(1.5f), "1.500000");
    EXPECT_EQ(FormatFloat(0.0f), "0.000000");
    EXPECT_EQ(FormatFloat(-0.001f), "-0.001000");
    // The largest float, about 3.4e38, has 39 digits before the point; the point and six decimals
    // add 7, giving 46 characters.
    EXPECT_EQ(FormatFloat(3.4028235e38f).size(), 39u + 7u); // the largest float fits
}

} // namespace
