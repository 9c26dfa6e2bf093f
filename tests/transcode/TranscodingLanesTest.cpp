// Streams transcoded side by side: each lane's frame processor gives, byte
// for byte, what it gives alone; a conversion whose two re-encoded streams
// run side by side writes the movie that one stream after the other writes
// (at one encoder thread each); the time left follows the slowest lane.
#include "CodecTestMedia.h"
#include "ConversionLog.h"
#include "ConvertEngine.h"
#include "ConverterTestSupport.h"
#include "TestSupport.h"
#include "transcode/LaneProgress.h"
#include "transcode/TranscodingLanes.h"
#include "transcode/VideoFrameProcessor.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

namespace fs = std::filesystem;
using lumo::VideoFrameProcessor;

namespace {

// pictures tells the drainer how many output packets end a lane.
struct StreamIn {
    QByteArray packets;
    size_t pictures;
};

StreamIn makeStream(const char* encoder, uint8_t type, int firstIndex)
{
    // 45 pictures at 352x288 and 400000 bit/s. firstIndex shifts the content so the two streams
    // differ.
    const auto pictures = lumotest::encodeH263(encoder, 352, 288, 45, 400000, firstIndex);
    return {lumotest::packStream(pictures, type, lumotest::rateValueOf(pictures)), pictures.size()};
}

// Pushes a stream into its own processor (one encoder thread) and collects
// every output byte, the feeding and draining on threads of their own.
class Lane {
public:
    // m_in is a reference, so the StreamIn must outlive the lane. The encoder thread count is set
    // before start.
    explicit Lane(const StreamIn& in)
        : m_in(in)
    {
        m_processor.setEncoderThreads(1);
    }
    void start()
    {
        m_processor.start();
        // m_refused keeps PushWait's result; it stays -1 until the feeder returns, and finish
        // expects 0.
        m_feeder = std::thread([this] { m_refused = m_processor.PushWait(m_in.packets, 60000); });
        // The whole output is split again after each chunk to count whole packets. A failed split
        // counts none, so a partial tail keeps the loop waiting. The loop ends at the expected
        // count or after 60 s with no output.
        m_drainer = std::thread([this] {
            std::vector<lumotest::OutputPacket> packets;
            while (packets.size() < m_in.pictures) {
                const QByteArray more = m_processor.TakeOutputWait(60000);
                if (more.isEmpty())
                    break;
                m_out += more;
                packets.clear();
                if (!lumotest::splitPackets(m_out, packets))
                    packets.clear();
            }
        });
    }
    QByteArray finish()
    {
        // Both threads are joined before stop, so the processor is not stopped while still being
        // fed or drained.
        m_feeder.join();
        m_drainer.join();
        m_processor.stop();
        m_processor.wait();
        EXPECT_EQ(m_refused, 0);
        return m_out;
    }

private:
    const StreamIn& m_in;
    VideoFrameProcessor m_processor;
    std::thread m_feeder, m_drainer;
    int m_refused = -1;
    QByteArray m_out;
};

QByteArray alone(const StreamIn& in)
{
    Lane lane(in);
    lane.start();
    return lane.finish();
}

} // namespace

TEST(TranscodingLanes, ProcessorsSideBySideGiveWhatEachGivesAlone)
{
    // Only libavcodec errors are logged.
    av_log_set_level(AV_LOG_ERROR);
    const StreamIn a = makeStream("h263", lumo::kPacketH263, 0);
    const StreamIn b = makeStream("h263p", lumo::kPacketH263p, 100);
    // The two reference runs go one after the other, each on an otherwise idle processor.
    const QByteArray aloneA = alone(a);
    const QByteArray aloneB = alone(b);
    std::vector<lumotest::OutputPacket> packets;
    ASSERT_TRUE(lumotest::splitPackets(aloneA, packets));
    ASSERT_EQ(packets.size(), a.pictures);
    for (const auto& p : packets)
        EXPECT_GT(p.payload.size(), 0u) << "every picture re-encoded";

    Lane laneA(a), laneB(b);
    laneA.start();
    laneB.start();
    // Both lanes ran at once; finish only collects their results.
    const QByteArray sideA = laneA.finish();
    const QByteArray sideB = laneB.finish();
    EXPECT_TRUE(sideA == aloneA) << "stream A side by side differs from A alone";
    EXPECT_TRUE(sideB == aloneB) << "stream B side by side differs from B alone";
}

