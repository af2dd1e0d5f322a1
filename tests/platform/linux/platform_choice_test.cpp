// Which device back end a VASK_PLATFORM value chooses at load.
#include <gtest/gtest.h>

#include "platform/process/load_settings.h"

using Platform::DevicePlatform;

namespace {

// Runs a table of setting values through PlatformOfSetting. The match is exact in case and length:
// "linux" gives Linux, while "Linux" and "linux " give Unknown and do not fall back to Simulated.
TEST(PlatformChoiceTest, OnlySimLinuxAndWindowsNameAPlatform) {
    struct Case {
        // Null stands for an unset variable, which must choose the same as an empty one.
        const char* value;
        DevicePlatform chosen;
    } cases[] = {
        {nullptr, DevicePlatform::Simulated}, {"", DevicePlatform::Simulated},
        {"sim", DevicePlatform::Simulated},   {"linux", DevicePlatform::Linux},
        {"Linux", DevicePlatform::Unknown},   {"SIM", DevicePlatform::Unknown},
        {"linux ", DevicePlatform::Unknown},  {"windows", DevicePlatform::Windows},
        {"Windows", DevicePlatform::Unknown}, {"simulated", DevicePlatform::Unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.chosen, Platform::PlatformOfSetting(c.value)) << (c.value ? c.value : "(unset)");
    }
}

} // namespace
