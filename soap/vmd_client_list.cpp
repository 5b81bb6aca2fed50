#include "soap/vmd_client_list.h"

#include "foundation/ovq_windows_registry_key.h"
#include "foundation/qlf_dumb_string.h"
#include "foundation/qlf_encrypt.h"
#include "foundation/qlf_encrypt_kvq_imp.h"
#include "foundation/registry_settings.h"
#include "soap/client_refusals.h"
#include "soap/secret_match.h"

#include <algorithm>
#include <cstring>

VMDClientList clientList;

namespace {

constexpr const char* kClientsKeyPath = "\\\\HKLM\\Software\\Corvane\\Verimond Server\\Clients";
constexpr DWORD kClientNameBuffer = 260;
// 511 characters and the NUL; a longer text is refused, never cut.
constexpr uint32_t kSharedSecretBuffer = 512;

// A REG_DWORD value; value is written only when it is one.
bool ReadDword(HKEY key, const char* name, uint32_t& value)
{
    DWORD type = REG_NONE;
    DWORD data = 0;
    DWORD size = sizeof data;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return false;
    value = data;
    return true;
}

// Enabled, IPAddress, Range and SharedSecret of one client subkey, in this order; false at the
// first that is missing, of another type, too long, or (Enabled) 0.
bool ReadClientInfo(ovqWindowsRegistryKey& client, uint32_t& ipAddress, uint32_t& range,
                    qlfDumbStringImp<char>& secretText)
{
    uint32_t enabled = 0;
    return ReadDword(client.key, "Enabled", enabled) && enabled != 0 && ReadDword(client.key, "IPAddress", ipAddress) &&
           ReadDword(client.key, "Range", range) &&
           ReadRegistryString(client.key, "SharedSecret", kSharedSecretBuffer, secretText);
}

// The decrypted secret up to its first NUL, NUL-terminated; false when it does not decrypt or
// is empty, so that an empty password never opens the service.
bool DecryptSecret(const qlfDumbStringImp<char>& secretText, qlfSecureArray<char>& secret)
{
    qlfSecureArray<char> plaintext;
    if (qlfEncryptKvqImp<16>::decrypt(secretText.c_str(), plaintext, nullptr, 0) != qlfEncryptSuccess)
        return false;
    if (plaintext.isEmpty())
        return false;
    const void* nul = std::memchr(plaintext.getData(), '\0', plaintext.getSize());
    const uint32_t length = nul != nullptr ? static_cast<uint32_t>(static_cast<const char*>(nul) - plaintext.getData())
                                           : plaintext.getSize();
    if (length == 0)
        return false;
    secret.reserve(length + 1);
    secret.assign(plaintext.getData(), length);
    secret.pushBack('\0');
    return true;
}

// The first address past the range; a range that runs past 255.255.255.255 ends there.
uint32_t RangeEnd(const ClientEntry& entry)
{
    const uint32_t end = entry.ipAddress + entry.range;
    return end < entry.ipAddress ? 0xFFFFFFFFu : end;
}

bool InRange(const ClientEntry& entry, uint32_t address)
{
    return entry.ipAddress <= address && address < RangeEnd(entry);
}

}  // namespace

bool VMDClientList::Check(uint32_t peerAddress, const char* password)
{
    qlfCriticalSectionLock guard(lock);
    if (reloadNeeded.load())
        Load();
    for (const ClientEntry& entry : entries) {
        if (InRange(entry, peerAddress) && SecretMatches(password, entry.sharedSecret.getData())) {
            clientRefusals.Passed(peerAddress);
            return true;
        }
    }
    clientRefusals.Refused(peerAddress);
    return false;
}

void VMDClientList::Load()
{
    // Cleared first: a mark set while the registry is read causes another load.
    reloadNeeded.store(false);
    entries.clear();
    loads.fetch_add(1);

    ovqWindowsRegistryKey root;
    const char* clientsPath = ovqParseRegistryPath(kClientsKeyPath, root);
    HKEY opened = nullptr;
    if (!ovqWindowsRegistryKey::checkResult(RegOpenKeyExA(root.key, clientsPath, 0, KEY_READ, &opened)))
        return;
    ovqWindowsRegistryKey clients(opened, true);

    for (DWORD index = 0;; ++index) {
        char name[kClientNameBuffer];
        DWORD nameLength = kClientNameBuffer;
        if (!ovqWindowsRegistryKey::checkResult(
                RegEnumKeyExA(clients.key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr)))
            break;
        HKEY subkey = nullptr;
        if (!ovqWindowsRegistryKey::checkResult(RegOpenKeyExA(clients.key, name, 0, KEY_ALL_ACCESS, &subkey)))
            continue;
        ovqWindowsRegistryKey client(subkey, true);
        ClientEntry entry;
        qlfDumbStringImp<char> secretText;
        if (ReadClientInfo(client, entry.ipAddress, entry.range, secretText) &&
            DecryptSecret(secretText, entry.sharedSecret))
            entries.push_back(std::move(entry));
    }
}
