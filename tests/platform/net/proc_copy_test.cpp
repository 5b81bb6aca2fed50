// The tables and the snapshot read from a test copy of /proc, for the cases a live system
// cannot be made to show on demand. Addresses are written as a little-endian kernel prints them.
#include "tests/platform/net/tcp_test_tables.h"

#include "platform/module.h"
#include "platform/module_path.h"
#include "platform/net/proc_root_for_tests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The first line of each table file is this heading, as the kernel prints it above the rows.
constexpr const char* kTcpHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
// Three IPv4 rows. Their inode column holds 1111 and 2222, which the fd links in SetUp point to,
// and the third row's inode is 0, so it has no owner.
constexpr const char* kTcp =
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1111 1 0 100 0 0 10 0\n"
    "   1: 0100007F:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 2222 1 0 100 0 0 10 0\n"
    "   2: 0100007F:D431 0100007F:1F90 06 00000000:00000000 03:00000F9E 00000000     0        0 0 3 0\n";
// Four IPv6 rows with inodes 3333 to 6666. Five rows are expected and the IPv4 file gives three,
// so the plain table keeps two of these four.
constexpr const char* kTcp6 =
    "   0: 00000000000000000000000000000000:1F92 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000     0        0 3333 1 0 100 0 0 10 0\n"
    "   1: 0000000000000000FFFF00000100007F:1F93 0000000000000000FFFF00000100007F:D432 01 00000000:00000000 "
    "00:00000000 00000000     0        0 4444 1 0 20 4 30 10 -1\n"
    "   2: 00000000000000000000000001000000:1F94 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000     0        0 5555 1 0 100 0 0 10 0\n"
    "   3: B80D0120000000000000000001000000:1F95 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000     0        0 6666 1 0 100 0 0 10 0\n";

class ProcCopy : public testing::Test {
protected:
    // Builds a throw-away /proc in a fresh temporary folder and points the readers at it. self
    // links to 100 as it would for the reading process, and 12abc is a folder whose name is not a
    // number.
    void SetUp() override
    {
        char pattern[] = "/tmp/vmd_proc_copy_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        Write("net/tcp", std::string(kTcpHeading) + kTcp);
        Write("net/tcp6", std::string(kTcpHeading) + kTcp6);
        Link("self", "100");
        fs::create_directories(root / "12abc");
        // 50 and 300 share the dual-stack listener; 200 may not be inspected; 400 has gone.
        Link("50/exe", "/usr/bin/parent");
        Link("50/fd/1", "socket:[3333]");
        Link("100/exe", "/opt/verimond/VerimondServer");
        Write("100/comm", "VerimondServe\n");
        Link("100/fd/3", "socket:[1111]");
        // fd 4 is not a socket link; 200 has only a comm file, with no exe link or fd folder, and
        // 400 is an empty folder.
        Link("100/fd/4", "/dev/null");
        Link("100/fd/5", "socket:[4444]");
        Write("200/comm", "other\n");
        Link("300/exe", "/usr/bin/dual (deleted)");
        Link("300/fd/7", "socket:[3333]");
        fs::create_directories(root / "400");
        // From here on the table and snapshot readers use this copy instead of the live /proc.
        SetProcRootForTests(root.c_str());
    }
    void TearDown() override
    {
        // The readers are pointed back at /proc before the copy is removed, so no later reader
        // sees a half-deleted tree.
        SetProcRootForTests(nullptr);
        fs::remove_all(root);
    }

    // Creates any missing parent folders, then writes text as the whole file.
    void Write(const std::string& relative, const std::string& text)
    {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << text;
    }
    // Link targets need not exist: each link only carries its target text, as the exe and fd links
    // in /proc do.
    void Link(const std::string& relative, const std::string& target)
    {
        fs::create_directories((root / relative).parent_path());
        fs::create_symlink(target, root / relative);
    }

    fs::path root;
};

// One row as the tests expect it, with addresses as dotted text and ports in host order.
struct ExpectedRow {
    DWORD state;
    const char* local;
    uint16_t localPort;
    const char* remote;
    uint16_t remotePort;
    DWORD pid;  // 0: not in the extended table
};

constexpr ExpectedRow kSortedRows[] = {
    {MIB_TCP_STATE_LISTEN, "0.0.0.0", 8082, "0.0.0.0", 0, 50},
    {MIB_TCP_STATE_LISTEN, "127.0.0.1", 8080, "0.0.0.0", 0, 100},
    {MIB_TCP_STATE_LISTEN, "127.0.0.1", 8081, "0.0.0.0", 0, 0},
    {MIB_TCP_STATE_ESTAB, "127.0.0.1", 8083, "127.0.0.1", 54322, 100},
    {MIB_TCP_STATE_TIME_WAIT, "127.0.0.1", 54321, "127.0.0.1", 8080, 0},
};

