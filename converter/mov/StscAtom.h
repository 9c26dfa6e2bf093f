#pragma once
// Sample-to-chunk table: from a first chunk on, each chunk holds this many
// samples described by this sample description.
#include "AtomBase.h"

namespace lumo {

class CStscAtom : public CAtomBase {
public:
    struct Entry {
        uint32_t nFirstChunk;
        uint32_t nSamplesPerChunk;
        uint32_t nDescriptionId;
    };

    CStscAtom() : CAtomBase(FourCC("stsc")) {}
    uint32_t GetSelfSize() const override { return 16 + 12 * uint32_t(m_vecEntries.size()); }

    std::vector<Entry> m_vecEntries;

protected:
    void WriteFields(CBigEndianWriter& out) const override;
};

} // namespace lumo
