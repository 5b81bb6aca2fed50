// IMVs installed for one test as an installer would: a copy of a test plug-in named
// "<name>.so" in the working folder, registered under the IF-IMV key with Path and
// Description. A plug-in's mode goes in TEST_IMV_MODE_<name>; every plug-in appends its calls
// to one record file (TEST_IMV_RECORD).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "foundation/registry_settings.h"
#include "platform/registry/registry.h"

constexpr const char kLoadedImvsKeyPath[] = "Software\\Corvane\\Verimond Server\\LoadedIMVs";

class InstalledImvs {
public:
    InstalledImvs() : folder(std::filesystem::current_path().string()), record(folder + "/calls.txt")
    {
        setenv("TEST_IMV_RECORD", record.c_str(), 1);
    }
    ~InstalledImvs()
    {
        for (const std::string& name : modes)
            unsetenv(ModeVariable(name).c_str());
        unsetenv("TEST_IMV_RECORD");
    }
    InstalledImvs(const InstalledImvs&) = delete;
    InstalledImvs& operator=(const InstalledImvs&) = delete;

    // Copies the plug-in to "<name>.so", registers it and sets its mode; gives the copy's path.
    std::string Install(const std::string& name, const std::string& mode = "", const char* plugin = TEST_IMV_PATH)
    {
        const std::string path = CopyPlugin(name, plugin);
        SetMode(name, mode);
        Register(name, path);
        return path;
    }

    // Copies the plug-in to "<name>.so" without registering it.
    std::string CopyPlugin(const std::string& name, const char* plugin) const
    {
        const std::string path = folder + "/" + name + ".so";
        std::filesystem::copy_file(plugin, path, std::filesystem::copy_options::overwrite_existing);
        return path;
    }

    void SetMode(const std::string& name, const std::string& mode)
    {
        setenv(ModeVariable(name).c_str(), mode.c_str(), 1);
        modes.insert(name);
    }

    // Creates the IMV's registration subkey with a Path value (of that name and type) and a
    // Description (of that name).
    static void Register(const std::string& name, const std::string& path, const char* pathName = "Path",
                         DWORD type = REG_SZ, const char* descriptionName = "Description")
    {
        RegisterPath(name, pathName, type, path.c_str(), static_cast<DWORD>(path.size() + 1), descriptionName);
    }

    // A registration subkey whose Path is the DWORD value.
    static void RegisterDwordPath(const std::string& name, DWORD value)
    {
        RegisterPath(name, "Path", REG_DWORD, &value, sizeof value);
    }

    static void RegisterPath(const std::string& name, const char* pathName, DWORD type, const void* data, DWORD size,
                             const char* descriptionName = "Description")
    {
        HKEY key = nullptr;
        const std::string path = std::string(kImvsKeyPath) + "\\" + name;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, pathName, 0, type, static_cast<const BYTE*>(data), size));
        const std::string description = DescriptionOf(name);
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, descriptionName, 0, REG_SZ,
                                                reinterpret_cast<const BYTE*>(description.c_str()),
                                                static_cast<DWORD>(description.size() + 1)));
        RegCloseKey(key);
    }

    static std::string DescriptionOf(const std::string& name) { return "The " + name + " verifier"; }

    // Every recorded line, in order.
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> lines;
        std::ifstream file(record);
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

    // How often that exact line was recorded.
    size_t Count(const std::string& line) const
    {
        const std::vector<std::string> lines = Calls();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }

    // The recorded lines of one IMV that begin with the entry point's name.
    std::vector<std::string> CallsOf(const std::string& name, const std::string& entryPoint) const
    {
        std::vector<std::string> found;
        const std::string prefix = name + " " + entryPoint;
        for (const std::string& line : Calls()) {
            if (line.compare(0, prefix.size(), prefix) == 0)
                found.push_back(line);
        }
        return found;
    }

    // The subkey names of LoadedIMVs; empty when the key is missing.
    static std::set<std::string> LoadedImvsRecord()
    {
        std::set<std::string> names;
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLoadedImvsKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return names;
        char name[260];
        for (DWORD index = 0;; ++index) {
            DWORD length = sizeof name;
            if (RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            names.insert(name);
        }
        RegCloseKey(key);
        return names;
    }

    const std::string folder;

private:
    static std::string ModeVariable(const std::string& name) { return "TEST_IMV_MODE_" + name; }

    const std::string record;
    std::set<std::string> modes;
};
