#pragma once
// Play time: milliseconds since fileStartTime, the first non-zero element time
// stamp in file order. Stamps below it have wrapped past 2^32.
#include <cstdint>

namespace lumo {

class PlayTimeBase {
public:
    // Feed every element time stamp in file order; the first non-zero one fixes the base.
    void observe(uint32_t timeStamp)
    {
        if (!m_known && timeStamp != 0) {
            m_start = timeStamp;
            m_known = true;
        }
    }
    bool known() const { return m_known; }
    uint32_t fileStartTime() const { return m_start; }

    // Unsigned 32-bit arithmetic gives the wrap rule directly:
    // (stamp + 2^32 - start) mod 2^32 when stamp < start.
    uint32_t playTime(uint32_t timeStamp) const { return timeStamp - m_start; }

    // A header's play time is 0 until an element has fixed the base.
    uint32_t headerPlayTime(uint32_t headerTimeStamp) const
    {
        return m_known ? headerTimeStamp - m_start : 0;
    }

    void reset() { m_known = false; m_start = 0; }

private:
    uint32_t m_start = 0;
    bool m_known = false;
};

} // namespace lumo
