// The server's lines about the key file: a file others may read is a warning with its mode, and a
// key file being written over is not reported until it reads whole.
#include "foundation/kvq_key_file.h"
#include "foundation/kvq_key_file_report.h"
#include "tests/foundation/server_log_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

class KeyFileReport : public ServerLogTest {
protected:
    void SetUp() override
    {
        ServerLogTest::SetUp();
        setenv("VERIMOND_KEYFILE", path.c_str(), 1);
        WriteKeys(std::string(48, 'k'));
    }
    void TearDown() override
    {
        unsetenv("VERIMOND_KEYFILE");
        ServerLogTest::TearDown();
    }

    void WriteKeys(const std::string& bytes) const
    {
        std::ofstream(path, std::ios::binary) << bytes;
        chmod(path.c_str(), 0600);
    }

    std::string WarningFor(const char* mode) const
    {
        return std::string(kPrefix) + "1 Warning: the key file " + path + " can be read by other users (mode " + mode +
               "): anyone who can read it can decrypt the stored secrets; make it readable by its owner only "
               "(chmod 600)\n";
    }

    const std::string path = folder / "keys.bin";
};

TEST_F(KeyFileReport, FileOthersMayRead_IsAWarningWithItsModeOncePerMode_AndItsKeysAreUsed)
{
    ReportKvqKeyFile();
    EXPECT_EQ(Log(), "");

    chmod(path.c_str(), 0644);
    ReportKvqKeyFile();
    ReportKvqKeyFile();
    EXPECT_EQ(Log(), WarningFor("0644"));
    std::string error;
    EXPECT_NE(CurrentKvqInstallationKeys(&error), nullptr) << error;

    chmod(path.c_str(), 0600);
    ReportKvqKeyFile();
    chmod(path.c_str(), 0640);
    ReportKvqKeyFile();
    EXPECT_EQ(Log(), WarningFor("0644") + WarningFor("0640"));
}

TEST_F(KeyFileReport, SameKeysCopiedOverSlowly_LogNothing)
{
    ReportKvqKeyFile();
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The writer pauses between its bytes, as a loaded machine's copy may between its truncation
    // and its write; the report looks while it writes.
    std::atomic<bool> looking{false};
    std::thread writer([&] {
        while (!looking.load())
            std::this_thread::yield();
        for (char byte : std::string(48, 'k')) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (write(fd, &byte, 1) != 1)
                return;
        }
    });
    looking.store(true);
    ReportKvqKeyFile();
    writer.join();
    close(fd);
    ReportKvqKeyFile();
    EXPECT_EQ(Log(), "");
}

TEST_F(KeyFileReport, FileLeftEmpty_IsReportedOnceItHasStayedEmpty)
{
    ReportKvqKeyFile();
    WriteKeys("");
    ReportKvqKeyFile();
    EXPECT_EQ(Log(), std::string(kPrefix) + "1 No stored secret can be read until the key file can be: the key file " +
                         path + " holds 0 bytes, not the 48 of a key file\n");
}

}  // namespace
