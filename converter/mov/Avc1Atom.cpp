/*
 * Keeps its own copies of the SPS and PPS and writes them, after the shared video description, as
 * an avcC box whose profile, constraint and level bytes are read from the SPS.
 */
#include "Avc1Atom.h"

#include "H263Atom.h"
#include "SpsReader.h"

#include <cstring>

namespace lumo {

void CAvc1Atom::SetParameterSets(const uint8_t* sps, uint32_t spsLen, const uint8_t* pps, uint32_t ppsLen)
{
    m_pSps.reset(spsLen ? new uint8_t[spsLen] : nullptr);
    if (spsLen)
        std::memcpy(m_pSps.get(), sps, spsLen);
    m_nSpsLen = spsLen;
    m_pPps.reset(ppsLen ? new uint8_t[ppsLen] : nullptr);
    if (ppsLen)
        std::memcpy(m_pPps.get(), pps, ppsLen);
    m_nPpsLen = ppsLen;
}

void CAvc1Atom::WriteFields(CBigEndianWriter& out) const
{
    SpsSize size{m_nWidth, m_nHeight};
    ReadSpsSize(m_pSps.get(), m_nSpsLen, size);
    WriteVideoDescription(out, uint16_t(m_nDataRefIndex), size.width, size.height, 0);

    // Reads past the SPS's end give 0, so a short or missing SPS still writes all three bytes.
    auto spsByte = [this](uint32_t i) -> uint8_t { return i < m_nSpsLen ? m_pSps[i] : 0; };
    // 19 bytes: the 8-byte header, six single-byte fields, the two 2-byte lengths and the PPS
    // count.
    out.WriteU32(19 + m_nSpsLen + m_nPpsLen);
    out.WriteU32(FourCC("avcC"));
    out.WriteU8(1);           // configuration version
    out.WriteU8(spsByte(1));  // profile_idc
    out.WriteU8(spsByte(2));  // constraint flags
    out.WriteU8(spsByte(3));  // level_idc
    out.WriteU8(0xFF);        // 4-byte NAL lengths
    out.WriteU8(0xE1);        // one SPS
    out.WriteU16(uint16_t(m_nSpsLen));
    out.WriteBytes(m_pSps.get(), m_nSpsLen);
    out.WriteU8(1);           // one PPS
    out.WriteU16(uint16_t(m_nPpsLen));
    out.WriteBytes(m_pPps.get(), m_nPpsLen);
}

} // namespace lumo
