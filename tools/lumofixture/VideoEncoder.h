#pragma once
// One video stream's encoder: libavcodec's H.261, H.263, H.263+ or libx264,
// set up so the same pictures always give the same bytes and every picture
// comes out as exactly one payload.
#include "FixtureOptions.h"

#include <cstdint>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace lumofixture {

struct CodedPicture {
    std::vector<uint8_t> payload;
    bool key = false;
};

class VideoEncoder {
public:
    VideoEncoder() = default;
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    bool open(const VideoFormat& format, int gop, bool filler, std::string& error);
    void close();

    // The frame to draw the next picture into.
    AVFrame* frame() { return m_frame; }

    // Encodes the drawn frame as picture number pictureIndex (its slot on the
    // frame-rate grid); forceKey asks for a key picture.
    bool encode(int64_t pictureIndex, bool forceKey, CodedPicture& out, std::string& error);

private:
    VideoCodec m_codec = VideoCodec::H264;
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
};

} // namespace lumofixture
