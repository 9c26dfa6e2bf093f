#include "HdlrAtom.h"

#include <cstring>

namespace lumo {

CHdlrAtom::CHdlrAtom() : CAtomBase(FourCC("hdlr"))
{
    std::memset(m_szName, 0, sizeof m_szName);
    std::strcpy(m_szName, "MyTestFile!!");
}

uint32_t CHdlrAtom::NameLength() const
{
    // The length goes into one byte, and the buffer may lack its terminator.
    const void* end = std::memchr(m_szName, 0, 255);
    return end ? uint32_t(static_cast<const char*>(end) - m_szName) : 255u;
}

void CHdlrAtom::WriteFields(CBigEndianWriter& out) const
{
    out.WriteU32(0);
    out.WriteU32(m_bDataHandler ? FourCC("dhlr") : FourCC("mhlr"));
    out.WriteU32(m_bDataHandler ? FourCC("alis") : (m_bSound ? FourCC("soun") : FourCC("vide")));
    out.WriteZeros(12); // manufacturer, flags, flags mask
    const uint32_t len = NameLength();
    out.WriteU8(uint8_t(len));
    out.WriteBytes(reinterpret_cast<const uint8_t*>(m_szName), len);
}

} // namespace lumo
