#include "engine/tnc_connection.h"

#include "engine/engine_clock.h"

CTncConnection::CTncConnection(uint32_t connectionId, uint32_t state)
    : connectionId(connectionId), state(state), creationTime(EngineTime())
{
}

bool CTncConnection::MarkToldDelete(uint32_t entry)
{
    if (toldDelete.size() < imvs.getSize())
        toldDelete.resize(imvs.getSize(), false);
    if (entry >= toldDelete.size() || toldDelete[entry])
        return false;
    toldDelete[entry] = true;
    return true;
}

namespace {

uint64_t TextBytes(const qlfDumbStringImp<char>& text)
{
    return text.getLength() == 0 ? 0 : HeapBlockBytes(uint64_t{text.getLength()} + 1);
}

template <typename List>
uint64_t ListBytes(const List& list, uint64_t elementSize)
{
    return list.getCapacity() == 0 ? 0 : HeapBlockBytes(list.getCapacity() * elementSize);
}

}  // namespace

uint64_t CTncConnection::AllocatedBytes() const
{
    const uint32_t entries = imvs.getSize();
    uint64_t bytes = HeapBlockBytes(sizeof(CTncConnection)) + TextBytes(userName) + TextBytes(language) +
                     ListBytes(rules, sizeof(CVigilorRule*)) + ListBytes(imvs, sizeof(COxaImv*)) +
                     ListBytes(imvInfos, sizeof(CImvConnectionInfo*)) + ListBytes(multiPolicy, sizeof(bool));
    // The DELETE flags, one bit per entry, come with the first DELETE.
    if (entries != 0)
        bytes += HeapBlockBytes((uint64_t{entries} + 63) / 64 * 8);
    bytes += uint64_t{imvInfos.getSize()} * HeapBlockBytes(sizeof(CImvConnectionInfo));
    for (const CVigilorRule* rule : rules)
        bytes += HeapBlockBytes(sizeof(CVigilorRule)) + TextBytes(rule->policyText) + TextBytes(rule->policyExtraText);
    return bytes;
}
