/*
 * Tests the registry calls from the outside: name case, enumeration order, value types and sizes,
 * key info, deletion, volatile keys, bad input, transactions and the store path. Each test builds
 * the fixture's TestRegistryStore and then works only through the Reg* calls and the helpers
 * TestKey, CreateTestKey, SetTestString and SetTestDword. EnumeratedNames walks enumeration
 * indices from zero until a call stops succeeding. SubkeyNames and ValueNames plug the key and
 * value enumerators into it, so a test can compare a whole list of names at once.
 */
#include "platform/registry/registry.h"
#include "tests/platform/registry/test_store.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

class RegistryTest : public ::testing::Test {
protected:
    TestRegistryStore store;
};

// Every name that enumeration by index gives, up to ERROR_NO_MORE_ITEMS.
std::vector<std::string> EnumeratedNames(HKEY key, LONG (*enumerate)(HKEY, DWORD, char*, DWORD*))
{
    std::vector<std::string> names;
    // Indices rise by one from zero. The first status other than success ends the walk, and any
    // status there but ERROR_NO_MORE_ITEMS fails the test while the names gathered so far are
    // still returned.
    for (DWORD index = 0;; ++index) {
        char name[260];
        // length goes in as the buffer's 260 bytes and comes back as the name's length without its
        // nul, which the check below holds to.
        DWORD length = sizeof name;
        const LONG status = enumerate(key, index, name, &length);
        if (status != ERROR_SUCCESS) {
            EXPECT_EQ(ERROR_NO_MORE_ITEMS, status);
            return names;
        }
        EXPECT_EQ(strlen(name), length);
        names.emplace_back(name);
    }
}

std::vector<std::string> SubkeyNames(HKEY key)
{
    // A lambda with no captures converts to the plain function pointer EnumeratedNames takes. The
    // trailing nullptrs skip the reserved slot, the class, its length and the last write time.
    return EnumeratedNames(key, [](HKEY k, DWORD index, char* name, DWORD* length) {
        return RegEnumKeyExA(k, index, name, length, nullptr, nullptr, nullptr, nullptr);
    });
}

std::vector<std::string> ValueNames(HKEY key)
{
    return EnumeratedNames(key, [](HKEY k, DWORD index, char* name, DWORD* length) {
        // Here the nullptrs skip the reserved slot, the type and the data, so only names are read.
        return RegEnumValueA(k, index, name, length, nullptr, nullptr, nullptr, nullptr);
    });
}

TEST_F(RegistryTest, Names_CompareWithoutCaseAndKeepTheirCase)
{
    TestKey product;
    DWORD disposition = 0;
    // The first create reports REG_CREATED_NEW_KEY. The second, with every path part in another
    // case, must report the existing key.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Verimond Server", 0, nullptr,
                                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, product.out(),
                                             &disposition));
    EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);
    ASSERT_EQ(ERROR_SUCCESS, SetTestString(product, "Certificate", "C:\\cert.pem"));

    TestKey again;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\corvane\\VERIMOND SERVER", 0, nullptr,
                                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, again.out(),
                                             &disposition));
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);
    // Writing through another spelling replaces the value and keeps its first name.
    ASSERT_EQ(ERROR_SUCCESS, SetTestString(again, "CERTIFICATE", "other"));
    // One value under its first spelling, seen through the first handle, shows that both handles
    // reach one key.
    EXPECT_EQ(std::vector<std::string>{"Certificate"}, ValueNames(product));

    char text[32];
    DWORD size = sizeof text;
    DWORD type = 0;
    // A third spelling still finds the value, with type REG_SZ and the data of the latest write.
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(product, "certificate", nullptr, &type, reinterpret_cast<BYTE*>(text), &size));
    EXPECT_EQ(REG_SZ, type);
    EXPECT_STREQ("other", text);

    TestKey software;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software", 0, KEY_READ, software.out()));
    // The software key has one child, and that name keeps the case of the first create.
    EXPECT_EQ(std::vector<std::string>{"Corvane"}, SubkeyNames(software));
}

