// Recordings of every stream combination, and recordings with the faults of
// real calls (late streams, long gaps, lost sound, first elements stamped 0),
// converted with every layout that fits them and with the default layout:
// each movie is named after its layout, FFmpeg and GStreamer decode every
// track, each video track holds the recording's pictures at their times with
// their key pictures at the stream's own picture size, the last one included,
// insets lie in front of the pictures they sit in, every sound record is in
// the sound track within 20 ms of its time stamp with silence elsewhere, no
// track outlasts the call, and the movie carries the call's start as its date.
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
constexpr uint32_t kCallStartQt = 1700000000u + 2082844800u; // the fixture's start time, since 1904

struct Entry {
    uint32_t time;
    bool key;
};

// The sample table a video stream must end with: the recording's pictures
// (from the first key picture on, the last one too), a blank picture before
// a stream that starts late, and one in a long gap before a key picture. A
// picture that depends on earlier ones gets none, however long the gap.
std::vector<Entry> expectedEntries(const std::vector<Picture>& pictures, uint32_t offset, uint32_t firstStamp)
{
    std::vector<Entry> entries;
    bool started = false;
    for (const Picture& p : pictures) {
        started = started || p.key;
        if (!started)
            continue;
        const uint32_t t = firstStamp + playTime(p.stamp, firstStamp) + offset;
        if (entries.empty()) {
            if (t > firstStamp)
                entries.push_back({firstStamp, true});
        } else {
            const uint32_t last = entries.back().time;
            if (t > last && p.key && t - last >= 6001)
                entries.push_back({last + 30, true});
        }
        entries.push_back({t, p.key});
    }
    return entries;
}

struct Combo {
    const char* name;
    const char* streams;
    uint32_t mask; // video streams
    std::vector<std::string> extra;
    // Picture size of local, remote, content as the fixture makes them.
    std::array<std::pair<int, int>, 3> sizes{{{352, 288}, {352, 288}, {640, 480}}};
};

// The streams in the order of their tracks: back to front, a picture whose
// box lies on a larger one after it.
std::vector<int> trackOrder(const lumo::LayoutFile& layouts, int id, const std::vector<int>& shown)
{
    auto area = [](const lumo::LayoutBox& b) { return int64_t(b.w) * b.h; };
    auto overlap = [](const lumo::LayoutBox& a, const lumo::LayoutBox& b) {
        return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
    };
    std::vector<std::pair<int, int>> depth; // larger boxes below, stream
    for (int s : shown) {
        int below = 0;
        for (int o : shown)
            if (o != s && overlap(layouts.box(id, s), layouts.box(id, o)) && area(layouts.box(id, o)) > area(layouts.box(id, s)))
                ++below;
        depth.push_back({below, s});
    }
    std::stable_sort(depth.begin(), depth.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int> order;
    for (const auto& d : depth)
        order.push_back(d.second);
    return order;
}

class ConvertMovies : public ::testing::TestWithParam<Combo> {};

void checkMovie(const std::string& movie, const Combo& combo, const RecordingFacts& facts, const lumo::LayoutFile& layouts,
                int id, bool withSound, const std::string& scratch)
{
    SCOPED_TRACE(movie);
    ASSERT_TRUE(fs::exists(movie));
    const uint32_t shownMask = layouts.types(id);
    std::vector<int> shown;
    for (int s = 0; s < 3; ++s)
        if ((shownMask & (1u << s)) && !facts.video[size_t(s)].empty())
            shown.push_back(s);
    const std::vector<int> videoStreams = trackOrder(layouts, id, shown);
    const auto streams = probeStreams(movie);
    ASSERT_EQ(streams.size(), videoStreams.size() + (withSound ? 1 : 0));

    EXPECT_EQ(ffmpegDecodeErrors(movie), "");
    std::string gstLog;
    EXPECT_TRUE(gstreamerDecodes(movie, int(streams.size()), gstLog)) << gstLog;

    // The call's end: its last element, with a picture's or a record's length,
    // the later streams shifted by their time offset.
    double callEnd = 0;
    for (const AudioElement& a : facts.audio)
        callEnd = std::max(callEnd, playTime(a.stamp, facts.firstStamp) / 1000.0 + 0.020);
    for (int s = 0; s < 3; ++s)
        for (const Picture& p : facts.video[size_t(s)])
            callEnd = std::max(callEnd, (playTime(p.stamp, facts.firstStamp) + kTimeOffset[s]) / 1000.0 + 0.2);
    const auto counted = countFrames(movie);
    ASSERT_EQ(counted.size(), streams.size());
    for (size_t i = 0; i < counted.size(); ++i) {
        EXPECT_EQ(counted[i].decoded, counted[i].packets) << "every sample of track " << i << " decodes";
        EXPECT_LE(counted[i].duration, callEnd + 0.001) << "track " << i << " outlasts the call";
    }

    const MovieHeaders headers = movieHeaders(movie);
    EXPECT_EQ(headers.movieCreated, kCallStartQt);
    EXPECT_EQ(headers.movieModified, kCallStartQt);
    ASSERT_EQ(headers.trackCreated.size(), streams.size());
    for (size_t i = 0; i < streams.size(); ++i) {
        EXPECT_EQ(headers.trackCreated[i], kCallStartQt);
        EXPECT_EQ(headers.trackModified[i], kCallStartQt);
    }

    const auto packets = probePackets(movie);
    const auto placements = trackPlacements(movie);
    for (size_t i = 0; i < videoStreams.size(); ++i) {
        const int s = videoStreams[i];
        SCOPED_TRACE(kStreamNames[s]);
        EXPECT_EQ(streams[i].type, "video");
        EXPECT_EQ(streams[i].codec, "h264");
        EXPECT_EQ(streams[i].width, combo.sizes[size_t(s)].first);
        EXPECT_EQ(streams[i].height, combo.sizes[size_t(s)].second);
        const auto entries = expectedEntries(facts.video[size_t(s)], kTimeOffset[s], facts.firstStamp);
        ASSERT_GE(entries.size(), 2u);
        const auto it = packets.find(int(i));
        ASSERT_NE(it, packets.end());
        const auto& got = it->second;
        ASSERT_EQ(got.size(), entries.size()) << "every picture, the last one too";
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].pts, int64_t(entries[k].time - entries[0].time)) << "sample " << k;
            EXPECT_EQ(got[k].key, entries[k].key) << "sample " << k;
        }
        // An inset is in front of (a lower layer than) every larger picture it lies on.
        for (size_t j = 0; j < videoStreams.size(); ++j) {
            const TrackPlacement& a = placements[i];
            const TrackPlacement& b = placements[j];
            const bool onIt = a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
            if (i != j && onIt && a.width * a.height < b.width * b.height) {
                EXPECT_LT(headers.layers[i], headers.layers[j]) << "inset " << i << " in front of " << j;
                EXPECT_GT(i, j) << "inset listed after the picture it sits in";
            }
        }
    }
    if (withSound) {
        EXPECT_EQ(streams.back().type, "audio");
        EXPECT_EQ(streams.back().codec, "pcm_s16le");
        expectSoundInPlace(facts, decodedSound(facts, scratch), moviePcm(movie));
    }
}

