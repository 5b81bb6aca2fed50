/*
 * Tests File's appending, reading, unique creation and sizes, plus the helpers ExposedFileMode,
 * LinkFile, RemoveFile, FlushFolder and FileIdentityOf, against real files in a TempFolder.
 * Contents and Put read and write whole files through standard streams, so the expected bytes
 * never pass through File itself.
 */
#include "platform/file.h"
#include "platform/file_identity.h"
#include "tests/foundation/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Put(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

TEST(File, Append_WritesEveryPieceInOrder_EmptyOnesAndMoreThanOneWriteHolds)
{
    TempFolder folder;
    const std::string path = folder / "vmd.log";
    Put(path, "old\n");
    File file = File::OpenForAppending(path.c_str());
    ASSERT_TRUE(file.IsOpen());

    std::vector<std::string> texts;
    // 3 * kPiecesPerWrite + 5 pieces is more than kPiecesPerWrite. Every seventh piece (i = 0, 7,
    // 14, ...) is empty, so empty pieces sit among the others.
    for (size_t i = 0; i < 3 * File::kPiecesPerWrite + 5; ++i)
        texts.push_back(i % 7 == 0 ? std::string() : std::to_string(i) + ",");
    std::vector<FilePiece> pieces;
    std::string expected = "old\n";
    for (const std::string& text : texts) {
        // Each piece points into a string in texts, which is not changed again, so the pointers
        // stay valid.
        pieces.push_back({text.data(), text.size()});
        expected += text;
    }
    ASSERT_TRUE(file.Append(pieces.data(), pieces.size()));
    // The earlier "old\n" stays in front: opening for appending does not truncate.
    EXPECT_EQ(expected, Contents(path));
    EXPECT_EQ(static_cast<int64_t>(expected.size()), file.Size());

    File created = File::OpenForAppending((folder / "new.log").c_str());
    ASSERT_TRUE(created.IsOpen());
    struct stat status {};
    ASSERT_EQ(0, stat((folder / "new.log").c_str(), &status));
    // The mask keeps only permission bits beyond 0640. A new file may have fewer rights, as a
    // umask would give, but none more.
    EXPECT_EQ(0u, status.st_mode & 0777 & ~0640u);
}

TEST(File, OpenForReading_ReadAll_TellMissingFilesAndEarlyEnds)
{
    TempFolder folder;
    int error = 0;
    bool missing = false;
    File none = File::OpenForReading(folder / "absent", error, missing);
    EXPECT_FALSE(none.IsOpen());
    EXPECT_TRUE(missing);
    EXPECT_NE(0, error);

    // A path under a missing folder only has to fail to open; missing is not checked here.
    File notFile = File::OpenForReading(folder / "absent/below", error, missing);
    EXPECT_FALSE(notFile.IsOpen());

    Put(folder / "keys", "0123456789");
    File file = File::OpenForReading(folder / "keys", error, missing);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_FALSE(missing);
    char bytes[8] = {};
    ASSERT_TRUE(file.ReadAll(bytes, 6, error));
    EXPECT_EQ("012345", std::string(bytes, 6));
    // Only 4 of the 10 bytes remain after reading 6. ReadAll fails but leaves error 0, which tells
    // an early end apart from an I/O error.
    EXPECT_FALSE(file.ReadAll(bytes, 6, error));
    EXPECT_EQ(0, error);
    EXPECT_EQ(10, file.Size());
    EXPECT_TRUE(FileIdentityOf(file).regular);
    // The identity taken from the path equals the one taken from the open file.
    EXPECT_EQ(FileIdentityOf(folder / "keys"), FileIdentityOf(file));
}

TEST(File, CreateUnique_LinkFile_MakeAPrivateFileUnderANameNotTaken)
{
    TempFolder folder;
    const std::string path = folder / "keys.bin";
    std::string name;
    int error = 0;
    File file = File::CreateUnique(path, name, error);
    ASSERT_TRUE(file.IsOpen()) << error;
    // The unique name is path, a dot and six more characters: 7 extra in all.
    EXPECT_EQ(path.size() + 7, name.size());
    EXPECT_EQ(path + ".", name.substr(0, path.size() + 1));
    EXPECT_EQ(0u, ExposedFileMode(name));
    ASSERT_EQ(0, file.WriteAll("keys", 4));
    EXPECT_EQ(0, file.Flush());

    bool nameTaken = true;
    EXPECT_EQ(0, LinkFile(name, path, nameTaken));
    EXPECT_FALSE(nameTaken);
    // The second link fails because path now exists, and nameTaken says so.
    EXPECT_NE(0, LinkFile(name, path, nameTaken));
    EXPECT_TRUE(nameTaken);
    EXPECT_EQ(0, RemoveFile(name));
    // Removing the temporary name again fails since it is gone. The content stays reachable
    // through the link at path.
    EXPECT_NE(0, RemoveFile(name));
    EXPECT_EQ(0, FlushFolder(folder.path()));
    EXPECT_EQ("keys", Contents(path));
}

TEST(File, ExposedFileMode_IsTheModeOnlyWhenOthersMayRead)
{
    TempFolder folder;
    const std::string path = folder / "keys.bin";
    Put(path, "keys");
    const struct {
        mode_t mode;
        unsigned exposed;
    } cases[] = {{0600, 0}, {0700, 0}, {0620, 0}, {0602, 0}, {0640, 0640}, {0604, 0604}, {0644, 0644}, {0755, 0755}};
    for (const auto& c : cases) {
        ASSERT_EQ(0, chmod(path.c_str(), c.mode));
        EXPECT_EQ(c.exposed, ExposedFileMode(path)) << std::oct << c.mode;
    }
    EXPECT_EQ(0u, ExposedFileMode(folder / "absent"));
}

}  // namespace
