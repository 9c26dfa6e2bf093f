// The real lumoconverter reporting to the player's side of the channel: the
// stream of messages of a whole conversion, the status lines the player builds
// from it, and a cancel in each phase of a conversion.
#include "ChannelTestSupport.h"
#include "ConverterTestSupport.h"
#include "server_thread.h"

#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

using namespace progresstest;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

enum Phase { kParsing, kTranscoding, kWriting };
Phase phaseOf(int value) { return value <= 100 ? kParsing : value < 195 ? kTranscoding : kWriting; }

// Recordings made once for the whole program, by name.
const std::string& recording(const std::string& name)
{
    static lumotest::TempDir dir;
    static std::map<std::string, std::string> made;
    static const std::map<std::string, std::vector<std::string>> options = {
        // Every phase, one stream re-encoded and one passed through.
        {"whole", {"--streams", "local,remote,audio", "--duration", "20000", "--local", "h263:176x144:15:128",
                   "--remote", "h264:176x144:15:128"}},
        // Half an hour of sound and a few pictures: a long parse pass, little to transcode.
        {"longparse", {"--streams", "local,audio", "--duration", "1800000", "--local", "h264:176x144:2:16"}},
        // H.263 at full size and rate: a long transcoding pass.
        {"longtranscode", {"--streams", "local,audio", "--duration", "90000", "--local", "h263:352x288:30:512"}},
        // Large H.264 streams passed through: every movie copies about 90 MB.
        {"longwrite", {"--streams", "local,remote,audio", "--duration", "60000", "--local", "h264:176x144:10:6000",
                       "--remote", "h264:176x144:10:6000", "--filler"}},
    };
    auto it = made.find(name);
    if (it == made.end()) {
        const std::string path = dir.file(name + ".lumo");
        std::vector<std::string> args{"-o", path};
        const auto& extra = options.at(name);
        args.insert(args.end(), extra.begin(), extra.end());
        lumotest::makeFixture(args);
        it = made.emplace(name, path).first;
    }
    return it->second;
}

std::vector<std::string> converterArgs(const std::string& rec, const std::string& outFolder, const std::vector<int>& layouts,
                                       const std::string& format)
{
    std::vector<std::string> args{"-i", rec, "-o", outFolder + "/x.mov", "-l", std::to_string(layouts.size())};
    for (int id : layouts)
        args.push_back(std::to_string(id));
    args.insert(args.end(), {"-s", std::to_string(kPort), "-f", format});
    return args;
}

// The movie the converter writes for a layout: the output base, "_" and the layout's description.
std::string movieName(int layout, const std::string& format = "mov")
{
    QSettings ini(QString::fromStdString(lumotest::binDir() + "/layout.ini"), QSettings::IniFormat);
    return "x_" + ini.value(QStringLiteral("%1/description").arg(layout)).toString().toStdString() + "." + format;
}

struct Message {
    int type;
    int32_t value;
};

std::vector<Message> splitMessages(const std::vector<uint8_t>& bytes)
{
    std::vector<Message> out;
    for (size_t i = 0; i + 5 <= bytes.size(); i += 5)
        out.push_back({bytes[i], int32_t(uint32_t(bytes[i + 1]) | uint32_t(bytes[i + 2]) << 8
                                         | uint32_t(bytes[i + 3]) << 16 | uint32_t(bytes[i + 4]) << 24)});
    return out;
}

class ConverterProgressTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureApplication(); }

    // The converter in the background; a server given its process id hears it.
    std::unique_ptr<lumotest::ChildProcess> startConverter(const std::string& rec, const std::vector<int>& layouts,
                                                           server_thread* server = nullptr,
                                                           const std::string& format = "mov")
    {
        fs::create_directories(out.path());
        auto child = convtest::startConverter(converterArgs(rec, out.path(), layouts, format), home.path());
        if (server)
            server->setConverterPid(child->pid());
        return child;
    }

    std::vector<std::string> userFolderFiles() const
    {
        const std::string folder = home.file("Quillonex");
        return fs::exists(folder) ? convtest::listFolder(folder) : std::vector<std::string>{};
    }

    lumotest::TempDir home;
    lumotest::TempDir out;
};

} // namespace

