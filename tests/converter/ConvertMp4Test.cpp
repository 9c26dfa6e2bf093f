// Recordings with one, two and three streams (H.264 and H.263, gaps, a stream
// that starts late, picture-in-picture layouts) converted with -f mp4 and
// every layout that fits them, beside the QuickTime movies of the same
// layouts: each MP4 movie has one H.264 picture the size of the box the
// QuickTime tracks span and one AAC sound stream, FFmpeg and GStreamer decode
// it, each rectangle shows what its QuickTime track shows at the same time
// (the stream's colour, or black in a gap and before a late start), outside
// the rectangles is black, and the sound is the QuickTime movie's sound.
#include "ConverterTestSupport.h"
#include "LayoutFile.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using namespace convtest;

namespace {

const char* const kCallStart = "2023-11-14T22:13:20"; // the fixture's default start time

struct Expectation {
    double time;
    const char* streamColour; // which stream: "red" Near, "green" Far, "blue" Content
    const char* shows;        // what it shows then
};

struct Mp4Case {
    const char* name;
    uint32_t mask;
    std::vector<std::string> fixture;
    std::vector<double> times;              // multiples of 0.25 s, away from picture changes
    std::vector<Expectation> expectations;  // what the streams show, from the recording's design
};

struct Track {
    PixelRect rect;           // in the MP4 frame
    std::string colour;       // the stream's own colour
    std::vector<std::string> shows; // what the QuickTime track shows at each time
    std::vector<RgbPicture> pictures;
};

// Where the white square is, as a share of the picture's width and height.
bool squareCentre(const RgbPicture& p, const PixelRect& area, double& cx, double& cy)
{
    double sx = 0, sy = 0, n = 0;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x) {
            const uint8_t* px = &p.rgb[(size_t(y) * size_t(p.width) + size_t(x)) * 3];
            if (colourOf(px[0], px[1], px[2]) == "white") {
                sx += x - area.x;
                sy += y - area.y;
                ++n;
            }
        }
    if (n < 4)
        return false;
    cx = sx / n / area.width;
    cy = sy / n / area.height;
    return true;
}

// Length (s) of the movie as players take it (for MP4 the edit list's, not
// the media's: with reordered pictures at uneven intervals the media ends
// before the last picture's display time).
double movieSeconds(const std::string& movie)
{
    const auto r = lumotest::run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", movie});
    return r.exitCode == 0 && !r.output.empty() ? std::stod(r.output) : -1;
}

