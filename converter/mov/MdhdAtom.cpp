#include "MdhdAtom.h"

namespace lumo {

void CMdhdAtom::WriteFields(CBigEndianWriter& out) const
{
    out.WriteU32(0); // version, flags
    out.WriteU32(0); // creation time
    out.WriteU32(0); // modification time
    out.WriteU32(m_nTimeScale);
    out.WriteU32(m_nDuration);
    out.WriteU16(0); // language
    out.WriteU16(0); // quality
}

} // namespace lumo
