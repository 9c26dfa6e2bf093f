#include "AudioThread.h"
#include "G722Decoder.h"
#include "LocalSocket.h"
#include "PlaybackTestSupport.h"
#include "TestSupport.h"
#include "Volume.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

namespace {

std::vector<int16_t> toSamples(const std::vector<uint8_t>& bytes)
{
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// G.722 octets of a recording's sound: any octet is a valid code; a slowly
// varying pattern gives a signal far from silence.
std::vector<uint8_t> speechCodes(size_t n)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> codes(n);
    for (size_t i = 0; i < n; ++i)
        codes[i] = uint8_t((i / 3 % 2 ? 0x3C : 0xC3) ^ (rng() & 0x0F));
    return codes;
}

struct Match {
    size_t matched = 0;    // expected samples found in the output, in order
    size_t badChunks = 0;  // non-silent device buffers that are no piece of the expected sound
    size_t nonSilent = 0;
};

// The device plays buffers of 1280 samples. Each one is silence, or a piece
// of the expected sound followed by silence when the PCM ran out; pieces come
// in order, with gaps only where a backlog was dropped.
Match matchPlayed(const std::vector<int16_t>& out, const std::vector<int16_t>& expected)
{
    constexpr size_t kChunk = 1280;
    Match m;
    size_t e = 0;
    for (size_t at = 0; at + kChunk <= out.size(); at += kChunk) {
        const int16_t* c = out.data() + at;
        size_t firstNonZero = 0;
        while (firstNonZero < kChunk && c[firstNonZero] == 0)
            ++firstNonZero;
        if (firstNonZero == kChunk)
            continue;
        ++m.nonSilent;
        // Where does this buffer start in the expected sound?
        size_t pos = e;
        auto fits = [&](size_t p) {
            for (size_t i = 0; i < 64 && i < kChunk; ++i)
                if (p + i >= expected.size() || c[i] != expected[p + i])
                    return false;
            return true;
        };
        while (pos < expected.size() && !fits(pos))
            ++pos;
        if (pos >= expected.size()) {
            ++m.badChunks;
            continue;
        }
        size_t len = 0;
        while (len < kChunk && pos + len < expected.size() && c[len] == expected[pos + len])
            ++len;
        for (size_t i = len; i < kChunk; ++i)
            if (c[i] != 0) {
                ++m.badChunks;
                break;
            }
        m.matched += len;
        e = pos + len;
    }
    return m;
}

class AudioThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", output().c_str(), 1);
        ASSERT_TRUE(playtest::waitPortsFree()) << "ports 4100/4200 stay taken by another process";
    }
    void TearDown() override { setPlaybackVolume(100); }
    std::string output() const { return dir.file("played.raw"); }

    // The device plays in real time: true once the sound of codeCount octets
    // has reached the output (written through a 4 KiB stdio buffer) or was
    // dropped by the thread as a late backlog.
    bool waitUntilSoundIsOut(const CAudioThread& thread, size_t codeCount) const
    {
        const uint64_t soundBytes = uint64_t(codeCount) * 4;
        return playtest::waitFor(
            [&] {
                std::error_code ec;
                const uint64_t written = std::filesystem::file_size(output(), ec);
                return !ec && written + thread.droppedBacklogBytes() + 4096 >= soundBytes;
            },
            10000);
    }

    // Plays the codes through a fresh audio thread the way the reader sends
    // them (one 160-octet block per 20 ms), then the end marker.
    std::vector<int16_t> play(const std::vector<uint8_t>& codes, bool sendEndMarker = true)
    {
        CAudioThread thread;
        thread.start();
        int fd = -1;
        EXPECT_TRUE(playtest::waitFor([&] { return (fd = lumo::net::connectLoopback(lumo::net::kAudioPort)) >= 0; }, 5000));
        EXPECT_TRUE(playtest::waitFor([&] { return thread.isPlaying(); }, 5000));
        for (size_t at = 0; at < codes.size(); at += 160) {
            const size_t n = std::min<size_t>(160, codes.size() - at);
            EXPECT_TRUE(lumo::net::sendAll(fd, codes.data() + at, n));
            QThread::msleep(20);
        }
        QThread::msleep(300); // let the device play out the tail
        if (sendEndMarker) {
            EXPECT_TRUE(lumo::net::sendAll(fd, "endofstream", 11));
        }
        EXPECT_TRUE(thread.wait(5000)) << "the thread ends on the end marker or a closed connection";
        lumo::net::closeSocket(fd);
        EXPECT_TRUE(thread.wait(5000));
        return toSamples(lumotest::readFile(output()));
    }

    lumotest::TempDir dir;
};

} // namespace

