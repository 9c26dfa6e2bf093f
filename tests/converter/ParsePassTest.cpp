// The parse pass on recordings built byte by byte: which pictures it keeps,
// what it learns from the first key picture, the codec-change rule, and the
// silence it puts into the sound for late starts and gaps.
#include "ConvertEngine.h"
#include "ConverterTestSupport.h"
#include "TestSupport.h"
#include "SpsReader.h"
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

// A blank camera picture in start-code form: a real, decodable 640x480 key picture.
Bytes keyPicture(bool threeByteSlices)
{
    lumo::BlankFrames blanks;
    lumo::BlankFrame blank;
    EXPECT_TRUE(blanks.For(0, 640, 480, blank));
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
    const Bytes g722(160, 0x55), g722Long(320, 0x55);
    const uint32_t t0 = 50000;
    // Where each sound record must land (in samples of 1/16 ms, -1 when it
    // is left out) and how many of its first samples are left out.
    struct Sound {
        const Bytes* payload;
        long at;
        size_t skip;
    };
    const std::vector<Sound> sound = {{&g722, 16000, 0},     {&g722, 16320, 0},     {&g722, 16640, 0},
                                      {&g722, 19840, 0},     {&g722, 23376, 0},     {&g722, 23696, 0},
                                      {&g722, 24016, 0},     {&g722Long, 24336, 336}, {&g722, -1, 0}};

    Bytes f;
    header(f, {{0, 54, 0}, {1, 9, 0}});
    element(f, 0, 0, t0, nonKey);                 // before the first key picture: dropped
    element(f, 1, 0, t0 + 1000, g722);            // sound starts 1000 ms late: 1000 ms of silence
    element(f, 0, 0, t0 + 1000, key);             // kept, size probed
    element(f, 0, 0, t0 + 1066, nonKey);          // kept
    element(f, 0, 0, t0 + 1100, spsOnly);         // parameter set without a picture: dropped
    element(f, 0, 0, t0 + 1110, ppsFirst);        // dropped
    element(f, 0, 0, t0 + 1120, {});              // empty: ignored
    element(f, 1, 0, t0 + 1020, g722);            // back to back: no silence
    element(f, 1, 0, t0 + 1020, g722);            // same stamp again (a coarse clock): right after it, 20 ms late
    element(f, 1, 0, t0 + 1240, g722);            // 180 ms after the sound's end (1060): 180 ms of silence
    element(f, 1, 0, t0 + 1461, g722);            // 201 ms after 1260: 201 ms of silence
    element(f, 1, 0, t0 + 1475, g722);            // 6 ms into the one before: goes right after it
    element(f, 1, 0, t0 + 1506, g722);            // 5 ms after the end (1501): goes right after it
    element(f, 1, 0, t0 + 1500, g722Long);        // 21 ms into the sound (ends 1521): its first 21 ms left out
    element(f, 1, 0, t0 + 1500, g722);            // wholly within the sound before it: left out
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
    EXPECT_EQ(engine.audioRecordCount(), 9u);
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

    // Each record's decoding at its place and silence between: 24640
    // samples, 77 frames of 20 ms.
    EXPECT_EQ(engine.audioFrames(), 77u);
    const Bytes bytes = lumotest::readFile(run + "/audio");
    ASSERT_EQ(bytes.size(), 77u * 640);
    std::vector<int16_t> audio(bytes.size() / 2);
    std::memcpy(audio.data(), bytes.data(), bytes.size());
    std::vector<bool> covered(audio.size(), false);
    lumo::g722::Decoder decoder;
    for (size_t r = 0; r < sound.size(); ++r) {
        std::vector<int16_t> record(sound[r].payload->size() * 2);
        decoder.decode(sound[r].payload->data(), sound[r].payload->size(), record.data(), 1, r == 0);
        if (sound[r].at < 0)
            continue;
        const long kept = long(record.size() - sound[r].skip);
        EXPECT_TRUE(std::equal(record.begin() + long(sound[r].skip), record.end(), audio.begin() + sound[r].at))
            << "sound record " << r;
        std::fill(covered.begin() + sound[r].at, covered.begin() + sound[r].at + kept, true);
    }
    for (size_t k = 0; k < audio.size(); ++k)
        if (!covered[k] && audio[k] != 0) {
            ADD_FAILURE() << "sound where silence belongs, at sample " << k;
            break;
        }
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

// A blank picture is made at the stream's own size, and after it the
// stream's own pictures keep the stream's own parameter sets (the blank
// picture has its own decoder configuration). A picture that depends on
// earlier ones gets no blank picture before it, however late it comes.
TEST(Transcoding, BlankPicturesAtTheStreamsSizeOnlyBeforeFreshStarts)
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
    element(f, 0, 0, t0 + 30067, pictures[2]); // a P picture after more than 30 s: no blank
    element(f, 0, 0, t0 + 40000, pictures[0]); // a key picture 9933 ms later: blank first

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
    const std::vector<Want> want = {
        {t0, 1, 1}, {t0 + 66, 0, 1}, {t0 + 30067, 0, 1}, {t0 + 30097, 1, 2}, {t0 + 40000, 1, 1}};
    ASSERT_EQ(local.samples.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(local.samples[i].timeMs, want[i].time) << i;
        EXPECT_EQ(local.samples[i].sync, want[i].sync) << i;
        EXPECT_EQ(local.samples[i].decoderIndex, want[i].decoder) << i;
    }
    // The stream's configuration is its own SPS, the second the blank
    // picture's: another encoder's, but of the same 320x240 size.
    lumo::BlankFrames blanks;
    lumo::BlankFrame blank;
    ASSERT_TRUE(blanks.For(0, 320, 240, blank));
    EXPECT_TRUE(Bytes(local.decoders[1].sps.begin(), local.decoders[1].sps.begin() + local.decoders[1].spsLength) ==
                Bytes(blank.sps, blank.sps + blank.spsLength));
    EXPECT_FALSE(local.decoders[0] == local.decoders[1]);
    for (const lumo::DecoderConfig& config : local.decoders) {
        lumo::SpsSize size;
        ASSERT_TRUE(lumo::ReadSpsSize(config.sps.data(), config.spsLength, size));
        EXPECT_EQ(size.width, 320u);
        EXPECT_EQ(size.height, 240u);
    }
    engine.StopConversion();
    engine.ReleaseConversion();
}

