// Entry point of every test suite: tests run on the virtual clock, so no test
// waits for real where the code under test waits for hardware.
#include "platform/threads/clock.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    Platform::SetVirtualTime(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
