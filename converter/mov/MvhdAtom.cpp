/*
 * Writes the movie header body: dates and duration through m_dates, the time scale, unit rate and
 * volume, an identity matrix, then the next free track id.
 */
#include "MvhdAtom.h"

namespace lumo {

void CMvhdAtom::WriteFields(CBigEndianWriter& out) const
{
    m_dates.WriteStart(out, 0);
    out.WriteU32(m_nTimeScale);
    m_dates.WriteDuration(out, m_nDuration);
    out.WriteU32(0x00010000); // rate 1.0
    out.WriteU16(0x0100);     // volume 1.0
    out.WriteZeros(10);
    const uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (uint32_t v : matrix)
        out.WriteU32(v);
    out.WriteZeros(24); // preview, poster, selection and current times
    out.WriteU32(m_nNextTrackId);
}

} // namespace lumo
