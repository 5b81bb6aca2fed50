/*
 * Runs the vmdreg program as a child process against each test's own registry store and checks the
 * effects through the registry functions in this process. Values written by set are read back raw
 * with their types; list and get output is compared exactly; deletes of values and whole subtrees
 * are verified; and failures must write only to standard error with the expected exit code. The
 * child inherits this process's environment, and every check expects it to work on the same store
 * that QueryRaw reads.
 */
#include "platform/registry/registry.h"
#include "tests/platform/registry/test_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

struct ProgramRun {
    int exitCode;
    std::string out;
    std::string err;
};

std::string ReadAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class VmdregTest : public ::testing::Test {
protected:
    // Runs vmdreg with the arguments, on this test's store.
    ProgramRun vmdreg(std::vector<std::string> arguments)
    {
        // argv[0] is the program path. The char pointers come from data() of the by-value
        // arguments, which stay alive until the child has been spawned.
        arguments.insert(arguments.begin(), VMDREG_PATH);
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        // The output files live in the store folder and are truncated on each run, so out and err
        // hold only this run's output.
        const std::string out = store.folder / "out.txt";
        const std::string err = store.folder / "err.txt";
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        // In the child, descriptors 1 and 2 are opened on these files before the program starts.
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t child = 0;
        const int spawned = posix_spawn(&child, VMDREG_PATH, &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        EXPECT_EQ(0, spawned);
        int status = 0;
        EXPECT_EQ(child, waitpid(child, &status, 0));
        // A child ended by a signal reports -1, which no expectation uses as an exit code.
        return ProgramRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(out), ReadAll(err)};
    }

    TestRegistryStore store;
};

// Returns the value's bytes exactly as stored, including a string's terminating NUL, with the
// query setting size to the stored length.
std::string QueryRaw(const char* path, const char* name, DWORD& type)
{
    TestKey key;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.out()));
    BYTE data[256];
    DWORD size = sizeof data;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, name, nullptr, &type, data, &size));
    return std::string(reinterpret_cast<char*>(data), size);
}

