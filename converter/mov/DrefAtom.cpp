#include "DrefAtom.h"

namespace lumo {

void CDrefAtom::WriteFields(CBigEndianWriter& out) const
{
    out.WriteU32(0);  // version, flags
    out.WriteU32(1);  // one entry
    out.WriteU32(12); // entry size
    out.WriteU32(FourCC("url "));
    out.WriteU8(0);
    out.WriteU24(0x000001); // self-contained
}

} // namespace lumo
