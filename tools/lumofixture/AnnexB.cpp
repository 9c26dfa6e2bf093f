/*
 * Splits an Annex B buffer into NAL units by scanning for 00 00 01 start codes, then rebuilds the
 * buffer with each non-SEI unit behind a 4-byte start code. Units are offsets into the caller's
 * buffer, so normaliseAnnexB reads its input again through them.
 */
#include "AnnexB.h"

#include <cstddef>

namespace lumofixture {

namespace {
constexpr uint8_t kNalSei = 6;
} // namespace

std::vector<NalUnit> splitAnnexB(const std::vector<uint8_t>& b)
{
    std::vector<size_t> starts; // first byte after each 00 00 01
    for (size_t i = 0; i + 2 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            starts.push_back(i + 3);
            // Skipping past 00 00 01 means a start code's bytes are never matched again; in 00 00
            // 00 01 65 the match is at i = 1 and the unit starts at 4.
            i += 2;
        }
    std::vector<NalUnit> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : b.size();
        // Zero bytes before a start code (the 4-byte form) are not unit data.
        while (end > starts[k] && b[end - 1] == 0)
            --end;
        // Units left empty after trimming are dropped.
        if (end > starts[k])
            units.push_back({starts[k], end - starts[k]});
    }
    return units;
}

std::vector<uint8_t> normaliseAnnexB(const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> out;
    out.reserve(bytes.size() + 16);
    for (const NalUnit& u : splitAnnexB(bytes)) {
        // The low five bits are nal_unit_type; 6 is SEI.
        if ((bytes[u.offset] & 0x1F) == kNalSei)
            continue;
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), bytes.begin() + std::ptrdiff_t(u.offset), bytes.begin() + std::ptrdiff_t(u.offset + u.size));
    }
    return out;
}

} // namespace lumofixture
