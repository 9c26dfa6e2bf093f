// Decodes the same G.722 octets with our decoder and with FFmpeg's and prints
// the speed of each in octets per second (and as a multiple of real time), and
// ours as a multiple of FFmpeg's against the aim. Each decoder is timed by the
// CPU time of this thread, the best of several alternating rounds, so that
// other work on the machine shifts neither figure much.
#include "G722Decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Ours must decode at least this many times as fast as FFmpeg's decoder.
constexpr double kAim = 1.5;
constexpr int kRounds = 5;

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double oursTime(const std::vector<uint8_t>& codes, std::vector<int16_t>& out)
{
    lumo::g722::Decoder d;
    const double t0 = threadSeconds();
    const size_t block = 160; // one 20 ms element per call, as the programs decode
    for (size_t at = 0; at < codes.size(); at += block)
        d.decode(codes.data() + at, std::min(block, codes.size() - at), out.data() + 2 * at, 1, at == 0);
    return threadSeconds() - t0;
}

double ffmpegTime(const std::vector<uint8_t>& codes)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_G722);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 16000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const size_t block = 160;
    const double t0 = threadSeconds();
    for (size_t at = 0; at < codes.size(); at += block) {
        const size_t n = std::min(block, codes.size() - at);
        av_new_packet(pkt, int(n));
        std::memcpy(pkt->data, codes.data() + at, n);
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        while (avcodec_receive_frame(ctx, frame) == 0)
            av_frame_unref(frame);
    }
    const double t = threadSeconds() - t0;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    const size_t minutes = argc > 1 ? size_t(std::atoi(argv[1])) : 60;
    std::vector<uint8_t> codes(minutes * 60 * 8000);
    std::mt19937 rng(5);
    for (auto& c : codes)
        c = uint8_t(rng());
    std::vector<int16_t> out(codes.size() * 2);

    double ours = 1e9, theirs = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        ours = std::min(ours, oursTime(codes, out));
        theirs = std::min(theirs, ffmpegTime(codes));
    }
    const double audioSeconds = double(codes.size()) / 8000.0;
    std::printf("G.722 decode of %zu octets (%.0f s of audio)\n", codes.size(), audioSeconds);
    std::printf("  CPU time, best of %d rounds, one 160-octet element per call\n", kRounds);
    std::printf("  ours:   %.3f s  %.1f Moctets/s  %.0fx real time\n", ours, codes.size() / ours / 1e6, audioSeconds / ours);
    std::printf("  ffmpeg: %.3f s  %.1f Moctets/s  %.0fx real time\n", theirs, codes.size() / theirs / 1e6, audioSeconds / theirs);
    const double ratio = theirs / ours;
    std::printf("  speed ours/ffmpeg: %.2f (aim: at least %.1f, %s)\n", ratio, kAim, ratio >= kAim ? "met" : "NOT met");
    return 0;
}
