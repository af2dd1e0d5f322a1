// Entry point of every test suite: tests run on the virtual clock, so no test
// waits for real where the code under test waits for hardware; every machine
// description a test reads is written back and read again
// (description_round_trip.h).
#include "platform/threads/clock.h"
#include "tests/support/description_round_trip.h"
#include "tests/support/machine_lock_holder.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    int status = 0;
    if (TestSupport::ServeAsHolder(argc, argv, status)) {
        return status;
    }
    Platform::SetVirtualTime(true);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(SimTest::WriteBackEveryDescription());
    return RUN_ALL_TESTS();
}
