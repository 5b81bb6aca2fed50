/*
 * Checks the TCP tables and the process snapshot against loopback sockets the test opens itself,
 * so each expected row is known by its ports. Socket owns one descriptor and closes it on
 * destruction or on close(). ListenOnLoopback, Connect and Connection build listeners and
 * connected pairs, and LocalPort reads their ports back from the kernel. The tables are read
 * through PlainRows and ExtendedRows, then narrowed with RowsWithLocalPort or searched with
 * HasRow, which both compare ports in network byte order. Other programs' sockets share the same
 * tables, so most checks look for a row rather than count every row.
 */
#include "tests/platform/net/tcp_test_tables.h"

#include "tests/eventually.h"
#include "tests/platform/net/port_holder_child.h"

#include "platform/win_errors.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <tuple>

namespace {

// Owns one socket descriptor, or -1 after a move, a close or a failed socket() call; copies are
// deleted so the descriptor is closed exactly once.
class Socket {
public:
    explicit Socket(int fd) : fd(fd) {}
    // The moved-from object is left at -1 so its destructor does not close the descriptor the new
    // object now owns; ListenOnLoopback and Connect return their sockets through this.
    Socket(Socket&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }
    int get() const { return fd; }
    // Can be called more than once: after the first call fd is -1 and later calls do nothing, so a
    // test can close a socket early and still let the destructor run.
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

private:
    int fd;
};

// Returns the port the kernel gave the socket, in host byte order, for an IPv4 or an IPv6 socket;
// the family field of the returned address decides which structure holds the port.
uint16_t LocalPort(const Socket& socket)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A failed bind or listen is reported with ADD_FAILURE rather than ASSERT, because gtest's ASSERT
// macros can only return from functions that return void; the caller still gets the socket.
Socket ListenOnLoopback()
{
    Socket listener(socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in address = Loopback(0);
    if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.get(), 4) != 0)
        ADD_FAILURE() << "cannot listen on loopback";
    return listener;
}

