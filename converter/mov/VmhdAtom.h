/*
 * Holds the values written after the version word; the size of 20 counts the 8-byte atom header, 4
 * bytes of version and flags and four 16-bit fields.
 */
#pragma once
// Video media information header.
#include "AtomBase.h"

namespace lumo {

class CVmhdAtom : public CAtomBase {
public:
    CVmhdAtom() : CAtomBase(FourCC("vmhd")) {}
    uint32_t GetSelfSize() const override { return 20; }

    uint16_t m_nGraphicsMode = 0x40;
    uint16_t m_nOpColorRed = 0x0800;
    uint16_t m_nOpColorGreen = 0x0800;
    uint16_t m_nOpColorBlue = 0x0800;

protected:
    void WriteFields(CBigEndianWriter& out) const override;
};

} // namespace lumo
