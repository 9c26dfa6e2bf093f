// When a stream's pictures are on screen in a composed movie, which of them
// an output picture rate shows, and the rate chosen for a set of streams.
#include "PictureTimes.h"

#include <gtest/gtest.h>

using namespace lumo;

namespace {

StreamRecord streamAt(const std::vector<uint32_t>& times)
{
    StreamRecord s;
    for (uint32_t t : times) {
        SampleEntry e;
        e.timeMs = t;
        s.samples.push_back(e);
    }
    return s;
}

} // namespace

TEST(PictureTimes, StartsFollowTheTrackTable)
{
    // The track holds every entry, the last one too (as its QuickTime track
    // does); a picture stamped before the one before it starts with it; one
    // stamped before the first time stamp starts with the movie.
    const StreamRecord s = streamAt({990, 1000, 1100, 1050, 1200, 1300});
    const std::vector<int64_t> expected{0, 0, 100, 100, 200, 300};
    EXPECT_EQ(PictureStartTimes(s, 1000), expected);
    // A lone picture is shown too.
    EXPECT_EQ(PictureStartTimes(streamAt({1500}), 1000), (std::vector<int64_t>{500}));
    // Stamps across the 32-bit wrap count on.
    EXPECT_EQ(PictureStartTimes(streamAt({0xFFFFFFF0u, 0x10u, 0x20u}), 0xFFFFFFF0u), (std::vector<int64_t>{0, 32, 48}));
}

TEST(PictureTimes, OutputPicturesShowThePictureOnScreen)
{
    // 15 per second: output picture i stands for i x 66.67 ms.
    EXPECT_EQ(FrameAtOrAfter(0, 15), 0);
    EXPECT_EQ(FrameAtOrAfter(-40, 15), 0);
    EXPECT_EQ(FrameAtOrAfter(66, 15), 1);  // 66 ms: shown first at 66.67 ms
    EXPECT_EQ(FrameAtOrAfter(67, 15), 2);
    EXPECT_EQ(FrameAtOrAfter(300, 15), 5); // 4.5 pictures in: the next one
    // A picture replaced before the next output picture is never shown.
    const auto shown = ShownPictures({0, 300, 310, 320, 400, 5000}, 15);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].sample, 0u);
    EXPECT_EQ(shown[0].frame, 0);
    EXPECT_EQ(shown[1].sample, 3u); // 300 and 310 are replaced by 320 before output picture 5 (333 ms)
    EXPECT_EQ(shown[1].frame, 5);
    EXPECT_EQ(shown[2].sample, 4u);
    EXPECT_EQ(shown[2].frame, 6);
    EXPECT_EQ(shown[3].sample, 5u);
    EXPECT_EQ(shown[3].frame, 75);
}

TEST(PictureTimes, RateOfTheFastestStreamWithinLimits)
{
    std::vector<int64_t> camera15, camera30, content5, withGap;
    for (int i = 0; i < 60; ++i) {
        camera15.push_back(i * 1000 / 15);
        camera30.push_back(i * 1000 / 30);
        content5.push_back(300 + i * 200);
        withGap.push_back(i < 30 ? i * 40 : 10000 + i * 40); // 25 per second with a long gap
    }
    EXPECT_EQ(ChooseFrameRate({content5}), 5);
    EXPECT_EQ(ChooseFrameRate({content5, camera15}), 15);
    EXPECT_EQ(ChooseFrameRate({camera15, camera30, content5}), 30);
    EXPECT_EQ(ChooseFrameRate({withGap}), 25);
    EXPECT_EQ(ChooseFrameRate({{0, 10, 20, 30}}), kMaxFrameRate); // 100 per second
    EXPECT_EQ(ChooseFrameRate({{0, 2000, 4000}}), kMinFrameRate);
    EXPECT_EQ(ChooseFrameRate({{}, {0}}), kMinFrameRate);
}