TEST_F(RegistryTest, Enumeration_IsSortedWithoutRegardToCase)
{
    TestKey parent;
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Order", parent));
    // Each name becomes both a subkey and a DWORD value, so both enumerations sort the same set.
    for (const char* name : {"gamma", "Beta", "alpha", "Delta", "_under", "10"}) {
        TestKey child;
        ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(parent, name, child));
        ASSERT_EQ(ERROR_SUCCESS, SetTestDword(parent, name, 1));
    }
    // Letters fold to lower case before they compare: '_' sorts before them.
    const std::vector<std::string> kSorted{"10", "_under", "alpha", "Beta", "Delta", "gamma"};
    // In ASCII '1' is below '_' and '_' is below the lower-case letters. Folding is why "Beta"
    // follows "alpha" although 'B' is below 'a' as stored.
    EXPECT_EQ(kSorted, SubkeyNames(parent));
    EXPECT_EQ(kSorted, ValueNames(parent));
}

TEST_F(RegistryTest, Values_RoundTripEveryType)
{
    TestKey key;
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Types", key));
    // The explicit length 9 keeps the embedded nuls: two strings, each ended by a nul, then the
    // list's closing nul.
    const std::string kMulti("one\0two\0\0", 9);
    // Each case is written with its exact byte count and must come back byte for byte.
    // "unterminated" has no nul and "empty" has zero bytes, so nothing may be added or dropped.
    // The "" name is the key's default value.
    const struct {
        const char* name;
        DWORD type;
        std::string data;
    } cases[] = {
        {"sz", REG_SZ, std::string("text\0", 5)},
        {"unterminated", REG_SZ, "no nul"},
        {"expand", REG_EXPAND_SZ, std::string("%SystemRoot%\\x.dll\0", 19)},
        {"dword", REG_DWORD, std::string("\x2a\x00\x00\x00", 4)},
        {"binary", REG_BINARY, std::string("\x00\xff\x10", 3)},
        {"multi", REG_MULTI_SZ, kMulti},
        {"empty", REG_BINARY, ""},
        {"", REG_SZ, std::string("default\0", 8)},
    };
    for (const auto& c : cases)
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                                                static_cast<DWORD>(c.data.size())))
            << c.name;
    for (const auto& c : cases) {
        // 64 bytes is more than any case needs. size comes back as the stored byte count, and the
        // comparison uses that count rather than a nul.
        BYTE buffer[64] = {};
        DWORD size = sizeof buffer;
        DWORD type = 0;
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, c.name, nullptr, &type, buffer, &size)) << c.name;
        EXPECT_EQ(c.type, type) << c.name;
        EXPECT_EQ(c.data, std::string(reinterpret_cast<char*>(buffer), size)) << c.name;
    }
    BYTE buffer[4];
    DWORD size = sizeof buffer;
    // A null name reaches the default value, and null data asks for its size only: 8 bytes,
    // "default" plus its nul.
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, nullptr, nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(8u, size);
    // A missing value gives ERROR_FILE_NOT_FOUND even when a valid buffer is passed.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key, "missing", nullptr, nullptr, buffer, &size));
}

TEST_F(RegistryTest, QueryValue_SmallBufferGivesMoreDataAndTheNeededSize)
{
    TestKey key;
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Sizes", key));
    ASSERT_EQ(ERROR_SUCCESS, SetTestString(key, "Path", "/usr/lib/imv.so"));

    BYTE buffer[16] = {};
    // 15 bytes is one short: "/usr/lib/imv.so" is 15 characters, 16 with its nul.
    DWORD size = 15;
    DWORD type = 0;
    // The call fails with ERROR_MORE_DATA, yet still reports the type and the needed 16, and
    // leaves the zeroed buffer untouched.
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(key, "Path", nullptr, &type, buffer, &size));
    EXPECT_EQ(16u, size);
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ(0, buffer[0]);

    // With size zero and no buffer, the call succeeds and only sets size. That size then serves as
    // the buffer size for the real read.
    size = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Path", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(16u, size);
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Path", nullptr, nullptr, buffer, &size));
    EXPECT_STREQ("/usr/lib/imv.so", reinterpret_cast<char*>(buffer));

    char name[4];
    DWORD nameLength = sizeof name;
    // Value names follow the same rule: "Path" needs 5 characters with its nul, so a 4-character
    // buffer is too small.
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueA(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr));
    nameLength = 5;
    char longer[5];
    size = 3;
    // With room for the name but only a 3-byte data buffer, the call still gives ERROR_MORE_DATA.
    // It fills in the name and sets size to the 16 the data needs.
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueA(key, 0, longer, &nameLength, nullptr, &type, buffer, &size));
    EXPECT_EQ(16u, size);
    EXPECT_STREQ("Path", longer);
}