// Returns the address in network byte order, as the table rows hold it.
DWORD Address(const char* text)
{
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

template <typename Row>
void ExpectRow(const Row& row, const ExpectedRow& expected)
{
    // Puts the row's local port into failure messages, since one expected row can fail in several
    // fields.
    SCOPED_TRACE(expected.localPort);
    EXPECT_EQ(row.dwState, expected.state);
    EXPECT_EQ(row.dwLocalAddr, Address(expected.local));
    EXPECT_EQ(row.dwLocalPort, htons(expected.localPort));
    EXPECT_EQ(row.dwRemoteAddr, Address(expected.remote));
    EXPECT_EQ(row.dwRemotePort, htons(expected.remotePort));
}

TEST_F(ProcCopy, PlainTableHasIPv4AndDualStackRowsOfEveryState)
{
    const auto rows = PlainRows(TRUE);
    ASSERT_EQ(rows.size(), std::size(kSortedRows));
    for (size_t i = 0; i < rows.size(); ++i)
        ExpectRow(rows[i], kSortedRows[i]);

    // Unsorted rows keep file order, IPv4 file first: index 0 is the first IPv4 row, port 8080,
    // and index 3, after the three IPv4 rows, is the first kept IPv6 row, port 8082.
    const auto unsorted = PlainRows(FALSE);
    ASSERT_EQ(unsorted.size(), rows.size());
    EXPECT_EQ(unsorted[0].dwLocalPort, htons(8080));
    EXPECT_EQ(unsorted[3].dwLocalPort, htons(8082));
}

TEST_F(ProcCopy, ExtendedTableHasOnlyRowsWithAReadableOwner)
{
    const auto rows = ExtendedRows(TRUE);
    // next walks the extended rows while the loop walks kSortedRows and skips rows with pid 0, so
    // both tables must agree in order as well as content.
    size_t next = 0;
    for (const ExpectedRow& expected : kSortedRows) {
        if (expected.pid == 0)
            continue;
        ASSERT_LT(next, rows.size());
        ExpectRow(rows[next], expected);
        EXPECT_EQ(rows[next].dwProcessId, expected.pid);
        ++next;
    }
    EXPECT_EQ(rows.size(), next);
}

TEST_F(ProcCopy, SnapshotNamesExecutablesAndFallsBackToTheCommandName)
{
    // 50 and 300 share socket 3333. Each process is named by the base name of its exe link; for
    // 300 the trailing " (deleted)" is dropped.
    EXPECT_EQ(SnapshotName(50), "parent");
    // 100's exe name is preferred over its comm, which the fixture writes shorter.
    EXPECT_EQ(SnapshotName(100), "VerimondServer");
    // 200 has no exe link, so its comm is used without the newline.
    EXPECT_EQ(SnapshotName(200), "other");
    EXPECT_EQ(SnapshotName(300), "dual");
    // 400 has neither file, and 12abc is not a pid folder, so neither is listed.
    EXPECT_EQ(SnapshotName(400), std::nullopt);
    EXPECT_EQ(SnapshotName(12), std::nullopt);
}

TEST_F(ProcCopy, WithoutTheKernelTableTheIpHelperFunctionsAreNotFound)
{
    // With net/tcp gone, both table calls fail with ERROR_NOT_SUPPORTED and the table pointer
    // stays null.
    fs::remove(root / "net/tcp");
    DWORD size = 0;
    EXPECT_EQ(GetTcpTable(nullptr, &size, TRUE), ERROR_NOT_SUPPORTED);
    void* table = nullptr;
    EXPECT_EQ(AllocateAndGetTcpExTableFromStack(&table, TRUE, GetProcessHeap(), 2, 2), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(table, nullptr);

    HMODULE ipHelper = LoadLibraryA("iphlpapi.dll");
    ASSERT_NE(ipHelper, nullptr);
    // The module still loads but no longer gives out the extended-table function, while the
    // snapshot functions stay.
    EXPECT_EQ(GetProcAddress(ipHelper, "AllocateAndGetTcpExTableFromStack"), nullptr);
    EXPECT_NE(GetProcAddress(GetModuleHandleA("kernel32.dll"), "Process32First"), nullptr);

    // A proc root that does not exist also withdraws the snapshot function and makes the snapshot
    // call fail.
    SetProcRootForTests((root / "missing").c_str());
    EXPECT_EQ(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateToolhelp32Snapshot"), nullptr);
    EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0), INVALID_HANDLE_VALUE);
}

TEST_F(ProcCopy, WithoutTheIPv6TableTheIPv4RowsRemain)
{
    // The IPv6 file is optional: the three IPv4 rows are still returned.
    fs::remove(root / "net/tcp6");
    EXPECT_EQ(PlainRows().size(), 3u);
}

}  // namespace
