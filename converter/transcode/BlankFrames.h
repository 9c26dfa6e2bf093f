#pragma once
// The pictures the transcoding puts into long gaps of a video stream: one
// 640x480 Baseline IDR picture for the content stream and one for the two
// camera streams, in length-prefixed form (SPS, PPS, IDR slices). Both carry
// the same SPS and PPS, so a blank picture always maps to one decoder
// configuration.
#include <cstddef>
#include <cstdint>

namespace lumo {

struct BlankFrame {
    const uint8_t* data;
    size_t size;
    const uint8_t* sps; // NAL header byte first
    uint32_t spsLength;
    const uint8_t* pps;
    uint32_t ppsLength;
};

// stream 2 (content) gets the content picture, 0 and 1 the camera picture.
BlankFrame blankFrameFor(int stream);

} // namespace lumo
