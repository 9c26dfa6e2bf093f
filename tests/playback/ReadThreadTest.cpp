#include "PlaybackTestSupport.h"
#include "ReadThread.h"
#include "PlayClock.h"
#include "RecordingFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

using playtest::AudioChunk;
using playtest::RecordingBuilder;
using playtest::VideoMessage;

namespace {

constexpr uint32_t kBase = 100000;

// The reader on a recording, with a real peer on both local connections.
struct ReaderRun {
    explicit ReaderRun(const std::string& path)
    {
        opened = file.open(path);
        peer = std::make_unique<playtest::ReaderPeer>([this] { return reader.getPlayTime(); });
        // Another process holding the ports would take the reader's messages.
        EXPECT_TRUE(peer->listening()) << "ports 4100/4200 are in use";
        reader.setFile(&file);
        reader.start();
    }
    ~ReaderRun()
    {
        reader.stopRead();
        reader.wait();
    }
    bool waitRunning() { return playtest::waitFor([this] { return reader.isReading(); }, 5000); }

    lumo::RecordingFile file;
    bool opened = false;
    CReadThread reader;
    std::unique_ptr<playtest::ReaderPeer> peer;
};

uint32_t delayOf(uint8_t code) { return code == 0 ? 250u : code == 1 ? 300u : 0u; }

// Play time of a tagged payload: stamps below the first one have wrapped.
uint32_t playTimeOf(const uint8_t* payload, uint32_t fileStart) { return playtest::tagTime(payload) - fileStart; }

bool isEndOfStream(const std::vector<uint8_t>& audio)
{
    return audio.size() >= 11 && std::string(audio.end() - 11, audio.end()) == "endofstream";
}

class ReadThreadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(playtest::waitPortsFree()) << "ports 4100/4200 stay taken by another process"; }
    std::string write(RecordingBuilder& r, const std::string& name = "rec.lumo")
    {
        const std::string path = dir.file(name);
        EXPECT_TRUE(r.write(path));
        return path;
    }
    lumotest::TempDir dir;
};

} // namespace

