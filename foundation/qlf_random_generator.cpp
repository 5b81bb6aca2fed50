#include "foundation/qlf_random_generator.h"

#include <atomic>

#include "platform/random.h"

namespace {

qlfRandomGenerator_CAPI systemGenerator;
std::atomic<qlfRandomGenerator*> currentGenerator{&systemGenerator};

}  // namespace

bool qlfRandomGenerator_CAPI::generate(void* buffer, uint32_t length)
{
    return length == 0 || FillSystemRandom(buffer, length);
}

bool qlfGenerateRandom(void* buffer, uint32_t length)
{
    return currentGenerator.load(std::memory_order_acquire)->generate(buffer, length);
}

qlfRandomGenerator* qlfSetRandomGenerator(qlfRandomGenerator* generator)
{
    return currentGenerator.exchange(generator != nullptr ? generator : &systemGenerator,
                                     std::memory_order_acq_rel);
}
