/*
 * Writes zero version and flags, then either one size with a sample count or a zero size followed
 * by per-sample entries.
 */
#include "StszAtom.h"

namespace lumo {

void CStszAtom::WriteFields(CBigEndianWriter& out) const
{
    out.WriteU32(0);
    if (m_bConstantSize) {
        // An empty list gives size 0.
        out.WriteU32(m_vecEntries.empty() ? 0 : m_vecEntries.front());
        out.WriteU32(m_nSampleCount);
        return;
    }
    out.WriteU32(0);
    out.WriteU32(uint32_t(m_vecEntries.size()));
    for (uint32_t size : m_vecEntries)
        out.WriteU32(size);
}

} // namespace lumo