// The connection completes from the listener's backlog of 4, so no accept is needed before this
// returns.
Socket Connect(uint16_t port)
{
    Socket client(socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in address = Loopback(port);
    if (connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ADD_FAILURE() << "cannot connect to loopback port " << port;
    return client;
}

// A listener, a connection to it and the accepted end.
struct Connection {
    // Members are built in declaration order, and this relies on it: the client needs the
    // listener's port, and accept needs the client already connected so it returns at once. One
    // Connection gives three rows: the listener and the two established ends.
    Socket listener = ListenOnLoopback();
    Socket client = Connect(LocalPort(listener));
    Socket server{accept(listener.get(), nullptr, nullptr)};
};

// True when any row has the given state and both ports. Rows keep ports in network byte order in
// their low 16 bits, so the wanted ports go through htons before comparing.
template <typename Row>
bool HasRow(const std::vector<Row>& rows, DWORD state, uint16_t localPort, uint16_t remotePort)
{
    for (const Row& row : rows) {
        if (row.dwState == state && row.dwLocalPort == htons(localPort) && row.dwRemotePort == htons(remotePort))
            return true;
    }
    return false;
}

// Orders rows by local address, local port, remote address and remote port as numbers. The fields
// hold network byte order, so they are turned to host order first: on a little-endian host port
// 256 is stored as 1 and port 1 as 256, and comparing the raw values would put them the wrong way
// round.
template <typename Row>
auto SortKey(const Row& row)
{
    return std::make_tuple(ntohl(row.dwLocalAddr), ntohs(static_cast<uint16_t>(row.dwLocalPort)),
                           ntohl(row.dwRemoteAddr), ntohs(static_cast<uint16_t>(row.dwRemotePort)));
}

// Fails only when a row's key is below the one before it, so equal keys are allowed; an empty or
// one-row table counts as sorted.
template <typename Row>
bool IsSorted(const std::vector<Row>& rows)
{
    for (size_t i = 1; i < rows.size(); ++i) {
        if (SortKey(rows[i]) < SortKey(rows[i - 1]))
            return false;
    }
    return true;
}

TEST(TcpTables, PortNothingUsesIsInNeitherTable)
{
    Socket probe(socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in address = Loopback(0);
    ASSERT_EQ(bind(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Bound but not listening, the probe is in neither table and keeps the port from being given
    // to another test's outgoing connection meanwhile.
    const uint16_t port = LocalPort(probe);

    // The plain table lists sockets whether or not an owner can be read, so an empty result there,
    // as in the extended table, shows that a bound socket that is not listening is left out of
    // both.
    EXPECT_TRUE(RowsWithLocalPort(PlainRows(), port).empty());
    EXPECT_TRUE(RowsWithLocalPort(ExtendedRows(), port).empty());
}

TEST(TcpTables, ChildListenerIsInBothTablesAndItsOwnerIsNamedInTheSnapshot)
{
    // Starts a separate helper process that listens on a loopback port and keeps it until holder
    // is destroyed, so the row belongs to a pid other than this test's.
    PortHolder holder;
    ASSERT_GT(holder.pid, 0);
    ASSERT_NE(holder.port, 0);

    const auto plain = RowsWithLocalPort(PlainRows(), holder.port);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].dwState, MIB_TCP_STATE_LISTEN);
    EXPECT_EQ(plain[0].dwLocalAddr, htonl(INADDR_LOOPBACK));

    const auto extended = RowsWithLocalPort(ExtendedRows(), holder.port);
    ASSERT_EQ(extended.size(), 1u);
    EXPECT_EQ(extended[0].dwProcessId, static_cast<DWORD>(holder.pid));
    // The expected name is the helper's program name, as the snapshot must report it for the
    // child's pid.
    EXPECT_EQ(SnapshotName(extended[0].dwProcessId), "vmd_port_holder");
}

TEST(TcpTables, LocalPortOfAnOutgoingConnectionCounts)
{
    Connection connection;
    const uint16_t clientPort = LocalPort(connection.client);
    const uint16_t serverPort = LocalPort(connection.listener);

    EXPECT_TRUE(HasRow(PlainRows(), MIB_TCP_STATE_ESTAB, clientPort, serverPort));
    // Another connection on the machine may have the same local port to another peer.
    auto extended = RowsWithLocalPort(ExtendedRows(), clientPort);
    // Keeps only the row whose remote port is the listener's, so another socket with the same
    // local port number to a different peer cannot change the count of one.
    std::erase_if(extended, [&](const auto& row) { return row.dwRemotePort != htons(serverPort); });
    ASSERT_EQ(extended.size(), 1u);
    // The client end is owned by this test process, so the extended table must give this process's
    // pid.
    EXPECT_EQ(extended[0].dwProcessId, static_cast<DWORD>(getpid()));
}

TEST(TcpTables, DualStackSocketCountsAsIPv4AndAnIPv6OnlyOneDoesNot)
{
    Socket dualStack(socket(AF_INET6, SOCK_STREAM, 0));
    if (dualStack.get() < 0)
        GTEST_SKIP() << "no IPv6";
    const int kNo = 0;
    // Clearing IPV6_V6ONLY lets this IPv6 socket bind the IPv4-mapped loopback address below and
    // take IPv4 clients, which makes it a dual-stack socket.
    setsockopt(dualStack.get(), IPPROTO_IPV6, IPV6_V6ONLY, &kNo, sizeof kNo);
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr), 1);
    ASSERT_EQ(bind(dualStack.get(), reinterpret_cast<const sockaddr*>(&mapped), sizeof mapped), 0);
    ASSERT_EQ(listen(dualStack.get(), 4), 0);
    const uint16_t port = LocalPort(dualStack);

    Socket v6only(socket(AF_INET6, SOCK_STREAM, 0));
    sockaddr_in6 loopback6{};
    loopback6.sin6_family = AF_INET6;
    loopback6.sin6_addr = in6addr_loopback;
    // Binding ::1 fails on hosts without IPv6 loopback, so the test is skipped there rather than
    // failed.
    if (bind(v6only.get(), reinterpret_cast<const sockaddr*>(&loopback6), sizeof loopback6) != 0)
        GTEST_SKIP() << "no IPv6 loopback";
    ASSERT_EQ(listen(v6only.get(), 4), 0);
    const uint16_t v6Port = LocalPort(v6only);

    Socket client = Connect(port);
    Socket server(accept(dualStack.get(), nullptr, nullptr));
    const uint16_t clientPort = LocalPort(client);

    const auto plain = PlainRows();
    const auto listening = RowsWithLocalPort(plain, port);
    EXPECT_TRUE(HasRow(plain, MIB_TCP_STATE_LISTEN, port, 0));
    EXPECT_TRUE(HasRow(plain, MIB_TCP_STATE_ESTAB, port, clientPort));
    // Every row on the dual-stack port, listener and accepted end alike, must be listed with the
    // plain IPv4 loopback address.
    for (const MIB_TCPROW& row : listening)
        EXPECT_EQ(row.dwLocalAddr, htonl(INADDR_LOOPBACK));
    // IPv4 connections of other programs, and their TIME_WAIT rows, may have the IPv6-only port's
    // number as their local port; the listener itself would be a listening row.
    EXPECT_FALSE(HasRow(plain, MIB_TCP_STATE_LISTEN, v6Port, 0));

    const auto extended = RowsWithLocalPort(ExtendedRows(), port);
    // Two rows have the dual-stack port as their local port, the listener and the accepted server
    // end; the client's row has clientPort as its local port instead.
    EXPECT_EQ(extended.size(), 2u);
    for (const MIB_TCPEXROW& row : extended)
        EXPECT_EQ(row.dwProcessId, static_cast<DWORD>(getpid()));
}

// TIME_WAIT and orphaned FIN_WAIT2 sockets belong to no process: only the plain table has them.
TEST(TcpTables, RowsOfEveryStateAreListed)
{
    Connection connection;
    const uint16_t serverPort = LocalPort(connection.listener);
    const uint16_t clientPort = LocalPort(connection.client);
    EXPECT_TRUE(HasRow(PlainRows(), MIB_TCP_STATE_LISTEN, serverPort, 0));
    EXPECT_TRUE(HasRow(PlainRows(), MIB_TCP_STATE_ESTAB, serverPort, clientPort));

    // Closing the client sends its FIN: the server end moves to CLOSE_WAIT and, once the FIN is
    // acknowledged, the client end to FIN_WAIT2. The kernel changes these states on its own time,
    // so the checks go through Eventually.
    connection.client.close();
    EXPECT_TRUE(Eventually([&] { return HasRow(PlainRows(), MIB_TCP_STATE_CLOSE_WAIT, serverPort, clientPort); }));
    // The server end is still open in this process, so the extended table lists its CLOSE_WAIT row
    // too.
    EXPECT_TRUE(HasRow(ExtendedRows(), MIB_TCP_STATE_CLOSE_WAIT, serverPort, clientPort));
    EXPECT_TRUE(Eventually([&] { return HasRow(PlainRows(), MIB_TCP_STATE_FIN_WAIT2, clientPort, serverPort); }));

    // Closing the server end sends its FIN, which moves the already closed client end to
    // TIME_WAIT.
    connection.server.close();
    EXPECT_TRUE(Eventually([&] { return HasRow(PlainRows(), MIB_TCP_STATE_TIME_WAIT, clientPort, serverPort); }));
    // No process has a descriptor for that TIME_WAIT socket, so the extended table has no row for
    // the client port.
    EXPECT_TRUE(RowsWithLocalPort(ExtendedRows(), clientPort).empty());
}

TEST(TcpTables, SizeQueryReportsTheSizeNeededAndTheSecondReadSucceeds)
{
    Connection connection;  // at least three rows
    MIB_TCPTABLE small{};
    DWORD size = sizeof small;
    // An empty MIB_TCPTABLE is a 4-byte count plus room for one 20-byte row, 24 bytes, so it
    // cannot hold the three rows the connection adds and the call must report the size it needs.
    ASSERT_EQ(size, 24u);
    ASSERT_EQ(GetTcpTable(&small, &size, TRUE), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_GT(size, 24u);
    // The reported size is the 4-byte count plus a whole number of rows, for example 4 + 10 * 20 =
    // 204 bytes.
    EXPECT_EQ((size - 4) % sizeof(MIB_TCPROW), 0u);

    // The table grows before the read, as on a busy machine: a burst of 60 connections, 180 rows,
    // beside whatever else the machine opens meanwhile.
    const std::vector<Connection> kBurst(60);
    // The buffer keeps the size reported before the burst, so this read passes only if that size
    // left room for the 180 rows added since; with the three earlier rows that is at least 4 + 183
    // * 20 = 3664 bytes.
    std::vector<unsigned char> buffer(size);
    auto* table = reinterpret_cast<MIB_TCPTABLE*>(buffer.data());
    DWORD bigSize = size;
    ASSERT_EQ(GetTcpTable(table, &bigSize, TRUE), NO_ERROR);
    EXPECT_GE(table->dwNumEntries, 3u + 180u);
    // The rows actually written must fit inside the size the first query reported.
    EXPECT_LE(4 + table->dwNumEntries * sizeof(MIB_TCPROW), size);

    DWORD nullSize = 0;
    // A null table with a zero size is answered as a size query.
    EXPECT_EQ(GetTcpTable(nullptr, &nullSize, TRUE), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_GT(nullSize, 24u);
    // A missing size pointer is refused with ERROR_INVALID_PARAMETER even though the buffer is
    // large enough.
    EXPECT_EQ(GetTcpTable(table, nullptr, TRUE), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(TcpTables, BothTablesAreSortedWhenAsked)
{
    // Two connections give at least six rows in each table, so the order check has several rows to
    // compare.
    Connection first;
    Connection second;
    const auto plain = PlainRows(TRUE);
    const auto extended = ExtendedRows(TRUE);
    EXPECT_GE(plain.size(), 6u);
    EXPECT_GE(extended.size(), 6u);
    EXPECT_TRUE(IsSorted(plain));
    EXPECT_TRUE(IsSorted(extended));
}

TEST(TcpTables, ExtendedTableNeedsTheProcessHeapAndIPv4)
{
    // table starts non-null so the check below shows that a refused call sets it to null. The last
    // argument, 23, differs from the 2 that ExtendedRows passes, and the call is refused.
    void* table = reinterpret_cast<void*>(1);
    EXPECT_EQ(AllocateAndGetTcpExTableFromStack(&table, TRUE, GetProcessHeap(), 0, 23),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(table, nullptr);
    // A null heap and a null out-pointer are each refused as well.
    EXPECT_EQ(AllocateAndGetTcpExTableFromStack(&table, TRUE, nullptr, 0, 2),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(AllocateAndGetTcpExTableFromStack(nullptr, TRUE, GetProcessHeap(), 0, 2),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Exit codes of the unprivileged child.
enum ChildResult { kOwnerHidden = 0, kNotInPlain = 1, kOwnerShown = 2, kNoDrop = 3, kNameNotFromComm = 4, kNoTable = 5 };

// A socket of a process this user may not inspect: the plain table has it, the extended table
// leaves it out, and the snapshot names that process by its command name.
TEST(TcpTables, SocketOfAnotherUsersProcessIsOnlyInThePlainTable)
{
    // Only root can switch the child to another user, so the test is skipped for other users.
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to start a child as nobody";
    Socket listener = ListenOnLoopback();
    const uint16_t port = LocalPort(listener);
    const pid_t parent = getpid();
    char comm[64] = {};
    // The parent's command name, read from /proc, is what the snapshot must report for the parent
    // once the child has dropped its privileges.
    FILE* commFile = std::fopen(("/proc/" + std::to_string(parent) + "/comm").c_str(), "r");
    ASSERT_NE(commFile, nullptr);
    ASSERT_NE(std::fgets(comm, sizeof comm, commFile), nullptr);
    std::fclose(commFile);
    // fgets keeps the trailing newline; strcspn finds it, or the end of the text, and the name is
    // cut there.
    comm[std::strcspn(comm, "\n")] = '\0';

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child closes its inherited copy of the listener first; otherwise the child would own
        // the socket as well and could find it in the extended table under its own pid.
        listener.close();
        // Groups, then group id, then user id: once the user id is dropped, the process may no
        // longer change its groups or gid. _exit hands the code to the parent without running the
        // exit handlers of the forked test process.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(kNoDrop);
        if (RowsWithLocalPort(PlainRows(), port).size() != 1)
            _exit(kNotInPlain);
        void* table = nullptr;
        // Checks that the extended table can be read at all, so an empty ExtendedRows below means
        // the row was left out, not that the read failed.
        if (AllocateAndGetTcpExTableFromStack(&table, TRUE, GetProcessHeap(), 2, 2) != NO_ERROR)
            _exit(kNoTable);
        HeapFree(GetProcessHeap(), 0, table);
        if (!RowsWithLocalPort(ExtendedRows(), port).empty())
            _exit(kOwnerShown);
        // kOwnerHidden, 0, means every check passed; kNameNotFromComm means the snapshot gave
        // another name or none.
        _exit(SnapshotName(static_cast<DWORD>(parent)) == std::string(comm) ? kOwnerHidden : kNameNotFromComm);
    }
    int status = 0;
    // The child's exit code is the result; a child ended by a signal fails WIFEXITED.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kOwnerHidden);
}

}  // namespace
