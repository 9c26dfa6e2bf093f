/*
 * Writes the track header body: flags and dates, track id, duration, layer, volume, a matrix whose
 * translation places the track at m_nX, m_nY, and the width and height as 16.16 values.
 */
#include "TkhdAtom.h"

namespace lumo {

static uint32_t Fixed16(int32_t v)
{
    // Whole number to 16.16 fixed point: 640 gives 0x02800000, and -1 gives 0xFFFF0000, which
    // reads back as -1.0.
    return uint32_t(uint16_t(v)) << 16;
}

void CTkhdAtom::WriteFields(CBigEndianWriter& out) const
{
    m_dates.WriteStart(out, 0x00000F); // enabled, in movie, in preview, in poster
    out.WriteU32(uint32_t(m_nTrackId));
    out.WriteU32(0);
    m_dates.WriteDuration(out, uint32_t(m_nDuration));
    out.WriteZeros(8);
    out.WriteU16(uint16_t(m_nLayer)); // signed 16-bit: -1 is 0xFFFF
    out.WriteU16(0);         // alternate group
    out.WriteU16(0x0100);    // volume
    out.WriteU16(0);
    const uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, Fixed16(m_nX), Fixed16(m_nY), 0x40000001};
    for (uint32_t v : matrix)
        out.WriteU32(v);
    out.WriteU32(Fixed16(m_nWidth));
    out.WriteU32(Fixed16(m_nHeight));
    if (m_log)
        m_log("m_nTrackId " + std::to_string(m_nTrackId) + ", m_nX " + std::to_string(m_nX) + ", m_nY "
              + std::to_string(m_nY) + ", m_nWidth " + std::to_string(m_nWidth) + ", m_nHeight "
              + std::to_string(m_nHeight));
}

} // namespace lumo
