// The service manager over unit files in a temporary unit folder, checked with systemd-analyze.
#include "platform/service/manager.h"
#include "tests/foundation/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

// kName is passed as both the service name and the display name in every create; kUnit is the file
// name the tests expect the manager to write into the unit folder, reached through UnitPath.
constexpr const char* kName = "Corvane Verimond Server";
constexpr const char* kUnit = "CorvaneVerimondServer.service";

// Deleter that lets std::unique_ptr own a service handle, since an SC_HANDLE is a pointer to
// SC_HANDLE__; unique_ptr never calls it on null, so a failed open or create yields an empty
// Handle that tests can check for truth and drop without cleanup.
struct HandleCloser {
    void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using Handle = std::unique_ptr<SC_HANDLE__, HandleCloser>;

// Whole file as one string; a file that doesn't exist reads as an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// systemd-analyze verify's exit status and what it wrote.
int Verify(const std::string& unitPath, std::string& output)
{
    // The log is kept beside the unit and removed once read, so each call starts from a new log.
    const std::string log = unitPath + ".verify";
    // Single quotes keep blanks, percent signs and dollar signs in the path literal for the shell;
    // both output streams go to the log, so a warning counts as output even when the exit status
    // is 0.
    const std::string command = "systemd-analyze verify '" + unitPath + "' >'" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    output = ReadFile(log);
    std::filesystem::remove(log);
    // A shell that did not exit normally gives -1, which never matches the 0 the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ServiceManagerTest : public ::testing::Test {
protected:
    // Each test gets its own unit folder through this variable, set before any Manager call and
    // removed afterwards so later tests don't inherit it.
    void SetUp() override { setenv("VERIMOND_UNIT_DIR", units.path().c_str(), 1); }
    void TearDown() override { unsetenv("VERIMOND_UNIT_DIR"); }

    Handle Manager() { return Handle(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)); }

