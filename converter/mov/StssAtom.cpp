/*
 * Writes zero version and flags, the count, then each sample number as given.
 */
#include "StssAtom.h"

namespace lumo {

void CStssAtom::WriteFields(CBigEndianWriter& out) const
{
    out.WriteU32(0);
    out.WriteU32(uint32_t(m_vecEntries.size()));
    for (uint32_t n : m_vecEntries)
        out.WriteU32(n);
}

} // namespace lumo
