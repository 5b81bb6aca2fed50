// The listen-port check of every save against real sockets: free ports, ports of another program,
// of a running server and of an outgoing connection; and, on a test copy of /proc, owners that
// cannot be read.
#include "platform/net/proc_root_for_tests.h"
#include "tests/configurator/main_dialog_fixture.h"
#include "tests/platform/net/port_holder_child.h"
#include "tests/service/server_setup.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Caption that every question from the port check carries; ExpectAsked compares it with the
// recorded prompt.
constexpr const char* kCaption = "Corvane Verimond Server Configuration";
// Question asked when the port is taken but no owner can be named; answering Yes still uses the
// port.
constexpr const char* kUnknownOwner =
    "The chosen port is in use and it cannot be determined who is using it (It may be the Verimond server). "
    "Configure to use that port?";

std::string InUseBy(const std::string& name)
{
    return "The chosen port is currently in use by the process " + name + ". Configure to use that port anyway?";
}

// vmd_port_holder copied under another executable name.
class RenamedPortHolder {
public:
    // Copies the helper binary into a fresh folder under the given name and starts it, so the port
    // check finds a process with that executable name holding a port. The initializer reads
    // folder, which works only because folder is declared before path.
    explicit RenamedPortHolder(const std::string& name) : path(folder / name)
    {
        fs::copy_file(VMD_PORT_HOLDER, path);
        holder = std::make_unique<PortHolder>(path.string());
    }

    // Declared first, so it is built before path and destroyed last, after holder has stopped the
    // child that runs from the copied file.
    TempFolder folder;
    fs::path path;
    std::unique_ptr<PortHolder> holder;
};

// Every test here starts from a dialog whose loaded port is free, so only the port or edit that a
// test adds can raise a question.
class ListenPortCheckTest : public MainDialogTest {
protected:
    void SetUp() override
    {
        StoreDword(kProductKey, "SecureSoapPort", FreePort());
        Open();
        // The tests below rely on the owner lookup being available; the server-named test clears
        // it on purpose to get the unknown-owner question.
        ASSERT_TRUE(dialog->haveProcessApis);
    }

    // Types the port and saves with Apply; true when the port was written.
    bool SaveWithPort(uint16_t port)
    {
        Type(IDC_PORT, std::to_string(port));
        Click(IDC_APPLY);
        // Success is read back from the store, not from the dialog: a refused question leaves the
        // old value stored while the dialog keeps the typed text.
        return StoredDword(kProductKey, "SecureSoapPort") == port;
    }

    void ExpectAsked(const std::string& text)
    {
        // ASSERT returns from this helper on a mismatch, so the asked[0] reads below never touch
        // an empty record.
        ASSERT_EQ(std::vector<std::string>{text}, prompts.Texts());
        EXPECT_EQ(kCaption, prompts.asked[0].caption);
        // A Yes/No question: IDNO refuses the save and IDYES lets it go on.
        EXPECT_EQ(MB_YESNO, prompts.asked[0].type);
        EXPECT_EQ(dialog.get(), prompts.asked[0].owner);
    }
};

TEST_F(ListenPortCheckTest, APortNothingUsesIsSavedWithoutAQuestion)
{
    EXPECT_TRUE(SaveWithPort(FreePort()));
    EXPECT_TRUE(prompts.asked.empty());
}

TEST_F(ListenPortCheckTest, ThePortOfAnotherProgramAsksWithItsNameAndNoRefusesTheSave)
{
    PortHolder holder;
    ASSERT_NE(0, holder.port);
    prompts.answers = {IDNO};
    // No leaves the stored port alone, so SaveWithPort returns false and the edit stays pending,
    // which is why IsModified is still true.
    EXPECT_FALSE(SaveWithPort(holder.port));
    ExpectAsked(InUseBy("vmd_port_holder"));
    EXPECT_TRUE(dialog->IsModified());

    // OK asks again; No keeps the dialog open with its edits.
    prompts.asked.clear();
    prompts.answers = {IDNO};
    // OK runs the same check before it closes.
    Click(IDOK);
    ExpectAsked(InUseBy("vmd_port_holder"));
    EXPECT_TRUE(dialog->IsOpen());
    EXPECT_EQ(std::to_string(holder.port), Text(IDC_PORT));

    prompts.asked.clear();
    prompts.answers = {IDYES};
    Click(IDOK);
    // Yes lets OK save and close after a single question, with no second prompt.
    EXPECT_EQ(1u, prompts.asked.size());
    EXPECT_FALSE(dialog->IsOpen());
    EXPECT_EQ(holder.port, StoredDword(kProductKey, "SecureSoapPort"));
}

TEST_F(ListenPortCheckTest, ANameThatDiffersFromTheServersOnlyInCaseIsAnotherProgram)
{
    // The name differs from the server's only in letter case; the check treats it as a foreign
    // program, so the name match is case-sensitive.
    RenamedPortHolder other("verimondserver");
    ASSERT_NE(0, other.holder->port);
    prompts.answers = {IDNO};
    EXPECT_FALSE(SaveWithPort(other.holder->port));
    ExpectAsked(InUseBy("verimondserver"));
}

