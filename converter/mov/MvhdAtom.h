#pragma once
// Movie header: time scale, duration and the next free track id.
#include "AtomBase.h"
#include "HeaderDates.h"

namespace lumo {

class CMvhdAtom : public CAtomBase {
public:
    CMvhdAtom() : CAtomBase(FourCC("mvhd")) {}
    uint32_t GetSelfSize() const override { return 108 + m_dates.ExtraSize(); }

    uint32_t m_nNextTrackId = 0;
    uint32_t m_nTimeScale = 0;
    uint32_t m_nDuration = 0;
    HeaderDates m_dates;

protected:
    void WriteFields(CBigEndianWriter& out) const override;
};

} // namespace lumo
