// Which connections a listener admits to a thread of their own. The connection threads have one
// bound; connections from addresses outside every trusted range share a small budget of them and
// each such address has a cap of its own, so that the rest stays for the trusted clients.
// Not locked: the server's lock guards it.
#pragma once

#include <cstdint>
#include <unordered_map>

class ConnectionAdmission {
public:
    enum class Refusal { None, ThreadBound, UntrustedBudget, AddressCap };

    struct Bounds {
        uint32_t threads;
        uint32_t untrusted;
        uint32_t perUntrustedAddress;
    };

    // Why a connection from the address would be refused now; None when it would be admitted.
    Refusal Check(uint32_t address, bool trusted, const Bounds& bounds) const;
    // A connection's thread is linked, or has gone.
    void Count(uint32_t address, bool trusted);
    void Uncount(uint32_t address, bool trusted);

    uint32_t Threads() const { return threads; }
    uint32_t Untrusted() const { return untrusted; }
    uint32_t FromAddress(uint32_t address) const;

private:
    uint32_t threads = 0;
    uint32_t untrusted = 0;
    std::unordered_map<uint32_t, uint32_t> perUntrustedAddress;
};
