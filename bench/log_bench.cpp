// Cost of the server log on a request's path: a filtered-out call, a written line, a line with an
// 80-byte hex dump, and a call while logging is off (which reads the registry every time); on one
// thread and on eight writing at once. Beside the log's own write (one write per line under its
// lock), two other ways of writing a line before the call returns, on the same lines and file:
// an O_APPEND write per line with the count kept apart, outside any lock (which cannot keep the
// times in file order), and group commit (one thread writes every queued line while the others
// wait for theirs).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "foundation/server_log.h"
#include "foundation/server_log_internal.h"
#include "platform/registry/registry.h"
#include "tests/foundation/temp_folder.h"

namespace {

// The working folder of the whole run, with the registry store in it.
struct ScratchRun {
    ScratchRun()
    {
        if (chdir(folder.path().c_str()) != 0) {
            std::abort();
        }
        setenv("VERIMOND_REGISTRY", (folder / "registry.db").c_str(), 1);
    }
    ~ScratchRun() { CloseLog(); }

    TempFolder folder;
};

void SetLogSize(DWORD size)
{
    static ScratchRun run;
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Verimond Server", 0, nullptr, REG_OPTION_NON_VOLATILE,
                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExA(key, "LogSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&size), sizeof size);
    RegCloseKey(key);
    CloseLog();
}

constexpr const char* kMessageFormat = "Ardentis: [Connection ID: %lu] TNC Message Inner: %lu";

// LogLevel is missing, so lines up to level 100 are written.
void BM_LogLine(benchmark::State& state, DWORD logSize, uint32_t level, int32_t dumpLength)
{
    if (state.thread_index() == 0) {
        SetLogSize(logSize);
    }
    unsigned char message[256];
    for (unsigned i = 0; i < sizeof message; ++i) {
        message[i] = static_cast<unsigned char>(i * 7);
    }
    for (auto _ : state) {
        WriteLog("TNCS", level, kMessageFormat, 17ul, 3303ul);
        if (dumpLength > 0) {
            WriteLogHexDump("TNCS", level, message, dumpLength);
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_LogLine, filtered_out, 10000000, 200, 0)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(BM_LogLine, written, 10000000, 5, 0)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(BM_LogLine, written_with_80_byte_dump, 10000000, 5, 80)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(BM_LogLine, logging_off, 0, 5, 0);

// The other candidates write to a file of their own, beside the log's, with lines built as the
// log builds them. The file is emptied when it passes the log's largest size, as a rotation would.
constexpr uint32_t kCandidateFileLimit = 10000000;

int OpenCandidateFile()
{
    static ScratchRun run;
    return open("candidate.log", O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
}

void AppendFormatted(LogLineText& line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormatted(LogLineText& line, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    AppendMessage(line, format, arguments);
    va_end(arguments);
}

// "yyyy/mm/dd hh:mm:ss TNCS 10 message\n" with the time read now.
void BuildLine(LogLineText& line)
{
    struct tm now {};
    const time_t second = time(nullptr);
    localtime_r(&second, &now);
    char time[32];
    line.append(time, strftime(time, sizeof time, "%Y/%m/%d %H:%M:%S ", &now));
    AppendLineHead(line, "TNCS", 10);
    AppendFormatted(line, kMessageFormat, 17ul, 3303ul);
    line.push_back('\n');
}

// An O_APPEND write per line outside any lock; the count is an atomic of its own.
void BM_CandidateAppendWithoutLock(benchmark::State& state)
{
    static int file = -1;
    static std::atomic<uint64_t> counted{0};
    if (state.thread_index() == 0) {
        file = OpenCandidateFile();
    }
    for (auto _ : state) {
        LogLineText line;
        BuildLine(line);
        if (write(file, line.data(), line.size()) < 0) {
            state.SkipWithError("write failed");
        }
        if (counted.fetch_add(line.size()) > kCandidateFileLimit && ftruncate(file, 0) == 0) {
            counted = 0;
        }
    }
    if (state.thread_index() == 0) {
        close(file);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CandidateAppendWithoutLock)->Threads(1)->Threads(8)->UseRealTime();

// Group commit: a line is queued under the lock; the first thread that finds
// no writer at work writes the whole queue with the lock left, while the others wait until their
// line is written.
struct GroupCommit {
    std::mutex lock;
    std::condition_variable written;
    std::string queued;
    std::string writing;
    uint64_t lastQueued = 0;
    uint64_t lastWritten = 0;
    bool writerActive = false;
    uint64_t counted = 0;
    int file = -1;

    void Write(const LogLineText& line)
    {
        std::unique_lock<std::mutex> held(lock);
        queued.append(line.data(), line.size());
        const uint64_t mine = ++lastQueued;
        while (lastWritten < mine) {
            if (writerActive) {
                written.wait(held);
                continue;
            }
            writerActive = true;
            writing.swap(queued);
            const uint64_t batchEnd = lastQueued;
            held.unlock();
            if (write(file, writing.data(), writing.size()) < 0) {
                std::abort();
            }
            held.lock();
            counted += writing.size();
            if (counted > kCandidateFileLimit && ftruncate(file, 0) == 0) {
                counted = 0;
            }
            writing.clear();
            lastWritten = batchEnd;
            writerActive = false;
            written.notify_all();
        }
    }
};

void BM_CandidateGroupCommit(benchmark::State& state)
{
    static GroupCommit commit;
    if (state.thread_index() == 0) {
        commit.file = OpenCandidateFile();
    }
    for (auto _ : state) {
        LogLineText line;
        BuildLine(line);
        commit.Write(line);
    }
    if (state.thread_index() == 0) {
        close(commit.file);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CandidateGroupCommit)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
