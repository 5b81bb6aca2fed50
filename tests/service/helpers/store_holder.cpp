// A second program that holds the registry store's write lock, as a slow writer would:
//     store_holder SECONDS [KEY NAME VALUE]
// first writes the REG_DWORD VALUE as NAME under HKEY_LOCAL_MACHINE\KEY when given, then begins a
// write transaction on the store that VERIMOND_REGISTRY names, prints "held" and commits after
// SECONDS; when STORE_HOLDER_RELEASE names a file, it holds on until that file exists (at most
// two minutes), so that a test checks what happens while the store is held however slow the
// machine is.
#include "platform/registry/registry.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 5)
        return 2;
    // Opened first, so that the lock follows the write at once.
    sqlite3* db = nullptr;
    if (sqlite3_open(RegistryStorePath().c_str(), &db) != SQLITE_OK)
        return 1;
    if (argc == 5) {
        HKEY key = nullptr;
        const DWORD value = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10));
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, argv[2], 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr) != ERROR_SUCCESS ||
            RegSetValueExA(key, argv[3], 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) !=
                ERROR_SUCCESS)
            return 1;
        RegCloseKey(key);
    }
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return 1;
    std::printf("held\n");
    std::fflush(stdout);
    sleep(static_cast<unsigned>(std::atoi(argv[1])));
    if (const char* release = std::getenv("STORE_HOLDER_RELEASE")) {
        for (int pass = 0; pass < 1200 && access(release, F_OK) != 0; ++pass)
            usleep(100000);
    }
    const bool committed = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return committed ? 0 : 1;
}
