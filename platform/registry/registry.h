// The Win32 registry functions the system calls, over one store shared by every process and thread
// (an SQLite file, see RegistryStorePath). Names, argument order, result codes and semantics are
// those of the ANSI Win32 functions; names keep their case and compare without regard to case.
#pragma once

#include "platform/win_errors.h"
#include "platform/win_types.h"

#include <cstdint>
#include <string>

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
// Only null pointers are accepted for these (the store keeps no security or write times).
struct FILETIME;
struct SECURITY_ATTRIBUTES;

// Predefined root keys: always open, never closed by RegCloseKey.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))
#define HKEY_CURRENT_CONFIG (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000005u)))

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// RegCreateKeyExA options and dispositions.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0;
constexpr DWORD REG_OPTION_VOLATILE = 0x1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Access rights of a key handle.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// RegNotifyChangeKeyValue filters.
constexpr DWORD REG_NOTIFY_CHANGE_NAME = 0x1;
constexpr DWORD REG_NOTIFY_CHANGE_ATTRIBUTES = 0x2;
constexpr DWORD REG_NOTIFY_CHANGE_LAST_SET = 0x4;
constexpr DWORD REG_NOTIFY_CHANGE_SECURITY = 0x8;
constexpr DWORD REG_NOTIFY_THREAD_AGNOSTIC = 0x10000000;

// Name limits, in characters without the NUL.
constexpr DWORD REG_MAX_KEY_NAME = 255;
constexpr DWORD REG_MAX_VALUE_NAME = 16383;

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM access, PHKEY result);
// A non-volatile key cannot be created below a volatile one (ERROR_CHILD_MUST_BE_VOLATILE).
LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* keyClass, DWORD options,
                     REGSAM access, const SECURITY_ATTRIBUTES* security, PHKEY result,
                     DWORD* disposition);
// Also cancels a pending change notification of the key.
LONG RegCloseKey(HKEY key);

// Data null: only type and size. Too small a buffer: ERROR_MORE_DATA and the needed size.
// String data is returned as stored, with no NUL added.
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataSize);
LONG RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataSize);
LONG RegDeleteValueA(HKEY key, const char* valueName);
// A key that has subkeys is refused with ERROR_ACCESS_DENIED.
LONG RegDeleteKeyA(HKEY key, const char* subKey);

// Enumeration by index, sorted without regard to case; ERROR_NO_MORE_ITEMS past the end.
// nameLength: in, the buffer size with the NUL; out, the name's length without it.
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved,
                   char* keyClass, DWORD* classLength, FILETIME* lastWriteTime);
LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved,
                   DWORD* type, BYTE* data, DWORD* dataSize);
LONG RegQueryInfoKeyA(HKEY key, char* keyClass, DWORD* classLength, DWORD* reserved,
                      DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values,
                      DWORD* maxValueNameLength, DWORD* maxValueLength,
                      DWORD* securityDescriptorSize, FILETIME* lastWriteTime);

// One-shot: the event is signalled once at the first matching change made by any process after
// this call, in the key (or, with watchSubtree, anywhere below it); or when the key is deleted.
// Only asynchronous requests (asynchronous TRUE, event not null).
LONG RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD notifyFilter, HANDLE event,
                             BOOL asynchronous);

// Groups the calling thread's writes into one transaction: other threads and processes see all of
// them at the commit or none. Groups nest; a failed write call inside a group changes nothing.
// A commit that fails rolls the group back.
LONG RegBeginTransaction();
LONG RegCommitTransaction();
LONG RegRollbackTransaction();

// A group that rolls back unless committed.
class RegistryTransaction {
public:
    RegistryTransaction() : status(RegBeginTransaction()) {}
    ~RegistryTransaction()
    {
        if (status == ERROR_SUCCESS)
            RegRollbackTransaction();
    }
    RegistryTransaction(const RegistryTransaction&) = delete;
    RegistryTransaction& operator=(const RegistryTransaction&) = delete;

    // ERROR_SUCCESS when the group was begun.
    LONG beginStatus() const { return status; }
    LONG commit()
    {
        if (status != ERROR_SUCCESS)
            return status;
        status = ERROR_TRANSACTION_NOT_ACTIVE;
        return RegCommitTransaction();
    }

private:
    LONG status;
};

// The store's file: $VERIMOND_REGISTRY when set and not empty, else RegistryDefaultStorePath().
// Created on first use (folder included) readable and writable by its owner only. Volatile keys
// belong to the boot named by /proc/sys/kernel/random/boot_id, or by $VERIMOND_BOOT_ID when set.
std::string RegistryStorePath();
constexpr const char* RegistryDefaultStorePath() { return "/var/lib/verimond/registry.db"; }

// The system's text for a result code ("The system cannot find the file specified."), or null.
const char* RegistryErrorMessage(LONG code);
