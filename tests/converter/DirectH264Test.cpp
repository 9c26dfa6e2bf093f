// Streams that are H.264 throughout go from the parse pass straight into the
// files the movie is built from. The movies must be the ones the route
// through the parse files and the transcoding threads makes, byte for byte:
// blank pictures before a late start and in long gaps, decoder
// configurations, sample tables and sound included.
#include "ConvertEngine.h"
#include "ConverterTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

struct DirectCase {
    const char* name;
    std::vector<std::string> fixture; // lumofixture options
    QList<int> layouts;
    bool allDirect; // every shown stream skips the transcoding threads
};

// Converts rec into outFolder with the direct route on or off; returns the
// result code and leaves the engine's progress values in progress.
int convert(const std::string& rec, const std::string& outFolder, const QList<int>& layouts, bool direct,
            std::vector<int>& progress)
{
    fs::create_directories(outFolder + "/user");
    lumo::CConvertEngine engine(QString::fromStdString(lumotest::binDir() + "/"),
                                QString::fromStdString(outFolder + "/user"), false);
    engine.setRepackH264InParse(direct);
    const QString in = QString::fromStdString(rec);
    const QString out = QString::fromStdString(outFolder + "/x.mov");
    const int checked = engine.CheckSpace(in, out, layouts);
    if (checked != 0)
        return checked;
    const int result = engine.StartConversion(in, out, layouts);
    progress = engine.progressHistory();
    EXPECT_TRUE(fs::is_empty(outFolder + "/user")) << "temporary files left behind";
    return result;
}

std::vector<std::string> movies(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".mov")
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every stream's packets as time and key flag, by stream index.
std::map<int, std::vector<std::pair<int64_t, bool>>> packetPlaces(const std::string& movie)
{
    std::map<int, std::vector<std::pair<int64_t, bool>>> places;
    for (const auto& [stream, packets] : convtest::probePackets(movie))
        for (const convtest::ProbedPacket& p : packets)
            places[stream].emplace_back(p.pts, p.key);
    return places;
}

class DirectH264 : public ::testing::TestWithParam<DirectCase> {};

TEST_P(DirectH264, SameMoviesAsThroughTheTranscodingThreads)
{
    const DirectCase& c = GetParam();
    lumotest::TempDir dir;
    const std::string rec = dir.file("call.lumo");
    std::vector<std::string> args{"-o", rec};
    args.insert(args.end(), c.fixture.begin(), c.fixture.end());
    const auto made = lumotest::makeFixture(args);
    ASSERT_EQ(made.exitCode, 0) << made.output;

    std::vector<int> classicProgress, directProgress;
    ASSERT_EQ(convert(rec, dir.file("classic"), c.layouts, false, classicProgress), 0);
    ASSERT_EQ(convert(rec, dir.file("direct"), c.layouts, true, directProgress), 0);

    const std::vector<std::string> names = movies(dir.file("classic"));
    ASSERT_EQ(names.size(), size_t(c.layouts.size()));
    EXPECT_EQ(movies(dir.file("direct")), names);
    for (const std::string& name : names) {
        const std::string classicMovie = dir.file("classic/" + name), directMovie = dir.file("direct/" + name);
        if (c.allDirect) {
            // Nothing is re-encoded: the same bytes.
            const auto classic = lumotest::readFile(classicMovie);
            const auto direct = lumotest::readFile(directMovie);
            ASSERT_GT(classic.size(), 1000u) << name;
            EXPECT_TRUE(classic == direct) << name << ": " << classic.size() << " against " << direct.size() << " bytes";
        } else {
            // The encoder's output differs from run to run in its bytes, not
            // in its pictures' places: the same packets at the same times,
            // the same key pictures, the same sound.
            EXPECT_EQ(packetPlaces(directMovie), packetPlaces(classicMovie)) << name;
            EXPECT_EQ(convtest::moviePcm(directMovie), convtest::moviePcm(classicMovie)) << name;
        }
        EXPECT_EQ(convtest::ffmpegDecodeErrors(directMovie), convtest::ffmpegDecodeErrors(classicMovie)) << name;
    }
    // Without a progress port the values kept start at 101; the transcoding
    // threads report theirs only to the port.
    EXPECT_EQ(directProgress, classicProgress);
}

INSTANTIATE_TEST_SUITE_P(Recordings, DirectH264, ::testing::Values(
    // Near starts late (a blank picture at the start), Far has a gap ending
    // on a key picture (a blank picture in it), Content one ending on a
    // picture that depends on earlier ones (none), and an element stamped 0.
    DirectCase{"LateStreamAndGaps",
               {"--duration", "50000", "--gap", "local:0:3000", "--gap", "remote:10000:7000",
                "--gap", "content:12000:31000:nokey", "--zero-first", "--header-every", "20000"},
               {11, 3}, true},
    // Far switches to H.263 half-way: it goes through the transcoding
    // threads, Near and Content do not.
    DirectCase{"OneStreamChangesCodec",
               {"--duration", "12000", "--codec-change", "remote:6000:h263", "--gap", "local:0:2500"},
               {11}, false}),
    [](const ::testing::TestParamInfo<DirectCase>& info) { return std::string(info.param.name); });

// A transcoding file that cannot be written fails the transcoding stage (254,
// result code 7) on either route, though the parse pass itself succeeds.
TEST(DirectH264Failures, UnwritableTranscodingFileFailsTheTranscoding)
{
    lumotest::TempDir dir;
    const std::string rec = dir.file("call.lumo");
    ASSERT_EQ(lumotest::makeFixture({"-o", rec, "--duration", "3000"}).exitCode, 0);
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct" : "through the transcoding threads");
        const std::string user = dir.file(direct ? "user-direct" : "user-classic");
        fs::create_directories(user);
        lumo::CConvertEngine engine(QString::fromStdString(lumotest::binDir() + "/"), QString::fromStdString(user), false);
        engine.setRepackH264InParse(direct);
        const QString in = QString::fromStdString(rec);
        ASSERT_EQ(engine.CheckSpace(in, QString(), {0}), 0);
        ASSERT_TRUE(engine.OpenRecording(in));
        ASSERT_TRUE(engine.PrepareConversion());
        QFile& near = engine.transcodingFile(0);
        near.close();
        ASSERT_TRUE(near.open(QIODevice::ReadOnly));
        EXPECT_EQ(engine.ParseFile(), 0);
        EXPECT_EQ(engine.RunTranscoding(), 254);
        engine.StopConversion();
        engine.ReleaseConversion();
        EXPECT_TRUE(fs::is_empty(user));
    }
}

} // namespace