// Both formats: MP4 spreads the transcoding and the composition of its
// pictures over 101 to 194 (with time-left estimates throughout), and then
// completes its movies in the writing values.
TEST_F(ConverterProgressTest, MessagesOfAWholeConversion)
{
    const std::string& rec = recording("whole");
    for (const std::string format : {"mov", "mp4"}) {
        SCOPED_TRACE(format);
        PlayerEnd player;
        ASSERT_TRUE(player.progressListen.valid() && player.cancelListen.valid());
        auto converter = startConverter(rec, {0, 1, 3}, nullptr, format);
        ASSERT_TRUE(player.accept());
        // The converter ends its direction after the end message.
        const std::vector<Message> messages = splitMessages(readToEnd(player.progress, 600000));
        const lumotest::RunResult result = converter->wait();
        ASSERT_EQ(result.exitCode, 0) << result.output;

        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().type, 2);
        EXPECT_EQ(messages.back().value, 0);
        std::vector<int> progress;
        int timeLeftCount = 0, timeLeftInSecondHalf = 0;
        for (size_t i = 0; i + 1 < messages.size(); ++i) {
            const Message& m = messages[i];
            ASSERT_TRUE(m.type == 0 || m.type == 1) << "message " << i << " type " << m.type;
            if (m.type == 0) {
                EXPECT_GE(m.value, 0);
                EXPECT_LE(m.value, 200);
                if (!progress.empty()) {
                    EXPECT_GE(m.value, progress.back()) << "message " << i;
                }
                progress.push_back(m.value);
            } else {
                // A 20 s recording converts in seconds: an estimate beyond ten minutes is nonsense.
                EXPECT_GE(m.value, 0);
                EXPECT_LE(m.value, 600000);
                ++timeLeftCount;
                if (!progress.empty() && progress.back() > 150 && progress.back() < 195)
                    ++timeLeftInSecondHalf;
            }
        }
        EXPECT_GT(timeLeftCount, 0);
        EXPECT_GT(timeLeftInSecondHalf, 0) << "no estimate in the second half of the transcoding values";
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.front(), 0);
        const auto inPhase = [&](Phase p) {
            return std::count_if(progress.begin(), progress.end(), [p](int v) { return phaseOf(v) == p; });
        };
        EXPECT_GT(inPhase(kParsing), 10);
        EXPECT_GT(inPhase(kTranscoding), 10);
        // The bar moves in small steps all the way: no stretch of the work without a value.
        const std::set<int> transcoding(std::find_if(progress.begin(), progress.end(), [](int v) { return v > 100; }),
                                        std::find_if(progress.begin(), progress.end(), [](int v) { return v >= 195; }));
        EXPECT_GE(transcoding.size(), 50u);
        EXPECT_GE(*transcoding.rbegin(), 190);
        // Writing three layouts: 195 at the start, 195 + 5 * i / 3 after layout i, then 200.
        std::vector<int> writing;
        for (int v : progress)
            if (phaseOf(v) == kWriting && (writing.empty() || writing.back() != v))
                writing.push_back(v);
        EXPECT_EQ(writing, std::vector<int>({195, 196, 198, 200}));
        EXPECT_TRUE(userFolderFiles().empty());
        for (int id : {0, 1, 3})
            EXPECT_TRUE(fs::exists(out.file(movieName(id, format)))) << movieName(id, format);
    }
}

