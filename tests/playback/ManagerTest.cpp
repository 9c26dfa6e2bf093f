#include "Manager.h"
#include "PlayThread.h"
#include "PlayClock.h"
#include "PlaybackTestSupport.h"
#include "TestSupport.h"
#include "Volume.h"
#include "G722Decoder.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

using playtest::RecordingBuilder;

namespace {

std::atomic<int> g_stopCalls{0};
void onStopped() { ++g_stopCalls; }

class ManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        static int argc = 1;
        static char name[] = "playback_manager_test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
    void SetUp() override
    {
        setenv("SDL_DISKAUDIOFILE", dir.file("sound.raw").c_str(), 1);
        g_stopCalls = 0;
        ASSERT_TRUE(playtest::waitPortsFree()) << "ports 4100/4200 stay taken by another process";
    }

    std::string fixture(const std::vector<std::string>& options, const std::string& name = "call.lumo")
    {
        const std::string path = dir.file(name);
        std::vector<std::string> args{"-o", path};
        args.insert(args.end(), options.begin(), options.end());
        lumotest::makeFixture(args);
        return path;
    }

    // Waits, letting queued signals arrive, until cond holds.
    static bool waitEvents(const std::function<bool()>& cond, int timeoutMs)
    {
        return playtest::waitFor([&] {
            QCoreApplication::processEvents();
            return cond();
        }, timeoutMs);
    }

    lumotest::TempDir dir;
};

} // namespace

TEST(ManagerJumps, TargetsMoveInFiveMinuteSteps)
{
    const std::pair<uint32_t, uint32_t> forward[] = {{0, 300000}, {299999, 300000}, {300000, 600000}, {200000, 300000}};
    for (auto [p, target] : forward)
        EXPECT_EQ(CManager::forwardJumpTarget(p), target) << p;

    struct Back {
        uint32_t p;
        bool jumpedBack;
        uint32_t target;
        bool jumpedBackAfter;
    };
    const Back backward[] = {
        {420000, false, 300000, true},
        {310000, true, 0, true},  // a second backward jump goes one step further
        {299999, true, 0, true},  // below five minutes always to 0, the mark unchanged
        {100, false, 0, false},
        {900000, true, 600000, true},
    };
    for (const Back& b : backward) {
        bool jumpedBack = b.jumpedBack;
        EXPECT_EQ(CManager::backwardJumpTarget(b.p, jumpedBack), b.target) << b.p;
        EXPECT_EQ(jumpedBack, b.jumpedBackAfter) << b.p;
    }
}

TEST(PlayProgress, PercentAndSeconds)
{
    const std::tuple<uint32_t, uint32_t, int> percent[] = {
        {5, 1000, 1}, {995, 1000, 100}, {429, 1000, 42}, {0, 1000, 1}, {5000, 0, 0}, {500, 1000, 50}};
    for (auto [elapsed, total, shown] : percent)
        EXPECT_EQ(PlayThread::progressPercent(elapsed, total), shown) << elapsed << "/" << total;
    const std::pair<uint32_t, uint32_t> seconds[] = {{1499, 1}, {1500, 2}, {0, 0}, {499, 0}, {60000, 60}};
    for (auto [ms, s] : seconds)
        EXPECT_EQ(PlayThread::roundedSeconds(ms), s) << ms;
}

// Natural end: the wait thread resets everything and calls back; the
// recording then plays again from the start.
TEST_F(ManagerTest, PlaysToTheEndResetsAndCallsBack)
{
    const std::string path = fixture({"--streams", "local,content,audio", "--duration", "3000"});
    CManager manager;
    manager.setStopCallback(&onStopped);
    int movieSignals = 0;
    QObject::connect(&manager, &CManager::startReadFileMovie, [&](bool start) { movieSignals += start ? 100 : 1; });
    manager.addFile(QString::fromStdString(path));

    PlayThread progress(&manager);
    std::vector<std::tuple<QString, quint32, quint32>> times;
    std::vector<int> values;
    int finished = 0;
    QObject::connect(&progress, &PlayThread::setTime, &progress,
                     [&](QString name, quint32 elapsed, quint32 total) { times.emplace_back(name, elapsed, total); },
                     Qt::DirectConnection);
    QObject::connect(&progress, &PlayThread::getValue, &progress, [&](int v) { values.push_back(v); },
                     Qt::DirectConnection);
    QObject::connect(&progress, &PlayThread::playFinished, &progress, [&] { ++finished; }, Qt::DirectConnection);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(manager.startPlay());
        EXPECT_EQ(manager.m_nPlayState, CManager::Playing);
        progress.start();
        ASSERT_TRUE(waitEvents([&] { return g_stopCalls == round; }, 30000)) << "the stop callback comes at the end";
        EXPECT_EQ(manager.m_nPlayState, CManager::Stopped);
        EXPECT_FALSE(manager.m_bStopped);
        EXPECT_EQ(manager.getPlayTime(), 0u);
        EXPECT_FALSE(manager.readThread().isRunning() || manager.audioThread().isRunning()
                     || manager.videoThread().isRunning());
        EXPECT_TRUE(progress.getAllTime()) << "the play position came within a second of the end";
        progress.setFinishFlag();
        ASSERT_TRUE(progress.wait(5000));
        EXPECT_EQ(finished, round);
        EXPECT_EQ(movieSignals, round) << "one header message, one signal with false";
    }
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(std::get<0>(times.back()), QString("call.lumo")) << "the name without its folder";
    EXPECT_EQ(std::get<2>(times.back()), manager.getTotalTime() / 1000 + (manager.getTotalTime() % 1000 >= 500));
    for (int v : values)
        EXPECT_TRUE(v >= 0 && v <= 100) << v;
}

