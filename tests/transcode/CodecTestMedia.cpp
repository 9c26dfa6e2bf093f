/*
 * Builds synthetic YUV 4:2:0 pictures, encodes them with libavcodec's H.263 encoders, wraps each
 * coded picture in a lumo transcoding packet, and takes the frame processor's output apart again.
 * makePicture feeds encodeH263. Its per-picture byte vectors go through rateValueOf and packStream
 * into a processor. takePackets drains the shared VideoFrameProcessor instance and cuts its byte
 * stream at packet headers, holding a partial packet until the rest arrives. PictureDecoder
 * decodes one packet at a time, decodeElementaryStream decodes a whole stream through libavcodec's
 * parser, and psnr and nalUnits inspect what comes out.
 */
#include "CodecTestMedia.h"

#include "VideoFrameProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace lumotest {

// av_frame_free takes the pointer's address, so it frees the frame with its buffers and nulls only
// this local copy.
void FrameDeleter::operator()(AVFrame* f) const { av_frame_free(&f); }

// The square's side is at least 8 and otherwise a tenth of the width. For example, at 176x144 the
// square is 17, and at index 50 it starts at x = 200 % 159 = 41 and y = 150 % 127 = 23. Chroma
// does not depend on index: U rises from 100 and V falls from 150 across half the plane.
FramePtr makePicture(int width, int height, int index)
{
    FramePtr f(av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    // Alignment 0 lets libavcodec choose, so linesize can exceed the width and every row below is
    // addressed through linesize, not width.
    if (av_frame_get_buffer(f.get(), 0) < 0)
        throw std::runtime_error("av_frame_get_buffer");
    // Smooth texture panning slowly, plus a bright square moving faster:
    // enough motion and detail to make the encoders work.
    const int square = std::max(8, width / 10);
    const int sx = (index * 4) % std::max(1, width - square);
    const int sy = (index * 3) % std::max(1, height - square);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = f->data[0] + y * f->linesize[0];
        for (int x = 0; x < width; ++x) {
            double v = 110 + 45 * std::sin((x + index) / 9.0) + 35 * std::cos((y - index) / 13.0)
                + 10 * std::sin((x * y) / 500.0);
            if (x >= sx && x < sx + square && y >= sy && y < sy + square)
                v = 235;
            // The clamp keeps luma within 16..235, the same value the square is set to.
            row[x] = uint8_t(std::clamp(v, 16.0, 235.0));
        }
    }
    // Chroma planes are half size rounded up, so a 175-wide picture gets 88 chroma columns.
    for (int plane = 1; plane < 3; ++plane) {
        for (int y = 0; y < (height + 1) / 2; ++y) {
            uint8_t* row = f->data[plane] + y * f->linesize[plane];
            for (int x = 0; x < (width + 1) / 2; ++x)
                row[x] = uint8_t(plane == 1 ? 100 + (x * 50) / width : 150 - (y * 40) / height);
        }
    }
    return f;
}

// With a 1/30 time base and pts = i, the pictures are spaced at 30 fps. gop_size 60 caps the
// distance between intra pictures. With no B-frames, each packet is collected as soon as the
// encoder gives it, in display order.
std::vector<std::vector<uint8_t>> encodeH263(const std::string& encoder, int width, int height,
                                             int count, int64_t bitRate, int firstIndex)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder.c_str());
    if (!codec)
        throw std::runtime_error("no encoder " + encoder);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 30};
    c->bit_rate = bitRate;
    c->gop_size = 60;
    c->max_b_frames = 0;
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        throw std::runtime_error("cannot open " + encoder);
    }
    std::vector<std::vector<uint8_t>> pictures;
    AVPacket* pkt = av_packet_alloc();
    for (int i = 0; i < count; ++i) {
        FramePtr f = makePicture(width, height, firstIndex + i);
        // pts starts at 0 whatever firstIndex is; firstIndex changes only the picture content.
        f->pts = i;
        avcodec_send_frame(c, f.get());
        while (avcodec_receive_packet(c, pkt) == 0) {
            pictures.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    }
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    return pictures;
}

// Mean picture size times 30, divided by 1024 and truncated. For example, 45 pictures totalling
// 90000 bytes give 2000 * 30 / 1024 = 58.59, so 58. An empty list gives 0 instead of dividing by
// zero.
uint32_t rateValueOf(const std::vector<std::vector<uint8_t>>& pictures)
{
    double total = 0;
    for (const auto& p : pictures)
        total += double(p.size());
    return pictures.empty() ? 0 : uint32_t(total / double(pictures.size()) * 30 / 1024);
}

