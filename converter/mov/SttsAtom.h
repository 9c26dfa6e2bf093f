#pragma once
// Time-to-sample table: runs of samples with one duration.
#include "AtomBase.h"

namespace lumo {

class CSttsAtom : public CAtomBase {
public:
    struct Entry {
        uint32_t nSampleCount;
        uint32_t nSampleDuration;
    };

    CSttsAtom() : CAtomBase(FourCC("stts")) {}
    uint32_t GetSelfSize() const override { return 16 + 8 * uint32_t(m_vecEntries.size()); }

    std::vector<Entry> m_vecEntries;

protected:
    void WriteFields(CBigEndianWriter& out) const override;
};

} // namespace lumo