TEST_F(ManagerTest, PauseResumeStopAndJumps)
{
    const std::string path = fixture({"--streams", "local,remote,audio", "--duration", "20000", "--header-every", "5000"});
    CManager manager;
    manager.setStopCallback(&onStopped);
    manager.addFile(QString::fromStdString(path));
    ASSERT_TRUE(manager.startPlay());
    ASSERT_TRUE(waitEvents([&] { return manager.getPlayTime() >= 1000; }, 10000));

    manager.pausePlay();
    EXPECT_EQ(manager.m_nPlayState, CManager::Paused);
    const uint32_t frozen = manager.getPlayTime();
    QThread::msleep(300);
    EXPECT_EQ(manager.getPlayTime(), frozen);
    manager.updateScreen(); // the refresh while paused goes to the screen's own thread
    manager.resumePlay();
    EXPECT_EQ(manager.m_nPlayState, CManager::Playing);
    ASSERT_TRUE(waitEvents([&] { return manager.getPlayTime() > frozen + 100; }, 5000));

    // The recording is far shorter than five minutes: forward refused,
    // backward starts again from 0.
    const uint32_t before = manager.getPlayTime();
    EXPECT_FALSE(manager.jumpForward());
    EXPECT_GE(manager.getPlayTime(), before);
    EXPECT_TRUE(manager.jumpBackward());
    EXPECT_LT(manager.getPlayTime(), before);
    manager.switchLayout();

    manager.stopPlay();
    EXPECT_TRUE(manager.m_bStopped);
    ASSERT_TRUE(waitEvents([&] { return g_stopCalls == 1; }, 10000));
    manager.waitStopped();
    EXPECT_EQ(manager.m_nPlayState, CManager::Stopped);
    EXPECT_EQ(manager.getPlayTime(), 0u);
}

// A recording that breaks off mid-element still ends like any other.
TEST_F(ManagerTest, ReadErrorEndsPlaybackWithTheCallback)
{
    const std::string path = fixture({"--streams", "local,audio", "--duration", "2000"});
    std::vector<uint8_t> bytes = lumotest::readFile(path);
    bytes.resize(bytes.size() * 2 / 3);
    // The data end field must not point past the cut.
    bytes[28] = bytes[29] = bytes[30] = bytes[31] = 0;
    ASSERT_TRUE(lumotest::writeFile(path, bytes));
    CManager manager;
    manager.setStopCallback(&onStopped);
    manager.addFile(QString::fromStdString(path));
    ASSERT_TRUE(manager.startPlay());
    ASSERT_TRUE(waitEvents([&] { return g_stopCalls == 1; }, 20000));
    EXPECT_EQ(manager.m_nPlayState, CManager::Stopped);
}

TEST_F(ManagerTest, StopRightAfterStartAlwaysReturns)
{
    const std::string path = fixture({"--streams", "local", "--duration", "2000"});
    CManager manager;
    manager.setStopCallback(&onStopped);
    manager.addFile(QString::fromStdString(path));
    manager.stopPlay(); // while stopped: no effect on the next start
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(manager.startPlay());
        manager.stopPlay();
        manager.waitStopped();
        EXPECT_EQ(g_stopCalls, i + 1);
        EXPECT_EQ(manager.m_nPlayState, CManager::Stopped);
    }
    ASSERT_TRUE(manager.startPlay());
    ASSERT_TRUE(waitEvents([&] { return manager.getPlayTime() >= 300; }, 10000)) << "playback runs after the stops";
    manager.stopPlay();
    manager.waitStopped();
}