TEST_F(RegistryTest, QueryInfoKey_CountsSubkeysAndValues)
{
    TestKey key;
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Info", key));
    for (const char* name : {"ClientInfo0", "ClientInfo10", "X"}) {
        TestKey child;
        ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(key, name, child));
    }
    ASSERT_EQ(ERROR_SUCCESS, SetTestString(key, "Description", "twelve bytes"));
    ASSERT_EQ(ERROR_SUCCESS, SetTestDword(key, "Range", 4));

    DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
    // The nullptrs skip the class and its length, the reserved slot, the longest class, the
    // security descriptor size and the last write time.
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values,
                                              &maxValueName, &maxValue, nullptr, nullptr));
    // Name maxima are lengths without the nul: "ClientInfo10" has 12 characters and "Description"
    // 11. The 13 for the 12 characters of "twelve bytes" is its stored size with the nul, larger
    // than the DWORD's 4 bytes.
    EXPECT_EQ(3u, subKeys);
    EXPECT_EQ(12u, maxSubKey);
    EXPECT_EQ(2u, values);
    EXPECT_EQ(11u, maxValueName);
    EXPECT_EQ(13u, maxValue);
}

TEST_F(RegistryTest, DeleteKey_RefusesAKeyWithSubkeysAndStopsItsHandles)
{
    TestKey parent;
    TestKey child;
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Parent", parent));
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(parent, "Child", child));
    ASSERT_EQ(ERROR_SUCCESS, SetTestDword(child, "Value", 7));

    // Deleting a key that still has a subkey gives ERROR_ACCESS_DENIED, and a missing name gives
    // ERROR_FILE_NOT_FOUND. The subkey name matches without case, and once the subkey is gone the
    // parent may go.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Parent"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(parent, "Nobody"));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(parent, "CHILD"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Parent"));

    DWORD size = 4;
    BYTE data[4];
    char name[16];
    DWORD nameLength = sizeof name;
    TestKey deeper;
    // Every call through a handle opened before the delete, whether read, write, enumerate, create
    // or open, now gives ERROR_KEY_DELETED.
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExA(child, "Value", nullptr, nullptr, data, &size));
    EXPECT_EQ(ERROR_KEY_DELETED, SetTestDword(child, "Value", 8));
    EXPECT_EQ(ERROR_KEY_DELETED, RegEnumKeyExA(parent, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_KEY_DELETED, CreateTestKey(parent, "Again", deeper));
    EXPECT_EQ(ERROR_KEY_DELETED, RegOpenKeyExA(parent, "", 0, KEY_READ, deeper.out()));

    // A new key of the same name is another key: the old handles stay dead.
    TestKey recreated;
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Parent", recreated));
    EXPECT_EQ(ERROR_KEY_DELETED, SetTestDword(parent, "Value", 1));
    // Closing a handle to a deleted key still succeeds.
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(parent.release()));
    // An empty subkey name names the root itself, and deleting it is refused.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""));
}

