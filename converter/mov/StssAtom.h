#pragma once
// Sync sample table: 1-based numbers of the key pictures.
#include "AtomBase.h"

namespace lumo {

class CStssAtom : public CAtomBase {
public:
    CStssAtom() : CAtomBase(FourCC("stss")) {}
    uint32_t GetSelfSize() const override { return 16 + 4 * uint32_t(m_vecEntries.size()); }

    std::vector<uint32_t> m_vecEntries;

protected:
    void WriteFields(CBigEndianWriter& out) const override;
};

} // namespace lumo