TEST_F(VmdregTest, Set_WritesWhatTheServerReads)
{
    const std::string imv = "HKLM\\Software\\Trusted Computing Group\\TNC\\IMVs\\Sample IMV";
    const std::string product = "HKEY_LOCAL_MACHINE\\Software\\Corvane\\Verimond Server";
    // Each row gives the arguments for set, the bytes and type the store must then hold, and what
    // get prints. Strings are stored with their NUL (33 bytes for the 32-character path), and
    // DWORDs as four bytes, low byte first. The type name is accepted in lower case, 0xF4240 is
    // shown in decimal as 1000000, and binary data is shown as lowercase hex, an empty value as an
    // empty line.
    const struct {
        std::string key;
        const char* name;
        const char* type;
        const char* data;
        DWORD storedType;
        std::string stored;
        const char* shown;
    } cases[] = {
        {imv, "Path", "REG_SZ", "/usr/lib/verimond/imvs/sample.so", REG_SZ,
         std::string("/usr/lib/verimond/imvs/sample.so\0", 33), "/usr/lib/verimond/imvs/sample.so"},
        {imv, "Description", "REG_EXPAND_SZ", "Sample %IMV%", REG_EXPAND_SZ, std::string("Sample %IMV%\0", 13),
         "Sample %IMV%"},
        {product, "SecureSoapPort", "REG_DWORD", "8443", REG_DWORD, std::string("\xfb\x20\0\0", 4), "8443"},
        {product, "LogSize", "reg_dword", "0xF4240", REG_DWORD, std::string("\x40\x42\x0f\0", 4), "1000000"},
        {product, "Blob", "REG_BINARY", "00ff10Aa", REG_BINARY, std::string("\x00\xff\x10\xaa", 4), "00ff10aa"},
        {product, "Empty", "REG_BINARY", "", REG_BINARY, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun set = vmdreg({"set", c.key, c.name, c.type, c.data});
        ASSERT_EQ(0, set.exitCode) << set.err;
        EXPECT_EQ("", set.out + set.err);
        DWORD type = REG_NONE;
        // Drops the root, so HKLM\Software\X becomes Software\X, because QueryRaw always opens
        // below HKEY_LOCAL_MACHINE; the long root name maps there too.
        const std::string path = c.key.substr(c.key.find('\\') + 1);
        EXPECT_EQ(c.stored, QueryRaw(path.c_str(), c.name, type));
        EXPECT_EQ(c.storedType, type);
        const ProgramRun get = vmdreg({"get", c.key, c.name});
        EXPECT_EQ(0, get.exitCode) << get.err;
        EXPECT_EQ(std::string(c.shown) + "\n", get.out);
    }

    const ProgramRun list = vmdreg({"list", "HKLM\\Software\\Corvane\\Verimond Server"});
    EXPECT_EQ(0, list.exitCode);
    // Lines are name, type and data separated by tabs, and come in name order, not in the order of
    // the set calls above.
    EXPECT_EQ("Blob\tREG_BINARY\t00ff10aa\nEmpty\tREG_BINARY\t\nLogSize\tREG_DWORD\t1000000\n"
              "SecureSoapPort\tREG_DWORD\t8443\n",
              list.out);
    // Key paths match regardless of case, and a subkey is listed as its name with a trailing
    // backslash.
    EXPECT_EQ("Sample IMV\\\n", vmdreg({"list", "hklm\\software\\trusted computing group\\tnc\\imvs"}).out);
}

TEST_F(VmdregTest, Set_LeavesItsWriteInTheStoreFileAndNoWriteAheadLog)
{
    ASSERT_EQ(0, vmdreg({"set", "HKLM\\Software\\X", "v", "REG_DWORD", "7"}).exitCode);
    // No -wal or -shm file may remain beside the store, and DwordInCopyOf reads only a copy of the
    // store file, so the write must already be in that file.
    EXPECT_FALSE(std::filesystem::exists(store.path() + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(store.path() + "-shm"));
    EXPECT_EQ(std::optional<DWORD>(7), DwordInCopyOf(store.path(), "v"));
}

TEST_F(VmdregTest, StoreFileDeletedUnderAProgramThatHasItOpen_IsWrittenAnewAtThePath)
{
    ASSERT_EQ(0, vmdreg({"set", "HKLM\\Software\\X", "v", "REG_DWORD", "1"}).exitCode);
    // This process keeps the store open, as a running server does.
    DWORD type = REG_NONE;
    // Reading the value here leaves this process holding the store open before the file is
    // removed.
    ASSERT_EQ(std::string("\1\0\0\0", 4), QueryRaw("Software\\X", "v", type));
    ASSERT_EQ(0, std::remove(store.path().c_str()));

    const ProgramRun set = vmdreg({"set", "HKLM\\Software\\X", "v", "REG_DWORD", "2"});
    EXPECT_EQ(0, set.exitCode) << set.err;
    EXPECT_EQ("2\n", vmdreg({"get", "HKLM\\Software\\X", "v"}).out);
    // The new value must be in a file that exists again at the store path.
    EXPECT_EQ(std::optional<DWORD>(2), DwordInCopyOf(store.path(), "v"));
    // This process follows the file at the path too.
    EXPECT_EQ(std::string("\2\0\0\0", 4), QueryRaw("Software\\X", "v", type));
}

TEST_F(VmdregTest, List_ShowsTypesTheServerWrote)
{
    TestKey product;
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Verimond Server", product));
    TestKey loaded;
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(product, "LoadedIMVs", loaded, REG_OPTION_VOLATILE));
    const char multi[] = "one\0two\0";
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(product, "Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi));
    ASSERT_EQ(ERROR_SUCCESS, SetTestString(product, "", "default"));
    const ProgramRun list = vmdreg({"list", "HKLM\\Software\\Corvane\\Verimond Server"});
    EXPECT_EQ(0, list.exitCode);
    // Subkeys, the volatile one included, come before values; the unnamed value shows as
    // (Default); and REG_MULTI_SZ is joined with a literal \0 by list but printed one string per
    // line by get.
    EXPECT_EQ("LoadedIMVs\\\n(Default)\tREG_SZ\tdefault\nMulti\tREG_MULTI_SZ\tone\\0two\n", list.out);
    EXPECT_EQ("one\ntwo\n", vmdreg({"get", "HKLM\\Software\\Corvane\\Verimond Server", "Multi"}).out);
}

TEST_F(VmdregTest, Delete_RemovesAValueOrAWholeKey)
{
    const std::string clients = "HKLM\\Software\\Corvane\\Verimond Server\\Clients";
    ASSERT_EQ(0, vmdreg({"set", clients + "\\ClientInfo0", "Range", "REG_DWORD", "4"}).exitCode);
    ASSERT_EQ(0, vmdreg({"set", clients + "\\ClientInfo1\\Deeper", "Range", "REG_DWORD", "4"}).exitCode);
    ASSERT_EQ(0, vmdreg({"set", clients, "Kept", "REG_DWORD", "1"}).exitCode);
    ASSERT_EQ(0, vmdreg({"set", clients, "Gone", "REG_DWORD", "1"}).exitCode);

    EXPECT_EQ(0, vmdreg({"delete", clients, "Gone"}).exitCode);
    // Deleting ClientInfo1 also removes its Deeper subkey, while ClientInfo0 and Kept stay.
    EXPECT_EQ(0, vmdreg({"delete", clients + "\\ClientInfo1"}).exitCode);
    EXPECT_EQ("ClientInfo0\\\nKept\tREG_DWORD\t1\n", vmdreg({"list", clients}).out);
    EXPECT_EQ(0, vmdreg({"delete", "HKLM\\Software\\Corvane"}).exitCode);
    TestKey gone;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane", 0, KEY_READ, gone.out()));
    // Deleting a bare root is refused with exit code 1.
    EXPECT_EQ(1, vmdreg({"delete", "HKLM"}).exitCode);
}

TEST_F(VmdregTest, Errors_GoToStandardErrorWithTheirMeaning)
{
    ASSERT_EQ(0, vmdreg({"set", "HKLM\\Software\\X", "v", "REG_DWORD", "1"}).exitCode);
    // Exit code 1 is expected where the registry reports a failure, together with its system
    // message; code 2 is expected for bad usage or bad data. The bad data cases are a number above
    // 32 bits, a leading space, a bare 0x, an odd count of hex digits and an unsupported type; the
    // usage cases are a wrong argument count and an unknown command.
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        {{"get", "HKLM\\Software\\Missing", "v"}, 1, "The system cannot find the file specified. (error 2)"},
        {{"get", "HKLM\\Software\\X", "missing"}, 1, "value missing: The system cannot find the file specified."},
        {{"list", "HKXX\\Software"}, 2, "unknown root key"},
        {{"set", "HKLM\\Software\\X", "v", "REG_DWORD", "4294967296"}, 2, "a REG_DWORD is a number"},
        {{"set", "HKLM\\Software\\X", "v", "REG_DWORD", " 1"}, 2, "a REG_DWORD is a number"},
        {{"set", "HKLM\\Software\\X", "v", "REG_DWORD", "0x"}, 2, "a REG_DWORD is a number"},
        {{"set", "HKLM\\Software\\X", "v", "REG_BINARY", "abc"}, 2, "even number of hex digits"},
        {{"set", "HKLM\\Software\\X", "v", "REG_MULTI_SZ", "a"}, 2, "vmdreg writes REG_SZ"},
        {{"set", "HKLM\\Software\\\\X", "v", "REG_SZ", "a"}, 1, "The specified path is invalid."},
        {{"get", "HKLM\\Software\\X"}, 2, "usage: vmdreg"},
        {{"remove", "HKLM\\Software\\X"}, 2, "usage: vmdreg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        const ProgramRun run = vmdreg(c.arguments);
        EXPECT_EQ(c.exitCode, run.exitCode);
        EXPECT_EQ("", run.out);
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
    }
    DWORD type = REG_NONE;
    // None of the failed sets above changed v, which still holds 1.
    EXPECT_EQ(std::string("\1\0\0\0", 4), QueryRaw("Software\\X", "v", type));
}

}  // namespace