    // A failed create returns an empty Handle and leaves its error for GetLastError, which several
    // tests read right after.
    Handle Create(SC_HANDLE manager, const std::string& path)
    {
        return Handle(CreateServiceA(manager, kName, kName, SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
                                     SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    }

    // A copy of an executable at a path with the given folder name.
    std::string ProgramIn(const std::string& folderName)
    {
        // programs is a fresh TempFolder for each test, and copy_file without options throws on an
        // existing target, so a folder name is used once per test.
        const std::string folder = programs / folderName;
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/VerimondServer";
        // A real executable, so systemd-analyze verify finds the program that ExecStart names.
        std::filesystem::copy_file("/bin/true", path);
        return path;
    }

    std::string UnitPath() const { return units / kUnit; }

    TempFolder units;
    TempFolder programs;
};

TEST_F(ServiceManagerTest, CreateService_WritesAUnitThatSystemdAcceptsForAnyProgramPath)
{
    // Blanks, specifiers and variables must reach ExecStart literally.
    const char* folders[] = {"plain", "with blank", "100% of $HOME"};
    // Each pass deletes its service at the end, since the next create under the same kName would
    // otherwise fail as already existing.
    for (const char* folderName : folders) {
        SCOPED_TRACE(folderName);
        const std::string program = ProgramIn(folderName);
        Handle manager = Manager();
        ASSERT_TRUE(manager);
        Handle service = Create(manager.get(), program);
        ASSERT_TRUE(service) << GetLastError();

        std::string output;
        // Exit status 0 with empty output, so even a systemd warning about the unit fails the
        // check.
        EXPECT_EQ(0, Verify(UnitPath(), output)) << output;
        EXPECT_EQ("", output);
        const std::string unit = ReadFile(UnitPath());
        EXPECT_NE(std::string::npos, unit.find("Description=Corvane Verimond Server\n"));
        EXPECT_NE(std::string::npos, unit.find("Type=notify\n"));
        EXPECT_NE(std::string::npos, unit.find("WantedBy=multi-user.target\n"));
        EXPECT_NE(std::string::npos, unit.find("TimeoutStopSec=45s\n"));
        EXPECT_NE(std::string::npos, unit.find("LimitNOFILE=4096\n"));
        // A crashed service comes back; the protections leave its log folder and its store writable.
        EXPECT_NE(std::string::npos, unit.find("Restart=on-failure\nRestartSec=2s\n"));
        EXPECT_NE(std::string::npos, unit.find("NoNewPrivileges=yes\n"));
        EXPECT_NE(std::string::npos, unit.find("PrivateTmp=yes\n"));
        EXPECT_NE(std::string::npos, unit.find("ProtectSystem=strict\n"));
        EXPECT_NE(std::string::npos, unit.find("StateDirectory=verimond\n"));
        // systemd reads % as the start of a specifier and %% as a literal percent, so the expected
        // ReadWritePaths doubles it: the folder ending in 100% of $HOME is written with 100%% of
        // $HOME. Only the first percent is doubled, which covers these folder names.
        std::string folder = std::filesystem::path(program).parent_path().string();
        if (const size_t percent = folder.find('%'); percent != std::string::npos)
            folder.insert(percent, "%");
        EXPECT_NE(std::string::npos, unit.find("ReadWritePaths=\"" + folder + "\"\n")) << unit;

        ASSERT_TRUE(DeleteService(service.get()));
    }
}

TEST_F(ServiceManagerTest, CreateService_NamesARelativeProgramAbsolutelyAndQuoted)
{
    const std::string program = ProgramIn("bin");
    // The relative path is resolved against the working directory at CreateService time, and
    // bin/../bin/VerimondServer must come out as the absolute, normalized program path in quotes.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(programs.path());
    Handle manager = Manager();
    Handle service = Create(manager.get(), "bin/../bin/VerimondServer");
    // The old working directory comes back before the ASSERT, so a failed create cannot leave
    // later tests running inside the program folder.
    std::filesystem::current_path(before);
    ASSERT_TRUE(service) << GetLastError();

    EXPECT_NE(std::string::npos, ReadFile(UnitPath()).find("ExecStart=\"" + program + "\"\n"));
    std::string output;
    EXPECT_EQ(0, Verify(UnitPath(), output)) << output;
}

TEST_F(ServiceManagerTest, CreateService_EnablesTheUnitForBootLikeSystemctl)
{
    Handle manager = Manager();
    Handle service = Create(manager.get(), ProgramIn("bin"));
    ASSERT_TRUE(service);

    // systemctl enable places a link for a WantedBy=multi-user.target unit in
    // multi-user.target.wants; here it must point at the absolute unit path.
    const std::string link = units / (std::string("multi-user.target.wants/") + kUnit);
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(UnitPath(), std::filesystem::read_symlink(link).string());
}

TEST_F(ServiceManagerTest, CreateService_RefusesAnExistingUnitAndLeavesItAlone)
{
    Handle manager = Manager();
    ASSERT_TRUE(Create(manager.get(), ProgramIn("first")));
    const std::string first = ReadFile(UnitPath());

    // The second create, with another program, fails as existing, and the unit keeps the first
    // program's text byte for byte.
    EXPECT_FALSE(Create(manager.get(), ProgramIn("second")));
    EXPECT_EQ(ERROR_SERVICE_EXISTS, GetLastError());
    EXPECT_EQ(first, ReadFile(UnitPath()));
}

TEST_F(ServiceManagerTest, ChangeServiceConfig2_PutsTheDescriptionAboveTheUnit)
{
    Handle manager = Manager();
    Handle service = Create(manager.get(), ProgramIn("bin"));
    ASSERT_TRUE(service);
    SERVICE_DESCRIPTIONA first{"First text"};
    ASSERT_TRUE(ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_DESCRIPTION, &first));
    SERVICE_DESCRIPTIONA second{"Manages Verimond"};
    ASSERT_TRUE(ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_DESCRIPTION, &second));