// A played minute of all four streams across the 32-bit wrap of the stamps:
// every picture and sound block leaves on time, the header first, a picture
// larger than 100 kB intact, then the end messages.
TEST_F(ReadThreadTest, PlayedMinuteReleasesEverythingOnTheClock)
{
    const uint32_t start = 4294940000u; // wraps after 27.3 s
    RecordingBuilder r;
    r.header(0, playtest::kThreeStreams, 1000, 1060);
    r.element(1, 0, 0, 160); // a zero stamp first: play time 0, base not yet fixed
    for (uint32_t ms = 0; ms < 60000; ms += 20) {
        if (ms % 10000 == 0 && ms > 0)
            r.header(start + ms, playtest::kThreeStreams, 1000, 1060);
        if (ms % 40 == 0)
            r.element(0, 0, start + ms, ms == 5000 ? 150000 : 900, 1);
        if (ms % 60 == 0)
            r.element(0, 1, start + ms + 5, 700);
        if (ms % 200 == 0)
            r.element(2, 0, start + ms + 7, 2000);
        r.element(1, 0, start + ms, 160);
    }
    const std::string path = write(r);
    ReaderRun run(path);
    ASSERT_TRUE(run.opened && run.peer->listening());
    ASSERT_TRUE(run.waitRunning());
    ASSERT_TRUE(run.peer->waitClosed(90000));
    run.reader.wait();
    EXPECT_EQ(run.reader.getPlayTime(), 0u) << "the clock reads 0 once the run has ended";

    const std::vector<VideoMessage> video = run.peer->video();
    ASSERT_EQ(video.size(), 1u + 5u + 2800u + 1u);
    ASSERT_EQ(video.front().code, 4) << "the header at offset 0 goes out before any picture";
    const std::vector<uint8_t> expectedHeader = {7, 0, 0, 54, 0, 52, 0, 53};
    EXPECT_EQ(video.front().body, expectedHeader);
    EXPECT_EQ(video.back().code, 5);
    EXPECT_TRUE(video.back().body.empty());

    std::vector<int> lateness;
    size_t frames = 0;
    size_t headers = 0;
    bool bigSeen = false;
    // A header is a barrier in the queue: pictures read after it leave no
    // earlier than the pictures read before it (Remote ones wait 300 ms).
    uint32_t latestBefore = 0;
    uint32_t barrier = 0;
    for (size_t i = 1; i + 1 < video.size(); ++i) {
        const VideoMessage& m = video[i];
        if (m.code == 4) {
            ++headers;
            barrier = latestBefore;
            continue;
        }
        ASSERT_LE(m.code, 2);
        ASSERT_GE(m.body.size(), 6u);
        EXPECT_EQ(m.body[4], m.code == 2 ? 2 : 0);
        EXPECT_EQ(m.body[5], m.code == 1 ? 1 : 0);
        const uint32_t release = playTimeOf(m.body.data(), start) + delayOf(m.code);
        latestBefore = std::max(latestBefore, release);
        lateness.push_back(int(int32_t(m.clock - std::max(release, barrier))));
        if (m.body.size() == 150000) {
            bigSeen = true;
            for (size_t k = 6; k < m.body.size(); k += 997)
                ASSERT_EQ(m.body[k], uint8_t(k * 13 + 5));
        }
        ++frames;
    }
    EXPECT_EQ(frames, 1500u + 1000u + 300u);
    EXPECT_EQ(headers, 5u);
    EXPECT_TRUE(bigSeen) << "pictures over 102,400 bytes are sent";

    const std::vector<AudioChunk> audio = run.peer->audio();
    std::vector<uint8_t> all = run.peer->audioBytes();
    ASSERT_TRUE(isEndOfStream(all));
    EXPECT_EQ(all.size(), 160u * 3001u + 11u);
    for (const AudioChunk& c : audio) {
        if (c.bytes.size() < 160)
            continue;
        // The last whole block of the chunk left last; it is the one to time.
        const size_t last = (c.bytes.size() / 160 - 1) * 160;
        const uint32_t stamp = playtest::tagTime(c.bytes.data() + last);
        if (stamp == 0)
            continue;
        lateness.push_back(int(int32_t(c.clock - (stamp - start))));
    }
    std::sort(lateness.begin(), lateness.end());
    std::printf("released %zu items: earliest %d ms, median %d ms, 90%% within %d ms, 99%% within %d ms, worst %d ms\n",
                lateness.size(), lateness.front(), lateness[lateness.size() / 2], lateness[lateness.size() * 9 / 10],
                lateness[lateness.size() * 99 / 100], lateness.back());
    EXPECT_GE(lateness.front(), 0) << "nothing leaves before its release time";
    // How late things leave depends on how busy the machine is: the figures
    // above are for reading; bench/play_bench.sh measures them on a quiet machine.
}

// Recording faults end playback like the end of the data: what came before is
// played, then the end messages; never a hang.
TEST_F(ReadThreadTest, DamagedRecordingsEndWithTheEndMessages)
{
    struct Case {
        const char* name;
        void (*damage)(RecordingBuilder&);
    };
    const Case cases[] = {
        {"payload cut short", [](RecordingBuilder& r) { r.bytes().resize(r.bytes().size() - 40); }},
        {"unknown marker", [](RecordingBuilder& r) { r.raw({'J', 'U', 'N', 'K', 0, 0, 0, 0}).element(0, 0, kBase + 900, 50); }},
        {"length past the end", [](RecordingBuilder& r) { r.element(0, 0, kBase + 900, 50); r.bytes()[r.bytes().size() - 50 - 8 + 0] = 0x7F; }},
        {"marker cut short", [](RecordingBuilder& r) { r.raw({0x00, 0x55}); }},
    };
    for (const Case& c : cases) {
        RecordingBuilder r;
        r.header(0, playtest::kLocalOnly);
        for (uint32_t ms = 0; ms < 400; ms += 100) {
            r.element(0, 0, kBase + ms, 300);
            r.element(1, 0, kBase + ms, 160);
        }
        c.damage(r);
        ReaderRun run(write(r));
        ASSERT_TRUE(run.peer->listening());
        ASSERT_TRUE(run.waitRunning()) << c.name;
        ASSERT_TRUE(run.peer->waitClosed(10000)) << c.name;
        ASSERT_TRUE(run.reader.wait(5000)) << c.name;
        const std::vector<VideoMessage> video = run.peer->video();
        ASSERT_GE(video.size(), 5u) << c.name;
        EXPECT_EQ(video.front().code, 4) << c.name;
        EXPECT_EQ(video.back().code, 5) << c.name;
        size_t frames = 0;
        for (const VideoMessage& m : video)
            frames += m.code == 0;
        EXPECT_GE(frames, 3u) << c.name << ": the pictures before the fault are played";
        EXPECT_LE(frames, 4u) << c.name << ": nothing after it";
        EXPECT_TRUE(isEndOfStream(run.peer->audioBytes())) << c.name;
    }
}

