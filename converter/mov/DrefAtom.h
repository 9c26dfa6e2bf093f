#pragma once
// Data reference table with one entry: the media data is in this file.
#include "AtomBase.h"

namespace lumo {

class CDrefAtom : public CAtomBase {
public:
    CDrefAtom() : CAtomBase(FourCC("dref")) {}
    uint32_t GetSelfSize() const override { return 28; }

protected:
    void WriteFields(CBigEndianWriter& out) const override;
};

} // namespace lumo
