/*
 * Encodes synthetic pictures with libx264 through libavcodec and rewrites each packet from Annex B
 * start codes into 4-byte big-endian length prefixes. EncodeH264 fills one frame per index with
 * FillPicture and sends it, Drain collects every packet that is ready, and a null frame at the end
 * flushes the encoder. AppendPictures splits each key picture back into NAL units with SplitNals,
 * takes its first SPS and PPS to pick a decoder index, then appends a sample entry and the payload
 * bytes.
 */
#include "H264TestStream.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cstring>

namespace movtest {
namespace {

// Annex B byte stream (3- or 4-byte start codes) to 4-byte length prefixes.
std::vector<uint8_t> ToLengthPrefixed(const uint8_t* p, size_t n)
{
    std::vector<size_t> starts; // first byte of each NAL unit
    std::vector<size_t> codeStarts;
    for (size_t i = 0; i + 3 <= n; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            // A zero byte just before 00 00 01 makes it a 4-byte start code, so the previous NAL
            // unit ends one byte earlier; for 00 00 00 01 at offset 10 the match is at i = 11,
            // giving code start 10 and NAL start 14.
            codeStarts.push_back(i > 0 && p[i - 1] == 0 ? i - 1 : i);
            starts.push_back(i + 3);
            // Together with ++i this resumes the scan at the first byte after the start code.
            i += 2;
        }
    }
    std::vector<uint8_t> out;
    for (size_t k = 0; k < starts.size(); ++k) {
        // Each NAL unit ends where the next start code begins, and the last one ends at n.
        const size_t end = k + 1 < starts.size() ? codeStarts[k + 1] : n;
        const size_t len = end - starts[k];
        // Writes the length big-endian, shifting by 24, 16, 8 and then 0.
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(uint8_t(len >> s));
        out.insert(out.end(), p + starts[k], p + end);
    }
    return out;
}

void FillPicture(AVFrame* frame, int index, uint8_t luma)
{
    for (int y = 0; y < frame->height; ++y)
        std::memset(frame->data[0] + y * frame->linesize[0], luma, size_t(frame->width));
    // A white square moving by 4 pixels a picture.
    const int side = std::min(frame->width, frame->height) / 4;
    // The modulo keeps the square inside the width; at 320x240 the side is 60, so x0 = 4 * index
    // mod 260.
    const int x0 = (index * 4) % std::max(1, frame->width - side);
    for (int y = 0; y < side; ++y)
        std::memset(frame->data[0] + y * frame->linesize[0] + x0, 235, size_t(side));
    for (int plane = 1; plane < 3; ++plane) {
        // 4:2:0 chroma planes are half size rounded up in each direction, while 4:4:4 planes are
        // full size.
        const int h = frame->format == AV_PIX_FMT_YUV444P ? frame->height : (frame->height + 1) / 2;
        const int w = frame->format == AV_PIX_FMT_YUV444P ? frame->width : (frame->width + 1) / 2;
        for (int y = 0; y < h; ++y)
            std::memset(frame->data[plane] + y * frame->linesize[plane], plane == 1 ? 100 : 160, size_t(w));
    }
}

void Drain(AVCodecContext* ctx, AVPacket* packet, std::vector<EncodedPicture>& out)
{
    // A nonzero result (more input needed, or end of stream) means no packet is ready, which ends
    // the loop.
    while (avcodec_receive_packet(ctx, packet) == 0) {
        EncodedPicture picture;
        picture.payload = ToLengthPrefixed(packet->data, size_t(packet->size));
        picture.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        out.push_back(std::move(picture));
        av_packet_unref(packet);
    }
}

struct NalView {
    const uint8_t* data;
    uint32_t length;
};

std::vector<NalView> SplitNals(const std::vector<uint8_t>& payload)
{
    std::vector<NalView> nals;
    for (size_t p = 0; p + 4 <= payload.size();) {
        const uint32_t len = uint32_t(payload[p]) << 24 | uint32_t(payload[p + 1]) << 16
            | uint32_t(payload[p + 2]) << 8 | payload[p + 3];
        // A zero or overrunning length stops the split, and the units found before it are kept.
        if (len == 0 || p + 4 + len > payload.size())
            break;
        nals.push_back({payload.data() + p + 4, len});
        p += 4 + len;
    }
    return nals;
}

} // namespace

