// The change notification of one file by its path: every way an administrator changes a file sets
// the event, a file beside it does not, and the file and its folder need not exist at first.
#include "platform/file_change_watch.h"

#include "platform/event.h"
#include "tests/foundation/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace {

// A bound on the wait for a change to arrive; it ends at once when the event is set.
constexpr DWORD kArrivalMs = 60000;

void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct ChangeCase {
    const char* name;
    // Prepares the folder before the watch starts; path is the watched file.
    std::function<void(const std::string& path)> before;
    std::function<void(const std::string& path)> change;
};

void PrintTo(const ChangeCase& row, std::ostream* out)
{
    *out << row.name;
}

class FileChange : public ::testing::TestWithParam<ChangeCase> {
protected:
    ~FileChange() override { CloseHandle(event); }

    std::unique_ptr<FileChangeWatch> StartWatch()
    {
        std::unique_ptr<FileChangeWatch> watch = FileChangeWatch::Start(path, event);
        EXPECT_NE(watch, nullptr);
        return watch;
    }

    TempFolder folder;
    const std::string path = folder / "sub/keys.bin";
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

TEST_P(FileChange, SetsTheEvent)
{
    const ChangeCase& row = GetParam();
    row.before(path);
    const std::unique_ptr<FileChangeWatch> watch = StartWatch();
    row.change(path);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, kArrivalMs));
}

const auto kFolderAndFile = [](const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    Write(path, std::string(48, 'a'));
};
const auto kFolderOnly = [](const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
};

INSTANTIATE_TEST_SUITE_P(
    Ways, FileChange,
    ::testing::Values(
        ChangeCase{"Created", kFolderOnly, [](const std::string& path) { Write(path, std::string(48, 'b')); }},
        ChangeCase{"WrittenAgainAlike", kFolderAndFile,
                   [](const std::string& path) { Write(path, std::string(48, 'a')); }},
        ChangeCase{"ReplacedByRename", kFolderAndFile,
                   [](const std::string& path) {
                       Write(path + ".new", std::string(48, 'b'));
                       std::filesystem::rename(path + ".new", path);
                   }},
        ChangeCase{"Removed", kFolderAndFile, [](const std::string& path) { std::filesystem::remove(path); }},
        ChangeCase{"FolderMadeLater", [](const std::string&) {},
                   [](const std::string& path) { kFolderAndFile(path); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileChange, ChangesBesideTheFile_AndAfterTheWatchEnded_SetNothing)
{
    kFolderAndFile(path);
    {
        const std::unique_ptr<FileChangeWatch> watch = StartWatch();
        Write(path + ".other", "other");
        Write(folder / "sub/registry.db", "store");
        // Longer than the watch's look at the file's identity.
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 1500));
    }
    Write(path, "changed");
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 1500));
}

TEST_F(FileChange, EachChange_SetsTheEventAgainOnceReset)
{
    kFolderAndFile(path);
    const std::unique_ptr<FileChangeWatch> watch = StartWatch();
    for (const char* text : {"one", "two", "three"}) {
        Write(path, text);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, kArrivalMs)) << text;
        ResetEvent(event);
    }
}

TEST_F(FileChange, FolderRemovedAndMadeAgain_IsWatchedAgain)
{
    kFolderAndFile(path);
    const std::unique_ptr<FileChangeWatch> watch = StartWatch();
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, kArrivalMs));
    ResetEvent(event);

    kFolderOnly(path);
    Write(path, "back");
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, kArrivalMs));
    ResetEvent(event);
    // By now the new folder is watched: a quick rewrite alike is seen too.
    Write(path, "back");
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, kArrivalMs));
}

}  // namespace
