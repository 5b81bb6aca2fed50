// Random bytes for the {kvq} initialisation vectors: the system generator, replaceable in tests.
#pragma once

#include <cstdint>

class qlfRandomGenerator {
public:
    // True when length bytes of the buffer were filled; on false the buffer must not be used.
    virtual bool generate(void* buffer, uint32_t length) = 0;

protected:
    ~qlfRandomGenerator() = default;
};

// The operating system's generator; length 0 always succeeds.
class qlfRandomGenerator_CAPI final : public qlfRandomGenerator {
public:
    bool generate(void* buffer, uint32_t length) override;
};

// Fills the buffer from the current generator; false when it could not.
bool qlfGenerateRandom(void* buffer, uint32_t length);

// Makes generator the source of qlfGenerateRandom (null: the system generator) and returns the
// previous source. For tests; the caller keeps generator alive while it is installed.
qlfRandomGenerator* qlfSetRandomGenerator(qlfRandomGenerator* generator);