TEST_F(ConverterProgressTest, StatusLinesOfAWholeConversion)
{
    const std::string& rec = recording("whole");
    server_thread server;
    ServerLog log(server);
    // A status tick after every accepted value, so each phase shows in the status lines.
    QObject::connect(&server, &server_thread::getProcess, &server, [&server] { server.updateTime(); }, Qt::DirectConnection);
    server.start();
    auto converter = startConverter(rec, {0, 1, 3}, &server);
    const lumotest::RunResult result = converter->wait();
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The end message went out before the converter ended.
    EXPECT_TRUE(log.waitFor([](const ServerLog& l) { return l.m_connections.size() == 2; }));
    server.stop();
    ASSERT_TRUE(server.wait(kDeadlineMs));
    EXPECT_EQ(log.connections(), std::vector<bool>({true, false}));
    EXPECT_EQ(log.progress().back(), 100);

    const std::vector<QString> status = log.statusTexts();
    ASSERT_GT(status.size(), 2u);
    EXPECT_EQ(status.front(), QStringLiteral("Parsing file: Elapsed time 00:00:00"));
    static const QRegularExpression form(
        QStringLiteral("^(Parsing file: |Transcoding: |Writing file: ) Elapsed time \\d\\d:\\d\\d:\\d\\d(/Time left (\\d+):\\d+:\\d+)?$"));
    const QStringList phases{QStringLiteral("Parsing file: "), QStringLiteral("Transcoding: "), QStringLiteral("Writing file: ")};
    int phase = 0;
    int transcodingWithTimeLeft = 0;
    for (size_t i = 1; i < status.size(); ++i) {
        const QRegularExpressionMatch m = form.match(status[i]);
        ASSERT_TRUE(m.hasMatch()) << status[i].toStdString();
        const int p = int(phases.indexOf(m.captured(1)));
        EXPECT_GE(p, phase) << status[i].toStdString(); // phases only move forward
        phase = p;
        if (p == kWriting) {
            EXPECT_FALSE(m.hasCaptured(2)) << status[i].toStdString();
        }
        if (p == kTranscoding && m.hasCaptured(2)) {
            EXPECT_LE(m.captured(3).toInt(), 0) << status[i].toStdString(); // well under an hour left
            ++transcodingWithTimeLeft;
        }
    }
    EXPECT_EQ(phase, kWriting);
    EXPECT_GT(transcodingWithTimeLeft, 0);
    EXPECT_TRUE(userFolderFiles().empty());
}

TEST_F(ConverterProgressTest, WithoutAPlayerTheConversionStillEnds)
{
    // Nothing listens on the port: the notifier keeps trying until the conversion is over.
    const lumotest::RunResult result = startConverter(recording("whole"), {0})->wait();
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(convtest::listFolder(out.path()), std::vector<std::string>({movieName(0)}));
    EXPECT_TRUE(userFolderFiles().empty());
}

TEST_F(ConverterProgressTest, ARecordingThatCannotBeOpenedNeverConnects)
{
    PlayerEnd player;
    ASSERT_TRUE(player.progressListen.valid() && player.cancelListen.valid());
    const lumotest::RunResult result = startConverter(out.file("missing.lumo"), {0})->wait();
    EXPECT_EQ(result.exitCode, 1) << result.output;
    // The converter has ended: a connection it made would be waiting here.
    EXPECT_FALSE(acceptWithin(player.progressListen, 0).valid());
    EXPECT_FALSE(acceptWithin(player.cancelListen, 0).valid());
}

namespace {

struct CancelCase {
    const char* name;
    const char* recording;
    std::vector<int> layouts;
    int firstValue;       // cancel when the first value from here on is accepted
    int exitCode;
    size_t moviesKeptAtLeast; // layouts finished before the cancel
    bool stopServerAtOnce = true; // as the dialog does; otherwise keep listening until the converter ends
    const char* format = "mov";
};

class ConverterCancelTest : public ConverterProgressTest, public ::testing::WithParamInterface<CancelCase> {};

} // namespace

