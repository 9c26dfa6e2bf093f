#include "SowtAtom.h"

namespace lumo {

void CSowtAtom::WriteFields(CBigEndianWriter& out) const
{
    out.WriteZeros(6);
    out.WriteU16(1); // data reference index
    out.WriteU16(0); // version
    out.WriteU16(0); // revision level
    out.WriteU32(0); // vendor
    out.WriteU16(m_bStereo ? 2 : 1);
    out.WriteU16(16); // bits per sample
    out.WriteU16(0);  // compression id
    // Packet size (0) and the integer half of the 16.16 rate, for rates below 65536.
    out.WriteU32(m_nSampleRate);
    out.WriteU16(0);
}

} // namespace lumo