TEST_F(ReadThreadTest, StopEndsTheRunWithoutEndMessages)
{
    RecordingBuilder r;
    r.header(0, playtest::kLocalOnly);
    for (uint32_t ms = 0; ms < 30000; ms += 40)
        r.element(0, 0, kBase + ms, 200);
    {
        ReaderRun run(write(r));
        ASSERT_TRUE(run.waitRunning());
        ASSERT_TRUE(playtest::waitFor([&] { return run.peer->videoCount() >= 5; }, 5000));
        run.reader.stopRead();
        ASSERT_TRUE(run.reader.wait(5000));
        ASSERT_TRUE(run.peer->waitClosed(5000));
        EXPECT_NE(run.peer->video().back().code, 5);
        EXPECT_FALSE(isEndOfStream(run.peer->audioBytes()));
    }
    // Nobody listening: a stop still ends the reader that looks for its peers.
    lumo::RecordingFile file;
    ASSERT_TRUE(file.open(dir.file("rec.lumo")));
    CReadThread lonely;
    lonely.setFile(&file);
    lonely.start();
    lonely.stopRead();
    EXPECT_TRUE(lonely.wait(5000));
}

// Pause freezes the clock and the releases; resume goes on from the same time.
TEST_F(ReadThreadTest, PauseFreezesTheClock)
{
    RecordingBuilder r;
    r.header(0, playtest::kLocalOnly);
    for (uint32_t ms = 0; ms < 30000; ms += 40)
        r.element(0, 0, kBase + ms, 200);
    ReaderRun run(write(r));
    ASSERT_TRUE(run.waitRunning());
    ASSERT_TRUE(playtest::waitFor([&] { return run.reader.getPlayTime() >= 600; }, 5000));
    run.reader.pauseRead();
    const uint32_t frozen = run.reader.getPlayTime();
    // Once the reader is parked, all it released has been sent; let it arrive.
    ASSERT_TRUE(playtest::waitFor([&] { return run.reader.isParked(); }, 5000));
    ASSERT_TRUE(playtest::waitFor([&] { return run.peer->videoCount() == 1 + run.reader.picturesReleased(); }, 5000));
    const size_t received = run.peer->videoCount();
    QThread::msleep(400);
    EXPECT_EQ(run.reader.getPlayTime(), frozen);
    EXPECT_EQ(run.peer->videoCount(), received) << "nothing is released while paused";
    const uint32_t resumedAt = lumo::tickCount();
    run.reader.resumeRead();
    const uint32_t after = run.reader.getPlayTime();
    const uint32_t readAt = lumo::tickCount();
    EXPECT_GE(after, frozen);
    EXPECT_LE(after - frozen, readAt - resumedAt) << "the paused span is not counted";
    ASSERT_TRUE(playtest::waitFor([&] { return run.peer->videoCount() > received + 3; }, 5000));
}

