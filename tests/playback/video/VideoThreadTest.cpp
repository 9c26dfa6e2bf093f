// The video thread end to end: pictures encoded here go over a real loopback connection in the
// local message format, are decoded and drawn on a real SDL screen, and are read back.
#include "VideoTestSupport.h"
#include "VideoThread.h"
#include "video/VideoLayout.h"
#include "video/VideoMessage.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

using namespace videotest;
using namespace videolayout;

namespace {

struct Size {
    int w, h;
};

struct CodecCase {
    const char* pName;
    int nCode;
    std::array<Size, 3> sizes; // Local, Remote, Content: the shapes hit all fitting rules
};

const CodecCase kCodecs[] = {
    {"h261", 51, {{{352, 288}, {176, 144}, {352, 288}}}},
    {"h263", 52, {{{352, 288}, {704, 576}, {128, 96}}}},
    {"h263p", 53, {{{352, 288}, {640, 360}, {800, 600}}}},
    {"h264", 54, {{{352, 288}, {1280, 720}, {640, 480}}}},
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.pName; }

const Colour kStreamColours[3] = {Colour::Red, Colour::Green, Colour::Blue};
const Rgb kStreamRgb[3] = {kRed, kGreen, kBlue};

bool inMask(unsigned nMask, int nStream)
{
    const unsigned bits[3] = {kMaskLocal, kMaskRemote, kMaskContent};
    return (nMask & bits[nStream]) != 0;
}

class VideoThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(screen.isOpen()) << screen.errorText();
        video.setScreen(&screen);
    }

    void TearDown() override
    {
        video.stopVideo();
        EXPECT_TRUE(video.wait(QDeadlineTimer(60000))) << "the video thread did not end";
    }

    // Starts the thread and connects to it like the reader does. A free port keeps these tests
    // apart from anything else on 4200; one test below covers the real port.
    void startAndConnect(uint16_t nPort = 0)
    {
        video.setListenPort(nPort);
        video.start();
        ASSERT_TRUE(eventually([&] { return video.listeningPort() != 0; })) << "the thread does not listen";
        ASSERT_TRUE(nPort == 0 || video.listeningPort() == nPort);
        ASSERT_TRUE(sender.connectTo(video.listeningPort()));
    }

    void sendHeader(unsigned nMask, int nCode)
    {
        ASSERT_TRUE(sender.send(videomsg::makeHeader(nMask, inMask(nMask, kLocal) ? nCode : 0,
                                                     inMask(nMask, kRemote) ? nCode : 0,
                                                     inMask(nMask, kContent) ? nCode : 0)));
    }

    void sendPicture(int nStream, const std::vector<uint8_t>& picture)
    {
        ASSERT_TRUE(sender.send(videomsg::makeFrame(nStream, picture.data(), picture.size())));
    }

    // Waits until the thread has dealt with `n` more pictures (drawn or failed) than `nBase`.
    bool handled(uint64_t nBase, uint64_t n)
    {
        return eventually([&] { return handledSoFar() >= nBase + n; });
    }
    uint64_t handledSoFar() const { return video.decodedCount() + video.failedCount(); }

    CSdlScreen screen;
    CVideoThread video;
    CVideoSender sender;
};

class VideoThreadCodecTest : public VideoThreadTest, public ::testing::WithParamInterface<CodecCase> {};