TEST_P(ConvertMovies, EveryFittingLayoutAndTheDefault)
{
    const Combo& combo = GetParam();
    lumotest::TempDir dir;
    const std::string home = dir.file("home");
    const std::string rec = dir.file("call.lumo");
    std::vector<std::string> fixtureArgs{"-o", rec, "--streams", combo.streams, "--duration", "3000"};
    fixtureArgs.insert(fixtureArgs.end(), combo.extra.begin(), combo.extra.end());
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
        checkMovie(movie, combo, facts, layouts, id, withAudio, dir.path());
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
    checkMovie(movie, combo, facts, layouts, defaultId, withAudio, dir.path());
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
        // The inset after the picture it sits in.
        {"Far_PiP_Near", {{53, 0, 1173, 960}, {1065, 788, 190, 156}, {0, 0, 0, 0}}},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(trackPlacements(dir.file("call_" + name + ".mov")), expected) << name;
}

// Sound gaps of 40 to 200 ms, as lost packets leave them, and some of 500 ms.
std::vector<std::string> soundGaps()
{
    std::vector<std::string> args{"--duration", "12000"};
    const uint32_t lengths[] = {40, 60, 80, 100, 120, 140, 160, 180, 200, 500};
    uint32_t at = 300;
    for (int i = 0; i < 30; ++i) {
        const uint32_t length = lengths[i % 10];
        args.insert(args.end(), {"--gap", "audio:" + std::to_string(at) + ":" + std::to_string(length)});
        at += length + 20 * uint32_t(3 + i % 5);
    }
    return args;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ConvertMovies,
    ::testing::Values(Combo{"local", "local,audio", 1, {}}, Combo{"remote", "remote,audio", 2, {}},
                      Combo{"content", "content,audio", 4, {}}, Combo{"local_remote", "local,remote,audio", 3, {}},
                      Combo{"local_content", "local,content,audio", 5, {}},
                      Combo{"remote_content", "remote,content,audio", 6, {}},
                      Combo{"all", "local,remote,content,audio", 7, {}},
                      Combo{"all_silent", "local,remote,content", 7, {}},
                      // Late audio, audio and video gaps (a 7 s gap before a key picture gets a blank picture).
                      Combo{"gaps", "local,remote,audio", 3,
                            {"--duration", "9000", "--gop", "1", "--gap", "local:500:7000", "--gap", "audio:1000:900"}},
                      // A 1280x720 content stream that starts 2 s late: its blank picture is 1280x720 too.
                      Combo{"late_content", "local,content,audio", 5,
                            {"--content", "h264:1280x720:5:256", "--gap", "content:0:2000"},
                            {{{352, 288}, {352, 288}, {1280, 720}}}},
                      // 35 s without pictures, then a picture that refers to the one before the gap.
                      Combo{"gap_before_p_picture", "local,audio", 1,
                            {"--duration", "40000", "--local", "h264:176x144:10:64", "--gop", "100", "--gap",
                             "local:2000:35000:nokey"},
                            {{{176, 144}, {352, 288}, {640, 480}}}},
                      Combo{"sound_gaps", "local,audio", 1, soundGaps()},
                      Combo{"sound_stamped_0", "local,audio", 1, {"--zero-stamp", "audio"}},
                      Combo{"picture_stamped_0", "local,remote,audio", 3, {"--zero-stamp", "local"}}),
    [](const ::testing::TestParamInfo<Combo>& info) { return std::string(info.param.name); });

} // namespace
