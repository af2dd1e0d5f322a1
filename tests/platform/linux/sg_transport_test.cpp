// What the kernel transport does around its system calls, on descriptors
// and signals of the test's own: the question whether a node's device is
// still there, and the stop signals held off the thread while SG_IO runs.
#include "platform/linux/sg_transport.h"
#include "platform/process/interrupts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

using Platform::Linux::NodeStillAttached;
using Platform::StopSignalsHeld;

namespace {

// A hang-up, an error and a closed descriptor each say the device went; a
// descriptor with nothing to say, or with data waiting, is still there.
TEST(SgTransport, ANodeThatPollsAHangUpOrAnErrorIsNoLongerAttached) {
    int pipeEnds[2];
    ASSERT_EQ(0, ::pipe2(pipeEnds, O_CLOEXEC));
    EXPECT_TRUE(NodeStillAttached(pipeEnds[0])) << "a quiet node";
    ASSERT_EQ(1, ::write(pipeEnds[1], "x", 1));
    EXPECT_TRUE(NodeStillAttached(pipeEnds[0])) << "a node with an answer waiting";
    ::close(pipeEnds[1]); // the read end polls POLLHUP alone from now on
    EXPECT_FALSE(NodeStillAttached(pipeEnds[0])) << "a node that polls a hang-up";
    ::close(pipeEnds[0]);
    EXPECT_FALSE(NodeStillAttached(pipeEnds[0])) << "a closed descriptor (POLLNVAL)";

    int sockets[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets));
    ::close(sockets[1]);
    EXPECT_FALSE(NodeStillAttached(sockets[0])) << "a peer gone";
    ::close(sockets[0]);
}

std::atomic<int> stopsSeen{0};
void CountStop(int) {
    ++stopsSeen;
}

// Each stop signal sent to the thread while its command is in the kernel
// waits until the call returned: none interrupts it (the sg driver would
// leave the command running and the restarted call would send it again),
// and each reaches the thread once, after. The mask is the thread's own
// again afterwards.
TEST(SgTransport, NoStopSignalReachesTheThreadWhileItsCommandIsInTheKernel) {
    for (int stop : {SIGINT, SIGTERM, SIGHUP, SIGXCPU}) {
        SCOPED_TRACE(::strsignal(stop));
        struct sigaction count;
        struct sigaction previous;
        std::memset(&count, 0, sizeof(count));
        count.sa_handler = CountStop;
        sigemptyset(&count.sa_mask);
        count.sa_flags = SA_RESTART;
        ASSERT_EQ(0, ::sigaction(stop, &count, &previous));
        sigset_t before;
        ASSERT_EQ(0, ::pthread_sigmask(SIG_SETMASK, nullptr, &before));
        stopsSeen = 0;

        int seenDuringTheCall = -1;
        {
            const StopSignalsHeld held;
            // Sent to this very thread: a signal it does not hold off would
            // run its handler here, before the call goes on.
            ::pthread_kill(::pthread_self(), stop);
            seenDuringTheCall = stopsSeen.load();
        }
        EXPECT_EQ(0, seenDuringTheCall) << "the stop interrupted the call";
        EXPECT_EQ(1, stopsSeen.load()) << "the stop was lost or came twice";
        sigset_t after;
        ASSERT_EQ(0, ::pthread_sigmask(SIG_SETMASK, nullptr, &after));
        EXPECT_EQ(sigismember(&before, stop), sigismember(&after, stop));
        ::sigaction(stop, &previous, nullptr);
    }
}

} // namespace
