/*
 * Writes zero version and flags, the entry count, then each entry's first chunk, samples per chunk
 * and description id.
 */
#include "StscAtom.h"

namespace lumo {

void CStscAtom::WriteFields(CBigEndianWriter& out) const
{
    out.WriteU32(0);
    out.WriteU32(uint32_t(m_vecEntries.size()));
    for (const Entry& e : m_vecEntries) {
        out.WriteU32(e.nFirstChunk);
        out.WriteU32(e.nSamplesPerChunk);
        out.WriteU32(e.nDescriptionId);
    }
}

} // namespace lumo
