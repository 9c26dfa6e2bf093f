// The parse pass on recordings built byte by byte: which pictures it keeps,
// what it learns from the first key picture, the codec-change rule, and the
// silence it puts into the sound for late starts and gaps.
#include "ConvertEngine.h"
#include "ConverterTestSupport.h"
#include "TestSupport.h"
#include "transcode/BlankFrames.h"
#include "transcode/NalUnits.h"

#include <gtest/gtest.h>

#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

void be32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

struct Descriptor {
    uint8_t kind;
    uint16_t codec;
    uint8_t sub;
};

void header(Bytes& f, std::vector<Descriptor> codecs)
{
    const size_t at = f.size();
    const uint32_t body = 440 - 18;
    f.resize(at + 18 + body, 0);
    std::memcpy(&f[at], "AVI0", 4);
    be32(&f[at + 4], body);
    size_t slot = at + 32;
    for (const auto& c : codecs) {
        std::memcpy(&f[slot], "CODC", 4);
        f[slot + 4] = c.kind;
        f[slot + 5] = uint8_t(c.codec >> 8);
        f[slot + 6] = uint8_t(c.codec);
        f[slot + 7] = c.sub;
        slot += 32;
    }
}

void element(Bytes& f, uint8_t type, uint8_t sub, uint32_t stamp, const Bytes& payload)
{
    const size_t at = f.size();
    f.resize(at + 18, 0);
    std::memcpy(&f[at], "\x00\x55\xAA\xFF", 4);
    f[at + 4] = type;
    be32(&f[at + 6], stamp);
    be32(&f[at + 10], uint32_t(payload.size()));
    f[at + 15] = sub;
    f.insert(f.end(), payload.begin(), payload.end());
}

// The blank camera picture in start-code form: a real, decodable 640x480 key picture.
Bytes keyPicture(bool threeByteSlices)
{
    const auto blank = lumo::blankFrameFor(0);
    Bytes out;
    int n = 0;
    for (const auto& u : lumo::lengthPrefixedUnits(blank.data, blank.size)) {
        if (threeByteSlices && n++ >= 2)
            out.insert(out.end(), {0, 0, 1});
        else
            out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.data, u.data + u.size);
    }
    return out;
}

