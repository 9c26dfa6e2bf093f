// Prints the C++ source of the two blank pictures the transcoding inserts
// into gaps: 640x480 Baseline IDR pictures from libx264 with our encoder
// settings (slices of about 1000 bytes), SPS/PPS/slices in length-prefixed
// form, SEI left out. Run once; the output is transcode/BlankFrames.cpp.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cstdio>
#include <cstring>
#include <vector>

static std::vector<uint8_t> encodeBlank(uint8_t luma)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return {};
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = 640;
    ctx->height = 480;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, 30};
    ctx->gop_size = 18000;
    ctx->max_b_frames = 0;
    ctx->refs = 1;
    ctx->bit_rate = 256000;
    ctx->qmin = 10;
    ctx->qmax = 46;
    ctx->level = 41;
    av_opt_set(ctx->priv_data, "profile", "baseline", 0);
    av_opt_set(ctx->priv_data, "x264-params", "slice-max-size=1000:sliced-threads=0:threads=1", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    if (avcodec_open2(ctx, codec, nullptr) < 0)
        return {};
    AVFrame* frame = av_frame_alloc();
    frame->format = ctx->pix_fmt;
    frame->width = 640;
    frame->height = 480;
    av_frame_get_buffer(frame, 0);
    for (int y = 0; y < 480; ++y)
        std::memset(frame->data[0] + y * frame->linesize[0], luma, 640);
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < 240; ++y)
            std::memset(frame->data[p] + y * frame->linesize[p], 128, 320);
    frame->pts = 0;
    // Asks the encoder to code this picture as a key picture.
    frame->pict_type = AV_PICTURE_TYPE_I;
    std::vector<uint8_t> annexB;
    avcodec_send_frame(ctx, frame);
    // Sending a null frame flushes the encoder, so the loop below gets every packet it holds and
    // stops at the end of the stream.
    avcodec_send_frame(ctx, nullptr);
    AVPacket* pkt = av_packet_alloc();
    while (avcodec_receive_packet(ctx, pkt) >= 0) {
        annexB.insert(annexB.end(), pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);

    // Split at 3- and 4-byte start codes; keep SPS, PPS and slices.
    std::vector<uint8_t> out;
    size_t i = 0;
    std::vector<size_t> starts;
    // Matching 00 00 01 also catches the tail of a 4-byte start code. The extra leading zero is
    // left at the end of the unit before it, and the trim below removes it.
    while (i + 3 <= annexB.size()) {
        if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 3;
        } else {
            ++i;
        }
    }
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : annexB.size();
        // A NAL unit ends in its stop bit, so its last byte is never zero; trailing zeros belong
        // to the next start code or to padding.
        while (end > starts[k] && annexB[end - 1] == 0)
            --end;
        // The low 5 bits are nal_unit_type. Type 6 (SEI) and type 9 (access unit delimiter) are
        // dropped.
        const uint8_t type = annexB[starts[k]] & 0x1F;
        if (type == 6 || type == 9)
            continue;
        const size_t len = end - starts[k];
        // Writes a 4-byte big-endian length prefix.
        out.push_back(uint8_t(len >> 24));
        out.push_back(uint8_t(len >> 16));
        out.push_back(uint8_t(len >> 8));
        out.push_back(uint8_t(len));
        out.insert(out.end(), annexB.begin() + long(starts[k]), annexB.begin() + long(end));
    }
    return out;
}

static void print(const char* name, const std::vector<uint8_t>& bytes)
{
    std::printf("const uint8_t %s[%zu] = {", name, bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        std::printf("%s0x%02x,", i % 16 ? " " : "\n    ", bytes[i]);
    std::printf("\n};\n\n");
}

int main()
{
    const auto camera = encodeBlank(16);   // black
    const auto content = encodeBlank(40);  // dark grey: a shared screen that shows nothing
    // A result is empty when libx264 is missing or cannot be opened with these settings.
    if (camera.empty() || content.empty()) {
        std::fprintf(stderr, "libx264 not available\n");
        return 1;
    }
    print("kBlankCamera", camera);
    print("kBlankContent", content);
    return 0;
}
