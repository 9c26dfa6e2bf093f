#pragma once
// The pictures the transcoding puts where a video stream shows nothing
// (before its first picture, and in long gaps): one uniform key picture per
// kind of stream and picture size, dark grey for the content stream and
// black for the two camera streams. Each is made on first use by the
// transcoding stage's own H.264 encoder with its settings, at the size of the
// stream it stands in, so that every sample description of a track carries
// the stream's picture size. Pictures are in length-prefixed form: SPS, PPS
// and the IDR slices.
#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

namespace lumo {

struct BlankFrame {
    const uint8_t* data = nullptr;
    size_t size = 0;
    const uint8_t* sps = nullptr; // NAL header byte first
    uint32_t spsLength = 0;
    const uint8_t* pps = nullptr;
    uint32_t ppsLength = 0;
};

class BlankFrames {
public:
    // The blank picture for stream (2 content, 0 and 1 cameras) at the given
    // size, odd sizes taken up to the next even one. False when no picture
    // can be made at that size; the answer is kept either way.
    bool For(int stream, uint32_t width, uint32_t height, BlankFrame& out);

private:
    std::map<std::tuple<bool, uint32_t, uint32_t>, std::vector<uint8_t>> m_pictures;
};

} // namespace lumo
