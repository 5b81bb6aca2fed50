#include "foundation/ovq_windows_registry_key.h"
#include "tests/platform/registry/test_store.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class OvqRegistryKeyTest : public ::testing::Test {
protected:
    HKEY openedKey()
    {
        HKEY key = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane", 0, nullptr,
                                                 REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        return key;
    }
    static bool isOpen(HKEY key)
    {
        DWORD count = 0;
        return RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr) == ERROR_SUCCESS;
    }

    TestRegistryStore store;
};

TEST_F(OvqRegistryKeyTest, ParseRegistryPath_SelectsTheRootByShortOrLongName)
{
    const struct {
        const char* path;
        HKEY root;
        const char* rest;
    } kCases[] = {
        {"\\\\hklm\\Software", HKEY_LOCAL_MACHINE, "Software"},
        {"\\\\HKEY_USERS", HKEY_USERS, ""},
        {"\\\\HKEY_LOCAL_MACHINE\\Software\\Corvane", HKEY_LOCAL_MACHINE, "Software\\Corvane"},
        {"\\\\hkey_current_user\\a", HKEY_CURRENT_USER, "a"},
        {"\\\\HKEY_CLASSES_ROOT\\a", HKEY_CLASSES_ROOT, "a"},
        {"\\\\HKEY_CURRENT_CONFIG\\a", HKEY_CURRENT_CONFIG, "a"},
        {"\\\\HKCU\\a", HKEY_CURRENT_USER, "a"},
        {"\\\\HKCR\\", HKEY_CLASSES_ROOT, ""},
        {"\\\\hkcc\\a\\b", HKEY_CURRENT_CONFIG, "a\\b"},
        {"\\\\HKU\\S-1-5-18", HKEY_USERS, "S-1-5-18"},
        {"\\\\HKLM\\Software\\Corvane\\Verimond Server\\LoadedIMVs", HKEY_LOCAL_MACHINE,
         "Software\\Corvane\\Verimond Server\\LoadedIMVs"},
        // No match: the text after the backslashes, the key object untouched.
        {"\\\\HKXX\\Software", nullptr, "HKXX\\Software"},
        {"\\\\HKLMX\\Software", nullptr, "HKLMX\\Software"},
        {"\\\\HK\\Software", nullptr, "HK\\Software"},
        {"\\\\", nullptr, ""},
        {"Software\\Corvane", nullptr, "Software\\Corvane"},
        {"\\Software", nullptr, "\\Software"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        const HKEY before = openedKey();
        ovqWindowsRegistryKey rootKey(before, true);
        const char* rest = ovqParseRegistryPath(c.path, rootKey);
        ASSERT_NE(nullptr, rest);
        EXPECT_STREQ(c.rest, rest);
        EXPECT_TRUE(rest >= c.path && rest <= c.path + strlen(c.path));
        if (c.root == nullptr) {
            EXPECT_EQ(before, rootKey.key);
            EXPECT_TRUE(rootKey.owned);
        } else {
            EXPECT_EQ(c.root, rootKey.key);
            EXPECT_FALSE(rootKey.owned);
            // The handle it owned before was closed.
            EXPECT_FALSE(isOpen(before));
        }
    }
    ovqWindowsRegistryKey untouched;
    EXPECT_EQ(nullptr, ovqParseRegistryPath(nullptr, untouched));
    EXPECT_EQ(nullptr, untouched.key);
}

TEST_F(OvqRegistryKeyTest, Assignment_MovesOwnershipSoOneHolderCloses)
{
    const HKEY first = openedKey();
    const HKEY second = openedKey();
    {
        ovqWindowsRegistryKey target(first, true);
        {
            ovqWindowsRegistryKey source(second, true);
            target = source;
            EXPECT_FALSE(isOpen(first));
            EXPECT_EQ(second, target.key);
            EXPECT_TRUE(target.owned);
            EXPECT_EQ(second, source.key);
            EXPECT_FALSE(source.owned);
            target = target;
            EXPECT_TRUE(isOpen(second));
        }
        EXPECT_TRUE(isOpen(second));
    }
    EXPECT_FALSE(isOpen(second));
    {
        ovqWindowsRegistryKey root(HKEY_LOCAL_MACHINE, false);
    }
    EXPECT_TRUE(isOpen(HKEY_LOCAL_MACHINE));
    EXPECT_TRUE(ovqWindowsRegistryKey::checkResult(ERROR_SUCCESS));
    EXPECT_FALSE(ovqWindowsRegistryKey::checkResult(ERROR_MORE_DATA));
}

TEST_F(OvqRegistryKeyTest, DeleteAllSubKeys_DeletesWholeSubtreesAndKeepsTheKey)
{
    HKEY loaded = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Verimond Server\\LoadedIMVs", 0,
                                             nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &loaded, nullptr));
    ovqWindowsRegistryKey record(loaded, true);
    for (const char* path : {"First IMV", "Second IMV", "Second IMV\\Inner"}) {
        TestKey created;
        ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(loaded, path, created, REG_OPTION_VOLATILE));
    }
    ASSERT_EQ(ERROR_SUCCESS, SetTestDword(loaded, "kept", 1));

    EXPECT_TRUE(record.deleteAllSubKeys());
    DWORD subKeys = 1;
    DWORD values = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(loaded, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                                              nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, subKeys);
    EXPECT_EQ(1u, values);
    EXPECT_TRUE(record.deleteAllSubKeys());

    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Verimond Server\\LoadedIMVs"));
    EXPECT_FALSE(record.deleteAllSubKeys());
    ovqWindowsRegistryKey empty;
    EXPECT_FALSE(empty.deleteAllSubKeys());
}

}  // namespace