// The first flag goes on index 0 and the last flag on the final index, so a single picture carries
// both. An empty list gives an empty array.
QByteArray packStream(const std::vector<std::vector<uint8_t>>& pictures, uint8_t type, uint32_t rateValue)
{
    QByteArray all;
    for (size_t i = 0; i < pictures.size(); ++i)
        all += lumo::makePacket(rateValue, type, i == 0, i + 1 == pictures.size(), pictures[i].data(),
                                uint32_t(pictures[i].size()));
    return all;
}

// Appends to out without clearing it. On failure, the packets already split stay in out. An empty
// input returns true with nothing added.
bool splitPackets(const QByteArray& bytes, std::vector<OutputPacket>& out)
{
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    size_t pos = 0;
    const size_t n = size_t(bytes.size());
    while (pos < n) {
        OutputPacket packet;
        // Fails when a header cannot be read or when the size it declares runs past the end of the
        // bytes.
        if (!lumo::readPacketHeader(p + pos, n - pos, packet.header) || n - pos < packet.header.packetSize())
            return false;
        packet.payload.assign(p + pos + lumo::kPacketHeaderSize, p + pos + packet.header.packetSize());
        pos += packet.header.packetSize();
        out.push_back(std::move(packet));
    }
    return true;
}

// Stops early when TakeOutputWait returns nothing within timeoutMs. It can return more than count
// packets, because every whole packet in the buffer is taken.
std::vector<OutputPacket> takePackets(size_t count, int timeoutMs)
{
    auto* processor = lumo::VideoFrameProcessor::instance();
    QByteArray pending;
    std::vector<OutputPacket> packets;
    while (packets.size() < count) {
        QByteArray more = processor->TakeOutputWait(timeoutMs);
        if (more.isEmpty())
            break;
        pending += more;
        // Keep whole packets only; a partial tail waits for the rest.
        size_t pos = 0;
        // The pointer is taken again on each pass because appending to pending may move its data.
        const auto* p = reinterpret_cast<const uint8_t*>(pending.constData());
        lumo::PacketHeader h;
        while (lumo::readPacketHeader(p + pos, size_t(pending.size()) - pos, h)
               && size_t(pending.size()) - pos >= h.packetSize()) {
            OutputPacket packet;
            packet.header = h;
            packet.payload.assign(p + pos + lumo::kPacketHeaderSize, p + pos + h.packetSize());
            packets.push_back(std::move(packet));
            pos += h.packetSize();
        }
        // Only the consumed prefix is dropped; an incomplete packet stays for the next chunk.
        pending.remove(0, qsizetype(pos));
    }
    EXPECT_TRUE(pending.isEmpty()) << "a partial packet was left over";
    return packets;
}

struct PictureDecoder::Impl {
    AVCodecContext* ctx = nullptr;
    AVPacket* pkt = nullptr;
};

// One thread keeps decoding one-in, one-out; frame threading in libavcodec would hold pictures
// back.
PictureDecoder::PictureDecoder(const std::string& decoder)
    : m(std::make_unique<Impl>())
{
    const AVCodec* codec = avcodec_find_decoder_by_name(decoder.c_str());
    if (!codec)
        throw std::runtime_error("no decoder " + decoder);
    m->ctx = avcodec_alloc_context3(codec);
    m->ctx->thread_count = 1;
    if (avcodec_open2(m->ctx, codec, nullptr) < 0)
        throw std::runtime_error("cannot open decoder " + decoder);
    m->pkt = av_packet_alloc();
}

PictureDecoder::~PictureDecoder()
{
    av_packet_free(&m->pkt);
    avcodec_free_context(&m->ctx);
}