    const std::string unit = ReadFile(UnitPath());
    // Position 0 means the unit begins with the description as a comment line directly above
    // [Unit]; the second call replaces the first, so nothing of First text is left.
    EXPECT_EQ(0u, unit.find("# Manages Verimond\n[Unit]\n"));
    EXPECT_EQ(std::string::npos, unit.find("First text"));
    std::string output;
    EXPECT_EQ(0, Verify(UnitPath(), output)) << output;
}

TEST_F(ServiceManagerTest, DeleteService_RemovesUnitAndLinkAndThenTheServiceIsGone)
{
    Handle manager = Manager();
    ASSERT_TRUE(Create(manager.get(), ProgramIn("bin")));
    // Two handles to one service: after deletion through the first, the second can only report the
    // service as marked for delete, and a new open finds nothing.
    Handle service(OpenServiceA(manager.get(), kName, SERVICE_ALL_ACCESS));
    ASSERT_TRUE(service);
    Handle again(OpenServiceA(manager.get(), kName, SERVICE_ALL_ACCESS));

    ASSERT_TRUE(DeleteService(service.get()));
    EXPECT_FALSE(std::filesystem::exists(UnitPath()));
    EXPECT_FALSE(std::filesystem::is_symlink(units / (std::string("multi-user.target.wants/") + kUnit)));

    EXPECT_FALSE(DeleteService(again.get()));
    EXPECT_EQ(ERROR_SERVICE_MARKED_FOR_DELETE, GetLastError());
    EXPECT_FALSE(Handle(OpenServiceA(manager.get(), kName, SERVICE_ALL_ACCESS)));
    EXPECT_EQ(ERROR_SERVICE_DOES_NOT_EXIST, GetLastError());
}

TEST_F(ServiceManagerTest, CreateService_RefusesWhatAUnitCannotSay)
{
    Handle manager = Manager();
    const std::string program = ProgramIn("bin");
    // A slash cannot stand in a unit file name, so the create fails with ERROR_INVALID_NAME.
    EXPECT_FALSE(Handle(CreateServiceA(manager.get(), "a/b", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, program.c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr)));
    EXPECT_EQ(ERROR_INVALID_NAME, GetLastError());
    // systemd refuses quotes and backslashes in the program's path.
    for (const char* path : {"/opt/x\nExecStartPre=/bin/false", "/opt/quote\"d", "/opt/back\\slash", "/opt/it's"}) {
        EXPECT_FALSE(Create(manager.get(), path)) << path;
        EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError()) << path;
    }
    // A named service account is refused; after all these refusals no unit file may exist.
    EXPECT_FALSE(Handle(CreateServiceA(manager.get(), kName, kName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, program.c_str(), nullptr, nullptr,
                                       nullptr, "someone", nullptr)));
    EXPECT_EQ(ERROR_INVALID_SERVICE_ACCOUNT, GetLastError());
    EXPECT_FALSE(std::filesystem::exists(UnitPath()));
}

TEST_F(ServiceManagerTest, OpenSCManager_FailsWithoutItsUnitFolder)
{
    // A unit folder that doesn't exist makes OpenSCManager fail rather than create the folder.
    setenv("VERIMOND_UNIT_DIR", (units / "missing").c_str(), 1);
    EXPECT_FALSE(Manager());
    EXPECT_EQ(ERROR_DATABASE_DOES_NOT_EXIST, GetLastError());
}

TEST_F(ServiceManagerTest, OpenSCManager_FailsWithoutSystemd)
{
    // Checked only where sd_booted reports no systemd, and with the variable unset the manager has
    // no test folder to fall back on either.
    if (sd_booted() > 0)
        GTEST_SKIP() << "systemd runs on this machine";
    unsetenv("VERIMOND_UNIT_DIR");
    EXPECT_FALSE(Manager());
    EXPECT_EQ(ERROR_DATABASE_DOES_NOT_EXIST, GetLastError());
}

}  // namespace
