/*
 * Writes the media header body: dates, time scale, duration, then zero language and quality.
 */
#include "MdhdAtom.h"

namespace lumo {

void CMdhdAtom::WriteFields(CBigEndianWriter& out) const
{
    m_dates.WriteStart(out, 0);
    out.WriteU32(m_nTimeScale);
    m_dates.WriteDuration(out, m_nDuration);
    out.WriteU16(0); // language
    out.WriteU16(0); // quality
}

} // namespace lumo