TEST(AudioMix, CallbackKeepsOrDropsTheBacklog)
{
    struct Case {
        int have, want, left;
    };
    const Case cases[] = {{8000, 2560, 5440}, {9000, 2560, 0}, {2000, 2560, 0}, {0, 2560, 0}, {8960, 2560, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> pcm(10000);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = uint8_t(i * 7);
        const std::vector<uint8_t> original = pcm;
        std::vector<uint8_t> stream(size_t(c.want), 0xAA);
        const int left = CAudioThread::playFromBuffer(stream.data(), c.want, pcm.data(), c.have, 128);
        EXPECT_EQ(left, c.left) << c.have;
        const size_t played = size_t(std::min(c.have, c.want));
        EXPECT_TRUE(std::equal(stream.begin(), stream.begin() + long(played), original.begin())) << c.have;
        EXPECT_TRUE(std::all_of(stream.begin() + long(played), stream.end(), [](uint8_t b) { return b == 0; }))
            << "the rest of the stream is silence";
        if (left > 0) {
            EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + left, original.begin() + c.want)) << "kept sound moves up";
        }
    }
}

TEST(AudioMix, VolumeToMixVolume)
{
    const std::pair<int, int> cases[] = {{100, 128}, {50, 64}, {1, 1}, {0, 0}, {99, 126}, {150, 128}, {-5, 0}};
    for (auto [volume, mix] : cases)
        EXPECT_EQ(mixVolumeFor(volume), mix) << volume;
}

// The played PCM is the G.722 decoding of what was sent, scaled by the volume.
TEST_F(AudioThreadTest, PlaysTheDecodedSoundAtTheVolume)
{
    const std::vector<uint8_t> codes = speechCodes(160 * 60);
    std::vector<int16_t> decoded(codes.size() * 2);
    lumo::g722::Decoder decoder;
    decoder.decode(codes.data(), codes.size(), decoded.data(), 1, true);

    for (int volume : {100, 50, 0}) {
        SCOPED_TRACE(volume);
        setPlaybackVolume(volume);
        std::vector<int16_t> expected(decoded.size());
        for (size_t i = 0; i < decoded.size(); ++i)
            expected[i] = int16_t(int(decoded[i]) * mixVolumeFor(volume) / 128);
        const std::vector<int16_t> out = play(codes);
        ASSERT_GE(out.size(), decoded.size()) << "the device ran for the whole sound";
        const Match m = matchPlayed(out, expected);
        if (volume == 0) {
            EXPECT_EQ(m.nonSilent, 0u);
            continue;
        }
        EXPECT_EQ(m.badChunks, 0u);
        EXPECT_GE(m.matched, expected.size() * 9 / 10) << "only latency drops may lose sound";
    }
}

// Eleven octets on their own that are not the marker are sound; a connection
// that closes without the marker still ends the thread.
TEST_F(AudioThreadTest, ElevenOctetsOfSoundAndAClosedConnection)
{
    std::vector<uint8_t> codes = speechCodes(160 * 20);
    std::vector<uint8_t> eleven(codes.begin() + 1600, codes.begin() + 1611);
    CAudioThread thread;
    thread.start();
    int fd = -1;
    ASSERT_TRUE(playtest::waitFor([&] { return (fd = lumo::net::connectLoopback(lumo::net::kAudioPort)) >= 0; }, 5000));
    ASSERT_TRUE(lumo::net::sendAll(fd, codes.data(), 1600));
    QThread::msleep(50);
    ASSERT_TRUE(lumo::net::sendAll(fd, eleven.data(), 11));
    QThread::msleep(50);
    EXPECT_TRUE(thread.isRunning()) << "eleven octets of sound are not the end marker";
    ASSERT_TRUE(lumo::net::sendAll(fd, codes.data() + 1611, codes.size() - 1611));
    // Close only once the sound is out, then allow two device buffers for the rest.
    EXPECT_TRUE(waitUntilSoundIsOut(thread, codes.size()));
    QThread::msleep(200);
    lumo::net::closeSocket(fd);
    ASSERT_TRUE(thread.wait(5000));

    std::vector<int16_t> expected(codes.size() * 2);
    lumo::g722::Decoder decoder;
    decoder.decode(codes.data(), codes.size(), expected.data(), 1, true);
    const Match m = matchPlayed(toSamples(lumotest::readFile(output())), expected);
    EXPECT_EQ(m.badChunks, 0u);
    // A callback that came late drops its backlog on purpose (it bounds the
    // latency); everything else must have been played, in order.
    EXPECT_GE(m.matched + thread.droppedBacklogBytes() / 2, expected.size() * 9 / 10);
}

