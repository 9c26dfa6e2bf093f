#pragma once
// Finds element time stamps that cannot be right, so that one damaged stamp
// neither fills the disk with silence nor stretches a track beyond the call.
//
// The elements of each stream are fed in file order. Stamps that follow each
// other within kJumpMs form a cluster; a cluster of more than kMaxRun stamps
// is taken as real. A short cluster is damaged when it breaks the order of
// its stream: it lies before the stamps already taken, or above the stamps
// that follow it while those go on from the ones before. Rising stamps are
// never damaged that way, however far apart, so gaps in a call are never
// mistaken. A short cluster at a stream's end has nothing after it: it is
// damaged when it lies back in time, or beyond the span the header and every
// stream's good stamps give; without the header's length, only when it lies
// far beyond (kLooseEndMs) the good stamps, as a sparse stream's last
// picture may come long after everything else.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumo {

class StampScreen {
public:
    static constexpr uint32_t kJumpMs = 1000;
    static constexpr uint32_t kLooseEndMs = 600000;
    static constexpr size_t kMaxRun = 3;
    static constexpr int kStreams = 4; // local, remote, content, audio

    // One element of stream (0 to 3) at offset in the file, in file order.
    void Add(int stream, uint64_t offset, uint32_t stamp);
    // Ends the walk; headerLengthMs is the call's length from the first header (0 when unknown).
    void Finish(uint32_t headerLengthMs);

    // After Finish: file offsets of the elements with damaged stamps, rising.
    const std::vector<uint64_t>& Damaged() const { return m_damaged; }
    bool IsDamaged(uint64_t offset) const;
    // After Finish: the largest play time of a good stamp, or the header's length when longer.
    uint32_t SpanMs() const { return m_nSpanMs; }
    // The first non-zero stamp fed (the recording's first time stamp), 0 when none.
    uint32_t FirstStamp() const { return m_nFirst; }

private:
    struct Item {
        uint64_t offset;
        uint32_t stamp;
    };
    struct Stream {
        bool hasRef = false;
        uint32_t ref = 0;         // the last stamp taken as good
        std::vector<Item> run;    // the short cluster still to be judged
    };
    void Accept(Stream& s, uint32_t stamp);
    void AcceptRun(Stream& s);
    void Reject(Stream& s);
    // Judges the stream's short cluster when a stamp far from it arrives.
    void CloseRun(Stream& s, uint32_t next);

    std::array<Stream, kStreams> m_streams;
    std::vector<uint64_t> m_damaged;
    uint32_t m_nFirst = 0;
    int64_t m_nLargestPlay = -1;
    uint32_t m_nSpanMs = 0;
};

} // namespace lumo