TEST(ParsePass, KeepsPicturesAndSoundByTheRules)
{
    const Bytes key = keyPicture(false), keyX264 = keyPicture(true);
    const Bytes nonKey{0, 0, 0, 1, 0x41, 0x9a, 0x10, 0x20};
    const Bytes spsOnly{0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x29};
    const Bytes ppsFirst{0, 0, 0, 1, 0x68, 0xce, 0x32, 0xc8};
    const Bytes h263NonKey{0, 0, 0x80, 0x02, 0x02, 0x10};
    const Bytes h263Key{0, 0, 0x80, 0x02, 0x00, 0x10};
    const Bytes g722(160, 0x55);
    const uint32_t t0 = 50000;

    Bytes f;
    header(f, {{0, 54, 0}, {1, 9, 0}});
    element(f, 0, 0, t0, nonKey);                 // before the first key picture: dropped
    element(f, 1, 0, t0 + 1000, g722);            // sound starts 1000 ms late: 50 frames of silence
    element(f, 0, 0, t0 + 1000, key);             // kept, size probed
    element(f, 0, 0, t0 + 1066, nonKey);          // kept
    element(f, 0, 0, t0 + 1100, spsOnly);         // parameter set without a picture: dropped
    element(f, 0, 0, t0 + 1110, ppsFirst);        // dropped
    element(f, 0, 0, t0 + 1120, {});              // empty: ignored
    element(f, 1, 0, t0 + 1020, g722);            // back to back: no silence
    element(f, 1, 0, t0 + 1020, g722);            // same stamp again: counts as +20
    element(f, 1, 0, t0 + 1240, g722);            // 200 ms after the last (1040): no silence
    element(f, 1, 0, t0 + 1461, g722);            // 221 ms: (221 + 10) / 20 = 11 frames
    element(f, 0, 0, t0 + 1133, keyX264);         // 3-byte start codes after SPS and PPS: kept
    header(f, {{0, 52, 0}, {1, 9, 0}});           // Near switches to H.263
    element(f, 0, 0, t0 + 1200, h263NonKey);      // not a key picture after the change: dropped
    element(f, 0, 0, t0 + 1266, h263Key);         // kept
    element(f, 2, 0, t0 + 1300, key);             // Content is not shown: skipped

    lumotest::TempDir dir;
    const std::string rec = dir.file("built.lumo");
    ASSERT_TRUE(lumotest::writeFile(rec, f));
    const QString user = QString::fromStdString(dir.file("user"));
    fs::create_directories(user.toStdString());
    lumo::CConvertEngine engine(QString::fromStdString(lumotest::binDir() + "/"), user, false);
    ASSERT_EQ(engine.CheckSpace(QString::fromStdString(rec), QString(), {0}), 0);
    EXPECT_EQ(engine.usedStreamMask(), 9u);
    EXPECT_EQ(engine.audioRecordCount(), 5u);
    ASSERT_TRUE(engine.OpenRecording(QString::fromStdString(rec)));
    engine.PrepareConversion();
    ASSERT_EQ(engine.ParseFile(), 0);

    const lumo::StreamRecord& local = engine.m_videoTracks[0];
    EXPECT_EQ(local.width, 640u);
    EXPECT_EQ(local.height, 480u);
    EXPECT_EQ(local.codec, uint32_t(lumo::kVideoH263));
    EXPECT_EQ(local.h264SampleCount, 3u);
    EXPECT_EQ(local.otherSampleCount, 1u);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {t0 + 1000, lumo::kVideoH264}, {t0 + 1066, lumo::kVideoH264}, {t0 + 1133, lumo::kVideoH264}, {t0 + 1266, lumo::kVideoH263}};
    ASSERT_EQ(local.samples.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(local.samples[i].timeMs, expected[i].first) << i;
        EXPECT_EQ(local.samples[i].codec, expected[i].second) << i;
        EXPECT_EQ(local.samples[i].sync, 0u) << i;
    }
    EXPECT_TRUE(engine.m_videoTracks[2].samples.empty());

    Bytes parsed;
    for (const Bytes* b : {&key, &nonKey, &keyX264, &h263Key})
        parsed.insert(parsed.end(), b->begin(), b->end());
    const std::string run = engine.runFolder().toStdString();
    ASSERT_EQ(fs::path(run).parent_path().string(), user.toStdString());
    EXPECT_TRUE(lumotest::readFile(run + "/localparse") == parsed);
    EXPECT_TRUE(lumotest::readFile(run + "/contentparse").empty());

    // 50 + 1 + 1 + 1 + 1 + 11 + 1 frames of 640 bytes; silence first.
    EXPECT_EQ(engine.audioFrames(), 66u);
    const Bytes audio = lumotest::readFile(run + "/audio");
    ASSERT_EQ(audio.size(), 66u * 640);
    EXPECT_EQ(Bytes(audio.begin(), audio.begin() + 50 * 640), Bytes(50 * 640, 0));
    EXPECT_NE(Bytes(audio.begin() + 51 * 640, audio.begin() + 52 * 640), Bytes(640, 0));
    engine.ReleaseConversion();
}

// Pictures of a real 320x240 H.264 stream from libx264 (start-code form,
// first one a key picture with SPS and PPS, then P pictures).
std::vector<Bytes> encodeStream(int pictures)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return {};
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = 320;
    ctx->height = 240;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, 15};
    ctx->gop_size = 1000;
    ctx->max_b_frames = 0;
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    std::vector<Bytes> out;
    if (avcodec_open2(ctx, codec, nullptr) == 0) {
        AVFrame* frame = av_frame_alloc();
        frame->format = ctx->pix_fmt;
        frame->width = ctx->width;
        frame->height = ctx->height;
        av_frame_get_buffer(frame, 0);
        AVPacket* pkt = av_packet_alloc();
        for (int i = 0; i <= pictures; ++i) {
            if (i < pictures) {
                av_frame_make_writable(frame);
                for (int p = 0; p < 3; ++p)
                    for (int y = 0; y < (p ? 120 : 240); ++y)
                        for (int x = 0; x < (p ? 160 : 320); ++x)
                            frame->data[p][y * frame->linesize[p] + x] = uint8_t(p ? 128 : (x + y + 9 * i));
                frame->pts = i;
            }
            avcodec_send_frame(ctx, i < pictures ? frame : nullptr);
            while (avcodec_receive_packet(ctx, pkt) == 0) {
                out.emplace_back(pkt->data, pkt->data + pkt->size);
                av_packet_unref(pkt);
            }
        }
        av_packet_free(&pkt);
        av_frame_free(&frame);
    }
    avcodec_free_context(&ctx);
    return out;
}

