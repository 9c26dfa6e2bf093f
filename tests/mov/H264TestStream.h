#pragma once
// Real H.264 pictures for movie tests, encoded with libx264 through
// libavcodec, and the stream record plus transcoding file bytes that the
// transcoding stage would leave for them.
#include "../ConvertTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace movtest {

struct EncodeSpec {
    int width = 320;
    int height = 240;
    int frames = 10;
    int gop = 10;            // pictures from one key picture to the next
    std::string profile = "baseline";
    uint8_t luma = 80;       // background brightness, tells the streams apart
};

struct EncodedPicture {
    std::vector<uint8_t> payload; // length-prefixed NAL units
    bool key = false;
};

// Returns an empty list (and fails the test) when the encoder is unavailable.
std::vector<EncodedPicture> EncodeH264(const EncodeSpec& spec);

// Appends the pictures to a stream record and its transcoding file bytes, the
// way the transcoding stage does: key pictures carry SPS and PPS, which select
// or add the decoder configuration. Times are given per picture.
void AppendPictures(lumo::StreamRecord& stream, std::vector<uint8_t>& fileBytes,
                    const std::vector<EncodedPicture>& pictures, const std::vector<uint32_t>& timesMs);

} // namespace movtest