void checkMp4(const std::string& mov, const std::string& mp4, const Mp4Case& c, bool withSound,
              const std::vector<int16_t>& movSound)
{
    SCOPED_TRACE(mp4);
    ASSERT_TRUE(fs::exists(mp4));
    const auto streams = probeStreams(mp4);
    ASSERT_EQ(streams.size(), withSound ? 2u : 1u);
    EXPECT_EQ(streams[0].type, "video");
    EXPECT_EQ(streams[0].codec, "h264");
    const auto format = lumotest::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "stream=profile,pix_fmt", "-of", "csv=p=0", mp4});
    EXPECT_EQ(format.output, "High,yuv420p\n");
    if (withSound) {
        EXPECT_EQ(streams[1].type, "audio");
        EXPECT_EQ(streams[1].codec, "aac");
    }
    EXPECT_EQ(ffmpegDecodeErrors(mp4), "");
    std::string gstLog;
    EXPECT_TRUE(gstreamerDecodes(mp4, int(streams.size()), gstLog)) << gstLog;
    const auto boxes = topLevelBoxes(mp4);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov"), mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    EXPECT_TRUE(moov != boxes.end() && mdat != boxes.end() && moov < mdat) << "the index comes before the media data";
    EXPECT_EQ(formatTag(mp4, "creation_time").rfind(kCallStart, 0), 0u) << formatTag(mp4, "creation_time");
    // As long as the QuickTime movie, whose last pictures stay to its end, up
    // to the next output picture (at least 5 per second).
    const double movSeconds = movieSeconds(mov), mp4Seconds = movieSeconds(mp4);
    EXPECT_GT(movSeconds, 0);
    EXPECT_GE(mp4Seconds, movSeconds - 0.001);
    EXPECT_LT(mp4Seconds, movSeconds + 0.2);

    // The frame is the box the QuickTime tracks span, in even sizes.
    std::vector<TrackPlacement> placed;
    for (const TrackPlacement& p : trackPlacements(mov))
        if (p.width > 0 && p.height > 0)
            placed.push_back(p);
    ASSERT_FALSE(placed.empty());
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (const TrackPlacement& p : placed) {
        left = std::min(left, p.x);
        top = std::min(top, p.y);
        right = std::max(right, p.x + p.width);
        bottom = std::max(bottom, p.y + p.height);
    }
    const int width = (right - left + 1) & ~1, height = (bottom - top + 1) & ~1;
    EXPECT_EQ(streams[0].width, width);
    EXPECT_EQ(streams[0].height, height);
    if (streams[0].width != width || streams[0].height != height)
        return;

    // Each QuickTime track: its rectangle in the MP4 frame and what it shows when.
    std::vector<Track> tracks;
    for (size_t k = 0; k < placed.size(); ++k) {
        Track t;
        t.rect = {placed[k].x - left, placed[k].y - top, placed[k].width, placed[k].height};
        t.pictures = picturesAt(mov, "0:v:" + std::to_string(k), c.times, 176, 144);
        ASSERT_EQ(t.pictures.size(), c.times.size());
        for (const RgbPicture& p : t.pictures) {
            t.shows.push_back(p.shares({0, 0, p.width, p.height}).dominant());
            if (t.shows.back() != "black")
                t.colour = t.shows.back();
        }
        tracks.push_back(t);
    }
    const auto mp4Pictures = picturesAt(mp4, "0:v:0", c.times, width, height);
    ASSERT_EQ(mp4Pictures.size(), c.times.size());

    for (size_t i = 0; i < c.times.size(); ++i) {
        SCOPED_TRACE("at " + std::to_string(c.times[i]) + " s");
        const RgbPicture& picture = mp4Pictures[i];
        std::vector<PixelRect> all;
        for (const Track& t : tracks) {
            // A smaller rectangle is in front of a larger one that it overlaps.
            std::vector<PixelRect> inFront;
            for (const Track& o : tracks)
                if (&o != &t && int64_t(o.rect.width) * o.rect.height < int64_t(t.rect.width) * t.rect.height)
                    inFront.push_back(o.rect.shrunk(-4));
            const PixelRect inside = t.rect.shrunk(4);
            const ColourShares shares = picture.shares(inside, inFront);
            EXPECT_EQ(shares.dominant(), t.shows[i]) << t.colour << " stream in " << t.rect.x << "," << t.rect.y;
            EXPECT_GE(shares.of(t.shows[i]), 0.6) << t.colour << " stream";
            all.push_back(t.rect.shrunk(-3));
            // The picture at the same moment: the square stands where the track has it.
            double qx, qy, mx, my;
            if (t.shows[i] != "black" && inFront.empty() && squareCentre(t.pictures[i], {0, 0, 176, 144}, qx, qy)
                && squareCentre(picture, t.rect, mx, my)) {
                EXPECT_NEAR(mx, qx, 0.035) << t.colour << " stream's picture is not the track's of this moment";
                EXPECT_NEAR(my, qy, 0.035) << t.colour << " stream's picture is not the track's of this moment";
            }
        }
        const ColourShares outside = picture.shares({0, 0, width, height}, all);
        if (!outside.share.empty()) {
            EXPECT_GE(outside.of("black"), 0.97) << "outside the rectangles";
        }
    }
    for (const Expectation& e : c.expectations) {
        const auto t = std::find_if(tracks.begin(), tracks.end(), [&](const Track& x) { return x.colour == e.streamColour; });
        const auto at = std::find(c.times.begin(), c.times.end(), e.time);
        if (t == tracks.end() || at == c.times.end())
            continue; // the layout does not show that stream
        EXPECT_EQ(t->shows[size_t(at - c.times.begin())], e.shows) << e.streamColour << " stream at " << e.time;
    }

    if (withSound) {
        const auto sound = moviePcm(mp4);
        EXPECT_NEAR(double(sound.size()), double(movSound.size()), 2048.0);
        for (double part : {0.25, 0.7}) {
            const auto m = matchSound(movSound, sound, size_t(double(movSound.size()) * part), 4000, 4800);
            EXPECT_LE(std::abs(m.lag), 320) << "sound " << m.lag / 16 << " ms away from the QuickTime movie's";
            EXPECT_GT(m.correlation, 0.9);
        }
    }
}

class ConvertMp4 : public ::testing::TestWithParam<Mp4Case> {};

