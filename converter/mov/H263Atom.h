#pragma once
// H.263 video sample description.
#include "AtomBase.h"

namespace lumo {

class CH263Atom : public CAtomBase {
public:
    CH263Atom() : CAtomBase(FourCC("h263")) {}
    uint32_t GetSelfSize() const override { return 86; }

    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;

protected:
    void WriteFields(CBigEndianWriter& out) const override;
};

// The 78 bytes after the header shared by the video sample descriptions.
void WriteVideoDescription(CBigEndianWriter& out, uint16_t dataRefIndex, uint32_t width, uint32_t height,
                           uint16_t frameCount);

} // namespace lumo
