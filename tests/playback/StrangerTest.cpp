// Other programs on the player's local ports. One that holds 4200 or 4100
// when playback starts gets nothing: playback is refused with a message. One
// that connects to them is closed unheard, and the reader's own connection is
// served as if the stranger had never come.
#include "AudioThread.h"
#include "G722Decoder.h"
#include "LocalSocket.h"
#include "Manager.h"
#include "PlaybackTestSupport.h"
#include "TestSupport.h"
#include "VideoTestSupport.h"
#include "VideoThread.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// SetUpTestSuite sets up the process once for all tests. SetUp gives each test its own sound file
// and free ports.
class StrangerTest : public ::testing::Test {
protected:
    // argc, argv and the application are static because QCoreApplication keeps references to argc
    // and argv for as long as it exists.
    static void SetUpTestSuite()
    {
        // The dummy video driver needs no display.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // The disk audio driver writes what is played to the file named in SDL_DISKAUDIOFILE,
        // which the audio test reads back.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        static int argc = 1;
        static char name[] = "playback_stranger_test";
        static char* argv[] = {name, nullptr};
        // As a function-local static, the application is built on the first call only and lives
        // until the process exits.
        static QCoreApplication app(argc, argv);
    }
    void SetUp() override
    {
        // Set before the test body runs, so any audio the test plays lands in this test's own
        // temporary directory.
        setenv("SDL_DISKAUDIOFILE", dir.file("sound.raw").c_str(), 1);
        // Waits until 4100 and 4200 are free, so sockets left behind by an earlier test cannot
        // change the outcome of this one.
        ASSERT_TRUE(playtest::waitPortsFree()) << "ports 4100/4200 stay taken by another process";
    }

    lumotest::TempDir dir;
};

// A plain listening socket on 127.0.0.1:port, as another program would hold it.
int holdPort(uint16_t port)
{
    // The socket is non-blocking, so the accept call in the first test returns -1 at once when
    // nobody has connected, instead of hanging.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failure of socket, bind or listen gives -1 and closes any socket already opened. bind
    // fails when something else already listens on the port.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 10) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// Reads 16-bit little-endian samples and keeps only the non-zero ones, so silence before or after
// the sound does not shift the comparison. A trailing odd byte is ignored. For example, bytes
// {0x34, 0x12, 0, 0, 0xFF} give {0x1234}.
std::vector<int16_t> nonSilentSamples(const std::vector<uint8_t>& raw)
{
    std::vector<int16_t> samples;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        const int16_t s = int16_t(raw[i] | raw[i + 1] << 8);
        if (s != 0)
            samples.push_back(s);
    }
    return samples;
}

} // namespace

TEST_F(StrangerTest, APortHeldByAnotherProgramRefusesPlaybackWithAMessage)
{
    const std::string path = dir.file("call.lumo");
    // Records two seconds of local video and audio, so the manager needs both the video and the
    // audio port.
    lumotest::makeFixture({"-o", path, "--streams", "local,audio", "--duration", "2000"});
    // Each port is held in turn, with a fresh manager each time, so a refusal is tested for each
    // port separately.
    for (const uint16_t port : {lumo::net::kVideoPort, lumo::net::kAudioPort}) {
        SCOPED_TRACE(port);
        const int held = holdPort(port);
        ASSERT_GE(held, 0);
        CManager manager;
        manager.addFile(QString::fromStdString(path));
        QStringList messages;
        // Connected before startPlay, so a refusal sent during that call is collected.
        QObject::connect(&manager, &CManager::playbackRefused, [&](const QString& text) { messages << text; });
        EXPECT_FALSE(manager.startPlay());
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains(QString::number(port))) << messages[0].toStdString();
        // startError keeps the same text that the signal carried.
        EXPECT_EQ(manager.startError(), messages[0]);
        EXPECT_EQ(manager.m_nPlayState, CManager::Stopped);
        EXPECT_FALSE(manager.readThread().isRunning() || manager.videoThread().isRunning()
                     || manager.audioThread().isRunning());
        // The program holding the port was never reached.
        QThread::msleep(200);
        // With nothing pending on the non-blocking listener, accept fails. The 200 ms pause before
        // it gives any late connect time to arrive.
        EXPECT_LT(::accept(held, nullptr, nullptr), 0);
        ::close(held);

        // Once the port is free again, the same recording plays.
        ASSERT_TRUE(playtest::waitPortsFree());
        // The same manager succeeds now, so the refusal left no state behind.
        EXPECT_TRUE(manager.startPlay());
        EXPECT_TRUE(manager.startError().isEmpty());
        manager.stopPlay();
        // Waiting for the stop releases both ports before the next round binds one of them.
        manager.waitStopped();
    }
}

