/*
 * Checks that an exclusive file lock has one holder at a time. A second try fails with
 * EWOULDBLOCK, both in this process and in a forked child. Taking the lock creates the missing
 * parent folder with mode 0700, and dropping the holder lets the next try succeed.
 */
#include "platform/file_lock.h"
#include "tests/foundation/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(FileLock, OneHolderAtATime_InThisProcessOrAnother_UntilItGoes)
{
    TempFolder folder;
    const std::string path = folder / "state/registry.db.server-lock";
    int error = 0;
    std::unique_ptr<FileLock> first = FileLock::TryExclusive(path, error);
    ASSERT_NE(nullptr, first) << error;
    struct stat info {};
    ASSERT_EQ(0, stat((folder / "state").c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 07777);

    EXPECT_EQ(nullptr, FileLock::TryExclusive(path, error));
    EXPECT_EQ(EWOULDBLOCK, error);
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        int childError = 0;
        // _exit skips destructors and exit handlers, so the child does not remove the parent's
        // TempFolder. Exit code 0 means it was refused with EWOULDBLOCK.
        _exit(FileLock::TryExclusive(path, childError) == nullptr && childError == EWOULDBLOCK ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Destroying the holder releases the lock for the try below.
    first.reset();
    EXPECT_NE(nullptr, FileLock::TryExclusive(path, error)) << error;
}

}  // namespace
