#pragma once
// Media header: the media's own time scale and duration.
#include "AtomBase.h"
#include "HeaderDates.h"

namespace lumo {

class CMdhdAtom : public CAtomBase {
public:
    CMdhdAtom() : CAtomBase(FourCC("mdhd")) {}
    uint32_t GetSelfSize() const override { return 32 + m_dates.ExtraSize(); }

    uint32_t m_nTimeScale = 0;
    uint32_t m_nDuration = 0;
    HeaderDates m_dates;

protected:
    void WriteFields(CBigEndianWriter& out) const override;
};

} // namespace lumo