TEST_P(ConvertMp4, EveryFittingLayoutShowsWhatTheQuickTimeTracksShow)
{
    const Mp4Case& c = GetParam();
    lumotest::TempDir dir;
    const std::string home = dir.file("home");
    const std::string rec = dir.file("call.lumo");
    std::vector<std::string> fixtureArgs{"-o", rec};
    fixtureArgs.insert(fixtureArgs.end(), c.fixture.begin(), c.fixture.end());
    lumotest::makeFixture(fixtureArgs);
    const bool withSound = !readRecording(rec).audio.empty();

    lumo::LayoutFile layouts(QString::fromStdString(lumotest::binDir() + "/layout.ini"));
    const std::vector<int> ids = fittingLayouts(c.mask);
    ASSERT_FALSE(ids.empty());
    std::vector<std::string> args{"-i", rec};
    for (const std::string& a : layoutArgs(ids))
        args.push_back(a);

    auto movArgs = args;
    movArgs.insert(movArgs.end(), {"-f", "mov"});
    const auto rMov = runConverter(movArgs, home);
    ASSERT_EQ(rMov.exitCode, 0) << rMov.output;
    auto mp4Args = args;
    mp4Args.insert(mp4Args.end(), {"-f", "MP4"});
    const auto rMp4 = runConverter(mp4Args, home);
    ASSERT_EQ(rMp4.exitCode, 0) << rMp4.output;

    std::set<std::string> expectedNames{"call.lumo", "home"};
    for (int id : ids) {
        expectedNames.insert("call_" + layouts.description(id).toStdString() + ".mov");
        expectedNames.insert("call_" + layouts.description(id).toStdString() + ".mp4");
    }
    const auto names = listFolder(dir.path());
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expectedNames) << "no partial or extra files";
    EXPECT_TRUE(listFolder(home + "/Quillonex").empty()) << "temporary files left behind";

    const std::vector<int16_t> movSound =
        withSound ? moviePcm(dir.file("call_" + layouts.description(ids[0]).toStdString() + ".mov")) : std::vector<int16_t>{};
    for (int id : ids) {
        const std::string base = dir.file("call_" + layouts.description(id).toStdString());
        checkMp4(base + ".mov", base + ".mp4", c, withSound, movSound);
        if (HasFailure())
            return;
    }

    // No layout list: the default layout of the recording's streams, named after -o.
    fs::create_directories(dir.file("default"));
    const auto d = runConverter({"-i", rec, "-o", dir.file("default/out.mov"), "-f", "mp4"}, home);
    ASSERT_EQ(d.exitCode, 0) << d.output;
    const std::string expected = "out_" + layouts.description(layouts.defaultLayout(c.mask)).toStdString() + ".mp4";
    EXPECT_EQ(listFolder(dir.file("default")), std::vector<std::string>{expected});
    EXPECT_EQ(ffmpegDecodeErrors(dir.file("default/" + expected)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, ConvertMp4,
    ::testing::Values(
        Mp4Case{"OneStream", 1, {"--streams", "local,audio", "--duration", "4000"}, {0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5},
                {{1.0, "red", "red"}, {3.5, "red", "red"}}},
        // Near with a 7 s gap (a blank picture in its QuickTime track), Far in
        // H.263 starting 2.5 s late, a gap in the sound; Near-Far and
        // picture-in-picture layouts.
        Mp4Case{"TwoStreamsWithGaps", 3,
                {"--streams", "local,remote,audio", "--duration", "10000", "--gop", "15", "--remote",
                 "h263:352x288:15:256", "--gap", "local:1500:7000", "--gap", "remote:0:2500", "--gap", "audio:5000:600"},
                {1.0, 4.5, 9.0},
                {{1.0, "red", "red"}, {4.5, "red", "black"}, {9.0, "red", "red"}, {1.0, "green", "black"},
                 {4.5, "green", "green"}, {9.0, "green", "green"}}},
        Mp4Case{"ThreeStreams", 7,
                {"--duration", "4000", "--remote", "h263p:352x288:15:256", "--content", "h263:704x576:5:256"},
                {1.0, 3.0},
                {{1.0, "red", "red"}, {1.0, "green", "green"}, {1.0, "blue", "blue"}, {3.0, "blue", "blue"}}}),
    [](const ::testing::TestParamInfo<Mp4Case>& info) { return std::string(info.param.name); });

} // namespace
