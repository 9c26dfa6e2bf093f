#pragma once
// Picture size from an H.264 sequence parameter set (ITU-T H.264 7.3.2.1.1),
// walking every field that precedes it for any profile and applying the
// frame cropping, so that streams kept from the recording report their
// displayed size whatever encoder made them.
#include <cstddef>
#include <cstdint>

namespace lumo {

struct SpsSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// sps: the NAL unit starting with its header byte, without start code.
// Returns false when the set is truncated or inconsistent.
bool ReadSpsSize(const uint8_t* sps, size_t length, SpsSize& size);

} // namespace lumo
