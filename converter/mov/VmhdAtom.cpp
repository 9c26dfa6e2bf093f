/*
 * Writes zero version and flags, the graphics mode, then the red, green and blue opcolor
 * components.
 */
#include "VmhdAtom.h"

namespace lumo {

void CVmhdAtom::WriteFields(CBigEndianWriter& out) const
{
    out.WriteU32(0); // version 0, flags 0
    out.WriteU16(m_nGraphicsMode);
    out.WriteU16(m_nOpColorRed);
    out.WriteU16(m_nOpColorGreen);
    out.WriteU16(m_nOpColorBlue);
}

} // namespace lumo
