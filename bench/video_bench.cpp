// Decode-and-draw cost of the video thread per codec and picture size: each picture is decoded,
// scaled into its place and drawn on a real SDL screen (run under an X server). Prints figures.
#include "SdlScreen.h"
#include "VideoThread.h"
#include "video/VideoLayout.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A moving diagonal gradient, so that predicted pictures carry real work.
std::vector<std::vector<uint8_t>> encode(const char* pEncoder, int w, int h, int nPictures)
{
    std::vector<std::vector<uint8_t>> out;
    const AVCodec* pCodec = avcodec_find_encoder_by_name(pEncoder);
    // An unknown encoder name leaves pCodec null, and an empty list of packets is returned.
    AVCodecContext* pCtx = pCodec ? avcodec_alloc_context3(pCodec) : nullptr;
    if (!pCtx)
        return out;
    pCtx->width = w;
    pCtx->height = h;
    pCtx->pix_fmt = AV_PIX_FMT_YUV420P;
    pCtx->time_base = AVRational{1, 25};
    // Key pictures come at most 50 apart and there are no B-pictures, so each other picture is
    // predicted only from earlier ones.
    pCtx->gop_size = 50;
    pCtx->max_b_frames = 0;
    pCtx->bit_rate = 768000;
    // The tune option belongs to libx264's private options, so it is set only for that encoder.
    if (std::string(pEncoder) == "libx264")
        av_opt_set(pCtx->priv_data, "tune", "zerolatency", 0);
    AVFrame* pFrame = av_frame_alloc();
    AVPacket* pPacket = av_packet_alloc();
    pFrame->width = w;
    pFrame->height = h;
    pFrame->format = AV_PIX_FMT_YUV420P;
    if (avcodec_open2(pCtx, pCodec, nullptr) == 0 && av_frame_get_buffer(pFrame, 0) == 0) {
        // The loop runs nPictures + 1 times: with 300 pictures, passes 0 to 299 send pictures and
        // pass 300 sends null, which flushes the encoder so the packets it still holds are
        // received too.
        for (int n = 0; n <= nPictures; ++n) {
            av_frame_make_writable(pFrame);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    pFrame->data[0][y * pFrame->linesize[0] + x] = static_cast<uint8_t>(x + y + 4 * n);
            // Planes 1 and 2 are the chroma planes, half the width and half the height in YUV420P.
            for (int p = 1; p < 3; ++p)
                for (int y = 0; y < h / 2; ++y)
                    for (int x = 0; x < w / 2; ++x)
                        pFrame->data[p][y * pFrame->linesize[p] + x] = static_cast<uint8_t>(p * 60 + x - y + n);
            pFrame->pts = n;
            // A failed send ends encoding, and only the packets received before it are kept.
            if (avcodec_send_frame(pCtx, n < nPictures ? pFrame : nullptr) < 0)
                break;
            while (avcodec_receive_packet(pCtx, pPacket) == 0) {
                out.emplace_back(pPacket->data, pPacket->data + pPacket->size);
                av_packet_unref(pPacket);
            }
        }
    }
    av_packet_free(&pPacket);
    av_frame_free(&pFrame);
    avcodec_free_context(&pCtx);
    return out;
}

} // namespace

int main()
{
    CSdlScreen screen;
    if (!screen.isOpen()) {
        std::fprintf(stderr, "no screen: %s\n", screen.errorText().c_str());
        return 1;
    }
    // nCode is handed to initCodec; nMask goes to setStreams, and nSlot selects the slot for both
    // initCodec and decodeAndShow.
    const struct {
        const char* pName;
        const char* pEncoder;
        int nCode, w, h;
        unsigned nMask;
        int nSlot;
    } cases[] = {
        {"H.261 CIF, whole screen", "h261", 51, 352, 288, 1, 0},
        {"H.263 CIF, whole screen", "h263", 52, 352, 288, 1, 0},
        {"H.263+ 640x360, whole screen", "h263p", 53, 640, 360, 1, 0},
        {"H.264 CIF, whole screen", "libx264", 54, 352, 288, 1, 0},
        {"H.264 1280x720, whole screen", "libx264", 54, 1280, 720, 1, 0},
        {"H.264 1280x720, small place", "libx264", 54, 1280, 720, 7, 1},
    };
    const int nPictures = 300;
    std::printf("%-32s %10s %12s\n", "case", "pictures/s", "ms/picture");
    for (const auto& c : cases) {
        const auto pictures = encode(c.pEncoder, c.w, c.h, nPictures);
        CVideoThread video; // not started: decodeAndShow is called here directly
        video.setScreen(&screen);
        video.setStreams(c.nMask);
        video.initCodec(c.nSlot, c.nCode);
        // Encoding and setup happen before the clock starts, so only decoding and drawing are
        // timed.
        const auto start = std::chrono::steady_clock::now();
        int nShown = 0;
        for (const auto& p : pictures)
            nShown += video.decodeAndShow(c.nSlot, p.data(), static_cast<int>(p.size())) ? 1 : 0;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-32s %10.1f %12.2f   (%d of %zu shown)\n", c.pName, nShown / seconds,
                    1000.0 * seconds / (nShown ? nShown : 1), nShown, pictures.size());
    }
    return 0;
}
