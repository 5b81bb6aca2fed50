/*
 * Builds, on first use, a private temporary folder that the key-file script fills, and hands out
 * paths inside it. The folder and its files are removed when the program's static objects are
 * destroyed.
 */
#include "tests/soap/test_key_files.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace {

class KeyFileFolder {
public:
    KeyFileFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vmd-keys-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary folder");
        folder = pattern;
        const std::string command = std::string(VMD_TEST_KEY_FILE_SCRIPT) + " '" + folder.string() + "' >/dev/null";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("making the test key files failed");
    }
    ~KeyFileFolder() { std::filesystem::remove_all(folder); }
    KeyFileFolder(const KeyFileFolder&) = delete;
    KeyFileFolder& operator=(const KeyFileFolder&) = delete;

    std::filesystem::path folder;
};

}  // namespace

std::string testKeyFile(const std::string& name)
{
    // Function-local static: the script runs once per program, on the first call. If the
    // constructor throws, the object stays unbuilt and the next call tries again.
    static const KeyFileFolder keyFiles;
    return (keyFiles.folder / name).string();
}
