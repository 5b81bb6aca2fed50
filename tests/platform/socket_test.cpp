/*
 * Checks the socket helpers on a connected pair of local stream sockets made fresh for each test:
 * bytes written into one end are dropped, waited for or met by a shutdown at the other.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

using std::chrono::milliseconds;

class SocketPair : public ::testing::Test {
protected:
    // TearDown closes only ends still at 0 or above, so a test that closes an end itself sets it
    // to -1.
    void SetUp() override { ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, ends)); }
    void TearDown() override
    {
        for (int end : ends) {
            if (end >= 0)
                close(end);
        }
    }
    void Send(size_t count)
    {
        const std::string bytes(count, 'x');
        ASSERT_EQ(static_cast<ssize_t>(count), send(ends[1], bytes.data(), bytes.size(), 0));
    }

    int ends[2] = {-1, -1};
};

TEST_F(SocketPair, DropReceivedBytes_TakesAtMostWhatIsAskedAndWhatHasCome_UntilThePeerEnds)
{
    // Nonblocking, so a drop on an empty socket returns true with 0 instead of waiting.
    SetSocketNonBlocking(ends[0]);
    uint64_t dropped = 99;
    EXPECT_TRUE(DropReceivedBytes(ends[0], 100, dropped));
    EXPECT_EQ(0u, dropped);

    Send(20000);
    ASSERT_TRUE(WaitSocketReadable(ends[0], milliseconds(10000)));
    EXPECT_TRUE(DropReceivedBytes(ends[0], 5, dropped));
    EXPECT_EQ(5u, dropped);
    // Asking for 2^30 drops 16384 of the 19995 waiting bytes, so one call takes at most 16384
    // here; the loop gathers the other 3611 and stops on a call that drops nothing.
    EXPECT_TRUE(DropReceivedBytes(ends[0], 1u << 30, dropped));
    EXPECT_EQ(16384u, dropped);
    uint64_t rest = 0;
    while (rest < 20000 - 5 - 16384 && DropReceivedBytes(ends[0], 1u << 30, dropped) && dropped > 0)
        rest += dropped;
    EXPECT_EQ(20000u - 5 - 16384, rest);

    ShutdownSocketSend(ends[1]);
    ASSERT_TRUE(WaitSocketReadable(ends[0], milliseconds(10000)));
    // After the peer's shutdown the call returns false with 0, which tells the end of the stream
    // apart from nothing having come yet.
    EXPECT_FALSE(DropReceivedBytes(ends[0], 100, dropped));
    EXPECT_EQ(0u, dropped);
}

TEST_F(SocketPair, WaitSocketReadable_GivesUpAfterItsTimeout_AndSeesAShutdown)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitSocketReadable(ends[0], milliseconds(50)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(50));

    ShutdownSocket(ends[0]);
    EXPECT_TRUE(WaitSocketReadable(ends[0], milliseconds(10000)));
    EXPECT_EQ(0, CloseSocket(ends[0]));
    ends[0] = -1;
}

}  // namespace
