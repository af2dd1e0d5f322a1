// CStr: the writable buffer round trip and the case-blind searches.
#include "component/framework/cstr.h"

#include <gtest/gtest.h>

using Framework::CStr;

namespace {

TEST(CStrTest, BufferRoundTrips) {
    CStr text(u"driver");
    text.GetBuffer(0);
    text.ReleaseBuffer(0);
    EXPECT_EQ(u"driver", text);

    // A larger buffer filled by a "system call" and taken back up to its terminator.
    char16_t* buffer = text.GetBuffer(16);
    EXPECT_EQ(u"driver", std::u16string(buffer));
    buffer[0] = u'D';
    buffer[6] = u'X';
    buffer[7] = 0;
    text.ReleaseBuffer(0);
    EXPECT_EQ(u"DriverX", text);

    // A given length takes exactly that many units, never past the buffer.
    buffer = text.GetBuffer(4);
    EXPECT_EQ(u"Dri", std::u16string(buffer)); // cut to size - 1
    text.ReleaseBuffer(2);
    EXPECT_EQ(u"Dr", text);
    text.GetBuffer(3);
    text.ReleaseBuffer(50);
    EXPECT_EQ(3u, text.size());
}

TEST(CStrTest, UnterminatedBufferKeepsSizeMinusOneUnits) {
    CStr text;
    char16_t* buffer = text.GetBuffer(5);
    for (int i = 0; i < 5; ++i) {
        buffer[i] = static_cast<char16_t>(u'a' + i); // no terminator anywhere
    }
    text.ReleaseBuffer(0);
    EXPECT_EQ(u"abcd", text);
    text.ReleaseBuffer(0); // no buffer: nothing changes
    EXPECT_EQ(u"abcd", text);
}

TEST(CStrTest, CaseBlindCompareAndFind) {
    CStr text(u"Vlm Storage Driver");
    EXPECT_EQ(0, text.CompareNoCase(u"VLM storage DRIVER"));
    EXPECT_LT(text.CompareNoCase(u"vlm zz"), 0);
    EXPECT_GT(text.CompareNoCase(u"vlm"), 0);
    EXPECT_EQ(1, text.CompareNoCase(nullptr));
    EXPECT_EQ(1, CStr().CompareNoCase(nullptr));

    EXPECT_EQ(4, text.FindNoCase(u"STORAGE"));
    EXPECT_EQ(0, text.FindNoCase(u""));
    EXPECT_EQ(-1, text.FindNoCase(u"disk"));
    EXPECT_EQ(-1, text.FindNoCase(nullptr));
}

TEST(CStrTest, TrimMidAndCase) {
    CStr text(u" \t value \r\n");
    text.TrimLeft();
    EXPECT_EQ(u"value \r\n", text);
    text.TrimRight();
    EXPECT_EQ(u"value", text);
    EXPECT_EQ(u"alu", text.Mid(1, 3));
    EXPECT_EQ(u"ue", text.Mid(3, 99));
    EXPECT_EQ(u"", text.Mid(9, 1));
    text.MakeUpper();
    EXPECT_EQ(u"VALUE", text);
    text.MakeLower();
    EXPECT_EQ(u"value", text);

    CStr copy(text);
    copy.GetBuffer(8); // a copy carries no buffer of the original
    CStr other;
    other = copy;
    EXPECT_EQ(u"value", other);
}

} // namespace
