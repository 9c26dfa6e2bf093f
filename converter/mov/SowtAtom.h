#pragma once
// Sound sample description for 16-bit little-endian PCM.
#include "AtomBase.h"

namespace lumo {

class CSowtAtom : public CAtomBase {
public:
    CSowtAtom() : CAtomBase(FourCC("sowt")) {}
    uint32_t GetSelfSize() const override { return 36; }

    uint32_t m_nSampleRate = 0;
    bool m_bStereo = false;

protected:
    void WriteFields(CBigEndianWriter& out) const override;
};

} // namespace lumo