// Every stream set, every layout of its cycle: each stream's colour in the fitted rectangle of its
// position, black bars around it, and no trace of streams that the layout does not show.
TEST_P(VideoThreadCodecTest, DrawsEachStreamInItsPlaceForEveryLayout)
{
    const CodecCase& codec = GetParam();
    std::vector<uint8_t> pictures[3];
    for (int s = 0; s < 3; ++s) {
        auto encoded = encodePictures(codec.nCode, codec.sizes[s].w, codec.sizes[s].h, {kStreamRgb[s]});
        ASSERT_EQ(encoded.size(), 1u) << codec.pName << " encoder unavailable";
        pictures[s] = encoded[0];
    }
    ASSERT_NO_FATAL_FAILURE(startAndConnect());

    for (unsigned nMask : {1u, 5u, 3u, 7u}) {
        const int nSet = streamSetFromMask(nMask);
        sendHeader(nMask, codec.nCode);
        ASSERT_TRUE(eventually([&] {
            return video.streamType() == nSet && video.slotState(kLocal).bActive
                && video.slotState(kContent).bActive == inMask(nMask, kContent)
                && video.slotState(kRemote).bActive == inMask(nMask, kRemote);
        }));
        for (int nLayout = 0; nLayout < layoutCount(nSet); ++nLayout) {
            SCOPED_TRACE(std::string(codec.pName) + " mask " + std::to_string(nMask) + " layout "
                         + std::to_string(nLayout));
            if (nLayout > 0)
                video.switchLayout(); // as the window's layout button does
            ASSERT_EQ(video.streamType(), nSet);
            ASSERT_EQ(video.layout(), static_cast<uint32_t>(nLayout));

            const uint64_t nBase = handledSoFar();
            int nSent = 0;
            for (int s = 0; s < 3; ++s) {
                if (inMask(nMask, s) || s == kLocal) {
                    sendPicture(s, pictures[s]);
                    ++nSent;
                }
            }
            ASSERT_TRUE(handled(nBase, static_cast<uint64_t>(nSent)));
            EXPECT_EQ(video.failedCount(), 0u);

            const auto positions = layoutPositions(nSet, static_cast<uint32_t>(nLayout));
            const RgbImage image = screen.readPixels();
            for (int s = 0; s < 3; ++s) {
                const int p = positions[static_cast<size_t>(s)];
                if (p <= 0) {
                    EXPECT_EQ(countColour(image, kStreamColours[s]), 0) << colourName(kStreamColours[s]) << " shown";
                    continue;
                }
                const ScreenRect fitted = fitPicture(p, codec.sizes[s].w, codec.sizes[s].h);
                const PlaceCheck check = checkPlace(image, positionRect(p), fitted, kStreamColours[s]);
                EXPECT_EQ(check.nWrongInside + check.nWrongOutside, 0)
                    << colourName(kStreamColours[s]) << " at position " << p << ": " << check.toString();
                EXPECT_EQ(countColour(image, kStreamColours[s]), static_cast<long>(fitted.w) * fitted.h);
                EXPECT_EQ(video.lastDrawnRect(p), fitted);
            }
        }
    }
}