// Blank pictures go before a key picture that comes 6001 ms or more after
// the previous one; a picture that is not a key picture gets none, even after
// more than 30000 ms. The last picture has its place in the table too.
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
    element(f, 0, 0, t0 + 72002, nonKey); // 30001 ms: no blank either, it depends on earlier pictures
    element(f, 0, 0, t0 + 72100, key);    // the last picture

    lumotest::TempDir dir;
    const std::string rec = dir.file("gaps.lumo");
    ASSERT_TRUE(lumotest::writeFile(rec, f));
    const auto r = convtest::runConverter({"-i", rec, "-L", "1", "0"}, dir.file("home"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Insert blank video 82001 - 76000 = 6001\n"), std::string::npos) << r.output;
    const auto packets = convtest::probePackets(dir.file("gaps_Near.mov"));
    ASSERT_EQ(packets.count(0), 1u);
    const std::vector<std::pair<int64_t, bool>> expected = {{0, true},      {6000, true},   {6030, true}, {12001, true},
                                                            {42001, false}, {72002, false}, {72100, true}};
    std::vector<std::pair<int64_t, bool>> got;
    for (const auto& p : packets.at(0))
        got.emplace_back(p.pts, p.key);
    EXPECT_EQ(got, expected);
}

// Runs CheckSpace and the parse pass of an engine on a recording built here.
struct Parsed {
    explicit Parsed(const Bytes& recording, const char* name = "built.lumo")
    {
        const std::string rec = dir.file(name);
        EXPECT_TRUE(lumotest::writeFile(rec, recording));
        fs::create_directories(user.toStdString());
        checkSpace = engine.CheckSpace(QString::fromStdString(rec), QString(), {0});
        EXPECT_TRUE(engine.OpenRecording(QString::fromStdString(rec)));
        engine.PrepareConversion();
        result = engine.ParseFile();
    }
    ~Parsed() { engine.ReleaseConversion(); }
    std::vector<int16_t> Audio() const
    {
        const Bytes bytes = lumotest::readFile(engine.runFolder().toStdString() + "/audio");
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }

    lumotest::TempDir dir;
    QString user = QString::fromStdString(dir.file("user"));
    lumo::CConvertEngine engine{QString::fromStdString(lumotest::binDir() + "/"), user, false};
    int checkSpace = -1;
    int result = -1;
};

// A first sound record and a first picture stamped 0 belong at the start; a
// damaged stamp in the middle of the call puts its record right after the
// one before it. Nothing reaches beyond the call's span.
TEST(ParsePass, StampsBeforeTheStartAndDamagedStampsStayInTheCall)
{
    const Bytes key = keyPicture(false);
    const Bytes nonKey{0, 0, 0, 1, 0x41, 0x9a, 0x10, 0x20};
    const Bytes g722(160, 0x55);
    const uint32_t t0 = 60000;
    Bytes f;
    header(f, {{0, 54, 0}, {1, 9, 0}});
    element(f, 1, 0, 0, g722);      // the recording's first element, stamped 0
    element(f, 0, 0, 0, key);       // the first picture, stamped 0
    element(f, 0, 0, t0, nonKey);   // fixes the first time stamp
    std::vector<uint32_t> pictureStamps = {t0 + 66, t0 + 133, t0 + 200 + 0x00A00000, t0 + 266};
    size_t nextPicture = 0;
    for (uint32_t t = 20; t < 1000; t += 20) {
        // Two damaged sound stamps: 4.6 hours and 46 days ahead.
        const uint32_t stamp = t == 500 ? t0 + t + 0x01000000 : t == 700 ? t0 + t + 0xF0000000 : t0 + t;
        element(f, 1, 0, stamp, g722);
        if (nextPicture < pictureStamps.size() && t % 60 == 0)
            element(f, 0, 0, pictureStamps[nextPicture++], nonKey);
    }
    const Parsed p(f);
    ASSERT_EQ(p.checkSpace, 0);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.engine.firstTimeStamp(), t0);
    EXPECT_EQ(p.engine.spanMs(), 980u);

    // Fifty records back to back from the start: one second of sound, no silence.
    EXPECT_EQ(p.engine.audioFrames(), 50u);
    const std::vector<int16_t> audio = p.Audio();
    ASSERT_EQ(audio.size(), 50u * 320);
    lumo::g722::Decoder decoder;
    std::vector<int16_t> record(320);
    for (size_t r = 0; r < 50; ++r) {
        decoder.decode(g722.data(), g722.size(), record.data(), 1, r == 0);
        EXPECT_TRUE(std::equal(record.begin(), record.end(), audio.begin() + long(r * 320))) << "sound record " << r;
    }

    // The pictures: the one stamped 0 at the start, the damaged one right after the one before it.
    const lumo::StreamRecord& local = p.engine.m_videoTracks[0];
    const std::vector<uint32_t> times = {t0, t0, t0 + 66, t0 + 133, t0 + 133, t0 + 266};
    ASSERT_EQ(local.samples.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(local.samples[i].timeMs, times[i]) << i;
}

// A size field beyond the bytes left allocates nothing and ends the walk;
// a recording that leaves nothing to convert fails.
TEST(ParsePass, ClaimedSizesBeyondTheFileAndNothingToConvert)
{
    const Bytes g722(160, 0x55);
    auto withBadSize = [&](bool soundFirst) {
        Bytes f;
        header(f, {{0, 54, 0}, {1, 9, 0}});
        if (soundFirst)
            element(f, 1, 0, 50000, g722);
        element(f, 1, 0, 50020, g722);
        be32(&f[f.size() - 160 - 8], 0xFFFFFFFFu); // the last element claims 4 GiB
        return f;
    };
    {
        const Parsed p(withBadSize(true));
        EXPECT_EQ(p.result, 0) << "the sound before the damage converts";
        EXPECT_EQ(p.engine.audioFrames(), 1u);
    }
    {
        const Parsed p(withBadSize(false));
        EXPECT_EQ(p.result, -1) << "nothing to convert";
    }
    {
        Bytes f;
        header(f, {{0, 54, 0}, {1, 9, 0}});
        header(f, {{0, 54, 0}, {1, 9, 0}});
        const Parsed p(f);
        EXPECT_EQ(p.result, -1) << "headers only";
    }
    {
        Bytes f;
        header(f, {{0, 54, 0}, {1, 9, 0}});
        f.resize(100); // cut inside the first record
        const Parsed p(f);
        EXPECT_EQ(p.result, -1) << "cut inside the first record";
    }
}

} // namespace