TEST_F(RegistryTest, VolatileKeys_NeedVolatileChildrenAndVanishAtRestart)
{
    TestKey product;
    TestKey loaded;
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Verimond Server", product));
    // The added option makes this key volatile. Without it CreateTestKey asks for a non-volatile
    // key, as the refusals below show.
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(product, "LoadedIMVs", loaded, REG_OPTION_VOLATILE));

    TestKey child;
    // A non-volatile child is refused under a volatile key. That holds even when the volatile key
    // is only a middle part of a longer path, since the new keys would be its descendants.
    EXPECT_EQ(ERROR_CHILD_MUST_BE_VOLATILE, CreateTestKey(loaded, "Sample IMV", child));
    EXPECT_EQ(ERROR_CHILD_MUST_BE_VOLATILE, CreateTestKey(product, "LoadedIMVs\\A\\B", child));
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(loaded, "Sample IMV", child, REG_OPTION_VOLATILE));
    // Opening an existing volatile key with the non-volatile option is no creation.
    TestKey reopened;
    EXPECT_EQ(ERROR_SUCCESS, CreateTestKey(product, "LoadedIMVs", reopened));
    ASSERT_EQ(ERROR_SUCCESS, SetTestDword(product, "VersionListNumber", 3));
    EXPECT_EQ((std::vector<std::string>{"Sample IMV"}), SubkeyNames(loaded));

    // The restart removes only volatile keys. The non-volatile key and its value stay, while
    // LoadedIMVs and its child are gone.
    TestRegistryStore::fakeRestart("another-boot");
    TestKey after;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Verimond Server", 0, KEY_READ, after.out()));
    EXPECT_TRUE(SubkeyNames(after).empty());
    DWORD version = 0;
    DWORD size = sizeof version;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(after, "VersionListNumber", nullptr, nullptr, reinterpret_cast<BYTE*>(&version), &size));
    EXPECT_EQ(3u, version);
    TestKey gone;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(after, "LoadedIMVs", 0, KEY_READ, gone.out()));
    // The name is free again, for a lasting key as well.
    TestKey lasting;
    EXPECT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Verimond Server\\LoadedIMVs\\X", lasting));
}

TEST_F(RegistryTest, BadInput_GetsAClearResult)
{
    TestKey key;
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Input", key));
    TestKey out;
    const std::string kName255(255, 'n');
    const std::string kName256(256, 'n');
    // An empty path part, from a doubled, leading or trailing backslash, gives ERROR_BAD_PATHNAME.
    // A single part may have 255 characters but not 256.
    const struct {
        const char* path;
        LONG expected;
    } paths[] = {
        {"Software\\\\Input", ERROR_BAD_PATHNAME},
        {"\\Software", ERROR_BAD_PATHNAME},
        {"Software\\", ERROR_BAD_PATHNAME},
        {kName256.c_str(), ERROR_INVALID_PARAMETER},
        {kName255.c_str(), ERROR_SUCCESS},
    };
    for (const auto& c : paths) {
        TestKey created;
        EXPECT_EQ(c.expected, CreateTestKey(HKEY_LOCAL_MACHINE, c.path, created)) << c.path;
    }

    // Neither value came from an open, and null is no handle. So every call on them gives
    // ERROR_INVALID_HANDLE, close included.
    const auto kMadeUp = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x12345678));
    const auto kPerformance = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000004));
    DWORD size = 0;
    for (HKEY bad : {kMadeUp, kPerformance, static_cast<HKEY>(nullptr)}) {
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegOpenKeyExA(bad, "Software", 0, KEY_READ, out.out()));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryValueExA(bad, "x", nullptr, nullptr, nullptr, &size));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(bad));
    }
    // A null place for the resulting handle is a parameter error.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, nullptr));

    // One character over REG_MAX_VALUE_NAME is refused. Exactly REG_MAX_VALUE_NAME, left after
    // dropping the first character, is accepted.
    const std::string kValueName(REG_MAX_VALUE_NAME + 1, 'v');
    EXPECT_EQ(ERROR_INVALID_PARAMETER, SetTestDword(key, kValueName.c_str(), 1));
    EXPECT_EQ(ERROR_SUCCESS, SetTestDword(key, kValueName.substr(1).c_str(), 1));
    // Null data with a nonzero size of 4 is a parameter error.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegSetValueExA(key, "x", 0, REG_BINARY, nullptr, 4));

    TestKey readOnly;
    // A KEY_READ handle refuses every change with ERROR_ACCESS_DENIED. Deleting a missing value
    // through the writable handle gives ERROR_FILE_NOT_FOUND instead.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Input", 0, KEY_READ, readOnly.out()));
    EXPECT_EQ(ERROR_ACCESS_DENIED, SetTestDword(readOnly, "x", 1));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueA(readOnly, "x"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, CreateTestKey(readOnly, "New", out));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(key, "x"));

    // A closed handle is invalid for a second close and for writes. Closing the predefined root
    // handle succeeds.
    HKEY closed = key.release();
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(closed));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(closed));
    EXPECT_EQ(ERROR_INVALID_HANDLE, SetTestDword(closed, "x", 1));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_LOCAL_MACHINE));
}

