#pragma once
// Real coded pictures for the frame processor tests: H.263/H.263+ streams made
// with libavcodec's own encoders, H.264 decoding of what comes out, picture
// comparison and splitting of the processor's output into packets.
#include "CodecPacket.h"

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVFrame;

namespace lumotest {

struct FrameDeleter {
    void operator()(AVFrame* f) const;
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// A YUV 4:2:0 picture with texture and a square that moves with index.
FramePtr makePicture(int width, int height, int index);

// Encodes count pictures with libavcodec's "h263" or "h263p" encoder.
std::vector<std::vector<uint8_t>> encodeH263(const std::string& encoder, int width, int height,
                                             int count, int64_t bitRate, int firstIndex = 0);

// Rate value the send thread gives a stream: mean kilobytes per second at 30 fps.
uint32_t rateValueOf(const std::vector<std::vector<uint8_t>>& pictures);

// One stream of pictures as transcoding packets, first and last bits set.
QByteArray packStream(const std::vector<std::vector<uint8_t>>& pictures, uint8_t type, uint32_t rateValue);

struct OutputPacket {
    lumo::PacketHeader header;
    std::vector<uint8_t> payload;
};

// Splits concatenated packets; false when the bytes are not whole packets.
bool splitPackets(const QByteArray& bytes, std::vector<OutputPacket>& out);

// Drains the processor until count packets have come out or timeoutMs passes
// without output.
std::vector<OutputPacket> takePackets(size_t count, int timeoutMs = 60000);

// Decodes pictures one packet at a time with libavcodec's decoder for codec
// name ("h264" or "h263"). Every packet must give exactly one picture.
class PictureDecoder {
public:
    explicit PictureDecoder(const std::string& decoder);
    ~PictureDecoder();
    // The picture, or nullptr when the packet gave none.
    FramePtr decode(const std::vector<uint8_t>& packet);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

// Every picture of an elementary stream (Annex B H.264, or H.263), split by
// libavcodec's parser and decoded in order, the decoder drained at the end.
std::vector<FramePtr> decodeElementaryStream(const std::vector<uint8_t>& stream, const std::string& decoder);

// Peak signal-to-noise ratio over the three planes, in dB (99 for equal pictures).
double psnr(const AVFrame* a, const AVFrame* b);

struct NalUnit {
    int startCodeLength; // zero bytes plus the 01 before the unit
    int type;
    size_t size;         // without the start code
    size_t offset;       // of the unit's first byte
};
// Units of an Annex B access unit; startCodeLength tells 3- from 4-byte codes.
std::vector<NalUnit> nalUnits(const std::vector<uint8_t>& annexB);

} // namespace lumotest
