// Recordings of every stream combination converted with every layout that
// fits them and with the default layout: each movie is named after its
// layout, FFmpeg and GStreamer decode every track, each video track holds the
// recording's pictures at their times with their key pictures, and the sound
// is the G.722 decoding of the recording with silence for its gaps.
#include "ConverterTestSupport.h"
#include "LayoutFile.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using namespace convtest;

namespace {

const uint32_t kTimeOffset[3] = {0, 300, 300};
const char* const kStreamNames[3] = {"local", "remote", "content"};

struct Entry {
    uint32_t time;
    bool key;
};

// The sample table a video stream must end with: the recording's pictures
// (from the first key picture on), a blank picture before a stream that
// starts late and in long gaps.
std::vector<Entry> expectedEntries(const std::vector<Picture>& pictures, uint32_t offset, uint32_t firstStamp)
{
    std::vector<Entry> entries;
    bool started = false;
    for (const Picture& p : pictures) {
        started = started || p.key;
        if (!started)
            continue;
        const uint32_t t = p.stamp + offset;
        if (entries.empty()) {
            if (t > firstStamp)
                entries.push_back({firstStamp, true});
        } else {
            const uint32_t last = entries.back().time;
            if (t > last) {
                const uint32_t gap = t - last;
                if ((p.key && gap >= 6001) || (!p.key && gap > 30000))
                    entries.push_back({last + 30, true});
            }
        }
        entries.push_back({t, p.key});
    }
    return entries;
}

// Expected samples of the sound track: silence for a late start and for gaps
// over 200 ms, then each element's decoding. decoded is the decoding of all
// payloads, beginning with the decoder's reset: the very first octet gives
// two zero samples and leaves the state as it was.
std::vector<int16_t> expectedSound(const RecordingFacts& facts, const std::vector<int16_t>& decoded)
{
    std::vector<int16_t> pcm;
    uint32_t frames = 0, last = 0;
    size_t at = 0;
    for (const AudioElement& a : facts.audio) {
        uint32_t gap = 0;
        if (frames == 0)
            gap = a.stamp - facts.firstStamp;
        else if (a.stamp > last)
            gap = a.stamp - last;
        if (gap > 200) {
            const uint32_t silent = (gap + 10) / 20;
            pcm.insert(pcm.end(), size_t(silent) * 320, 0);
            frames += silent;
        }
        pcm.insert(pcm.end(), decoded.begin() + long(at), decoded.begin() + long(std::min(decoded.size(), at + a.size * 2)));
        at += a.size * 2;
        frames += a.size / 160;
        last = a.stamp > last ? a.stamp : last + 20;
    }
    return pcm;
}

struct Combo {
    const char* streams;
    uint32_t mask; // video streams
    const char* extra[8];
};

class ConvertMovies : public ::testing::TestWithParam<Combo> {};

void checkMovie(const std::string& movie, const RecordingFacts& facts, uint32_t shownMask, bool withSound,
                const std::string& scratch)
{
    SCOPED_TRACE(movie);
    ASSERT_TRUE(fs::exists(movie));
    const auto streams = probeStreams(movie);
    std::vector<int> videoStreams;
    for (int s = 0; s < 3; ++s)
        if ((shownMask & (1u << s)) && !facts.video[size_t(s)].empty())
            videoStreams.push_back(s);
    ASSERT_EQ(streams.size(), videoStreams.size() + (withSound ? 1 : 0));

    EXPECT_EQ(ffmpegDecodeErrors(movie), "");
    std::string gstLog;
    EXPECT_TRUE(gstreamerDecodes(movie, int(streams.size()), gstLog)) << gstLog;

    const auto packets = probePackets(movie);
    for (size_t i = 0; i < videoStreams.size(); ++i) {
        const int s = videoStreams[i];
        SCOPED_TRACE(kStreamNames[s]);
        EXPECT_EQ(streams[i].type, "video");
        EXPECT_EQ(streams[i].codec, "h264");
        const auto entries = expectedEntries(facts.video[size_t(s)], kTimeOffset[s], facts.firstStamp);
        ASSERT_GE(entries.size(), 2u);
        const auto it = packets.find(int(i));
        ASSERT_NE(it, packets.end());
        const auto& got = it->second;
        // The last picture stays in the data without a table entry.
        ASSERT_EQ(got.size(), entries.size() - 1);
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].pts, int64_t(entries[k].time - entries[0].time)) << "sample " << k;
            EXPECT_EQ(got[k].key, entries[k].key) << "sample " << k;
        }
    }
    if (withSound) {
        EXPECT_EQ(streams.back().type, "audio");
        EXPECT_EQ(streams.back().codec, "pcm_s16le");
        std::vector<int16_t> decoded{0, 0};
        const auto rest = ffmpegG722(std::vector<uint8_t>(facts.audioPayloads.begin() + 1, facts.audioPayloads.end()), scratch);
        decoded.insert(decoded.end(), rest.begin(), rest.end());
        const auto expected = expectedSound(facts, decoded);
        const auto got = moviePcm(movie);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "sound differs from FFmpeg's G.722 decoding";
    }
}

