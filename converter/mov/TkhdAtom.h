#pragma once
// Track header: track id, dates, duration, layer (lower is nearer the
// viewer) and the track's place and size in the movie frame.
#include "AtomBase.h"
#include "HeaderDates.h"

#include <functional>

namespace lumo {

class CTkhdAtom : public CAtomBase {
public:
    CTkhdAtom() : CAtomBase(FourCC("tkhd")) {}
    uint32_t GetSelfSize() const override { return 92 + m_dates.ExtraSize(); }

    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    int32_t m_nX = 0;
    int32_t m_nY = 0;
    int32_t m_nLayer = 0;
    int32_t m_nTrackId = 0;
    int32_t m_nDuration = 0;
    HeaderDates m_dates;

    // Receives one line with the placement each time the header is written.
    std::function<void(const std::string&)> m_log;

protected:
    void WriteFields(CBigEndianWriter& out) const override;
};

} // namespace lumo