FramePtr PictureDecoder::decode(const std::vector<uint8_t>& packet)
{
    // libavcodec may read up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the data, so a zero-padded
    // copy is sent while size still counts only the real bytes.
    std::vector<uint8_t> padded(packet);
    padded.resize(packet.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    m->pkt->data = padded.data();
    m->pkt->size = int(packet.size());
    int ret = avcodec_send_packet(m->ctx, m->pkt);
    // The packet is reset after sending so it never points at the local buffer once decode
    // returns.
    m->pkt->data = nullptr;
    m->pkt->size = 0;
    if (ret < 0)
        return nullptr;
    FramePtr frame(av_frame_alloc());
    // Only one receive is attempted. A decoder that holds the picture back makes decode return
    // nullptr.
    if (avcodec_receive_frame(m->ctx, frame.get()) < 0)
        return nullptr;
    return frame;
}

std::vector<FramePtr> decodeElementaryStream(const std::vector<uint8_t>& stream, const std::string& decoder)
{
    std::vector<FramePtr> frames;
    const AVCodec* codec = avcodec_find_decoder_by_name(decoder.c_str());
    if (!codec)
        throw std::runtime_error("no decoder " + decoder);
    AVCodecParserContext* parser = av_parser_init(codec->id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    AVPacket* pkt = av_packet_alloc();
    if (!parser || avcodec_open2(ctx, codec, nullptr) < 0)
        throw std::runtime_error("cannot open " + decoder);
    auto receiveAll = [&] {
        for (;;) {
            FramePtr f(av_frame_alloc());
            if (avcodec_receive_frame(ctx, f.get()) < 0)
                break;
            frames.push_back(std::move(f));
        }
    };
    std::vector<uint8_t> padded(stream);
    padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const uint8_t* data = padded.data();
    // The parser is fed the unpadded length. The padding is only there so reads past the end stay
    // inside the buffer.
    int left = int(stream.size());
    // A last call with no data makes the parser give out the final picture.
    for (bool flushing = false;;) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(parser, ctx, &out, &outSize, data, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        data += used;
        left -= used;
        if (outSize > 0) {
            pkt->data = out;
            pkt->size = outSize;
            if (avcodec_send_packet(ctx, pkt) == 0)
                receiveAll();
        }
        if (flushing)
            break;
        // Once all input is used, the loop runs one more pass with left at 0, which is the
        // flushing call.
        if (left == 0)
            flushing = true;
    }
    // A null packet puts the decoder into draining, and receiveAll collects the pictures it still
    // holds.
    avcodec_send_packet(ctx, nullptr);
    receiveAll();
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    av_parser_close(parser);
    return frames;
}

// Returns 0 when sizes differ. Chroma sizes come from a's dimensions, assuming 4:2:0 for both
// frames. For example, a mean squared error of 1 gives 10 * log10(65025) = 48.13 dB.
double psnr(const AVFrame* a, const AVFrame* b)
{
    if (a->width != b->width || a->height != b->height)
        return 0;
    double squared = 0;
    double samples = 0;
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? (a->width + 1) / 2 : a->width;
        const int h = plane ? (a->height + 1) / 2 : a->height;
        for (int y = 0; y < h; ++y) {
            const uint8_t* ra = a->data[plane] + y * a->linesize[plane];
            const uint8_t* rb = b->data[plane] + y * b->linesize[plane];
            for (int x = 0; x < w; ++x) {
                const double d = double(ra[x]) - double(rb[x]);
                squared += d * d;
            }
        }
        samples += double(w) * h;
    }
    if (squared == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 / (squared / samples));
}

// A start code is two or more zeros followed by 01, so startCodeLength is 3 for 00 00 01 and 4 for
// 00 00 00 01. Type is the low five bits of the unit's first byte. For example, 00 00 00 01 67
// gives length 4 and type 7.
std::vector<NalUnit> nalUnits(const std::vector<uint8_t>& b)
{
    std::vector<NalUnit> units;
    size_t i = 0;
    auto isStart = [&](size_t k) { return k + 3 <= b.size() && b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 1; };
    while (i < b.size()) {
        size_t zeros = 0;
        while (i + zeros < b.size() && b[i + zeros] == 0)
            ++zeros;
        if (i + zeros >= b.size() || b[i + zeros] != 1 || zeros < 2)
            break; // not at a start code: the caller sees the units found so far
        const size_t body = i + zeros + 1;
        size_t next = body;
        while (next < b.size() && !isStart(next))
            ++next;
        size_t end = next;
        // Zero bytes before the next 00 00 01 belong to its start code.
        while (end > body && next < b.size() && b[end - 1] == 0)
            --end;
        // A start code at the very end, with no byte after it, adds no unit.
        if (body < b.size())
            units.push_back({int(zeros + 1), b[body] & 0x1F, end - body, body});
        i = end;
    }
    return units;
}

} // namespace lumotest
