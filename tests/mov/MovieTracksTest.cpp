// Sample tables of the video and sound tracks built from stream records.
#include "MovBytes.h"
#include "MovieTracks.h"

#include <gtest/gtest.h>

using namespace lumo;
using movtest::FindAtom;
using movtest::ReadU32;
using movtest::Serialize;
using movtest::TableWords;

namespace {

const uint8_t kSps[] = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x05, 0x82, 0x59}; // 352 x 288
const uint8_t kPps[] = {0x68, 0xCE, 0x3C, 0x80};

// Builds a stream with `configs` decoder configurations and one H.264 sample per entry of
// decoderIndices. Sample i is i + 1000 bytes long and is a sync sample when i is a multiple of 10.
// Samples start at 100000 ms and sit back to back from byte 56, so each expected chunk offset
// below is 56 plus the sizes of the samples before it.
StreamRecord MakeStream(const std::vector<uint32_t>& decoderIndices, uint32_t configs)
{
    StreamRecord s;
    for (uint32_t c = 0; c < configs; ++c) {
        DecoderConfig config;
        config.set(kSps, sizeof kSps, kPps, sizeof kPps);
        // Changing one PPS byte to the loop index makes every configuration differ, so the stream
        // really holds `configs` separate descriptions.
        config.pps[1] = uint8_t(c); // distinct configurations
        s.decoders.push_back(config);
    }
    uint32_t time = 100000;
    for (size_t i = 0; i < decoderIndices.size(); ++i) {
        SampleEntry e;
        e.codec = kVideoH264;
        e.decoderIndex = decoderIndices[i];
        // Sync on entries 0, 10, 20, 30 and 40 gives the 1-based stss list 1, 11, 21, 31, 41.
        e.sync = i % 10 == 0 ? 1 : 0;
        e.setSize(1000 + i);
        e.timeMs = time;
        // The step after sample i is 40, 41 or 42 by i % 3, so times run 100000, 100040, 100081,
        // 100123, 100163 and so on.
        time += 40 + uint32_t(i % 3); // uneven spacing
        s.samples.push_back(e);
    }
    s.dataOffset = 56;
    // The tkhd checks below expect left and top (13, 7) in the matrix translation words at offsets
    // 72 and 76. They expect the width 306 - 13 = 293 and the height 247 - 7 = 240 at 84 and 88,
    // all in 16.16 fixed point.
    s.left = 13, s.top = 7, s.right = 306, s.bottom = 247;
    return s;
}

// With movieDurationMs left at 0, the tests expect the last picture to last as long as the one
// before it, or kLonePictureMs when it is alone.
VideoTrackParams Params(uint32_t firstTimeStamp, uint32_t movieDurationMs = 0)
{
    VideoTrackParams p;
    p.firstTimeStamp = firstTimeStamp;
    p.movieDurationMs = movieDurationMs;
    return p;
}

// Reads a table's words from byte firstWord of the atom found by path. The default 16 skips the
// size, type, version/flags and one more word, which is the entry count in stts, stsc, stco and
// stss but the fixed sample size in stsz. A failed lookup records a failure and yields an empty
// vector.
std::vector<uint32_t> Table(const std::vector<uint8_t>& trak, const char* path, size_t firstWord = 16)
{
    size_t at = 0, size = 0;
    EXPECT_TRUE(FindAtom(trak, 0, trak.size(), path, at, size)) << path;
    return size ? TableWords(trak, at, size, firstWord) : std::vector<uint32_t>{};
}

