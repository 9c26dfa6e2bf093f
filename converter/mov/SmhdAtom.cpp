#include "SmhdAtom.h"

namespace lumo {

void CSmhdAtom::WriteFields(CBigEndianWriter& out) const
{
    out.WriteU32(0); // version, flags
    out.WriteU16(0); // balance
    out.WriteU16(0);
}

} // namespace lumo