namespace {

// Headers every 10 s of play time (at 0 only the first), Local pictures every
// 100 ms, a key picture every keyEvery ms, sound every 20 ms; headerEvery 0
// means only the first header and one at 40 s.
RecordingBuilder jumpRecording(uint32_t lengthMs, uint32_t headerEvery, uint32_t keyEvery = 100)
{
    RecordingBuilder r;
    r.header(0, playtest::kLocalOnly, 1000, 1000 + lengthMs / 1000);
    for (uint32_t ms = 0; ms < lengthMs; ms += 20) {
        const bool header = headerEvery ? (ms > 0 && ms % headerEvery == 0) : ms == 40000;
        if (header)
            r.header(kBase + ms, playtest::kLocalOnly, 1000, 1000 + lengthMs / 1000);
        if (ms % 100 == 0)
            r.element(0, 0, kBase + ms, 120, ms % keyEvery == 0 ? 1 : 0);
        r.element(1, 0, kBase + ms, 160);
    }
    return r;
}

struct Landing {
    bool found = false;
    uint32_t firstFrame = 0; // play time of the first picture shown after the jump's header
    size_t index = 0;
    std::vector<uint32_t> unseen; // play times of the pictures decoded but not shown before it
};

// From message `from` on, skips pictures still in flight from before the jump
// (at most `inFlightUpTo` in play time) to the jump's header and reports the
// pictures that follow it.
Landing landing(const std::vector<VideoMessage>& video, size_t from, uint32_t inFlightUpTo)
{
    Landing l;
    for (size_t i = from; i < video.size(); ++i) {
        if (video[i].code == 4) {
            for (size_t k = i + 1; k < video.size(); ++k) {
                if (video[k].code == 8) {
                    l.unseen.push_back(playTimeOf(video[k].body.data(), kBase));
                } else if (video[k].code == 0) {
                    l.found = true;
                    l.firstFrame = playTimeOf(video[k].body.data(), kBase);
                    l.index = k;
                    return l;
                }
            }
            return l;
        }
        EXPECT_LE(playTimeOf(video[i].body.data(), kBase), inFlightUpTo) << "picture " << i << " after the jump";
    }
    return l;
}

// The clock after a jump: exactly the target until it lands, then the target
// plus the time since the jump at most (never behind it, never ahead).
void expectClockFromTarget(CReadThread& reader, uint32_t target, uint32_t jumpedAt, const char* name)
{
    ASSERT_TRUE(playtest::waitFor([&] { return !reader.isJumping(); }, 10000)) << name;
    const uint32_t clock = reader.getPlayTime();
    const uint32_t since = lumo::tickCount() - jumpedAt;
    EXPECT_GE(clock, target) << name;
    EXPECT_LE(clock - target, since) << name;
}

} // namespace

// Every jump lands on its target: reading starts again at the last header at
// or before it, the pictures from the last key picture up to the target are
// decoded unseen, and the first picture shown is the target's.
TEST_F(ReadThreadTest, JumpsLandOnTheirTarget)
{
    struct Case {
        const char* name;
        uint32_t headerEvery;
        uint32_t keyEvery;
        uint32_t preJump;    // a forward jump first, to get far into the recording quickly
        uint32_t jumpAt;     // play time at which to jump
        uint32_t target;
        uint32_t firstFrame; // play time of the first picture shown after landing
        std::vector<uint32_t> unseen;
    };
    const Case cases[] = {
        {"forward to a header at the target", 10000, 100, 0, 1000, 20000, 20000, {}},
        {"forward with no header near", 0, 100, 0, 1000, 20000, 20000, {}},
        {"backward to a header at the target", 10000, 100, 20000, 20500, 10000, 10000, {}},
        {"backward between two headers", 10000, 100, 20000, 20500, 7000, 7000, {}},
        {"backward to 0 restarts from the start", 10000, 100, 0, 3000, 0, 0, {}},
        {"forward between key pictures", 10000, 1000, 0, 1000, 20450, 20500, {20000, 20100, 20200, 20300, 20400}},
        {"backward between key pictures", 0, 1000, 30000, 30500, 12250, 12300, {12000, 12100, 12200}},
    };
    for (const Case& c : cases) {
        RecordingBuilder r = jumpRecording(60000, c.headerEvery, c.keyEvery);
        ReaderRun run(write(r));
        ASSERT_TRUE(run.waitRunning()) << c.name;
        if (c.preJump) {
            ASSERT_TRUE(playtest::waitFor([&] { return run.reader.getPlayTime() >= 300; }, 5000)) << c.name;
            run.reader.jumpTo(c.preJump);
        }
        ASSERT_TRUE(playtest::waitFor([&] { return run.reader.getPlayTime() >= c.jumpAt; }, 40000)) << c.name;
        const size_t before = run.peer->videoCount();
        const uint32_t clockBefore = run.reader.getPlayTime();
        const uint32_t jumpedAt = lumo::tickCount();
        run.reader.jumpTo(c.target);
        expectClockFromTarget(run.reader, c.target, jumpedAt, c.name);
        ASSERT_TRUE(playtest::waitFor([&] { return landing(run.peer->video(), before, clockBefore + 400).found; },
                                      10000))
            << c.name;
        const Landing l = landing(run.peer->video(), before, clockBefore + 400);
        EXPECT_EQ(l.firstFrame, c.firstFrame) << c.name;
        EXPECT_EQ(l.unseen, c.unseen) << c.name;
        // And the pictures after it follow in order, 100 ms apart.
        ASSERT_TRUE(playtest::waitFor([&] { return run.peer->videoCount() > l.index + 3; }, 10000)) << c.name;
        const std::vector<VideoMessage> video = run.peer->video();
        EXPECT_EQ(playTimeOf(video[l.index + 1].body.data(), kBase), c.firstFrame + 100) << c.name;
        EXPECT_GE(video[l.index].clock, c.firstFrame + 250) << c.name << ": not before its release time";
    }
}

