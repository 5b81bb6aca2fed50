// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the object goes.
#pragma once

#include <stdlib.h>

#include <cerrno>

#include <filesystem>
#include <string>
#include <system_error>

// Copying is deleted because two copies would each remove the same folder when destroyed.
class TempFolder {
public:
    TempFolder()
    {
        const char* base = getenv("TMPDIR");
        // An empty TMPDIR falls back to /tmp just like an unset one. mkdtemp replaces the trailing
        // six X's in place, so pattern holds the created path afterwards.
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vmd-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        folder = pattern;
    }
    ~TempFolder()
    {
        // Removal errors go into ignored so the destructor never throws, and a folder left behind
        // goes unreported.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return folder; }
    std::string operator/(const std::string& name) const { return folder + "/" + name; }

private:
    std::string folder;
};