// After a blank picture the stream's own pictures keep the stream's own
// parameter sets (the blank picture has its own decoder configuration).
TEST(Transcoding, PicturesAfterABlankKeepTheirDecoderConfiguration)
{
    auto pictures = encodeStream(3);
    ASSERT_EQ(pictures.size(), 3u);
    // x264 puts an SEI between the PPS and the first slice; the picture still starts with its SPS.
    ASSERT_EQ(lumo::firstNalTypeAnnexB(pictures[0].data(), pictures[0].size()), lumo::kNalSps);
    const uint32_t t0 = 90000;
    Bytes f;
    header(f, {{0, 54, 0}});
    element(f, 0, 0, t0, pictures[0]);
    element(f, 0, 0, t0 + 66, pictures[1]);
    element(f, 0, 0, t0 + 30067, pictures[2]); // a P picture after more than 30 s: blank first

    lumotest::TempDir dir;
    const std::string rec = dir.file("p.lumo");
    ASSERT_TRUE(lumotest::writeFile(rec, f));
    const QString user = QString::fromStdString(dir.file("user"));
    fs::create_directories(user.toStdString());
    lumo::CConvertEngine engine(QString::fromStdString(lumotest::binDir() + "/"), user, false);
    ASSERT_EQ(engine.CheckSpace(QString::fromStdString(rec), QString(), {0}), 0);
    ASSERT_TRUE(engine.OpenRecording(QString::fromStdString(rec)));
    engine.PrepareConversion();
    ASSERT_EQ(engine.ParseFile(), 0);
    EXPECT_EQ(engine.m_videoTracks[0].width, 320u);
    ASSERT_EQ(engine.RunTranscoding(), 0);

    const lumo::StreamRecord& local = engine.m_videoTracks[0];
    ASSERT_EQ(local.decoders.size(), 2u);
    struct Want {
        uint32_t time, sync, decoder;
    };
    const std::vector<Want> want = {{t0, 1, 1}, {t0 + 66, 0, 1}, {t0 + 96, 1, 2}, {t0 + 30067, 0, 1}};
    ASSERT_EQ(local.samples.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(local.samples[i].timeMs, want[i].time) << i;
        EXPECT_EQ(local.samples[i].sync, want[i].sync) << i;
        EXPECT_EQ(local.samples[i].decoderIndex, want[i].decoder) << i;
    }
    // The stream's configuration is its own SPS (320x240), the second the blank picture's.
    const auto blank = lumo::blankFrameFor(0);
    EXPECT_TRUE(Bytes(local.decoders[1].sps.begin(), local.decoders[1].sps.begin() + local.decoders[1].spsLength) ==
                Bytes(blank.sps, blank.sps + blank.spsLength));
    EXPECT_FALSE(local.decoders[0] == local.decoders[1]);
    engine.StopConversion();
    engine.ReleaseConversion();
}

// Blank pictures go before a key picture that comes 6001 ms or more after
// the previous one, and before any picture more than 30000 ms after it.
TEST(Transcoding, BlankPicturesFillLongGaps)
{
    const Bytes key = keyPicture(true);
    const Bytes nonKey{0, 0, 0, 1, 0x41, 0x9a, 0x10, 0x20};
    const uint32_t t0 = 70000;
    Bytes f;
    header(f, {{0, 54, 0}});
    element(f, 0, 0, t0, key);
    element(f, 0, 0, t0 + 6000, key);     // 6000 ms: no blank
    element(f, 0, 0, t0 + 12001, key);    // 6001 ms: blank at 6030
    element(f, 0, 0, t0 + 42001, nonKey); // 30000 ms: no blank
    element(f, 0, 0, t0 + 72002, nonKey); // 30001 ms: blank at 42031
    element(f, 0, 0, t0 + 72100, key);    // the last picture has no table entry

    lumotest::TempDir dir;
    const std::string rec = dir.file("gaps.lumo");
    ASSERT_TRUE(lumotest::writeFile(rec, f));
    const auto r = convtest::runConverter({"-i", rec, "-L", "1", "0"}, dir.file("home"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Insert blank video 82001 - 76000 = 6001\n"), std::string::npos) << r.output;
    const auto packets = convtest::probePackets(dir.file("gaps_Near.mov"));
    ASSERT_EQ(packets.count(0), 1u);
    const std::vector<std::pair<int64_t, bool>> expected = {{0, true},     {6000, true},   {6030, true}, {12001, true},
                                                            {42001, false}, {42031, true}, {72002, false}};
    std::vector<std::pair<int64_t, bool>> got;
    for (const auto& p : packets.at(0))
        got.emplace_back(p.pts, p.key);
    EXPECT_EQ(got, expected);
}

} // namespace
