// A fresh working folder with its own registry store for one test, and the lines the server log
// ("vmd.log") wrote there.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/server_log.h"
#include "tests/foundation/temp_folder.h"

struct LogLine {
    uint32_t level = 0;
    std::string message;

    bool operator==(const LogLine&) const = default;
};

class EngineTestFolder {
public:
    EngineTestFolder() : previous(std::filesystem::current_path())
    {
        setenv("VERIMOND_REGISTRY", (folder / "registry.db").c_str(), 1);
        std::filesystem::current_path(folder.path());
        CloseLog();
    }
    ~EngineTestFolder()
    {
        CloseLog();
        std::filesystem::current_path(previous);
        unsetenv("VERIMOND_REGISTRY");
    }
    EngineTestFolder(const EngineTestFolder&) = delete;
    EngineTestFolder& operator=(const EngineTestFolder&) = delete;

    // Every line of the log so far, with the tag "TNCS": "yyyy/mm/dd hh:mm:ss TNCS level message".
    std::vector<LogLine> LogLines() const
    {
        std::vector<LogLine> lines;
        std::ifstream log(folder / "vmd.log");
        std::string text;
        while (std::getline(log, text)) {
            char date[16] = {};
            char time[16] = {};
            unsigned level = 0;
            int consumed = 0;
            if (std::sscanf(text.c_str(), "%15s %15s TNCS %u %n", date, time, &level, &consumed) == 3 &&
                consumed > 0)
                lines.push_back({level, text.substr(static_cast<size_t>(consumed))});
        }
        return lines;
    }

    // Whether the log holds the line at that level.
    bool Logged(uint32_t level, const std::string& message) const
    {
        for (const LogLine& line : LogLines()) {
            if (line == LogLine{level, message})
                return true;
        }
        return false;
    }

private:
    TempFolder folder;
    std::filesystem::path previous;
};
