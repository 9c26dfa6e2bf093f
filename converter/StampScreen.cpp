/*
 * Keeps, per stream, the last good stamp and a pending short cluster. Add extends the cluster,
 * accepts it once it grows past kMaxRun, or closes it when a far stamp arrives, and Finish judges
 * the clusters still open. Damaged offsets gather in m_damaged, which Finish sorts so IsDamaged
 * can binary-search it. Accept tracks the largest play time since the first stamp.
 */
#include "StampScreen.h"

#include <algorithm>

namespace lumo {

namespace {
// Stamps are 32-bit and may wrap: compare them by their signed difference.
int32_t diff(uint32_t a, uint32_t b) { return int32_t(a - b); }
// Within kJumpMs either way: stamps 4294967000 and 200 differ by 496 after wrapping, so they are
// near.
bool near(uint32_t a, uint32_t b)
{
    const int32_t d = diff(a, b);
    return d >= -int32_t(StampScreen::kJumpMs) && d <= int32_t(StampScreen::kJumpMs);
}
} // namespace

void StampScreen::Add(int stream, uint64_t offset, uint32_t stamp)
{
    // Set before the range check, so even an out-of-range stream's stamp can become the first; a
    // zero stamp leaves it unset.
    if (m_nFirst == 0)
        m_nFirst = stamp;
    if (stream < 0 || stream >= kStreams)
        return;
    Stream& s = m_streams[size_t(stream)];
    if (!s.run.empty() && near(stamp, s.run.back().stamp)) {
        s.run.push_back({offset, stamp});
        if (s.run.size() > kMaxRun)
            AcceptRun(s);
        return;
    }
    if (!s.run.empty())
        CloseRun(s, stamp);
    if (s.hasRef && near(stamp, s.ref)) {
        Accept(s, stamp);
        return;
    }
    s.run.push_back({offset, stamp});
}

void StampScreen::CloseRun(Stream& s, uint32_t next)
{
    const int32_t jump = int32_t(kJumpMs);
    const bool backInTime = s.hasRef && diff(s.run.front().stamp, s.ref) < -jump;
    // With ref 5000, a cluster at 90000 followed by 6000 has the next stamp 84000 below it, yet
    // within reach of the ref, so the cluster is rejected.
    const bool aboveWhatFollows = diff(next, s.run.back().stamp) < -jump && (!s.hasRef || diff(next, s.ref) >= -jump);
    if (backInTime || aboveWhatFollows)
        Reject(s);
    else
        AcceptRun(s);
}

void StampScreen::Accept(Stream& s, uint32_t stamp)
{
    s.hasRef = true;
    s.ref = stamp;
    if (m_nFirst != 0)
        m_nLargestPlay = std::max<int64_t>(m_nLargestPlay, diff(stamp, m_nFirst));
}

void StampScreen::AcceptRun(Stream& s)
{
    for (const Item& item : s.run)
        Accept(s, item.stamp);
    s.run.clear();
}

void StampScreen::Reject(Stream& s)
{
    for (const Item& item : s.run)
        m_damaged.push_back(item.offset);
    s.run.clear();
}

void StampScreen::Finish(uint32_t headerLengthMs)
{
    // Runs at a stream's end have nothing after them: they must fit the span
    // the header and the good stamps of every stream give.
    const int64_t limit = headerLengthMs > 0 ? std::max<int64_t>(headerLengthMs, m_nLargestPlay) + kJumpMs
                                             : m_nLargestPlay + kLooseEndMs;
    for (Stream& s : m_streams) {
        if (s.run.empty())
            continue;
        const bool backInTime = s.hasRef && diff(s.run.front().stamp, s.ref) < -int32_t(kJumpMs);
        const bool beyondSpan = m_nFirst != 0 && diff(s.run.back().stamp, m_nFirst) > limit;
        if (backInTime || beyondSpan)
            Reject(s);
        else
            AcceptRun(s);
    }
    std::sort(m_damaged.begin(), m_damaged.end());
    // With no good stamp and no header length, m_nLargestPlay stays -1 and the span clamps to 0.
    m_nSpanMs = uint32_t(std::max<int64_t>({int64_t(headerLengthMs), m_nLargestPlay, 0}));
}

bool StampScreen::IsDamaged(uint64_t offset) const
{
    return std::binary_search(m_damaged.begin(), m_damaged.end(), offset);
}

} // namespace lumo