TEST_F(RegistryTest, Transaction_IsSeenWholeAtCommitOrNotAtAll)
{
    TestKey key;
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Group", key));
    // Counts subkeys as this thread sees them, which includes its own open group.
    auto countSubkeys = [&] {
        DWORD count = 0;
        EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr));
        return count;
    };
    // Another thread's view, while this thread's group is open.
    auto seenElsewhere = [&] {
        DWORD count = 0;
        // A new thread has no group of its own, so its count shows only committed changes.
        std::thread([&] { count = countSubkeys(); }).join();
        return count;
    };
    {
        // The group's changes are seen on this thread at once (2) and on other threads not at all
        // (0) until commit.
        RegistryTransaction group;
        ASSERT_EQ(ERROR_SUCCESS, group.beginStatus());
        for (const char* name : {"ClientInfo0", "ClientInfo1"}) {
            TestKey client;
            ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(key, name, client));
            ASSERT_EQ(ERROR_SUCCESS, SetTestDword(client, "Enabled", 1));
        }
        EXPECT_EQ(2u, countSubkeys());
        EXPECT_EQ(0u, seenElsewhere());
        ASSERT_EQ(ERROR_SUCCESS, group.commit());
    }
    EXPECT_EQ(2u, seenElsewhere());

    {
        // This group ends without a commit, so its changes are undone when it goes out of scope.
        RegistryTransaction group;
        ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(key, "ClientInfo0"));
        // A failed call inside the group changes nothing and leaves the group usable.
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(key, "ClientInfo7"));
        // A group begun inside a group rolls back alone. ClientInfo1 returns while the outer
        // delete of ClientInfo0 stands, leaving 1.
        ASSERT_EQ(ERROR_SUCCESS, RegBeginTransaction());
        ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(key, "ClientInfo1"));
        ASSERT_EQ(ERROR_SUCCESS, RegRollbackTransaction());
        EXPECT_EQ(1u, countSubkeys());
    }
    // Once the uncommitted outer group ends, ClientInfo0 is back too. With no group left, commit
    // and rollback both give ERROR_TRANSACTION_NOT_ACTIVE.
    EXPECT_EQ(2u, countSubkeys());
    EXPECT_EQ(ERROR_TRANSACTION_NOT_ACTIVE, RegCommitTransaction());
    EXPECT_EQ(ERROR_TRANSACTION_NOT_ACTIVE, RegRollbackTransaction());
}

TEST_F(RegistryTest, StorePath_FollowsTheEnvironment)
{
    // RegistryStorePath follows VERIMOND_REGISTRY, which here names the fixture's store. Once the
    // variable is unset, it falls back to the fixed path below.
    EXPECT_EQ(store.path(), RegistryStorePath());
    unsetenv("VERIMOND_REGISTRY");
    EXPECT_EQ(std::string("/var/lib/verimond/registry.db"), RegistryStorePath());
    EXPECT_STREQ("Cannot create a stable subkey under a volatile parent key.",
                 RegistryErrorMessage(ERROR_CHILD_MUST_BE_VOLATILE));
    // A code with no message gives nullptr rather than text.
    EXPECT_EQ(nullptr, RegistryErrorMessage(424242));
}

}  // namespace
