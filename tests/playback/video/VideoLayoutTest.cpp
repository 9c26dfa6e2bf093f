// Placement and fitting of pictures on the screen, and the framing of the video connection.
#include "SdlScreen.h"
#include "video/VideoLayout.h"
#include "video/VideoMessage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace videolayout;

namespace {

struct FitCase {
    int nPosition, w, h;
    ScreenRect expected;
};

class FitPicture : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitPicture, KeepsShapeInsideItsPlace)
{
    const FitCase& c = GetParam();
    EXPECT_EQ(fitPicture(c.nPosition, c.w, c.h), c.expected)
        << "position " << c.nPosition << " picture " << c.w << "x" << c.h;
}

// Rectangles are {x, y, w, h} on the 1024x576 screen.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitPicture,
    ::testing::Values(
        // 4:3 picture fills a 4:3 place exactly.
        FitCase{1, 640, 480, {0, 96, 512, 384}}, FitCase{6, 176, 132, {768, 384, 256, 192}},
        // CIF (0.818) in the small top-right place: 192 * 352 / 288 = 234.67 -> 234, centred.
        FitCase{5, 352, 288, {779, 0, 234, 192}},
        // Narrower picture with an odd integer width loses one column: 384 * 176 / 144 = 469.33 -> 469 -> 468.
        FitCase{2, 176, 144, {512 + 22, 96, 468, 384}},
        // 16:9 in the large 4:3 place: full width, 432 high, centred vertically.
        FitCase{4, 1280, 720, {0, 72, 768, 432}},
        // Whole screen: 4:3 is pillar-boxed, 16:9 fills it, 2.4:1 is letter-boxed.
        FitCase{3, 640, 480, {128, 0, 768, 576}}, FitCase{3, 1280, 720, {0, 0, 1024, 576}},
        FitCase{3, 1920, 800, {0, 75, 1024, 426}},
        // Unknown places and empty pictures give nothing to draw.
        FitCase{0, 352, 288, {}}, FitCase{7, 352, 288, {}}, FitCase{3, 0, 288, {}}));