TEST(VideoTrack, TablesFollowDecoderRunsAndChunks)
{
    // 50 entries: 25 on description 1, 25 on description 2.
    std::vector<uint32_t> indices(50, 1);
    for (size_t i = 25; i < 50; ++i)
        indices[i] = 2;
    StreamRecord s = MakeStream(indices, 2);
    // The first time stamp lies 10 ms before the first sample, so the tkhd duration, which counts
    // from it, is 10 ms longer than the mdhd duration.
    VideoTrackParams params = Params(99990);
    // A layer of -2 is checked as 0xFFFE in the upper 16 bits of the tkhd word at 40.
    params.layer = -2;
    params.date = 3782844800u; // 2023-11-14 22:13:20 since 1904
    const auto trak = BuildVideoTrack(s, 3, params);
    ASSERT_TRUE(trak);
    const std::vector<uint8_t> b = Serialize(*trak);
    ASSERT_FALSE(b.empty());

    // Every entry is a sample, the last one included.
    const std::vector<uint32_t> stsz = Table(b, "trak/mdia/minf/stbl/stsz", 16);
    ASSERT_EQ(stsz.size(), 51u); // count word + 50 sizes
    EXPECT_EQ(stsz[0], 50u);
    for (uint32_t k = 0; k < 50; ++k)
        EXPECT_EQ(stsz[k + 1], 1000 + k);

    // The last picture lasts as long as the one before it.
    std::vector<uint32_t> wantStts;
    for (size_t k = 0; k < 50; ++k) {
        wantStts.push_back(1);
        // The table holds one (1, duration) pair per sample, not merged runs. Samples 47 to 48
        // step 42 and 48 to 49 step 40, so the last two pairs are both (1, 40).
        wantStts.push_back(k < 49 ? s.samples[k + 1].timeMs - s.samples[k].timeMs : wantStts[wantStts.size() - 2]);
    }
    EXPECT_EQ(Table(b, "trak/mdia/minf/stbl/stts"), wantStts);
    EXPECT_EQ(Table(b, "trak/mdia/minf/stbl/stss"), (std::vector<uint32_t>{1, 11, 21, 31, 41}));
    // The step is 40 + 48 % 3 = 40 ms.
    const uint32_t lastDuration = s.samples[49].timeMs - s.samples[48].timeMs;

    // Entries 0..48 in runs: 25 on 1 (a chunk of 20, one of 5), 24 on 2 (20 and 4);
    // entry 49 alone in the last chunk.
    EXPECT_EQ(Table(b, "trak/mdia/minf/stbl/stsc"),
              (std::vector<uint32_t>{1, 20, 1, 2, 5, 1, 3, 20, 2, 4, 4, 2, 5, 1, 2}));
    auto sizesBefore = [](uint32_t k) { // bytes of entries 0..k-1
        uint32_t sum = 0;
        for (uint32_t i = 0; i < k; ++i)
            sum += 1000 + i;
        return sum;
    };
    // sizesBefore(20) is the sum of 1000 through 1019, which is 20190, so the second chunk starts
    // at 20246.
    EXPECT_EQ(Table(b, "trak/mdia/minf/stbl/stco"),
              (std::vector<uint32_t>{56, 56 + sizesBefore(20), 56 + sizesBefore(25), 56 + sizesBefore(45),
                                     56 + sizesBefore(49)}));

    size_t at = 0, size = 0;
    ASSERT_TRUE(FindAtom(b, 0, b.size(), "trak/mdia/minf/stbl/stsd", at, size));
    // The stsd entry count is 2, one per decoder configuration.
    EXPECT_EQ(ReadU32(b, at + 12), 2u);
    ASSERT_TRUE(FindAtom(b, 0, b.size(), "trak/mdia/mdhd", at, size));
    EXPECT_EQ(ReadU32(b, at + 12), params.date);
    EXPECT_EQ(ReadU32(b, at + 16), params.date);
    // A timescale of 1000 means media times are in milliseconds.
    EXPECT_EQ(ReadU32(b, at + 20), 1000u);
    // The steps over samples 0 to 48 total 49 * 40 + 48 = 2008 ms, and adding the last 40 gives
    // 2048.
    EXPECT_EQ(ReadU32(b, at + 24), s.samples[49].timeMs - s.samples[0].timeMs + lastDuration);
    ASSERT_TRUE(FindAtom(b, 0, b.size(), "trak/tkhd", at, size));
    EXPECT_EQ(ReadU32(b, at + 12), params.date);
    EXPECT_EQ(ReadU32(b, at + 16), params.date);
    // The track ID is the second argument to BuildVideoTrack.
    EXPECT_EQ(ReadU32(b, at + 20), 3u);
    // 100000 - 99990 + 2008 + 40 gives 2058.
    EXPECT_EQ(ReadU32(b, at + 28), s.samples[49].timeMs - 99990 + lastDuration);
    EXPECT_EQ(ReadU32(b, at + 40) >> 16, 0xFFFEu); // layer -2
    EXPECT_EQ(ReadU32(b, at + 72), 13u << 16);
    EXPECT_EQ(ReadU32(b, at + 76), 7u << 16);
    EXPECT_EQ(ReadU32(b, at + 84), 293u << 16);
    EXPECT_EQ(ReadU32(b, at + 88), 240u << 16);
    ASSERT_TRUE(FindAtom(b, 0, b.size(), "trak/mdia/hdlr", at, size));
    EXPECT_EQ(ReadU32(b, at + 16), FourCC("vide"));
}

