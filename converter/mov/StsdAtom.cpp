#include "StsdAtom.h"

namespace lumo {

void CStsdAtom::WriteFields(CBigEndianWriter& out) const
{
    out.WriteU32(0); // version, flags
    out.WriteU32(uint32_t(m_vecChildren.size()));
}

} // namespace lumo
