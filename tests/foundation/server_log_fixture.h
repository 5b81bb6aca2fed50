// The server log's tests: each runs in its own working folder with its own registry store, under
// a fixed clock; and helpers to read what the log wrote.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/server_log.h"
#include "foundation/server_log_internal.h"
#include "platform/registry/registry.h"
#include "tests/foundation/temp_folder.h"

inline constexpr const char* productKey = "Software\\Corvane\\Verimond Server";
inline constexpr const char* kPrefix = "2009/03/07 08:05:09 TNCS ";

inline void March7th2009(struct tm* localTime)
{
    *localTime = {};
    localTime->tm_year = 2009 - 1900;
    localTime->tm_mon = 2;
    localTime->tm_mday = 7;
    localTime->tm_hour = 8;
    localTime->tm_min = 5;
    localTime->tm_sec = 9;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

inline std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline void SetValue(const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, productKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

inline void SetDword(const char* name, DWORD value)
{
    SetValue(name, REG_DWORD, &value, sizeof value);
}

// Each test runs in its own working folder with its own registry store.
class ServerLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousFolder = std::filesystem::current_path();
        std::filesystem::current_path(folder.path());
        setenv("VERIMOND_REGISTRY", (folder / "registry.db").c_str(), 1);
        CloseLog();
        SetLogClock(March7th2009);
    }

    void TearDown() override
    {
        CloseLog();
        SetLogClock(nullptr);
        std::filesystem::current_path(previousFolder);
        unsetenv("VERIMOND_REGISTRY");
    }

    static std::string Log() { return ReadFile(kLogFileName); }
    static uint32_t Counted() { return GetLogStatus().bytesWritten; }

    TempFolder folder;
    std::filesystem::path previousFolder;
};

// Each thread's lines, all of one length: "thread T round RRR ppp...".
inline std::string ThreadLine(int thread, int round, size_t length)
{
    char head[32];
    const int headLength = snprintf(head, sizeof head, "thread %d round %03d ", thread, round);
    return head + std::string(length - static_cast<size_t>(headLength), 'p');
}

// Every line that RunThreads wrote with ThreadLine, sorted, under the fixed clock at level 1.
inline std::vector<std::string> SortedThreadLines(int threads, int rounds, size_t length)
{
    std::vector<std::string> lines;
    for (int t = 0; t < threads; ++t) {
        for (int round = 0; round < rounds; ++round) {
            lines.push_back(std::string(kPrefix) + "1 " + ThreadLine(t, round, length));
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

template <typename Body>
void RunThreads(int threads, Body body)
{
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back(body, t);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
}