TEST_P(ConverterCancelTest, CancelEndsTheStageItArrivesIn)
{
    const CancelCase& c = GetParam();
    const std::string& rec = recording(c.recording);
    server_thread server;
    ServerLog log(server);
    std::atomic<bool> cancelled{false};
    std::atomic<int> cancelledAt{-1};
    Clock::time_point cancelTime;
    // Cancel as soon as the first value of the stage is taken, on the server's own thread.
    QObject::connect(&server, &server_thread::getProcess, &server, [&] {
        const int raw = server.lastProgress();
        if (!cancelled && raw >= c.firstValue) {
            cancelTime = Clock::now();
            server.cancel();
            cancelledAt = raw;
            cancelled = true;
        }
    }, Qt::DirectConnection);
    server.start();
    auto converter = startConverter(rec, c.layouts, &server, c.format);
    ASSERT_TRUE(log.waitFor([&](const ServerLog&) { return cancelled.load(); }, 600000));
    if (c.stopServerAtOnce)
        server.stop();
    const lumotest::RunResult result = converter->wait();
    const double seconds = std::chrono::duration<double>(Clock::now() - cancelTime).count();
    std::cout << "cancel at " << cancelledAt << ": converter ended " << seconds << " s later\n";
    if (!c.stopServerAtOnce) {
        // A stopped conversion still ends its report with the end message.
        EXPECT_TRUE(log.waitFor([](const ServerLog& l) { return l.m_connections.size() == 2; }));
        EXPECT_EQ(log.connections(), std::vector<bool>({true, false}));
        EXPECT_TRUE(server.isDone());
        server.stop();
    }
    ASSERT_TRUE(server.wait(kDeadlineMs));

    EXPECT_EQ(phaseOf(cancelledAt), phaseOf(c.firstValue));
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
    EXPECT_TRUE(userFolderFiles().empty());

    // The movies of finished layouts stay and are whole; the one being written is gone.
    const std::vector<std::string> movies = convtest::listFolder(out.path());
    EXPECT_GE(movies.size(), c.moviesKeptAtLeast);
    EXPECT_LT(movies.size(), c.layouts.size());
    for (size_t i = 0; i < movies.size(); ++i) {
        const std::string expected = movieName(c.layouts[i], c.format);
        EXPECT_TRUE(std::find(movies.begin(), movies.end(), expected) != movies.end()) << expected;
        EXPECT_EQ(convtest::ffmpegDecodeErrors(out.file(expected)), "") << expected;
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, ConverterCancelTest, ::testing::Values(
    CancelCase{"Parsing", "longparse", {0}, 0, 8, 0},
    CancelCase{"ParsingEndMessageStillSent", "longparse", {0}, 0, 8, 0, false},
    CancelCase{"Transcoding", "longtranscode", {0}, 101, 7, 0},
    CancelCase{"WritingFirstMovie", "longwrite", {0, 1, 3, 4, 5, 6}, 195, 9, 0},
    // 196 follows the third movie (195 + 5 * 2 / 6).
    CancelCase{"WritingAfterThreeMovies", "longwrite", {0, 1, 3, 4, 5, 6}, 196, 9, 3},
    // MP4: the pictures are composed before any movie is complete; a cancel
    // then leaves no movie, not even a partial one under another name.
    CancelCase{"ComposingMp4", "whole", {0, 1, 3}, 150, 9, 0, true, "mp4"}),
    [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

TEST_F(ConverterProgressTest, StrangersOnTheProgressPortsChangeNothing)
{
    const std::string& rec = recording("longparse");
    server_thread server;
    ServerLog log(server);
    std::atomic<bool> cancelled{false};
    QObject::connect(&server, &server_thread::getProcess, &server, [&] {
        if (!cancelled && server.lastProgress() >= 3) {
            cancelled = true;
            server.cancel();
        }
    }, Qt::DirectConnection);
    server.start();
    // Another local program connects before the converter and sends what a converter would.
    const Fd progress = connectLoopback(kPort);
    const Fd cancel = connectLoopback(kPort + 1);
    ASSERT_TRUE(progress.valid() && cancel.valid());
    ASSERT_TRUE(sendBytes(progress, concat({message(0, 150), message(1, 3600000), message(2, 0)})));

    auto converter = startConverter(rec, {0}, &server);
    // Both are closed unheard once the server knows whom it serves.
    const std::vector<uint8_t> heardOnProgress = readToEnd(progress);
    const lumotest::RunResult result = converter->wait();
    const std::vector<uint8_t> heardOnCancel = readToEnd(cancel);
    server.stop();
    ASSERT_TRUE(server.wait(kDeadlineMs));

    // The converter alone was heard, and it alone got the cancel.
    EXPECT_EQ(result.exitCode, 8) << result.output;
    EXPECT_TRUE(heardOnProgress.empty());
    EXPECT_TRUE(heardOnCancel.empty()) << "the cancel went to the converter only";
    const std::vector<int> shown = log.progress();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), 0);
    for (int v : shown)
        EXPECT_LE(v, 100) << "only parse progress was shown, nothing of the stranger's 150";
    EXPECT_EQ(log.connections(), std::vector<bool>({true, false}));
    for (const QString& s : log.statusTexts())
        EXPECT_FALSE(s.contains(QStringLiteral("Time left 1:0:0"))) << s.toStdString();
    EXPECT_TRUE(userFolderFiles().empty());
}