std::vector<EncodedPicture> EncodeH264(const EncodeSpec& spec)
{
    std::vector<EncodedPicture> out;
    av_log_set_level(AV_LOG_ERROR); // the encoder's statistics are noise here
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        ADD_FAILURE() << "libx264 encoder missing";
        return out;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = spec.width;
    ctx->height = spec.height;
    ctx->time_base = AVRational{1, 25};
    ctx->framerate = AVRational{25, 1};
    ctx->pix_fmt = spec.profile == "high444" ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
    ctx->gop_size = spec.gop;
    // Without B-frames, packets come out in input order, one per picture.
    ctx->max_b_frames = 0; // the movie has no composition offsets
    ctx->thread_count = 1;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "profile", spec.profile.c_str(), 0);
    // High profile with 8x8 transforms and scaling matrices, so that its SPS
    // carries the fields a baseline SPS lacks.
    const char* params = spec.profile == "high" ? "scenecut=0:bframes=0:8x8dct=1:cabac=1:cqm=jvt" : "scenecut=0:bframes=0";
    av_opt_set(ctx->priv_data, "x264-params", params, 0);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        ADD_FAILURE() << "libx264 refused " << spec.width << "x" << spec.height << " " << spec.profile;
    } else {
        frame->format = ctx->pix_fmt;
        frame->width = spec.width;
        frame->height = spec.height;
        av_frame_get_buffer(frame, 0);
        for (int i = 0; i < spec.frames; ++i) {
            // The encoder may still reference the buffer, so it must be writable before
            // FillPicture overwrites it.
            av_frame_make_writable(frame);
            FillPicture(frame, i, spec.luma);
            frame->pts = i;
            avcodec_send_frame(ctx, frame);
            Drain(ctx, packet, out);
        }
        // A null frame starts draining, so the encoder's buffered pictures come out.
        avcodec_send_frame(ctx, nullptr);
        Drain(ctx, packet, out);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    // Expects exactly one packet per picture sent.
    EXPECT_EQ(out.size(), size_t(spec.frames));
    return out;
}

void AppendPictures(lumo::StreamRecord& stream, std::vector<uint8_t>& fileBytes,
                    const std::vector<EncodedPicture>& pictures, const std::vector<uint32_t>& timesMs)
{
    ASSERT_EQ(pictures.size(), timesMs.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        const EncodedPicture& picture = pictures[i];
        // Non-key pictures keep the current decoder; the stored index is one-based.
        uint32_t index = stream.currentDecoder + 1;
        if (picture.key) {
            const NalView* sps = nullptr;
            const NalView* pps = nullptr;
            const std::vector<NalView> nals = SplitNals(picture.payload);
            for (const NalView& nal : nals) {
                // The low five bits of the first byte are the NAL unit type, where 7 is SPS and 8
                // is PPS; only the first unit of each type is kept.
                if ((nal.data[0] & 0x1F) == 7 && !sps)
                    sps = &nal;
                if ((nal.data[0] & 0x1F) == 8 && !pps)
                    pps = &nal;
            }
            lumo::DecoderConfig config;
            ASSERT_TRUE(sps && pps && config.set(sps->data, sps->length, pps->data, pps->length));
            const int found = stream.findOrAddDecoder(config);
            // A negative result from findOrAddDecoder falls back to the current decoder.
            index = found < 0 ? stream.currentDecoder + 1 : uint32_t(found) + 1;
        }
        lumo::SampleEntry entry;
        entry.codec = lumo::kVideoH264;
        entry.sync = picture.key ? 1 : 0;
        entry.decoderIndex = index;
        entry.setSize(picture.payload.size());
        entry.timeMs = timesMs[i];
        stream.samples.push_back(entry);
        fileBytes.insert(fileBytes.end(), picture.payload.begin(), picture.payload.end());
    }
}

} // namespace movtest
