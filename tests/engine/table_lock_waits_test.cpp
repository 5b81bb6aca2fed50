// The engine's table locks are held only for what needs them: the IMV list version is read
// without imvLock, and a handshake start writes its log lines after leaving both table locks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "foundation/server_log.h"
#include "tests/engine/handshake_fixture.h"

namespace {

using namespace std::chrono_literals;

// What a held lock would stall past; a wait ends as soon as what it awaits is there.
constexpr auto kBound = 60s;

class TableLockWaitsTest : public HandshakeFixture {
protected:
    TableLockWaitsTest() { AddImv("Alpha"); }
};

template <typename Result>
bool ReadyInTime(std::future<Result>& future)
{
    return future.wait_for(kBound) == std::future_status::ready;
}

TEST_F(TableLockWaitsTest, RoundsAndStateChanges_WriteTheVersionWhileAnotherThreadHoldsImvLock)
{
    uint32_t connectionId = 0;
    ASSERT_EQ(Begin(ImvInformation({{0}}), {}, connectionId).result, TNC_RESULT_SUCCESS);
    std::future<std::pair<uint32_t, uint32_t>> versions;
    bool answered = false;
    {
        qlfCriticalSectionLock heldElsewhere(engine->imvLock);
        versions = std::async(std::launch::async, [&] {
            const RoundAnswer round = Receive(connectionId, {});
            qlfArray<unsigned char> attributes;
            qlfArray<unsigned char> reply;
            uint32_t version = 0;
            engine->NotifyConnectionChange(connectionId, TNC_CONNECTION_STATE_ACCESS_ALLOWED, attributes, &version,
                                           reply);
            return std::pair{round.version, version};
        });
        answered = ReadyInTime(versions);
    }
    EXPECT_TRUE(answered) << "the round or the state change waited for imvLock";
    EXPECT_EQ(versions.get(), std::pair(kImvListVersion, kImvListVersion));
}

// The system call a thread of this process is blocked in, or -1 while it runs.
long BlockedSyscallOf(pid_t thread)
{
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    file >> number;
    return file ? number : -1;
}

// The log's file is a pipe that the test fills and reads: the log's next write blocks until the
// test drains it.
class StalledLogPipe {
public:
    StalledLogPipe()
    {
        CloseLog();
        unlink(kLogFile);
        EXPECT_EQ(mkfifo(kLogFile, 0600), 0);
        reader = open(kLogFile, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int filler = open(kLogFile, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const std::string kBlock(4096, 'f');
        while (write(filler, kBlock.data(), kBlock.size()) > 0) {
        }
        close(filler);
    }
    ~StalledLogPipe()
    {
        if (reader >= 0) {
            CloseLog();
            unlink(kLogFile);
            close(reader);
        }
    }
    StalledLogPipe(const StalledLogPipe&) = delete;
    StalledLogPipe& operator=(const StalledLogPipe&) = delete;

    // Reads what the log writes until done holds. Past the bound it breaks the pipe, so that the
    // writer fails and goes on (the log reopens a plain file), and gives false.
    template <typename Done>
    bool DrainUntil(Done done)
    {
        char buffer[65536];
        for (const auto until = std::chrono::steady_clock::now() + kBound; !done();) {
            if (std::chrono::steady_clock::now() > until) {
                std::signal(SIGPIPE, SIG_IGN);
                unlink(kLogFile);
                close(reader);
                reader = -1;
                return false;
            }
            if (read(reader, buffer, sizeof buffer) <= 0)
                std::this_thread::sleep_for(1ms);
        }
        return true;
    }

private:
    static constexpr const char* kLogFile = "vmd.log";
    int reader = -1;
};

TEST_F(TableLockWaitsTest, HandshakeStart_WritesItsLinesWithBothTableLocksLeft)
{
    StalledLogPipe pipe;
    std::atomic<pid_t> starter{0};
    std::future<uint32_t> started = std::async(std::launch::async, [&] {
        starter = static_cast<pid_t>(syscall(SYS_gettid));
        uint32_t connectionId = 0;
        return Begin(ImvInformation({{0, {{42}}}}), {}, connectionId).result;
    });

    // The start is blocked in its first write to the log.
    bool blocked = false;
    for (const auto until = std::chrono::steady_clock::now() + kBound; !blocked && std::chrono::steady_clock::now() < until;) {
        const long call = starter != 0 ? BlockedSyscallOf(starter) : -1;
        blocked = call == SYS_write || call == SYS_writev;
        if (!blocked)
            std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(blocked);
    // Meanwhile both tables can be used.
    std::future<bool> tables = std::async(std::launch::async, [&] {
        qlfRefPtrArray<CImvInfo> infos;
        uint32_t version = 0;
        engine->GetImvInfo(infos, &version);
        return SlotOf(1) != nullptr;
    });
    const bool tablesFree = ReadyInTime(tables);

    EXPECT_TRUE(pipe.DrainUntil([&] { return started.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(tablesFree) << "a table lock was held while the start waited for the log";
    EXPECT_TRUE(tables.get()) << "the new connection is in the table";
    EXPECT_EQ(started.get(), TNC_RESULT_SUCCESS);
}

}  // namespace
