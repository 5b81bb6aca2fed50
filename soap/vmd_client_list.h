// The trusted clients of the service, loaded from the Clients subkey of the product key, and
// the check of a connection's peer address and password against them.
#pragma once

#include "foundation/qlf_critical_section.h"
#include "foundation/qlf_secure_array.h"

#include <atomic>
#include <cstdint>
#include <vector>

// One enabled trusted client: a range of IPv4 addresses and the secret it must present.
struct ClientEntry {
    qlfSecureArray<char> sharedSecret;  // decrypted, NUL-terminated, never empty
    uint32_t ipAddress = 0;             // first address, host order
    uint32_t range = 0;                 // number of consecutive addresses
};

class VMDClientList {
public:
    constexpr VMDClientList() noexcept = default;
    VMDClientList(const VMDClientList&) = delete;
    VMDClientList& operator=(const VMDClientList&) = delete;

    // True when the peer (never 0) lies in a client's range and password (never null) equals
    // that client's secret. Reloads first when marked; a refusal is logged at level 1, repeated
    // ones of one address folded (client_refusals.h).
    bool Check(uint32_t peerAddress, const char* password);
    // Counts the loads: a check that passed stands for the list of the same count, while no
    // reload is marked.
    uint64_t Generation() const { return loads.load(); }

    // Rebuilds the entries from the registry; the caller holds the lock.
    void Load();

    // Set by the registry watcher without the lock; read and cleared under it.
    std::atomic<bool> reloadNeeded{true};

private:
    std::atomic<uint64_t> loads{0};
    qlfCriticalSection lock;
    std::vector<ClientEntry> entries;
};

extern VMDClientList clientList;

// Called by the registry watcher on every change under the product key.
inline void MarkClientListForReload() noexcept
{
    clientList.reloadNeeded.store(true);
}
