#pragma once
// Sample size table, either one size per sample or one size for all samples.
#include "AtomBase.h"

namespace lumo {

class CStszAtom : public CAtomBase {
public:
    CStszAtom() : CAtomBase(FourCC("stsz")) {}
    uint32_t GetSelfSize() const override
    {
        return m_bConstantSize ? 20 : 20 + 4 * uint32_t(m_vecEntries.size());
    }

    bool m_bConstantSize = false;
    uint32_t m_nSampleCount = 0;        // used when the size is constant
    std::vector<uint32_t> m_vecEntries; // the constant size is the first entry

protected:
    void WriteFields(CBigEndianWriter& out) const override;
};

} // namespace lumo
