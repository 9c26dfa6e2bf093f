#pragma once
// Creation and modification dates of the movie, track and media headers, in
// seconds since 1904-01-01 (the QuickTime epoch). They go into 32-bit fields
// (header version 0) until they no longer fit, then the header takes its
// version 1 with 64-bit dates and duration.
#include "BigEndianWriter.h"

#include <cstdint>

namespace lumo {

// Seconds from 1904-01-01 to 1970-01-01.
constexpr uint64_t kQuickTimeEpochOffset = 2082844800;

inline uint64_t QuickTimeSeconds(uint32_t unixSeconds) { return unixSeconds + kQuickTimeEpochOffset; }

struct HeaderDates {
    uint64_t creation = 0;
    uint64_t modification = 0;

    bool NeedsVersion1() const { return creation > UINT32_MAX || modification > UINT32_MAX; }
    void SetBoth(uint64_t seconds) { creation = modification = seconds; }

    // Version and flags, then both dates.
    void WriteStart(CBigEndianWriter& out, uint32_t flags) const
    {
        out.WriteU8(NeedsVersion1() ? 1 : 0);
        out.WriteU24(flags);
        if (NeedsVersion1()) {
            out.WriteU64(creation);
            out.WriteU64(modification);
        } else {
            out.WriteU32(uint32_t(creation));
            out.WriteU32(uint32_t(modification));
        }
    }
    void WriteDuration(CBigEndianWriter& out, uint32_t duration) const
    {
        if (NeedsVersion1())
            out.WriteU64(duration);
        else
            out.WriteU32(duration);
    }
    // Bytes that version 1 adds: two dates and the duration grow by 4 bytes each.
    uint32_t ExtraSize() const { return NeedsVersion1() ? 12 : 0; }
};

} // namespace lumo