// Damaged pictures are refused without harm; the next good picture is drawn.
TEST_P(VideoThreadCodecTest, SurvivesDamagedPictures)
{
    const CodecCase& codec = GetParam();
    const auto good = encodePictures(codec.nCode, 352, 288, {kRed});
    ASSERT_EQ(good.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(startAndConnect());
    sendHeader(kMaskLocal, codec.nCode);

    std::mt19937 random(1234);
    std::vector<std::vector<uint8_t>> damaged = {
        {},                                                   // empty payload
        {0x00},                                               // one byte
        std::vector<uint8_t>(good[0].begin(), good[0].begin() + static_cast<long>(good[0].size() / 2)),
    };
    for (size_t n : {16u, 700u, 5000u}) {
        std::vector<uint8_t> noise(n);
        for (auto& b : noise)
            b = static_cast<uint8_t>(random());
        damaged.push_back(noise);
    }
    std::vector<uint8_t> flipped = good[0];
    for (size_t i = 4; i < flipped.size(); i += 7)
        flipped[i] ^= 0x5A;
    damaged.push_back(flipped);

    const uint64_t nBase = handledSoFar();
    for (const auto& d : damaged)
        sendPicture(kLocal, d);
    ASSERT_TRUE(handled(nBase, damaged.size()));
    EXPECT_GE(video.failedCount(), 2u) << "the empty and one-byte pictures cannot decode";

    // The decoder may have kept a damaged reference; a fresh header and key picture recover.
    const uint64_t nShown = video.shownCount();
    sendPicture(kLocal, good[0]);
    ASSERT_TRUE(eventually([&] { return video.shownCount() > nShown; }));
    const ScreenRect fitted = fitPicture(kPositionWhole, 352, 288);
    EXPECT_EQ(checkPlace(screen.readPixels(), positionRect(kPositionWhole), fitted, Colour::Red).nWrongOutside, 0);
    EXPECT_TRUE(video.isRunning());
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoThreadCodecTest, ::testing::ValuesIn(kCodecs),
                         [](const auto& info) { return std::string(info.param.pName); });

TEST_F(VideoThreadTest, LayoutSwitchOnLocalOnlyChangesNothing)
{
    const auto red = encodePictures(54, 640, 480, {kRed});
    ASSERT_EQ(red.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(startAndConnect(CVideoThread::kPort)); // the reader's port, on 127.0.0.1
    // Bound to 127.0.0.1 itself, not to every address: another loopback address is refused.
    CVideoSender other;
    EXPECT_FALSE(other.connectTo(CVideoThread::kPort, std::chrono::seconds(0), "127.0.0.2"));
    sendHeader(kMaskLocal, 54);
    sendPicture(kLocal, red[0]);
    ASSERT_TRUE(handled(0, 1));
    const RgbImage before = screen.readPixels();
    ASSERT_EQ(checkPlace(before, positionRect(3), {128, 0, 768, 576}, Colour::Red).nWrongInside, 0);

    for (int i = 0; i < 3; ++i)
        video.switchLayout();
    EXPECT_EQ(video.streamType(), 0);
    EXPECT_EQ(video.layout(), 0u);
    EXPECT_EQ(video.slotState(kLocal).nPosition, 3);
    EXPECT_TRUE(video.slotState(kLocal).bVisible);
    EXPECT_EQ(screen.readPixels().rgb, before.rgb) << "the screen was touched";
}

// A repeated header keeps the decoders (a predicted picture still decodes) and the screen; a
// header that changes a codec replaces that decoder only; a changed mask blanks the screen.
TEST_F(VideoThreadTest, HeadersChangeDecodersOnlyWhenTheCodecChanges)
{
    const auto local = encodePictures(54, 352, 288, {kRed, kGreen}); // key red, then predicted green
    const auto remote = encodePictures(52, 352, 288, {kGreen});
    const auto content = encodePictures(54, 640, 480, {kBlue});
    const auto content263 = encodePictures(53, 640, 480, {kBlue});
    ASSERT_EQ(local.size(), 2u);
    ASSERT_FALSE(remote.empty() || content.empty() || content263.empty());
    ASSERT_NO_FATAL_FAILURE(startAndConnect());

    ASSERT_TRUE(sender.send(videomsg::makeHeader(7, 54, 52, 54)));
    sendPicture(kLocal, local[0]);
    sendPicture(kRemote, remote[0]);
    sendPicture(kContent, content[0]);
    ASSERT_TRUE(handled(0, 3));
    ASSERT_EQ(video.shownCount(), 3u);
    const RgbImage drawn = screen.readPixels();

    // Same mask, same codecs: nothing blanks, the Local decoder still holds its reference.
    ASSERT_TRUE(sender.send(videomsg::makeHeader(7, 54, 52, 54)));
    sendPicture(kLocal, local[1]);
    ASSERT_TRUE(handled(0, 4));
    EXPECT_EQ(video.shownCount(), 4u) << "the predicted picture did not decode: decoder replaced";
    const RgbImage after = screen.readPixels();
    const ScreenRect localPlace = positionRect(6);
    EXPECT_EQ(checkPlace(after, localPlace, fitPicture(6, 352, 288), Colour::Green).nWrongInside, 0);
    for (int p : {5, 4}) {
        const ScreenRect r = positionRect(p);
        EXPECT_EQ(screen.readPixels(r).rgb, [&] {
            RgbImage part;
            part.nWidth = r.w;
            part.nHeight = r.h;
            for (int y = r.y; y < r.y + r.h; ++y)
                for (int x = r.x; x < r.x + r.w; ++x)
                    for (uint8_t v : drawn.pixel(x, y))
                        part.rgb.push_back(v);
            return part.rgb;
        }()) << "position " << p << " changed";
    }

    // The Content codec changes: its decoder is replaced, the Local one is kept.
    ASSERT_TRUE(sender.send(videomsg::makeHeader(7, 54, 52, 53)));
    sendPicture(kContent, content263[0]);
    sendPicture(kLocal, local[1]);
    ASSERT_TRUE(handled(0, 6));
    EXPECT_EQ(video.shownCount(), 6u);
    EXPECT_EQ(video.slotState(kContent).nCodecKind, 3);
    EXPECT_EQ(video.slotState(kLocal).nCodecKind, 1);

    // A new mask blanks the screen and puts layout 0 of the new set in force.
    video.switchLayout();
    ASSERT_TRUE(sender.send(videomsg::makeHeader(3, 54, 52, 0)));
    ASSERT_TRUE(eventually([&] { return video.streamType() == 2; }));
    EXPECT_EQ(video.layout(), 0u);
    EXPECT_FALSE(video.slotState(kContent).bActive);
    EXPECT_FALSE(video.slotState(kContent).bVisible);
    // Content sat at position 1 in layout 1 of all three streams; an absent stream keeps it.
    EXPECT_EQ(video.slotState(kContent).nPosition, 1);
    EXPECT_EQ(countColour(screen.readPixels(), Colour::Black), 1024L * 576L);
}

// Before a backward jump the H.264 decoders go (their references belong to the time before the
// jump) and only a new header brings them back; other codecs are kept. A reset clears the rest.
TEST_F(VideoThreadTest, FlushDropsOnlyH264DecodersAndResetClearsAll)
{
    const auto local = encodePictures(54, 352, 288, {kRed, kRed});
    const auto remote = encodePictures(52, 352, 288, {kGreen, kGreen});
    ASSERT_EQ(local.size(), 2u);
    ASSERT_EQ(remote.size(), 2u);
    ASSERT_NO_FATAL_FAILURE(startAndConnect());
    ASSERT_TRUE(sender.send(videomsg::makeHeader(3, 54, 52, 0)));
    sendPicture(kLocal, local[0]);
    sendPicture(kRemote, remote[0]);
    ASSERT_TRUE(handled(0, 2));
    ASSERT_EQ(video.failedCount(), 0u);

    video.flushVideo();
    EXPECT_FALSE(video.slotState(kLocal).bActive);
    EXPECT_FALSE(video.slotState(kLocal).bHasDecoder);
    EXPECT_EQ(video.slotState(kLocal).nCodecKind, 0);
    EXPECT_TRUE(video.slotState(kRemote).bActive);
    EXPECT_EQ(video.slotState(kRemote).nCodecKind, 2);

    sendPicture(kLocal, local[0]);   // no decoder: refused
    sendPicture(kRemote, remote[1]); // predicted from the kept reference: decodes
    ASSERT_TRUE(handled(0, 4));
    EXPECT_EQ(video.failedCount(), 1u);
    EXPECT_EQ(video.decodedCount(), 3u);

    ASSERT_TRUE(sender.send(videomsg::makeHeader(3, 54, 52, 0)));
    sendPicture(kLocal, local[0]);
    ASSERT_TRUE(handled(0, 5));
    EXPECT_EQ(video.decodedCount(), 4u);
    const ScreenRect drawn = video.lastDrawnRect(2);
    EXPECT_EQ(drawn, fitPicture(2, 352, 288));

    video.switchLayout();
    video.stopVideo();
    ASSERT_TRUE(video.wait(QDeadlineTimer(60000)));
    video.resetVideo();
    for (int s = 0; s < 3; ++s) {
        EXPECT_FALSE(video.slotState(s).bActive) << s;
        EXPECT_FALSE(video.slotState(s).bHasDecoder) << s;
    }
    EXPECT_EQ(video.layout(), 0u);
    EXPECT_EQ(video.streamType(), 0);
    EXPECT_EQ(video.lastDrawnRect(2), drawn) << "kept across playbacks";
}

TEST_F(VideoThreadTest, AcceptsPicturesLongerThanTheFirstBuffer)
{
    auto big = encodePictures(54, 640, 480, {kBlue});
    ASSERT_EQ(big.size(), 1u);
    big[0].resize(big[0].size() + 250000, 0); // zero bytes may follow a picture in a byte stream
    ASSERT_NO_FATAL_FAILURE(startAndConnect());
    sendHeader(kMaskLocal | kMaskContent, 54);
    sendPicture(kContent, big[0]);
    ASSERT_TRUE(handled(0, 1));
    EXPECT_EQ(video.shownCount(), 1u);
    EXPECT_EQ(checkPlace(screen.readPixels(), positionRect(1), positionRect(1), Colour::Blue).nWrongInside, 0);
}

TEST_F(VideoThreadTest, IgnoresUnknownAndMalformedMessages)
{
    const auto red = encodePictures(51, 352, 288, {kRed});
    ASSERT_EQ(red.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(startAndConnect());
    sendHeader(kMaskLocal, 51);
    const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (int nCode : {3, 6, 100, -1, -128})
        ASSERT_TRUE(sender.send(videomsg::makeFrame(nCode, junk, sizeof junk)));
    // A header message too short to hold the codec codes.
    ASSERT_TRUE(sender.send({7, 0, 0, 0, 4, 7, 0}));
    sendPicture(kLocal, red[0]);
    ASSERT_TRUE(handled(0, 1));
    EXPECT_EQ(video.shownCount(), 1u);
    EXPECT_EQ(video.failedCount(), 0u);
    EXPECT_EQ(video.streamType(), 0) << "the short header was taken";
    EXPECT_TRUE(video.isRunning());
}

// Ways the connection ends: the end message, the reader going away, a length that cannot be.
// Each ends the thread by itself and leaves the screen black.
TEST_F(VideoThreadTest, EndsByItselfAndBlanksTheScreen)
{
    const auto red = encodePictures(52, 352, 288, {kRed});
    ASSERT_EQ(red.size(), 1u);
    const std::vector<std::vector<uint8_t>> endings = {videomsg::makeEnd(), {}, {3, 0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0x7F}};
    for (size_t i = 0; i < endings.size(); ++i) {
        SCOPED_TRACE("ending " + std::to_string(i));
        video.resetVideo();
        video.setScreen(&screen);
        const uint64_t nBase = video.shownCount();
        ASSERT_NO_FATAL_FAILURE(startAndConnect());
        sendHeader(kMaskLocal, 52);
        sendPicture(kLocal, red[0]);
        ASSERT_TRUE(eventually([&] { return video.shownCount() > nBase; }));
        if (!endings[i].empty()) {
            ASSERT_TRUE(sender.send(endings[i]));
        }
        sender.close();
        EXPECT_TRUE(video.wait(QDeadlineTimer(60000)));
        EXPECT_EQ(countColour(screen.readPixels(), Colour::Black), 1024L * 576L);
    }
}

TEST_F(VideoThreadTest, PauseAndRefreshKeepThePictureAndResumeCatchesUp)
{
    const auto pictures = encodePictures(54, 352, 288, {kRed, kGreen});
    ASSERT_EQ(pictures.size(), 2u);
    ASSERT_NO_FATAL_FAILURE(startAndConnect());
    sendHeader(kMaskLocal, 54);
    sendPicture(kLocal, pictures[0]);
    ASSERT_TRUE(handled(0, 1));
    const ScreenRect fitted = fitPicture(3, 352, 288);

    video.pauseVideo();
    sendPicture(kLocal, pictures[1]); // waits in the connection while paused
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(screen.show()); // the refresh the progress thread does while paused
        EXPECT_EQ(checkPlace(screen.readPixels(), positionRect(3), fitted, Colour::Red).nWrongInside, 0);
    }
    EXPECT_EQ(video.shownCount(), 1u);

    video.resumeVideo();
    ASSERT_TRUE(handled(0, 2));
    EXPECT_EQ(checkPlace(screen.readPixels(), positionRect(3), fitted, Colour::Green).nWrongInside, 0);
}

// A stop returns whatever the thread is doing: waiting for the reader, receiving, or paused.
TEST_F(VideoThreadTest, StopAlwaysEndsTheThread)
{
    // Before any connection: the screen is left alone.
    ASSERT_TRUE(screen.drawPicture({0, 0, 64, 64}, [](uint8_t* const planes[3], const int strides[3]) {
        for (int r = 0; r < 64; ++r)
            std::fill_n(planes[0] + r * strides[0], 64, uint8_t{81});
        for (int p = 1; p < 3; ++p)
            for (int r = 0; r < 32; ++r)
                std::fill_n(planes[p] + r * strides[p], 32, uint8_t(p == 1 ? 90 : 240));
        return true;
    }));
    video.start();
    video.stopVideo();
    ASSERT_TRUE(video.wait(QDeadlineTimer(60000)));
    EXPECT_EQ(countColour(screen.readPixels(), Colour::Red), 64L * 64L);

    for (bool bPause : {false, true}) {
        SCOPED_TRACE(bPause ? "paused" : "receiving");
        video.resetVideo();
        video.setScreen(&screen);
        ASSERT_NO_FATAL_FAILURE(startAndConnect());
        sendHeader(kMaskLocal, 54);
        ASSERT_TRUE(eventually([&] { return video.streamType() == 0 && video.slotState(kLocal).bActive; }));
        if (bPause)
            video.pauseVideo();
        video.stopVideo();
        EXPECT_TRUE(video.wait(QDeadlineTimer(60000)));
        sender.close();
    }
}

} // namespace
