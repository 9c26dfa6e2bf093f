#pragma once
// Movie header: time scale, duration and the next free track id.
#include "AtomBase.h"

namespace lumo {

class CMvhdAtom : public CAtomBase {
public:
    CMvhdAtom() : CAtomBase(FourCC("mvhd")) {}
    uint32_t GetSelfSize() const override { return 108; }

    uint32_t m_nNextTrackId = 0;
    uint32_t m_nTimeScale = 0;
    uint32_t m_nDuration = 0;

protected:
    void WriteFields(CBigEndianWriter& out) const override;
};

} // namespace lumo
