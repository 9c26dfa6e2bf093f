/*
 * Writes zero version and flags, the run count, then each run's sample count and duration.
 */
#include "SttsAtom.h"

namespace lumo {

void CSttsAtom::WriteFields(CBigEndianWriter& out) const
{
    out.WriteU32(0);
    out.WriteU32(uint32_t(m_vecEntries.size()));
    for (const Entry& e : m_vecEntries) {
        out.WriteU32(e.nSampleCount);
        out.WriteU32(e.nSampleDuration);
    }
}

} // namespace lumo
