// Which connections a listener admits to a thread of their own, by what each has proven. A
// connection is unproven from its accept until a request on it passes the client check, whatever
// its address. Unproven connections share a part of the thread bound, and each address may hold
// only a few of them; when that part (or the whole bound) is full, a connection from an address
// that holds fewer takes the place of the oldest unproven connection of an address that holds the
// most, so that neither one address nor one range can take the last place. Proven connections are
// bounded by the threads alone, and so are new connections from an address that holds a proven
// one: a client that has shown its secret opens as many as it needs at once. Not locked: the
// server's lock guards it.
#pragma once

#include <cstdint>
#include <unordered_map>

class ConnectionAdmission {
public:
    // What a linked connection has shown. Vouched: not yet, but its address holds a proven
    // connection. An evicted one is ending and no longer counted.
    enum class Standing { Unproven, Vouched, Proven, Evicted };

    enum class Verdict { Admit, AdmitVouched, AdmitInPlaceOfAnother, ThreadBound, UnprovenBudget, AddressCap };

    struct Bounds {
        uint32_t threads;
        uint32_t unproven;
        uint32_t unprovenPerAddress;
    };

    // What a new connection from the address gets now. AdmitInPlaceOfAnother: once an unproven
    // connection of an address that holds MostUnproven() has been evicted.
    Verdict Check(uint32_t address, const Bounds& bounds) const;
    // A new connection's thread is linked, with the standing its verdict gave.
    void Count(uint32_t address, Standing standing);
    // A request on a connection of that standing passed the client check.
    void Prove(uint32_t address, Standing standing);
    // An unproven connection is shut down to make way for a new one.
    void Evict(uint32_t address);
    // A linked connection's thread has gone.
    void Uncount(uint32_t address, Standing standing);

    uint32_t Threads() const { return threads; }
    uint32_t Unproven() const { return unproven; }
    uint32_t UnprovenFrom(uint32_t address) const { return countOf(unprovenByAddress, address); }
    // The largest number of unproven connections that one address holds.
    uint32_t MostUnproven() const;

private:
    using Counts = std::unordered_map<uint32_t, uint32_t>;
    static uint32_t countOf(const Counts& counts, uint32_t address);
    static void decrement(Counts& counts, uint32_t address);

    uint32_t threads = 0;  // counted connections of every standing
    uint32_t unproven = 0;
    Counts unprovenByAddress;
    Counts provenByAddress;
};
