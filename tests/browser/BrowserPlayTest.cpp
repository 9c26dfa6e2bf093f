// A real browser plays the MP4 movies: headless Chromium, driven through its
// DevTools protocol by play_movie.mjs, loads each movie into a <video>
// element from a local web server, reports its picture size and duration,
// plays it past two seconds with its sound decoded, and a picture drawn to a
// canvas shows each stream's colour where the QuickTime track of the same
// layout places the stream.
#include "ConverterTestSupport.h"
#include "LayoutFile.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <climits>

using namespace convtest;

namespace {

struct StreamArea {
    PixelRect sample; // inside the stream's rectangle, clear of any picture in front of it
    std::string colour;
};

// Where each stream of a layout is in the MP4 frame, from its QuickTime movie.
std::vector<StreamArea> streamAreas(const std::string& mov)
{
    std::vector<TrackPlacement> placed;
    for (const TrackPlacement& p : trackPlacements(mov))
        if (p.width > 0 && p.height > 0)
            placed.push_back(p);
    int left = INT_MAX, top = INT_MAX;
    for (const TrackPlacement& p : placed) {
        left = std::min(left, p.x);
        top = std::min(top, p.y);
    }
    std::vector<StreamArea> areas;
    for (size_t k = 0; k < placed.size(); ++k) {
        const auto pictures = picturesAt(mov, "0:v:" + std::to_string(k), {2.0}, 64, 48);
        EXPECT_EQ(pictures.size(), 1u);
        if (pictures.empty())
            continue;
        const TrackPlacement& p = placed[k];
        StreamArea a;
        a.sample = {p.x - left + 4, p.y - top + 4, p.width - 8, p.height - 8};
        a.colour = pictures[0].shares({0, 0, 64, 48}).dominant();
        // A smaller picture in front (an inset at the bottom) is left out with the rows below its top.
        for (const TrackPlacement& o : placed) {
            const bool smaller = int64_t(o.width) * o.height < int64_t(p.width) * p.height;
            const bool overlaps = o.x - left < a.sample.x + a.sample.width && a.sample.x < o.x - left + o.width
                                  && o.y - top < a.sample.y + a.sample.height && a.sample.y < o.y - top + o.height;
            if (smaller && overlaps)
                a.sample.height = std::min(a.sample.height, o.y - top - 4 - a.sample.y);
        }
        EXPECT_GT(a.sample.height, 20);
        areas.push_back(a);
    }
    return areas;
}

double probeDuration(const std::string& movie)
{
    const auto r = lumotest::run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", movie});
    return std::stod(r.output.empty() ? "0" : r.output);
}

TEST(BrowserPlay, ChromiumPlaysTheMp4Movies)
{
    lumotest::TempDir dir;
    const std::string rec = dir.file("call.lumo");
    lumotest::makeFixture({"-o", rec, "--duration", "6000"});
    for (const char* format : {"mov", "mp4"}) {
        const auto r = runConverter({"-i", rec, "-L", "2", "11", "14", "-f", format}, dir.file("home"));
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    const lumo::LayoutFile layouts(QString::fromStdString(lumotest::binDir() + "/layout.ini"));
    for (int id : {11, 14}) {
        const std::string base = dir.file("call_" + layouts.description(id).toStdString());
        const std::string movie = base + ".mp4";
        SCOPED_TRACE(movie);
        const auto areas = streamAreas(base + ".mov");
        ASSERT_FALSE(areas.empty());
        QJsonArray rects;
        for (const StreamArea& a : areas)
            rects.append(QJsonArray{a.sample.x, a.sample.y, a.sample.width, a.sample.height});
        const QJsonObject request{{"times", QJsonArray{1.0, 2.5, 4.0}}, {"rects", rects}, {"playPast", 2.2}};
        const auto run = lumotest::run({"node", lumotest::sourceDir() + "/tests/browser/play_movie.mjs", movie,
                                        QJsonDocument(request).toJson(QJsonDocument::Compact).toStdString()});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const QJsonObject seen = QJsonDocument::fromJson(QByteArray::fromStdString(run.output)).object();
        ASSERT_FALSE(seen.isEmpty()) << run.output;

        const auto streams = probeStreams(movie);
        ASSERT_FALSE(streams.empty());
        EXPECT_EQ(seen["width"].toInt(), streams[0].width);
        EXPECT_EQ(seen["height"].toInt(), streams[0].height);
        EXPECT_NEAR(seen["duration"].toDouble(), probeDuration(movie), 0.1);
        EXPECT_GE(seen["playedTo"].toDouble(), 2.0) << "playback stalled";
        EXPECT_GT(seen["audioBytes"].toDouble(), 0) << "no sound decoded";
        EXPECT_GT(seen["videoBytes"].toDouble(), 0);

        const QJsonArray frames = seen["frames"].toArray();
        ASSERT_EQ(frames.size(), 3);
        for (const auto& frame : frames) {
            const QJsonArray shares = frame.toObject()["rects"].toArray();
            ASSERT_EQ(shares.size(), qsizetype(areas.size()));
            for (size_t k = 0; k < areas.size(); ++k) {
                const QJsonObject s = shares[qsizetype(k)].toObject();
                EXPECT_GE(s[QString::fromStdString(areas[k].colour)].toDouble(), 0.6)
                    << "at " << frame.toObject()["time"].toDouble() << " s the " << areas[k].colour
                    << " stream's area shows " << QJsonDocument(s).toJson(QJsonDocument::Compact).toStdString();
            }
        }
    }
}

} // namespace
