#include "G722Decoder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <random>

using lumo::g722::Decoder;

namespace {

std::vector<int16_t> decodeAll(const std::vector<uint8_t>& codes, int mode)
{
    std::vector<int16_t> out(codes.size() * 2);
    Decoder d;
    d.decode(codes.data(), codes.size(), out.data(), mode, true);
    return out;
}

std::vector<int16_t> readPcm(const std::string& path)
{
    std::vector<uint8_t> b = lumotest::readFile(path);
    std::vector<int16_t> s(b.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = int16_t(b[2 * i] | (b[2 * i + 1] << 8));
    return s;
}

// FFmpeg's own G.722 decoder on the same octets, 16-bit mono at 16 kHz.
std::vector<int16_t> ffmpegDecode(const std::vector<uint8_t>& codes)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_G722);
    EXPECT_NE(codec, nullptr);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 16000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<int16_t> out;
    const size_t chunk = 160;
    for (size_t at = 0; at < codes.size(); at += chunk) {
        const size_t n = std::min(chunk, codes.size() - at);
        av_new_packet(pkt, int(n));
        memcpy(pkt->data, codes.data() + at, n);
        EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
        av_packet_unref(pkt);
        while (avcodec_receive_frame(ctx, frame) == 0) {
            EXPECT_EQ(frame->format, AV_SAMPLE_FMT_S16);
            const auto* s = reinterpret_cast<const int16_t*>(frame->data[0]);
            out.insert(out.end(), s, s + frame->nb_samples);
            av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

// Index of the first sample where ours differs from FFmpeg's decoder on the
// same octets, or the sample count when all agree. FFmpeg's decoder has no
// reset octet, so ours gets one extra leading octet.
size_t firstDifferenceFromFfmpeg(const std::vector<uint8_t>& codes, const std::vector<int16_t>& theirs)
{
    std::vector<uint8_t> led{0};
    led.insert(led.end(), codes.begin(), codes.end());
    std::vector<int16_t> ours = decodeAll(led, 1);
    ours.erase(ours.begin(), ours.begin() + 2);
    EXPECT_EQ(ours.size(), theirs.size());
    size_t firstDiff = 0;
    while (firstDiff < ours.size() && firstDiff < theirs.size() && ours[firstDiff] == theirs[firstDiff])
        ++firstDiff;
    return firstDiff;
}

} // namespace

TEST(G722Decoder, ResetYieldsZeroPairAndEveryOctetTwoSamples)
{
    for (uint8_t first : {uint8_t(0x00), uint8_t(0x3F), uint8_t(0xFF), uint8_t(0x81)}) {
        std::vector<uint8_t> codes{first, 0x12, 0xC7, 0x55};
        std::vector<int16_t> out(codes.size() * 2 + 2, 0x7777);
        Decoder d;
        d.decode(codes.data(), codes.size(), out.data(), 1, true);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], 0);
        EXPECT_EQ(out[8], 0x7777) << "wrote past 2n samples";
        EXPECT_EQ(out[9], 0x7777);
    }
}

TEST(G722Decoder, SplitCallsEqualOneCall)
{
    std::mt19937 rng(1);
    std::vector<uint8_t> codes(4001);
    for (auto& c : codes)
        c = uint8_t(rng());
    for (int mode : {1, 2, 3}) {
        const std::vector<int16_t> whole = decodeAll(codes, mode);
        Decoder d;
        std::vector<int16_t> parts(codes.size() * 2);
        const size_t half = codes.size() / 2;
        d.decode(codes.data(), half, parts.data(), mode, true);
        d.decode(codes.data() + half, codes.size() - half, parts.data() + 2 * half, mode, false);
        EXPECT_EQ(parts, whole) << "mode " << mode;
    }
}

TEST(G722Decoder, MatchesItuReferenceOutputs)
{
    const std::string dir = lumotest::sharedDir() + "/g722-itu";
    if (!lumotest::fileExists(dir + "/codspw.cod"))
        GTEST_SKIP() << "G.722 conformance data not found in " << dir;
    const std::vector<uint8_t> words = lumotest::readFile(dir + "/codspw.cod");
    // One code octet per 16-bit little-endian word; the reference resets once
    // and decodes every code, so lead with one octet that our reset consumes.
    std::vector<uint8_t> codes{0};
    for (size_t i = 0; i + 1 < words.size(); i += 2)
        codes.push_back(words[i]);
    ASSERT_EQ(codes.size(), 48768u + 1);
    for (int mode : {1, 2, 3}) {
        const std::vector<int16_t> expected = readPcm(dir + "/outsp" + std::to_string(mode) + ".bin");
        ASSERT_EQ(expected.size(), 97536u);
        std::vector<int16_t> out = decodeAll(codes, mode);
        out.erase(out.begin(), out.begin() + 2);
        ASSERT_EQ(out.size(), expected.size());
        size_t firstDiff = 0;
        while (firstDiff < out.size() && out[firstDiff] == expected[firstDiff])
            ++firstDiff;
        EXPECT_EQ(firstDiff, out.size()) << "mode " << mode << " differs at sample " << firstDiff;
    }
}

TEST(G722Decoder, AgreesWithFfmpegOnRandomOctets)
{
    std::mt19937 rng(20261213);
    std::vector<uint8_t> codes(16000 * 60); // a minute of speech-rate octets
    for (auto& c : codes)
        c = uint8_t(rng());
    const std::vector<int16_t> theirs = ffmpegDecode(codes);
    EXPECT_EQ(firstDifferenceFromFfmpeg(codes, theirs), theirs.size());
}

// Random octets rarely drive the predictors to their limits. Runs of one code
// and slowly drifting codes do: the signal estimates, pole coefficients and
// output saturate again and again, which is where a decoder that leaves out a
// saturation it believes redundant would part from the reference.
TEST(G722Decoder, AgreesWithFfmpegWhereSignalsSaturate)
{
    const struct {
        const char* name;
        uint8_t (*next)(std::mt19937& rng, uint8_t previous, size_t i);
    } cases[] = {
        {"runs of one code", [](std::mt19937& rng, uint8_t previous, size_t) {
             return rng() % 400 == 0 ? uint8_t(rng()) : previous;
         }},
        {"drifting code", [](std::mt19937& rng, uint8_t previous, size_t) {
             return rng() % 3 == 0 ? uint8_t(previous + int(rng() % 7) - 3) : previous;
         }},
        {"alternating extreme codes", [](std::mt19937&, uint8_t, size_t i) {
             return uint8_t((i / 64) % 2 ? 0x3C : 0xC4);
         }},
    };
    for (const auto& c : cases) {
        std::mt19937 rng(7);
        std::vector<uint8_t> codes(40000);
        uint8_t previous = 0;
        for (size_t i = 0; i < codes.size(); ++i)
            previous = codes[i] = c.next(rng, previous, i);
        const std::vector<int16_t> theirs = ffmpegDecode(codes);
        const auto atLimit = std::count_if(theirs.begin(), theirs.end(), [](int16_t v) { return v == 32767 || v == -32768; });
        EXPECT_GT(atLimit, 1000) << c.name << " no longer drives the output to its limits";
        EXPECT_EQ(firstDifferenceFromFfmpeg(codes, theirs), theirs.size()) << c.name;
    }
}
