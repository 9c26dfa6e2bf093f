#pragma once
// Chunk offset table. Written as "stco" with 32-bit offsets, or as "co64" with
// 64-bit offsets as soon as one offset lies beyond 4 GiB.
#include "AtomBase.h"

namespace lumo {

class CStcoAtom : public CAtomBase {
public:
    CStcoAtom() : CAtomBase(FourCC("stco")) {}
    uint32_t GetSelfSize() const override
    {
        return 16 + (Needs64Bit() ? 8u : 4u) * uint32_t(m_vecEntries.size());
    }
    uint32_t GetType() const override { return Needs64Bit() ? FourCC("co64") : FourCC("stco"); }
    bool Needs64Bit() const;

    std::vector<uint64_t> m_vecEntries;

protected:
    void WriteFields(CBigEndianWriter& out) const override;
};

} // namespace lumo
