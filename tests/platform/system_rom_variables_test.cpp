/*
 * Checks that a ROM variable can be read only after it was supplied under that name, and that a
 * read never writes past the caller's room.
 */
#include "platform/devices/system_rom_variables.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemRomVariables, NoBackEndUnlessSuppliedAndReadsStayWithinTheRoom) {
    Platform::ClearSystemRomVariables();
    Platform::BYTE buffer[256] = {};
    Platform::DWORD size = sizeof(buffer);
    EXPECT_FALSE(Platform::ReadSystemRomVariable("VRHORD", buffer, size));
    EXPECT_EQ(size, 0u);

    std::vector<Platform::BYTE> big(300);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<Platform::BYTE>(i);
    }
    Platform::SupplySystemRomVariable("VRHORD", big);
    Platform::BYTE room[257] = {};
    room[256] = 0xEE; // past the room the caller gives
    size = 256;
    ASSERT_TRUE(Platform::ReadSystemRomVariable("VRHORD", room, size));
    // The size goes in as room and comes out as bytes copied: the 300-byte variable is cut to 256,
    // so the last byte is 255 and the guard after it survives.
    EXPECT_EQ(size, 256u);
    EXPECT_EQ(room[255], 255);
    EXPECT_EQ(room[256], 0xEE);

    size = sizeof(buffer);
    EXPECT_FALSE(Platform::ReadSystemRomVariable("OTHER", buffer, size));
    Platform::ClearSystemRomVariables();
    size = sizeof(buffer);
    EXPECT_FALSE(Platform::ReadSystemRomVariable("VRHORD", buffer, size));
}

} // namespace