TEST(VideoTrack, ShortStreams)
{
    // No pictures or no configuration: no track.
    EXPECT_FALSE(BuildVideoTrack(MakeStream({}, 1), 1, Params(0)));
    // Pictures without any decoder configuration give no track either.
    EXPECT_FALSE(BuildVideoTrack(MakeStream({1, 1}, 0), 1, Params(0)));

    // One picture: one sample of the nominal duration in one chunk.
    const auto one = BuildVideoTrack(MakeStream({1}, 1), 1, Params(100000));
    ASSERT_TRUE(one);
    const std::vector<uint8_t> b1 = Serialize(*one);
    EXPECT_EQ(Table(b1, "trak/mdia/minf/stbl/stts"), (std::vector<uint32_t>{1, kLonePictureMs}));
    EXPECT_EQ(Table(b1, "trak/mdia/minf/stbl/stsc"), (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(Table(b1, "trak/mdia/minf/stbl/stco"), (std::vector<uint32_t>{56}));
    EXPECT_EQ(Table(b1, "trak/mdia/minf/stbl/stsz"), (std::vector<uint32_t>{1, 1000}));
    EXPECT_EQ(Table(b1, "trak/mdia/minf/stbl/stss"), (std::vector<uint32_t>{1}));
    size_t at = 0, size = 0;
    ASSERT_TRUE(FindAtom(b1, 0, b1.size(), "trak/tkhd", at, size));
    EXPECT_EQ(ReadU32(b1, at + 28), kLonePictureMs);

    // In a longer movie the lone picture stays until the movie ends: it
    // starts 10 ms into a 5000 ms movie.
    const auto held = BuildVideoTrack(MakeStream({1}, 1), 1, Params(99990, 5000));
    ASSERT_TRUE(held);
    const std::vector<uint8_t> b3 = Serialize(*held);
    // The movie ends at 5000 ms and the stream starts 10 ms in, so the picture lasts 4990 ms.
    EXPECT_EQ(Table(b3, "trak/mdia/minf/stbl/stts"), (std::vector<uint32_t>{1, 4990}));
    ASSERT_TRUE(FindAtom(b3, 0, b3.size(), "trak/mdia/mdhd", at, size));
    EXPECT_EQ(ReadU32(b3, at + 24), 4990u);

    // Two pictures, each in its own chunk; the second lasts as long as the first.
    const auto two = BuildVideoTrack(MakeStream({1, 1}, 1), 1, Params(100000));
    ASSERT_TRUE(two);
    const std::vector<uint8_t> b2 = Serialize(*two);
    // Sample 0 steps 40 ms to sample 1, and that 40 is repeated for the last picture.
    EXPECT_EQ(Table(b2, "trak/mdia/minf/stbl/stts"), (std::vector<uint32_t>{1, 40, 1, 40}));
    // The last chunk gets its own row even though its count and description equal the row before.
    EXPECT_EQ(Table(b2, "trak/mdia/minf/stbl/stsc"), (std::vector<uint32_t>{1, 1, 1, 2, 1, 1}));
    EXPECT_EQ(Table(b2, "trak/mdia/minf/stbl/stco"), (std::vector<uint32_t>{56, 56 + 1000}));
}

TEST(VideoTrack, RepeatedAndBackwardStampsKeepTimesRising)
{
    StreamRecord s = MakeStream({1, 1, 1, 1, 1, 1, 1}, 1);
    const uint32_t rel[7] = {0, 40, 40, 80, 70, 120, 160};
    for (size_t i = 0; i < 7; ++i)
        s.samples[i].timeMs = 100000 + rel[i];
    const auto trak = BuildVideoTrack(s, 1, Params(100000));
    ASSERT_TRUE(trak);
    const std::vector<uint8_t> b = Serialize(*trak);
    // Ends at 40, 41 (repeat), 80, 81 (step back), 120, 160, and 200 for the last.
    EXPECT_EQ(Table(b, "trak/mdia/minf/stbl/stts"),
              (std::vector<uint32_t>{1, 40, 1, 1, 1, 39, 1, 1, 1, 39, 1, 40, 1, 40}));
    size_t at = 0, size = 0;
    ASSERT_TRUE(FindAtom(b, 0, b.size(), "trak/mdia/mdhd", at, size));
    // 200 is the end of the last picture: 160 plus the 40 ms copied from the one before.
    EXPECT_EQ(ReadU32(b, at + 24), 200u);
}

TEST(VideoTrack, LastPictureHeldUntilTheMovieEnds)
{
    // Pictures at 0, 40, 81 ms of a stream starting 300 ms into a 2000 ms movie:
    // the last lasts until media time 1700.
    StreamRecord s = MakeStream({1, 1, 1}, 1);
    uint32_t duration = 0;
    // The first time stamp is 300 ms before the first sample. `duration` receives the track's
    // duration in movie time.
    const auto trak = BuildVideoTrack(s, 1, Params(s.samples[0].timeMs - 300, 2000), {}, &duration);
    ASSERT_TRUE(trak);
    const std::vector<uint8_t> b = Serialize(*trak);
    // In movie time the pictures are at 300, 340 and 381. Holding the last until 2000 means media
    // time 1700, so it lasts 1700 - 81 = 1619 ms.
    EXPECT_EQ(Table(b, "trak/mdia/minf/stbl/stts"), (std::vector<uint32_t>{1, 40, 1, 41, 1, 1700 - 81}));
    size_t at = 0, size = 0;
    ASSERT_TRUE(FindAtom(b, 0, b.size(), "trak/mdia/mdhd", at, size));
    EXPECT_EQ(ReadU32(b, at + 24), 1700u);
    EXPECT_EQ(duration, 2000u);
    ASSERT_TRUE(FindAtom(b, 0, b.size(), "trak/tkhd", at, size));
    EXPECT_EQ(ReadU32(b, at + 28), 2000u);

    // A movie that ends before the stream changes nothing: the last picture
    // lasts as long as the one before it, and that is where the stream ends.
    const auto shorter = BuildVideoTrack(s, 1, Params(s.samples[0].timeMs - 300, 100), {}, &duration);
    const std::vector<uint8_t> b2 = Serialize(*shorter);
    EXPECT_EQ(Table(b2, "trak/mdia/minf/stbl/stts"), (std::vector<uint32_t>{1, 40, 1, 41, 1, 41}));
    // The last picture starts at 81 and lasts 41 ms, ending at media time 122, which is 422 in
    // movie time.
    EXPECT_EQ(duration, 300u + 122u);
    // VideoTrackEndMs gives the same end without building a track.
    EXPECT_EQ(VideoTrackEndMs(s, s.samples[0].timeMs - 300), 300u + 122u);
}

TEST(VideoTrack, OutOfRangeDescriptionIndexFallsBackToFirst)
{
    // With one configuration, indices 0 and 7 count as description 1, so the first three samples
    // share one run. The fourth sample stays alone in the last chunk.
    const auto trak = BuildVideoTrack(MakeStream({0, 0, 7, 1}, 1), 1, Params(0));
    ASSERT_TRUE(trak);
    const std::vector<uint8_t> b = Serialize(*trak);
    EXPECT_EQ(Table(b, "trak/mdia/minf/stbl/stsc"), (std::vector<uint32_t>{1, 3, 1, 2, 1, 1}));
}

// `frames` is the input; stsc and stco are the tables expected for it.
struct AudioCase {
    uint32_t frames;
    std::vector<uint32_t> stsc;
    std::vector<uint32_t> stco; // relative to the data offset
};

TEST(AudioTrack, ChunksOf8000Samples)
{
    // Each frame is 320 samples at 16000 Hz (20 ms), and a chunk holds at most 8000 samples, or 25
    // frames. The stco steps of 16000 bytes mean 2 bytes per sample. For 130 frames, 41600 samples
    // fill five chunks of 8000 and a sixth of 1600.
    const AudioCase cases[] = {
        {1, {1, 320, 1}, {0}},
        {25, {1, 8000, 1}, {0}}, // exactly one chunk
        {50, {1, 8000, 1, 2, 8000, 1}, {0, 16000}},
        {130, {1, 8000, 1, 6, 1600, 1}, {0, 16000, 32000, 48000, 64000, 80000}},
    };
    for (const AudioCase& c : cases) {
        AudioTrackParams audio;
        audio.frames = c.frames;
        audio.dataOffset = 1000;
        const auto trak = BuildAudioTrack(audio, 4);
        ASSERT_TRUE(trak);
        const std::vector<uint8_t> b = Serialize(*trak);
        const uint32_t n = c.frames * 320;
        EXPECT_EQ(Table(b, "trak/mdia/minf/stbl/stsc"), c.stsc) << c.frames;
        std::vector<uint32_t> stco;
        for (uint32_t v : c.stco)
            stco.push_back(1000 + v);
        EXPECT_EQ(Table(b, "trak/mdia/minf/stbl/stco"), stco) << c.frames;
        EXPECT_EQ(Table(b, "trak/mdia/minf/stbl/stts"), (std::vector<uint32_t>{n, 1})) << c.frames;
        // Starting at 12 reads the fixed sample size of 2 bytes and then the sample count n.
        EXPECT_EQ(Table(b, "trak/mdia/minf/stbl/stsz", 12), (std::vector<uint32_t>{2, n})) << c.frames;
        size_t at = 0, size = 0;
        ASSERT_TRUE(FindAtom(b, 0, b.size(), "trak/mdia/mdhd", at, size));
        EXPECT_EQ(ReadU32(b, at + 20), 16000u);
        EXPECT_EQ(ReadU32(b, at + 24), n);
        ASSERT_TRUE(FindAtom(b, 0, b.size(), "trak/tkhd", at, size));
        EXPECT_EQ(ReadU32(b, at + 20), 4u);
        // The track duration is in milliseconds: 20 per frame.
        EXPECT_EQ(ReadU32(b, at + 28), c.frames * 20);
        EXPECT_EQ(ReadU32(b, at + 40) >> 16, 0u);
        ASSERT_TRUE(FindAtom(b, 0, b.size(), "trak/mdia/hdlr", at, size));
        EXPECT_EQ(ReadU32(b, at + 16), FourCC("soun"));
    }
}

TEST(AudioTrack, NoFramesNoTrack)
{
    AudioTrackParams audio;
    // Parameters left at their defaults give no track.
    EXPECT_FALSE(BuildAudioTrack(audio, 1));
}

} // namespace