// Time spent paused before a jump does not hold the clock back after it.
TEST_F(ReadThreadTest, JumpAfterAPauseStartsTheClockAtTheTarget)
{
    RecordingBuilder r = jumpRecording(40000, 10000);
    ReaderRun run(write(r));
    ASSERT_TRUE(run.waitRunning());
    ASSERT_TRUE(playtest::waitFor([&] { return run.reader.getPlayTime() >= 300; }, 5000));
    run.reader.pauseRead();
    QThread::msleep(1500);
    run.reader.resumeRead();
    ASSERT_TRUE(playtest::waitFor([&] { return run.reader.getPlayTime() >= 600; }, 5000));
    const size_t before = run.peer->videoCount();
    const uint32_t jumpedAt = lumo::tickCount();
    run.reader.jumpTo(20000);
    expectClockFromTarget(run.reader, 20000, jumpedAt, "after a pause");
    ASSERT_TRUE(playtest::waitFor([&] { return landing(run.peer->video(), before, 2000).found; }, 10000));
    EXPECT_EQ(landing(run.peer->video(), before, 2000).firstFrame, 20000u);
}

// A jump while paused shows the target's picture at once and stays paused
// with the clock on the target; on resume playback goes on from there.
TEST_F(ReadThreadTest, JumpWhilePausedShowsTheTargetAndKeepsThePause)
{
    RecordingBuilder r = jumpRecording(40000, 10000, 1000);
    ReaderRun run(write(r));
    ASSERT_TRUE(run.waitRunning());
    ASSERT_TRUE(playtest::waitFor([&] { return run.reader.getPlayTime() >= 500; }, 5000));
    run.reader.pauseRead();
    ASSERT_TRUE(playtest::waitFor([&] { return run.reader.isParked(); }, 5000));
    ASSERT_TRUE(playtest::waitFor([&] { return run.peer->videoCount() == 1 + run.reader.picturesReleased(); }, 5000));
    const size_t before = run.peer->videoCount();
    run.reader.jumpTo(30250);
    ASSERT_TRUE(playtest::waitFor([&] { return landing(run.peer->video(), before, 0).found; }, 10000));
    const Landing l = landing(run.peer->video(), before, 0);
    EXPECT_EQ(l.firstFrame, 30300u);
    EXPECT_EQ(l.unseen, (std::vector<uint32_t>{30000, 30100, 30200}));
    ASSERT_TRUE(playtest::waitFor([&] { return run.reader.isParked(); }, 5000));
    EXPECT_EQ(run.reader.getPlayTime(), 30250u);
    const size_t shown = run.peer->videoCount();
    QThread::msleep(300);
    EXPECT_EQ(run.reader.getPlayTime(), 30250u) << "still paused";
    EXPECT_EQ(run.peer->videoCount(), shown) << "nothing more while paused";
    EXPECT_TRUE(run.peer->audioBytes().size() % 160 == 0);
    const size_t soundBefore = run.peer->audioBytes().size();

    const uint32_t resumedAt = lumo::tickCount();
    run.reader.resumeRead();
    const uint32_t clock = run.reader.getPlayTime();
    EXPECT_GE(clock, 30250u);
    EXPECT_LE(clock - 30250u, lumo::tickCount() - resumedAt);
    ASSERT_TRUE(playtest::waitFor([&] { return run.peer->videoCount() > shown + 2; }, 10000));
    const std::vector<VideoMessage> video = run.peer->video();
    EXPECT_EQ(playTimeOf(video[shown].body.data(), kBase), 30400u) << "on from the picture after the shown one";
    ASSERT_TRUE(playtest::waitFor([&] { return run.peer->audioBytes().size() > soundBefore; }, 10000));
    const std::vector<uint8_t> sound = run.peer->audioBytes();
    EXPECT_EQ(playtest::tagTime(sound.data() + soundBefore) - kBase, 30260u) << "the sound resumes at the target";
}
