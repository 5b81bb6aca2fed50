// Cost of the server log on a request's path: a filtered-out call, a written line, a line with an
// 80-byte hex dump, a request's 22 lines held in a batch, and a call while logging is off (which
// reads the registry every time); on one thread and on eight writing at once.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>

#include "foundation/server_log.h"
#include "platform/registry.h"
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
        WriteLog("TNCS", level, "connection %d: message of %d bytes", 17, dumpLength);
        if (dumpLength > 0) {
            WriteLogHexDump("TNCS", level, message, dumpLength);
        }
    }
    state.SetItemsProcessed(state.iterations());
}
// The lines of one handshake start, held and written as one append: items are lines.
void BM_RequestBatch(benchmark::State& state)
{
    constexpr int LinesPerRequest = 22;
    if (state.thread_index() == 0) {
        SetLogSize(10000000);
    }
    for (auto _ : state) {
        ScopedLogBatch request;
        for (int line = 0; line < LinesPerRequest; ++line) {
            WriteLog("TNCS", 10, "Ardentis: [Connection ID: %lu] TNC Message Inner: %lu", 17ul, 3303ul);
        }
    }
    state.SetItemsProcessed(state.iterations() * LinesPerRequest);
}
BENCHMARK(BM_RequestBatch)->Threads(1)->Threads(8)->UseRealTime();

BENCHMARK_CAPTURE(BM_LogLine, filtered_out, 10000000, 200, 0)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(BM_LogLine, written, 10000000, 5, 0)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(BM_LogLine, written_with_80_byte_dump, 10000000, 5, 80)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(BM_LogLine, logging_off, 0, 5, 0);

}  // namespace
