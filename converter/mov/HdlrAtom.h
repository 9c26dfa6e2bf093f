#pragma once
// Handler reference: media handler for video or sound, or a data handler.
#include "AtomBase.h"

namespace lumo {

class CHdlrAtom : public CAtomBase {
public:
    CHdlrAtom();
    uint32_t GetSelfSize() const override { return 33 + NameLength(); }

    uint32_t m_bDataHandler = 0;
    uint32_t m_bSound = 0;
    char m_szName[256];

protected:
    void WriteFields(CBigEndianWriter& out) const override;

private:
    uint32_t NameLength() const;
};

} // namespace lumo