// End to end: the sound of a recording reaches the device as its G.722
// decoding at the user's volume (50 mixes at 64 of 128).
TEST_F(ManagerTest, PlaysTheRecordingsSoundAtTheVolume)
{
    const std::string streams = dir.file("streams");
    ASSERT_EQ(lumotest::run({"mkdir", "-p", streams}).exitCode, 0);
    const std::string path = fixture({"--streams", "local,audio", "--duration", "3000", "--dump-streams", streams});
    const std::vector<uint8_t> codes = lumotest::readFile(streams + "/audio.g722");
    ASSERT_EQ(codes.size(), 150u * 160u);
    std::vector<int16_t> expected(codes.size() * 2);
    lumo::g722::Decoder decoder;
    decoder.decode(codes.data(), codes.size(), expected.data(), 1, true);
    for (int16_t& s : expected)
        s = int16_t(int(s) * 64 / 128);

    setPlaybackVolume(50);
    uint64_t droppedSamples = 0;
    uint64_t drops = 0;
    {
        CManager manager;
        manager.setStopCallback(&onStopped);
        manager.addFile(QString::fromStdString(path));
        ASSERT_TRUE(manager.startPlay());
        ASSERT_TRUE(waitEvents([&] { return g_stopCalls == 1; }, 30000));
        droppedSamples = manager.audioThread().droppedBacklogBytes() / 2;
        drops = manager.audioThread().droppedBacklogs();
    }
    setPlaybackVolume(100);

    const std::vector<uint8_t> raw = lumotest::readFile(dir.file("sound.raw"));
    std::vector<int16_t> played(raw.size() / 2);
    std::memcpy(played.data(), raw.data(), played.size() * 2);
    // The played samples, silence left out, are the expected sound in order,
    // apart from what the end of playback cuts off and any latency drop.
    std::vector<int16_t> sound;
    for (int16_t s : played)
        if (s != 0)
            sound.push_back(s);
    std::vector<int16_t> nonZero;
    for (int16_t s : expected)
        if (s != 0)
            nonZero.push_back(s);
    // A loaded machine can leave the output behind, and then the callback
    // drops the backlog: what it dropped counts as heard for this check.
    ASSERT_GE(sound.size() + droppedSamples, nonZero.size() * 8 / 10) << "most of the sound was played";
    // Every played stretch is the recording's sound in order; the only
    // liberty is a forward skip where the audio callback dropped a backlog.
    constexpr size_t kProbe = 256;
    size_t at = 0, i = 0, skips = 0;
    while (i < sound.size()) {
        if (at < nonZero.size() && sound[i] == nonZero[at]) {
            ++i;
            ++at;
            continue;
        }
        const size_t probe = std::min(kProbe, sound.size() - i);
        const auto found = std::search(nonZero.begin() + long(std::min(at, nonZero.size())), nonZero.end(),
                                       sound.begin() + long(i), sound.begin() + long(i + probe));
        ASSERT_NE(found, nonZero.end()) << "played sample " << i << " is not the recording's sound, in order";
        at = size_t(found - nonZero.begin());
        ++skips;
    }
    // Each skip is one backlog the callback dropped (a drop of silence shows as none).
    EXPECT_LE(skips, drops) << "played in order apart from the dropped backlogs";
}

// Five-minute jumps on an eleven-minute recording with a header every minute:
// forward to the next mark, back to the current mark, then one mark further
// back, and a forward jump past the end refused.
TEST_F(ManagerTest, FiveMinuteJumpsLandOnTheMarks)
{
    const std::string path = fixture({"--streams", "local,audio", "--duration", "660000", "--local",
                                      "h264:176x144:5:64", "--header-every", "60000"});
    CManager manager;
    manager.setStopCallback(&onStopped);
    manager.addFile(QString::fromStdString(path));
    ASSERT_GE(manager.getTotalTime(), 600000u);
    ASSERT_TRUE(manager.startPlay());
    ASSERT_TRUE(waitEvents([&] { return manager.getPlayTime() >= 200; }, 10000));

    // Each step: the jump, then where the clock must come to rest.
    struct Step {
        bool forward;
        bool accepted;
        uint32_t landing;
    };
    const Step steps[] = {
        {true, true, 300000},
        {true, true, 600000},
        {true, false, 0},       // 900000 lies past the end
        {false, true, 600000},  // back to the current mark
        {false, true, 300000},  // a second one in a row goes one mark further
        {true, true, 600000},
    };
    for (const Step& s : steps) {
        const uint32_t before = manager.getPlayTime();
        const uint32_t jumpedAt = lumo::tickCount();
        const bool accepted = s.forward ? manager.jumpForward() : manager.jumpBackward();
        ASSERT_EQ(accepted, s.accepted) << "from " << before;
        if (!accepted) {
            EXPECT_GE(manager.getPlayTime(), before) << "a refused jump leaves playback alone";
            continue;
        }
        // The clock runs on from the mark: never behind it, never ahead of the
        // time since the jump (where the pictures land is the reader test's business).
        ASSERT_TRUE(waitEvents([&] { return !manager.readThread().isJumping(); }, 20000)) << s.landing;
        const uint32_t now = manager.getPlayTime();
        EXPECT_GE(now, s.landing) << "from " << before;
        EXPECT_LE(now - s.landing, lumo::tickCount() - jumpedAt) << "from " << before;
    }
    manager.stopPlay();
    manager.waitStopped();
    EXPECT_EQ(manager.m_nPlayState, CManager::Stopped);
}
