// Sockets stopped from another thread: a stop shuts down only the socket its holder still holds,
// never a descriptor number that was closed and given to a new socket.
#include "soap/stoppable_socket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

struct SocketPair {
    SocketPair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, ends)); }
    ~SocketPair()
    {
        for (int end : ends) {
            if (end >= 0)
                close(end);
        }
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    // True when a byte sent on the first end arrives on the second.
    bool carries() const
    {
        char byte = 'x';
        return send(ends[0], &byte, 1, MSG_NOSIGNAL) == 1 && recv(ends[1], &byte, 1, 0) == 1;
    }
    // True when the first end reads end of input at once: it was shut down.
    bool shutDown() const
    {
        char byte;
        return recv(ends[0], &byte, 1, MSG_DONTWAIT) == 0;
    }

    int ends[2] = {-1, -1};
};

TEST(StoppableSocket, Stop_ShutsTheHeldSocketDown)
{
    SocketPair pair;
    StoppableSocket holder;
    holder.adopt(pair.ends[0]);
    ASSERT_TRUE(pair.carries());
    holder.stop();
    EXPECT_TRUE(pair.shutDown());
    EXPECT_FALSE(pair.carries());
}

TEST(StoppableSocket, AdoptAfterStop_ShutsTheSocketDownAtOnce)
{
    SocketPair pair;
    StoppableSocket holder;
    holder.stop();
    holder.adopt(pair.ends[0]);
    EXPECT_TRUE(pair.shutDown());
}

TEST(StoppableSocket, StopAfterTheOwnerClosed_LeavesTheReusedDescriptorNumberAlone)
{
    StoppableSocket holder;
    int number = -1;
    {
        SocketPair old;
        number = old.ends[0];
        holder.adopt(number);
        EXPECT_EQ(0, CloseStoppableSocket(nullptr, number));
        old.ends[0] = -1;
    }
    SocketPair reused;
    // The number now names a new socket.
    ASSERT_EQ(number, dup2(reused.ends[0], number));
    if (reused.ends[0] != number) {
        close(reused.ends[0]);
        reused.ends[0] = number;
    }
    holder.stop();
    EXPECT_TRUE(reused.carries());
}

TEST(StoppableSocket, AdoptTakesTheSocketOverFromItsFormerHolder)
{
    SocketPair pair;
    StoppableSocket listener;
    StoppableSocket connection;
    listener.adopt(pair.ends[0]);
    connection.adopt(pair.ends[0]);
    listener.stop();
    EXPECT_TRUE(pair.carries());
    connection.stop();
    EXPECT_TRUE(pair.shutDown());
}

TEST(StoppableSocket, HolderThatGoes_LeavesItsSocketOpen)
{
    SocketPair pair;
    {
        StoppableSocket holder;
        holder.adopt(pair.ends[0]);
    }
    EXPECT_TRUE(pair.carries());
    EXPECT_EQ(0, CloseStoppableSocket(nullptr, pair.ends[0]));
    pair.ends[0] = -1;
}

}  // namespace
