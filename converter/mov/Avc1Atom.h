#pragma once
// H.264 video sample description with its inline avcC decoder configuration.
// The picture size is taken from the SPS when the atom is written.
#include "AtomBase.h"

#include <memory>

namespace lumo {

class CAvc1Atom : public CAtomBase {
public:
    CAvc1Atom() : CAtomBase(FourCC("avc1")) {}
    uint32_t GetSelfSize() const override { return 105 + m_nSpsLen + m_nPpsLen; }

    // Copies both parameter sets (NAL units without start code).
    void SetParameterSets(const uint8_t* sps, uint32_t spsLen, const uint8_t* pps, uint32_t ppsLen);

    std::unique_ptr<uint8_t[]> m_pSps;
    uint32_t m_nSpsLen = 0;
    std::unique_ptr<uint8_t[]> m_pPps;
    uint32_t m_nPpsLen = 0;
    uint32_t m_nDataRefIndex = 1;
    // Used as they are only when the SPS cannot be read.
    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;

protected:
    void WriteFields(CBigEndianWriter& out) const override;
};

} // namespace lumo