TEST_P(ConvertMovies, EveryFittingLayoutAndTheDefault)
{
    const Combo& combo = GetParam();
    lumotest::TempDir dir;
    const std::string home = dir.file("home");
    const std::string rec = dir.file("call.lumo");
    std::vector<std::string> fixtureArgs{"-o", rec, "--streams", combo.streams, "--duration", "3000"};
    for (const char* e : combo.extra)
        if (e)
            fixtureArgs.push_back(e);
    lumotest::makeFixture(fixtureArgs);
    const RecordingFacts facts = readRecording(rec);
    const bool withAudio = !facts.audio.empty();

    lumo::LayoutFile layouts(QString::fromStdString(lumotest::binDir() + "/layout.ini"));
    const std::vector<int> ids = fittingLayouts(combo.mask);
    ASSERT_FALSE(ids.empty());
    std::vector<std::string> args{"-i", rec};
    for (const std::string& a : layoutArgs(ids))
        args.push_back(a);

    const auto r = runConverter(args, home);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    std::set<std::string> expectedNames{"call.lumo"};
    for (int id : ids)
        expectedNames.insert("call_" + layouts.description(id).toStdString() + ".mov");
    const auto names = listFolder(dir.path());
    std::set<std::string> got(names.begin(), names.end());
    got.erase("home");
    EXPECT_EQ(got, expectedNames);
    EXPECT_TRUE(listFolder(home + "/Quillonex").empty()) << "temporary files left behind";

    for (int id : ids) {
        const std::string movie = dir.file("call_" + layouts.description(id).toStdString() + ".mov");
        checkMovie(movie, facts, layouts.types(id), withAudio, dir.path());
        if (HasFailure())
            return;
    }

    // No layout list: the default layout of the recording's streams, beside -o's base.
    fs::create_directories(dir.file("default"));
    const auto d = runConverter({"-i", rec, "-o", dir.file("default/out.mov")}, home);
    ASSERT_EQ(d.exitCode, 0) << d.output;
    const int defaultId = layouts.defaultLayout(combo.mask);
    const std::string movie = dir.file("default/out_" + layouts.description(defaultId).toStdString() + ".mov");
    EXPECT_EQ(listFolder(dir.file("default")).size(), 1u);
    checkMovie(movie, facts, layouts.types(defaultId), withAudio, dir.path());
}

// Camera pictures of 352 x 288 are narrowed to 4:3 boxes and centred; the
// arranged layouts then put the pictures side by side or in a stack.
TEST(ConvertMoviesPlacement, TrackHeadersPlaceTheStreams)
{
    lumotest::TempDir dir;
    const std::string rec = dir.file("call.lumo");
    lumotest::makeFixture({"-o", rec, "--duration", "1000"}); // 352x288 cameras, 640x480 content
    const auto r = runConverter({"-i", rec, "-L", "4", "0", "3", "11", "14"}, dir.file("home"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<std::pair<std::string, std::vector<TrackPlacement>>> cases = {
        {"Near", {{27, 0, 586, 480}, {0, 0, 0, 0}}},
        {"Near-Far", {{27, 0, 586, 480}, {618, 0, 586, 480}, {0, 0, 0, 0}}},
        {"Content-Near-Far", {{1029, 12, 440, 360}, {1029, 396, 440, 360}, {0, 0, 1024, 768}, {0, 0, 0, 0}}},
        {"Far_PiP_Near", {{1065, 788, 190, 156}, {53, 0, 1173, 960}, {0, 0, 0, 0}}},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(trackPlacements(dir.file("call_" + name + ".mov")), expected) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ConvertMovies,
    ::testing::Values(Combo{"local,audio", 1, {}}, Combo{"remote,audio", 2, {}}, Combo{"content,audio", 4, {}},
                      Combo{"local,remote,audio", 3, {}}, Combo{"local,content,audio", 5, {}},
                      Combo{"remote,content,audio", 6, {}}, Combo{"local,remote,content,audio", 7, {}},
                      Combo{"local,remote,content", 7, {}},
                      // Late audio, audio and video gaps (a 7 s gap before a key picture gets a blank picture).
                      Combo{"local,remote,audio", 3, {"--duration", "9000", "--gop", "1", "--gap", "local:500:7000", "--gap", "audio:1000:900"}}),
    [](const ::testing::TestParamInfo<Combo>& info) {
        std::string name = info.param.streams;
        std::replace(name.begin(), name.end(), ',', '_');
        return name + (info.param.extra[0] ? "_gaps" : "");
    });

} // namespace