// A receiver that falls behind finds the end marker joined to the last sound: the marker is
// never played, and bytes that only look like it are sound when more sound follows them.
TEST_F(AudioThreadTest, MarkerJoinedToTheSound)
{
    const std::vector<uint8_t> codes = speechCodes(160 * 20);
    const std::vector<uint8_t> marker = {'e', 'n', 'd', 'o', 'f', 's', 't', 'r', 'e', 'a', 'm'};
    const auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Sent as the reader sends it, a 160-octet block each 20 ms (so that no backlog builds up
    // and is dropped); each case joins the marker bytes to the block that ends `withMarker`.
    const auto blocks = [](const std::vector<uint8_t>& sound) {
        std::vector<std::vector<uint8_t>> out;
        for (size_t at = 0; at < sound.size(); at += 160)
            out.emplace_back(sound.begin() + long(at), sound.begin() + long(std::min(sound.size(), at + 160)));
        return out;
    };
    const auto markedBlocks = [&](const std::vector<uint8_t>& withMarker, const std::vector<uint8_t>& after) {
        std::vector<std::vector<uint8_t>> out = blocks(withMarker);
        out.back() = join(out.back(), marker);
        for (const std::vector<uint8_t>& b : blocks(after))
            out.push_back(b);
        return out;
    };
    // Whole device buffers of sound in both cases: 3200 octets.
    const std::vector<uint8_t> head(codes.begin(), codes.begin() + 1600);
    const std::vector<uint8_t> tail(codes.begin() + 1611, codes.end());
    const struct {
        const char* pName;
        std::vector<std::vector<uint8_t>> writes; // then the connection closes
        std::vector<uint8_t> sound;               // what is played
    } cases[] = {
        {"the last sound and the marker in one write", markedBlocks(codes, {}), codes},
        {"marker bytes inside the sound", markedBlocks(head, tail), join(join(head, marker), tail)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pName);
        std::filesystem::remove(output());
        CAudioThread thread;
        thread.start();
        int fd = -1;
        ASSERT_TRUE(playtest::waitFor([&] { return (fd = lumo::net::connectLoopback(lumo::net::kAudioPort)) >= 0; }, 5000));
        for (const std::vector<uint8_t>& w : c.writes) {
            ASSERT_TRUE(lumo::net::sendAll(fd, w.data(), w.size()));
            QThread::msleep(20);
        }
        // Close only once the sound is out, and after time enough for the
        // device to play anything more it was given.
        EXPECT_TRUE(waitUntilSoundIsOut(thread, c.sound.size()));
        QThread::msleep(300);
        EXPECT_TRUE(thread.isRunning()) << "the marker is known as one when the connection closes";
        lumo::net::closeSocket(fd);
        ASSERT_TRUE(thread.wait(5000));

        std::vector<int16_t> expected(c.sound.size() * 2);
        lumo::g722::Decoder decoder;
        decoder.decode(c.sound.data(), c.sound.size(), expected.data(), 1, true);
        const Match m = matchPlayed(toSamples(lumotest::readFile(output())), expected);
        EXPECT_EQ(m.badChunks, 0u) << "nothing but the sound is played";
        EXPECT_GE(m.matched + thread.droppedBacklogBytes() / 2, expected.size() * 9 / 10);
    }
}

TEST_F(AudioThreadTest, StopBeforeTheConnectionEndsTheThread)
{
    CAudioThread thread;
    thread.start();
    thread.stopAudio();
    EXPECT_TRUE(thread.wait(5000));
    EXPECT_FALSE(lumotest::fileExists(output())) << "the sound output is never opened";
}
