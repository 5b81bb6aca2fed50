// The registry store's costs on the server's paths: value reads (client list, settings), a small
// write transaction (the configurator's save), and how soon a watch learns of a change.
#include "platform/event.h"
#include "platform/registry/registry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr const char* kProductKey = "Software\\Corvane\\Verimond Server";

// A store of its own in a temporary folder, for the whole run.
class BenchStore {
public:
    BenchStore()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vmd-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            folder = pattern;
            setenv("VERIMOND_REGISTRY", (folder + "/registry.db").c_str(), 1);
        }
        HKEY product = nullptr;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &product, nullptr);
        const DWORD kPort = 443;
        RegSetValueExA(product, "SecureSoapPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kPort), sizeof kPort);
        for (int i = 0; i < 8; ++i) {
            HKEY client = nullptr;
            RegCreateKeyExA(product, ("Clients\\ClientInfo" + std::to_string(i)).c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &client, nullptr);
            for (const char* name : {"Enabled", "IPAddress", "Range"})
                RegSetValueExA(client, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kPort), sizeof kPort);
            const char kSecret[] = "{kvq} 1,00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
            RegSetValueExA(client, "SharedSecret", 0, REG_SZ, reinterpret_cast<const BYTE*>(kSecret), sizeof kSecret);
            RegCloseKey(client);
        }
        RegCloseKey(product);
    }
    ~BenchStore()
    {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }

private:
    std::string folder;
};

BenchStore& Store()
{
    static BenchStore instance;
    return instance;
}

HKEY OpenProduct()
{
    Store();
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_ALL_ACCESS, &key);
    return key;
}

DWORD ReadDword(HKEY key, const char* name)
{
    DWORD value = 0;
    DWORD size = sizeof value;
    RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    return value;
}

// One value read on an open key; from several threads at once as well.
void BM_QueryValue(benchmark::State& state)
{
    static HKEY product = OpenProduct();
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadDword(product, "SecureSoapPort"));
}
BENCHMARK(BM_QueryValue)->Threads(1)->Threads(8)->UseRealTime();

// A settings reader: open the product key, read one value, close.
void BM_OpenReadClose(benchmark::State& state)
{
    Store();
    for (auto _ : state) {
        HKEY key = nullptr;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key);
        benchmark::DoNotOptimize(ReadDword(key, "SecureSoapPort"));
        RegCloseKey(key);
    }
}
BENCHMARK(BM_OpenReadClose);

// The trusted-client list's reload: eight client subkeys with four values each.
void BM_LoadClientList(benchmark::State& state)
{
    Store();
    for (auto _ : state) {
        HKEY clients = nullptr;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Verimond Server\\Clients", 0, KEY_READ, &clients);
        char name[260];
        DWORD length = sizeof name;
        for (DWORD index = 0;
             RegEnumKeyExA(clients, index, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
             ++index, length = sizeof name) {
            HKEY client = nullptr;
            RegOpenKeyExA(clients, name, 0, KEY_ALL_ACCESS, &client);
            benchmark::DoNotOptimize(ReadDword(client, "Enabled") + ReadDword(client, "IPAddress") +
                                     ReadDword(client, "Range"));
            char secret[512];
            DWORD size = sizeof secret;
            RegQueryValueExA(client, "SharedSecret", nullptr, nullptr, reinterpret_cast<BYTE*>(secret), &size);
            RegCloseKey(client);
        }
        RegCloseKey(clients);
    }
}
BENCHMARK(BM_LoadClientList);

// Three values written in one transaction, committed to disk.
void BM_SmallWriteTransaction(benchmark::State& state)
{
    static HKEY product = OpenProduct();
    DWORD value = 0;
    for (auto _ : state) {
        RegistryTransaction group;
        for (const char* name : {"LogLevel", "LogSize", "SecurityType"}) {
            ++value;
            RegSetValueExA(product, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        }
        group.commit();
    }
}
BENCHMARK(BM_SmallWriteTransaction)->UseRealTime();

// From a write to the signalled event of a watch on the product key's subtree.
void BM_NotificationLatency(benchmark::State& state)
{
    static HKEY product = OpenProduct();
    HANDLE changed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD value = 0;
    for (auto _ : state) {
        ResetEvent(changed);
        RegNotifyChangeKeyValue(product, TRUE, REG_NOTIFY_CHANGE_LAST_SET, changed, TRUE);
        ++value;
        RegSetValueExA(product, "VersionListNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        WaitForSingleObject(changed, 5000);
    }
    CloseHandle(changed);
}
BENCHMARK(BM_NotificationLatency)->UseRealTime();

}  // namespace