TEST_F(StrangerTest, VideoThreadServesOnlyTheReader)
{
    // Three solid pictures at 176x144 with code 54, which encodePictures maps to libx264. An empty
    // result means the encoder is missing or failed.
    const auto pictures = videotest::encodePictures(54, 176, 144,
                                                    {videotest::kRed, videotest::kGreen, videotest::kBlue});
    ASSERT_EQ(pictures.size(), 3u);
    CVideoThread video; // no screen: pictures are decoded only
    // The port is bound before the thread starts, so the senders can connect at once.
    ASSERT_TRUE(video.listen());
    video.start();

    // The stranger comes first, announces a stream and ends it.
    videotest::CVideoSender stranger;
    // connectAsStranger uses a plain socket rather than connectLoopback, so the video thread does
    // not see this connection as the reader's.
    ASSERT_TRUE(stranger.connectAsStranger(CVideoThread::kPort));
    stranger.send(videomsg::makeHeader(1, 54, 0, 0));
    const std::vector<uint8_t> junk(300, 0xAB);
    // These 300 bytes of 0xAB are no picture. If they reached the decoder they would raise
    // failedCount, which is checked below.
    stranger.send(videomsg::makeFrame(0, junk.data(), junk.size()));
    stranger.send(videomsg::makeEnd());
    // The thread closes the stranger's connection. With sent bytes still unread, that close shows
    // up as end-of-file or a reset.
    EXPECT_TRUE(stranger.closedByPeer(5000)) << "the stranger is turned away";

    videotest::CVideoSender reader;
    // The default address makes connectTo use connectLoopback, the reader's own way of connecting.
    ASSERT_TRUE(reader.connectTo(CVideoThread::kPort));
    ASSERT_TRUE(reader.send(videomsg::makeHeader(1, 54, 0, 0)));
    for (const auto& p : pictures)
        ASSERT_TRUE(reader.send(videomsg::makeFrame(0, p.data(), p.size())));
    EXPECT_TRUE(videotest::eventually([&] { return video.decodedCount() == 3; }));
    EXPECT_EQ(video.failedCount(), 0u) << "nothing of the stranger's reached the decoder";
    EXPECT_TRUE(video.isRunning()) << "the stranger's end message ended nothing";
    ASSERT_TRUE(reader.send(videomsg::makeEnd()));
    // Only the reader's end message lets the thread finish. The test waits up to 10 s for it.
    EXPECT_TRUE(video.wait(10000));
}

TEST_F(StrangerTest, AudioThreadPlaysOnlyTheReadersSound)
{
    const std::string path = dir.file("call.lumo");
    const std::string streams = dir.file("streams");
    // The fixture tool writes the stream dumps into this directory, so it must exist first.
    ASSERT_EQ(lumotest::run({"mkdir", "-p", streams}).exitCode, 0);
    lumotest::makeFixture({"-o", path, "--streams", "local,audio", "--duration", "2000", "--dump-streams", streams});
    // The raw G.722 code bytes of the recording's audio stream, which the reader side sends later.
    const std::vector<uint8_t> codes = lumotest::readFile(streams + "/audio.g722");
    ASSERT_FALSE(codes.empty());

    CAudioThread audio;
    ASSERT_TRUE(audio.listen());
    audio.start();
    // The stranger comes first and sends the end marker and noise.
    int stranger = -1;
    {
        // The stranger connects with a plain socket, not connectLoopback, so it is not the
        // reader's connection.
        stranger = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(lumo::net::kAudioPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(stranger, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::send(stranger, "endofstream", 11, MSG_NOSIGNAL);
        const std::vector<uint8_t> noise(1600, 0x33);
        ::send(stranger, noise.data(), noise.size(), MSG_NOSIGNAL);
    }
    // Waits up to 5 s for the thread to close the stranger's connection.
    EXPECT_TRUE(lumo::net::waitReadable(stranger, 5000));
    char c;
    const ssize_t n = ::recv(stranger, &c, 1, MSG_DONTWAIT);
    // 0 means an orderly close and ECONNRESET a close with the stranger's bytes unread.
    // MSG_DONTWAIT makes a still-open connection fail the check instead of blocking.
    EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << "the stranger is turned away";
    ::close(stranger);

    int reader = -1;
    // Retries the connect for up to 5 s, until the audio thread accepts the reader.
    ASSERT_TRUE(playtest::waitFor([&] { return (reader = lumo::net::connectLoopback(lumo::net::kAudioPort)) >= 0; }, 5000));
    ASSERT_TRUE(playtest::waitFor([&] { return audio.isPlaying(); }, 5000));
    // Sends at about the real-time rate. At 64 kbit/s, G.722 uses 160 bytes per 20 ms, so each
    // chunk of 160 bytes is followed by a 20 ms pause. The last chunk may be shorter.
    for (size_t at = 0; at < codes.size(); at += 160) {
        ASSERT_TRUE(lumo::net::sendAll(reader, codes.data() + at, std::min<size_t>(160, codes.size() - at)));
        QThread::msleep(20);
    }
    // Gives playback time to play out what is still buffered before the running check.
    QThread::msleep(300);
    EXPECT_TRUE(audio.isRunning()) << "the stranger's end marker ended nothing";
    ASSERT_TRUE(lumo::net::sendAll(reader, "endofstream", 11));
    EXPECT_TRUE(audio.wait(10000));
    lumo::net::closeSocket(reader);

    // What was played is the recording's sound (as the decoder gives it), not the noise.
    std::vector<int16_t> expected(codes.size() * 2);
    lumo::g722::Decoder decoder;
    decoder.decode(codes.data(), codes.size(), expected.data(), 1, true);
    const std::vector<int16_t> played = nonSilentSamples(lumotest::readFile(dir.file("sound.raw")));
    std::vector<int16_t> wanted;
    for (int16_t s : expected)
        if (s != 0)
            wanted.push_back(s);
    // At least 80 % of the expected non-zero samples must have been played. For example, 1000
    // expected samples need 800 played.
    ASSERT_GE(played.size(), wanted.size() * 8 / 10);
    // Silence is dropped on both sides, so any delay before the first sound does not matter. The
    // samples are compared from the first non-zero one on.
    EXPECT_TRUE(std::equal(played.begin(), played.begin() + 1000, wanted.begin()))
        << "the first sound played is the recording's own";
}