// Maps a mask of stream bits to a set number. Only the low three bits count: 0xFFF9 has low bits
// 1, like mask 1, and gives set 0.
TEST(StreamSets, FromMask)
{
    struct {
        unsigned nMask;
        int nSet;
    } cases[] = {{0, 0}, {1, 0}, {5, 1}, {4, 1}, {3, 2}, {2, 2}, {7, 3}, {6, 3}, {0xFFF9, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(streamSetFromMask(c.nMask), c.nSet) << "mask " << c.nMask;
}

TEST(StreamSets, LayoutCycle)
{
    using P = std::array<int, kStreamCount>;
    // X marks a stream that is not in the set. kPositionNone is a stream of the set that is not
    // shown in that layout.
    const int X = kNotInSet;
    const struct {
        int nSet;
        std::vector<P> layouts;
    } sets[] = {
        {0, {P{3, X, X}}},
        {1, {P{2, X, 1}, P{5, X, 4}, P{4, X, 5}}},
        {2, {P{2, 1, X}, P{5, 4, X}, P{4, 5, X}}},
        {3, {P{6, 5, 4}, P{kPositionNone, 2, 1}, P{6, 4, 5}, P{4, 6, 5}}},
    };
    for (const auto& s : sets) {
        ASSERT_EQ(layoutCount(s.nSet), static_cast<int>(s.layouts.size())) << "set " << s.nSet;
        // Layout numbers run through two full cycles, so the index must wrap. In set 3, layout 5
        // gives 5 % 4 = 1, which is {kPositionNone, 2, 1}.
        for (size_t n = 0; n < s.layouts.size() * 2; ++n)
            EXPECT_EQ(layoutPositions(s.nSet, static_cast<uint32_t>(n)), s.layouts[n % s.layouts.size()])
                << "set " << s.nSet << " layout " << n;
    }
}

TEST(PositionRects, CoverTheScreen)
{
    // Positions 0 and 7 are not places, so they give empty rectangles.
    const ScreenRect expected[] = {{}, {0, 96, 512, 384}, {512, 96, 512, 384}, {0, 0, 1024, 576},
                                   {0, 0, 768, 576}, {768, 0, 256, 192}, {768, 384, 256, 192}, {}};
    for (int p = 0; p < 8; ++p)
        EXPECT_EQ(positionRect(p), expected[p]) << "position " << p;
}

using videomsg::CMessageBuffer;

// Copies bytes into the buffer's free space and commits them, as a socket read would. The
// assertion stops a write beyond freeSize.
void feed(CMessageBuffer& buf, const std::vector<uint8_t>& bytes)
{
    ASSERT_LE(bytes.size(), buf.freeSize());
    std::memcpy(buf.freeSpace(), bytes.data(), bytes.size());
    buf.commit(bytes.size());
}

TEST(MessageBuffer, SplitsAStreamIntoMessages)
{
    const uint8_t picture[] = {9, 8, 7};
    std::vector<uint8_t> stream = videomsg::makeHeader(7, 54, 52, 0x1234);
    const auto frame = videomsg::makeFrame(2, picture, sizeof picture);
    const auto end = videomsg::makeEnd();
    stream.insert(stream.end(), frame.begin(), frame.end());
    stream.insert(stream.end(), end.begin(), end.end());

    CMessageBuffer buf;
    // Byte by byte: nothing is handed out before a message is complete.
    std::vector<std::vector<uint8_t>> messages;
    // Feeds the stream one byte at a time. The inner loop takes out every message completed by
    // that byte and consumes each one before asking for the next.
    for (uint8_t b : stream) {
        feed(buf, {b});
        while (buf.next() == CMessageBuffer::Status::Message) {
            messages.emplace_back(buf.message(), buf.message() + buf.messageLength());
            buf.consume();
        }
    }
    ASSERT_EQ(messages.size(), 3u);
    // The header message is 13 bytes long, and parseHeader reads its mask and three codec numbers.
    EXPECT_EQ(messages[0].size(), 13u);
    const auto header = videomsg::parseHeader(messages[0].data());
    EXPECT_EQ(header.nMask, 7u);
    EXPECT_EQ(header.codecs, (std::array<int, 3>{54, 52, 0x1234}));
    EXPECT_EQ(messages[1], frame);
    // Byte 4 of the frame message carries the stream number given to makeFrame.
    EXPECT_EQ(messages[1][4], 2);
    EXPECT_EQ(messages[2], end);
    // After the last consume, no bytes are left over.
    EXPECT_EQ(buf.buffered(), 0u);
}

TEST(MessageBuffer, GrowsForLongMessages)
{
    // The bytes follow a pattern, so a piece copied to the wrong offset makes the memcmp fail.
    std::vector<uint8_t> payload(300000);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7);
    const auto frame = videomsg::makeFrame(0, payload.data(), payload.size());

    CMessageBuffer buf;
    // The starting capacity is 102400, smaller than the 300000-byte frame, so the buffer must
    // grow.
    EXPECT_EQ(buf.capacity(), 102400u);
    size_t nSent = 0;
    while (buf.next() != CMessageBuffer::Status::Message) {
        // Feeds as much as fits each time. If the buffer stopped growing, n would reach 0 while
        // the message is still incomplete.
        const size_t n = std::min(buf.freeSize(), frame.size() - nSent);
        ASSERT_GT(n, 0u) << "no room although the message is incomplete";
        feed(buf, std::vector<uint8_t>(frame.begin() + static_cast<long>(nSent), frame.begin() + static_cast<long>(nSent + n)));
        nSent += n;
    }
    // After growing, the capacity is the frame size plus 128.
    EXPECT_EQ(buf.capacity(), frame.size() + 128);
    ASSERT_EQ(buf.messageLength(), frame.size());
    EXPECT_EQ(0, std::memcmp(buf.message(), frame.data(), frame.size()));
}

TEST(MessageBuffer, RejectsImpossibleLengths)
{
    const std::vector<std::vector<uint8_t>> broken = {
        {0, 0, 0, 0, 0}, {4, 0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0}, {0x01, 0x00, 0x00, 0x04}};
    for (const auto& bytes : broken) {
        CMessageBuffer buf;
        feed(buf, bytes);
        // Each broken length is reported as Broken, and capacity stays at 102400, so the buffer
        // does not grow for such a length.
        EXPECT_EQ(buf.next(), CMessageBuffer::Status::Broken) << "length byte 0: " << int(bytes[0]);
        EXPECT_EQ(buf.capacity(), 102400u);
    }
    CMessageBuffer buf;
    feed(buf, {5, 0, 0});
    // Three bytes that start with length 5 are only an incomplete message, not a broken one.
    EXPECT_EQ(buf.next(), CMessageBuffer::Status::NeedMore);
}

// Without a display the screen says why and refuses every request instead of failing later.
TEST(SdlScreenWithoutDisplay, ReportsAndRefuses)
{
    ::unsetenv("DISPLAY");
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    CSdlScreen screen;
    EXPECT_FALSE(screen.isOpen());
    EXPECT_FALSE(screen.errorText().empty());
    EXPECT_FALSE(screen.clearAndShow());
    EXPECT_FALSE(screen.show());
    EXPECT_FALSE(screen.fillBlack(CSdlScreen::wholeScreen()));
    EXPECT_FALSE(screen.drawPicture({0, 0, 16, 16}, [](uint8_t* const*, const int*) { return true; }));
    EXPECT_TRUE(screen.readPixels().isNull());
}

} // namespace