TEST(TranscodingLanes, SideBySideWritesTheMovieOfOneAfterTheOther)
{
    lumotest::TempDir dir;
    const std::string rec = dir.file("call.lumo");
    lumotest::makeFixture({"-o", rec, "--duration", "8000", "--streams", "local,remote,content,audio", "--local",
                           "h263:352x288:15:256", "--remote", "h263p:176x144:15:128", "--content",
                           "h264:640x480:5:200"});
    const QString user = QString::fromStdString(dir.file("user"));
    fs::create_directories(user.toStdString());
    // One engine serves both runs, so the side-by-side setting and encoder threads below are what
    // differ.
    lumo::CConvertEngine engine(QString::fromStdString(lumotest::binDir() + "/"), user, false);
    const QString in = QString::fromStdString(rec);
    const QList<int> layouts{11}; // content beside Near over Far: all three streams
    ASSERT_EQ(engine.CheckPath(in, QString()), 0);
    ASSERT_EQ(engine.CheckSpace(in, QString(), layouts), 0);
    // The low three bits, one per video stream, must all be used.
    ASSERT_EQ(engine.usedStreamMask() & 7u, 7u);

    struct Run {
        bool sideBySide;
        std::string folder;
    };
    // The side-by-side run comes first; its folder also names the movie looked up in the serial
    // folder.
    const Run runs[] = {{true, "side"}, {false, "serial"}};
    // One after the other at the side-by-side lanes' encoder threads.
    VideoFrameProcessor::instance()->setEncoderThreads(lumo::TranscodingLanes::kEncoderThreadsSideBySide);
    for (const Run& r : runs) {
        // A global switch, restored to true after the loop for the tests that follow.
        lumo::TranscodingLanes::SetAllowed(r.sideBySide);
        fs::create_directories(dir.file(r.folder));
        ASSERT_TRUE(lumo::ConversionLog::open(QString::fromStdString(dir.file(r.folder + "/"))));
        const QString out = QString::fromStdString(dir.file(r.folder + "/call.mov"));
        EXPECT_EQ(engine.StartConversion(in, out, layouts), 0) << r.folder;
        lumo::ConversionLog::close();
        // Every temporary file must be gone from the user folder after each conversion.
        EXPECT_TRUE(fs::is_empty(user.toStdString())) << "no temporary file left";
        const auto bytes = lumotest::readFile(dir.file(r.folder + "/ConversionLog.txt"));
        // The H.264 content stream goes straight from the parse pass into its
        // file; the two H.263 streams are re-encoded.
        const bool wentSideBySide = std::string(bytes.begin(), bytes.end()).find("2 streams side by side") != std::string::npos;
        EXPECT_EQ(wentSideBySide, r.sideBySide) << r.folder;
        // The log is removed so each folder keeps only its movie.
        fs::remove(dir.file(r.folder + "/ConversionLog.txt"));
    }
    lumo::TranscodingLanes::SetAllowed(true);
    // The shared processor goes back to two encoder threads.
    VideoFrameProcessor::instance()->setEncoderThreads(2);

    std::vector<std::string> movies;
    // The side folder must hold exactly one movie; the same name is then read from the serial
    // folder.
    for (const auto& e : fs::directory_iterator(dir.file("side")))
        movies.push_back(e.path().filename().string());
    ASSERT_EQ(movies.size(), 1u);
    const auto side = lumotest::readFile(dir.file("side/" + movies[0]));
    const auto serial = lumotest::readFile(dir.file("serial/" + movies[0]));
    EXPECT_GT(side.size(), 100000u);
    EXPECT_TRUE(side == serial) << "movies differ: " << side.size() << " and " << serial.size() << " bytes";
}

