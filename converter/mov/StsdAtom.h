#pragma once
// Sample description table; the descriptions themselves are the children.
#include "AtomBase.h"

namespace lumo {

class CStsdAtom : public CAtomBase {
public:
    CStsdAtom() : CAtomBase(FourCC("stsd")) {}
    uint32_t GetSelfSize() const override { return 16; }

protected:
    void WriteFields(CBigEndianWriter& out) const override;
};

} // namespace lumo
