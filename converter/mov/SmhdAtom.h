#pragma once
// Sound media information header.
#include "AtomBase.h"

namespace lumo {

class CSmhdAtom : public CAtomBase {
public:
    CSmhdAtom() : CAtomBase(FourCC("smhd")) {}
    uint32_t GetSelfSize() const override { return 16; }

protected:
    void WriteFields(CBigEndianWriter& out) const override;
};

} // namespace lumo
