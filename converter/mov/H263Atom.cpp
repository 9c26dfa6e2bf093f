#include "H263Atom.h"

namespace lumo {

void WriteVideoDescription(CBigEndianWriter& out, uint16_t dataRefIndex, uint32_t width, uint32_t height,
                           uint16_t frameCount)
{
    out.WriteZeros(6);
    out.WriteU16(dataRefIndex);
    out.WriteU32(0);          // version, revision level
    out.WriteU32(0);          // vendor
    out.WriteU32(0x00000300); // temporal quality
    out.WriteU32(0x00000300); // spatial quality
    out.WriteU16(uint16_t(width));
    out.WriteU16(uint16_t(height));
    out.WriteU32(0x00480000); // 72 dpi
    out.WriteU32(0x00480000);
    out.WriteU32(0);          // data size
    out.WriteU16(frameCount);
    out.WriteZeros(32);       // compressor name
    out.WriteU16(0x0018);     // depth
    out.WriteU16(0xFFFF);     // no colour table
}

void CH263Atom::WriteFields(CBigEndianWriter& out) const
{
    WriteVideoDescription(out, 1, m_nWidth, m_nHeight, 1);
}

} // namespace lumo