TEST_F(ListenPortCheckTest, AProgramNamedAsTheServerIsTakenForItWhileThePlatformFunctionsAreThere)
{
    // Exact server name: while the owner lookup works, the check takes this holder for the server
    // and saves silently.
    RenamedPortHolder server("VerimondServer");
    ASSERT_NE(0, server.holder->port);
    EXPECT_TRUE(SaveWithPort(server.holder->port));
    EXPECT_TRUE(prompts.asked.empty());

    // Without them the owner is unknown.
    dialog->haveProcessApis = false;
    prompts.answers = {IDNO};
    // Only the log level changes, yet the check still runs, because it looks at the stored port on
    // every save and not only when the port edit changes.
    Type(IDC_LOG_LEVEL, "7");
    Click(IDC_APPLY);
    ExpectAsked(kUnknownOwner);
    // No refused the whole save, not just the port, so the typed level 7 never reached the store.
    EXPECT_EQ(255u, StoredDword(kProductKey, "LogLevel")) << "as the first save wrote it";
}

TEST_F(ListenPortCheckTest, TheLocalPortOfAnOutgoingConnectionIsInUse)
{
    // A loopback listener bound with port 0 gets a port chosen by the kernel; connecting a client
    // to it gives the client an ephemeral local port that is in use but is not a listener.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, listen(listener, 1));
    // getsockname fills in the port that the kernel chose, which connect needs in order to reach
    // the listener.
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
    ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address));
    // The same address and length are reused to read the client's own local end.
    ASSERT_EQ(0, getsockname(client, reinterpret_cast<sockaddr*>(&address), &length));
    const uint16_t outgoingPort = ntohs(address.sin_port);

    prompts.answers = {IDNO};
    EXPECT_FALSE(SaveWithPort(outgoingPort));
    // The client socket belongs to this test process, so the expected owner name is the test
    // executable's name, read through /proc/self/exe.
    ExpectAsked(InUseBy(fs::read_symlink("/proc/self/exe").filename().string()));
    close(client);
    close(listener);
}

// A /proc copy, as a little-endian kernel writes it: 127.0.0.1 on the ports 8080 (owner 100 cannot
// be inspected), 8081 (owner 200 has gone from the snapshot) and 8082 (a closing connection that
// no process holds, so only in the plain table, and the server's listener).
class ListenPortCheckOnProcCopyTest : public MainDialogTest {
protected:
    void SetUp() override
    {
        // The layout follows the kernel's table; the inode column links each row to a
        // socket:[inode] link under a process's fd folder below.
        Write("net/tcp",
              "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
              "   0: 0100007F:1F92 0100007F:D431 06 00000000:00000000 03:00000F9E 00000000     0        0 0 3 0\n"
              "   1: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1111 1 0\n"
              "   2: 0100007F:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 2222 1 0\n"
              "   3: 0100007F:1F92 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 3333 1 0\n");
        // Process 100 has only a comm file and no fd links.
        Write("100/comm", "other\n");
        // Process 200 holds socket 2222 but has no exe link, so its name cannot be read.
        Link("200/fd/3", "socket:[2222]");
        // Process 300 holds socket 3333 and its exe link ends in the server's name.
        Link("300/exe", "/opt/verimond/sbin/VerimondServer");
        Link("300/fd/4", "socket:[3333]");
        // Redirects the platform's /proc lookups to the copy; TearDown passes nullptr so that
        // later tests use the real /proc again.
        SetProcRootForTests(root.path().c_str());
        StoreDword(kProductKey, "SecureSoapPort", 443);
        Open();
    }
    void TearDown() override { SetProcRootForTests(nullptr); }

    void Write(const std::string& relative, const std::string& text)
    {
        // std::ofstream does not create missing parent folders, so they are made first.
        fs::create_directories(fs::path(root / relative).parent_path());
        std::ofstream(root / relative) << text;
    }
    void Link(const std::string& relative, const std::string& target)
    {
        fs::create_directories(fs::path(root / relative).parent_path());
        // A symlink's target need not exist; the lookups only read the link text.
        fs::create_symlink(target, root / relative);
    }

    TempFolder root;
};

struct OwnerCase {
    uint16_t port;
    // A null prompt means the port must be saved without any question.
    const char* prompt;  // null: no question
};

TEST_F(ListenPortCheckOnProcCopyTest, OwnersThatCannotBeFoundAskAndTheServerDoesNot)
{
    ASSERT_TRUE(dialog->haveProcessApis);
    const std::string gone = InUseBy("???");
    // 8083 appears nowhere in the copy's table, so it counts as free, like the server-held 8082.
    const OwnerCase cases[] = {{8080, kUnknownOwner}, {8081, gone.c_str()}, {8082, nullptr}, {8083, nullptr}};
    for (const OwnerCase& c : cases) {
        SCOPED_TRACE(c.port);
        prompts.asked.clear();
        prompts.answers = {IDNO};
        Type(IDC_PORT, std::to_string(c.port));
        Click(IDC_APPLY);
        if (c.prompt == nullptr) {
            EXPECT_TRUE(prompts.asked.empty());
            EXPECT_EQ(c.port, StoredDword(kProductKey, "SecureSoapPort"));
        } else {
            EXPECT_EQ(std::vector<std::string>{c.prompt}, prompts.Texts());
            // After a refusal the stored port differs from the typed one, and the dialog stays
            // modified for the next round.
            EXPECT_NE(c.port, StoredDword(kProductKey, "SecureSoapPort"));
            EXPECT_TRUE(dialog->IsModified());
        }
    }
}

}  // namespace
