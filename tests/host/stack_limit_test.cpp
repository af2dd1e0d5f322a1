// A small stack ("ulimit -s 64": RLIMIT_STACK of 64 KiB, set in the child
// before it starts the host, which also bounds the threads glibc starts):
// no file reading of the host or the library holds a large buffer on its
// stack, so a first run flashes every processor as on a full stack, its
// lines equal to the machine, and the next run rests. The sanitizer build's
// frames are larger, and it runs within the limit too.
#include "host_run.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

using HostTest::HostRun;
using HostTest::RunFolder;

TEST(StackLimit, TheHostFlashesAndRestsOnASmallStack) {
    RunFolder folder;
    folder.KillAfter(300); // only a regressed host takes that long
    folder.LimitStack(64 * 1024);

    HostRun first = folder.Run({});
    EXPECT_FALSE(HostTest::HasSanitizerReport(first.err)) << first.err;
    ASSERT_EQ(first.signal, 0) << first.err;
    EXPECT_EQ(first.exitCode, 3) << first.out << first.err;
    EXPECT_NE(first.out.find("Result: updated-reboot-required\n"), std::string::npos) << first.out;
    const auto state = HostTest::ReadMachineState(folder);
    EXPECT_EQ(state.size(), HostTest::kDefaultMachineOldRevisions.size());
    for (const auto& processor : state) {
        EXPECT_EQ(processor.second, "2.00") << processor.first;
    }
    size_t updated = 0;
    for (size_t at = 0; (at = first.out.find(" -> 2.00, updated", at)) != std::string::npos; ++at) {
        ++updated;
    }
    EXPECT_EQ(updated, state.size()) << first.out;

    HostRun second = folder.Run({});
    EXPECT_FALSE(HostTest::HasSanitizerReport(second.err)) << second.err;
    ASSERT_EQ(second.signal, 0) << second.err;
    EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_NE(second.out.find("Result: nothing-to-do\n"), std::string::npos) << second.out;
}

} // namespace
