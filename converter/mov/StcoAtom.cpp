/*
 * Writes a chunk offset table in 32- or 64-bit form. Needs64Bit is rescanned by GetSelfSize,
 * GetType and WriteFields, so the size, the stco or co64 type and the written entries agree.
 */
#include "StcoAtom.h"

#include <algorithm>

namespace lumo {

bool CStcoAtom::Needs64Bit() const
{
    return std::any_of(m_vecEntries.begin(), m_vecEntries.end(),
                       [](uint64_t offset) { return offset > 0xFFFFFFFFu; });
}

void CStcoAtom::WriteFields(CBigEndianWriter& out) const
{
    const bool wide = Needs64Bit();
    out.WriteU32(0);
    out.WriteU32(uint32_t(m_vecEntries.size()));
    for (uint64_t offset : m_vecEntries) {
        if (wide)
            out.WriteU64(offset);
        else
            out.WriteU32(uint32_t(offset));
    }
}

} // namespace lumo
