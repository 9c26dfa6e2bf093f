/*
 * Makes and keeps the blank key pictures. For rounds the size up to even numbers and looks up a
 * map keyed by kind and size. On the first request it encodes the picture with encodeBlank, then
 * returns pointers into the kept bytes, with SPS and PPS taken from the first two units. A failed
 * encoding is kept as an empty vector, so it is not tried again.
 */
#include "BlankFrames.h"

#include "H264Encoder.h"
#include "NalUnits.h"
#include "VideoFrameProcessor.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <cstring>

namespace lumo {

namespace {

constexpr uint32_t kLargestSide = 4096;
constexpr uint8_t kCameraLuma = 16;  // black
constexpr uint8_t kContentLuma = 40; // dark grey: a shared screen that shows nothing

// One uniform picture through a fresh encoder opened as the frame processor
// opens its own; SEI and delimiters are left out. Empty when it fails.
std::vector<uint8_t> encodeBlank(uint32_t width, uint32_t height, uint8_t luma)
{
    H264Encoder encoder(EncoderCodec::H264);
    if (!encoder.Open(int(width), int(height), VideoFrameProcessor::kDefaultFrameRate,
                      int64_t(VideoFrameProcessor::kDefaultRateValue) * 1000))
        return {};
    AVFrame* frame = av_frame_alloc();
    std::vector<uint8_t> out;
    if (frame) {
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = int(width);
        frame->height = int(height);
        if (av_frame_get_buffer(frame, 0) == 0) {
            for (int p = 0; p < 3; ++p) {
                // 4:2:0 chroma is half the size in each direction; For has made both sides even,
                // so the halves are exact.
                const int rows = p ? int(height) / 2 : int(height);
                const size_t columns = p ? width / 2 : width;
                for (int y = 0; y < rows; ++y)
                    std::memset(frame->data[p] + y * frame->linesize[p], p ? 128 : luma, columns);
            }
            const size_t length = encoder.Encode(frame, true);
            std::vector<uint8_t> units;
            // The coded picture starts kReservedHeader bytes into output().
            if (length > 0 && annexBToLengthPrefixed(encoder.output() + H264Encoder::kReservedHeader, length, units)) {
                for (const NalUnitRef& u : lengthPrefixedUnits(units.data(), units.size())) {
                    if (u.type() != kNalSps && u.type() != kNalPps && u.type() != kNalIdr)
                        continue;
                    // Each kept unit is copied together with the 4-byte length prefix in front of
                    // it, so out stays in length-prefixed form.
                    const uint8_t* prefix = u.data - 4;
                    out.insert(out.end(), prefix, u.data + u.size);
                }
            }
        }
        av_frame_free(&frame);
    }
    const auto kept = lengthPrefixedUnits(out.data(), out.size());
    // For reads units[0] and units[1] as SPS and PPS, so a picture without that order and at least
    // one slice after them is rejected.
    if (kept.size() < 3 || kept[0].type() != kNalSps || kept[1].type() != kNalPps)
        return {};
    return out;
}

} // namespace

bool BlankFrames::For(int stream, uint32_t width, uint32_t height, BlankFrame& out)
{
    // Example: a 641x479 request becomes 642x480.
    width += width & 1;
    height += height & 1;
    if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide)
        return false;
    // Stream 2 gets dark grey; every other stream number gets black.
    const bool content = stream == 2;
    const auto key = std::make_tuple(content, width, height);
    auto it = m_pictures.find(key);
    if (it == m_pictures.end())
        it = m_pictures.emplace(key, encodeBlank(width, height, content ? kContentLuma : kCameraLuma)).first;
    const std::vector<uint8_t>& picture = it->second;
    if (picture.empty())
        return false;
    const auto units = lengthPrefixedUnits(picture.data(), picture.size());
    // The returned pointers point into the map's vector, which is not changed after insertion and
    // which map nodes keep in place. They stay valid while this object lives.
    out.data = picture.data();
    out.size = picture.size();
    out.sps = units[0].data;
    out.spsLength = uint32_t(units[0].size);
    out.pps = units[1].data;
    out.ppsLength = uint32_t(units[1].size);
    return true;
}

} // namespace lumo