TEST(TranscodingLanes, ALaneThatFailsStopsTheOthers)
{
    av_log_set_level(AV_LOG_ERROR);
    lumotest::TempDir dir;
    const std::string rec = dir.file("call.lumo");
    // Near is done long before Far: its transcoding file is written (and the
    // write fails) while Far has most of its pictures still to go.
    lumotest::makeFixture({"-o", rec, "--duration", "60000", "--streams", "local,remote,audio", "--local",
                           "h263:176x144:1:64", "--remote", "h263p:352x288:30:512"});
    const std::string user = dir.file("user");
    fs::create_directories(user);
    // A size-limited mount of 64 MiB on the user folder; the test is skipped where none can be
    // mounted.
    convtest::SmallFileSystem small(user, 64u << 20);
    if (!small.mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    lumo::CConvertEngine engine(QString::fromStdString(lumotest::binDir() + "/"), QString::fromStdString(user), false);
    const QString in = QString::fromStdString(rec);
    ASSERT_EQ(engine.CheckPath(in, QString::fromStdString(dir.file("out.mov"))), 0);
    ASSERT_EQ(engine.CheckSpace(in, QString::fromStdString(dir.file("out.mov")), {3}), 0);
    ASSERT_TRUE(lumo::ConversionLog::open(QString::fromStdString(dir.path() + "/")));
    ASSERT_TRUE(engine.OpenRecording(in));
    ASSERT_TRUE(engine.PrepareConversion());
    // Parsing runs before the folder is filled, so only the transcoding pass meets the full disk.
    ASSERT_EQ(engine.ParseFile(), 0);

    // Nothing more fits in the user folder.
    const std::string filler = user + "/filler";
    // Writes 64 KiB blocks until a write comes up short, leaving no room in the folder.
    if (FILE* f = std::fopen(filler.c_str(), "wb")) {
        const std::vector<char> block(1 << 16, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
        }
        std::fclose(f);
    }
    // The transcoding pass must end with code 254 once the disk is full.
    EXPECT_EQ(engine.RunTranscoding(), 254);
    engine.StopConversion();
    engine.ReleaseConversion();
    lumo::ConversionLog::close();
    // The filler is removed before checking that the folder is empty again.
    fs::remove(filler);
    EXPECT_TRUE(fs::is_empty(user)) << "no temporary file left";

    const auto bytes = lumotest::readFile(dir.path() + "/ConversionLog.txt");
    const std::string log(bytes.begin(), bytes.end());
    EXPECT_NE(log.find("write to transcoding file failed"), std::string::npos);
    // Each match is one Far picture written; the count must be positive but under 1000.
    const std::regex farPicture("WriteToTmpBuf curStream=1,");
    const auto far = std::distance(std::sregex_iterator(log.begin(), log.end(), farPicture), std::sregex_iterator());
    EXPECT_GT(far, 0);
    EXPECT_LT(far, 1000) << "Far went on after Near had failed";
}

TEST(TranscodingLanes, WantedWhenTwoStreamsAreReencoded)
{
    // A track is present or absent, with one sample per listed codec.
    auto track = [](bool present, std::vector<uint32_t> codecs) {
        lumo::StreamRecord t;
        t.present = present;
        for (uint32_t c : codecs) {
            lumo::SampleEntry e;
            e.codec = c;
            t.samples.push_back(e);
        }
        return t;
    };
    using lumo::kVideoH263;
    using lumo::kVideoH263p;
    using lumo::kVideoH264;
    struct Case {
        std::array<lumo::StreamRecord, 3> tracks;
        bool wanted;
    };
    // Wanted is true only when at least two present tracks hold an H.263 or H.263+ sample. Absent
    // tracks do not count even with H.263 samples, and H.264 alone never counts. In case 2, track
    // 0 mixes H.264 and H.263 and still counts.
    const Case cases[] = {
        {{track(true, {kVideoH263}), track(true, {kVideoH263p}), track(false, {})}, true},
        {{track(true, {kVideoH263}), track(true, {kVideoH264}), track(true, {kVideoH264})}, false},
        {{track(true, {kVideoH264, kVideoH263}), track(false, {}), track(true, {kVideoH263p})}, true},
        {{track(true, {kVideoH263}), track(false, {kVideoH263}), track(true, {})}, false},
        {{track(true, {kVideoH264}), track(true, {kVideoH264}), track(true, {kVideoH264})}, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lumo::TranscodingLanes::Wanted(cases[i].tracks), cases[i].wanted) << "case " << i;
    // With lanes disallowed, even the first case is unwanted. The switch is set back to true
    // afterwards.
    lumo::TranscodingLanes::SetAllowed(false);
    EXPECT_FALSE(lumo::TranscodingLanes::Wanted(cases[0].tracks));
    lumo::TranscodingLanes::SetAllowed(true);
}

TEST(LaneProgress, TimeLeftIsTheSlowestLanes)
{
    struct Case {
        std::vector<double> done, left;
        double elapsed;
        double expected;
    };
    // Each lane's time per unit is elapsed over done, multiplied by what it has left, and the
    // largest result wins. In case 1, lane 1 gives 10 * 100 = 1000 and lane 2 gives 20 * 150 =
    // 3000. A lane with nothing done is left out, and when every lane has nothing done the result
    // is -1.
    const Case cases[] = {
        {{100, 50}, {100, 150}, 1000, 3000},  // lane 2: 20 ms a unit, 150 to go
        {{100, 50}, {0, 0}, 1000, 0},          // both ended
        {{100, 0}, {100, 300}, 1000, 1000},    // lane 2 has no speed yet: lane 1 alone
        {{0, 0}, {300, 300}, 1000, -1},        // nothing done: no estimate
        {{30}, {90}, 600, 1800},               // one lane
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_DOUBLE_EQ(lumo::LaneProgress::SlowestLaneMs(c.done, c.left, c.elapsed), c.expected) << "case " << i;
    }
}

TEST(LaneProgress, ValuesOfLanesReportingTogetherRiseToTheEnd)
{
    lumotest::TempDir dir;
    // With the progress port on but no conversion running the values are only recorded.
    lumo::CConvertEngine engine(QString::fromStdString(lumotest::binDir() + "/"), QString::fromStdString(dir.path()),
                                true);
    // 12000 and 7600 units of work. Lane 0 reports in steps of 30, and lane 1 in steps of 7, with
    // its last step cut to land exactly on 7600.
    const double work[2] = {30 * 400, 30 * 250 + 100};
    lumo::LaneProgress progress(engine, 2, work[0] + work[1]);
    progress.Start();
    std::thread lanes[2];
    for (int l = 0; l < 2; ++l) {
        lanes[l] = std::thread([&, l] {
            for (double done = 0; done < work[l];) {
                done = std::min(work[l], done + (l == 0 ? 30 : 7));
                // Both threads report into the same LaneProgress at once.
                progress.Report(l, done, work[l] - done);
            }
        });
    }
    for (auto& t : lanes)
        t.join();
    const std::vector<int>& values = engine.progressHistory();
    ASSERT_FALSE(values.empty());
    // The recorded values must never fall, start at 101 or above, end at exactly 195, and number
    // more than 50.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_GE(values.front(), 101);
    EXPECT_EQ(values.back(), 195);
    EXPECT_GT(values.size(), 50u) << "values rise gradually";
}
