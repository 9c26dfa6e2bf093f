#pragma once
// Rewrites an H.264 Annex B picture the way the recorded devices store it:
// every NAL unit behind a 4-byte start code, and no SEI units. libx264 uses
// 3-byte start codes inside an access unit and puts its version and option
// string in an SEI unit, which would make the bytes depend on the x264 build.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumofixture {

// NAL units of an Annex B buffer, without start codes or trailing zero bytes.
struct NalUnit {
    size_t offset;
    size_t size;
};
std::vector<NalUnit> splitAnnexB(const std::vector<uint8_t>& bytes);

// Keeps every unit except SEI, each behind 00 00 00 01.
std::vector<uint8_t> normaliseAnnexB(const std::vector<uint8_t>& bytes);

} // namespace lumofixture
