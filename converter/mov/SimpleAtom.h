#pragma once
// A container atom (moov, trak, mdia, minf, dinf, stbl, ...): header only,
// its children follow.
#include "AtomBase.h"

namespace lumo {

class CSimpleAtom : public CAtomBase {
public:
    // type: four characters, e.g. "moov".
    explicit CSimpleAtom(const char* type);
    uint32_t GetSelfSize() const override { return 8; }

protected:
    void WriteFields(CBigEndianWriter&) const override {}
};

} // namespace lumo
