// The composed picture: black around the rectangles, each picture exactly in
// its rectangle (odd positions too), smaller rectangles in front.
#include "LayoutCanvas.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <memory>

using namespace lumo;

namespace {

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

Frame flatPicture(int w, int h, uint8_t y, uint8_t u, uint8_t v)
{
    Frame f(av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P;
    f->width = w;
    f->height = h;
    EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
    for (int row = 0; row < h; ++row)
        std::fill_n(f->data[0] + row * f->linesize[0], w, y);
    for (int row = 0; row < (h + 1) / 2; ++row) {
        std::fill_n(f->data[1] + row * f->linesize[1], (w + 1) / 2, u);
        std::fill_n(f->data[2] + row * f->linesize[2], (w + 1) / 2, v);
    }
    return f;
}

PlacementRect rect(int32_t x, int32_t y, int32_t w, int32_t h)
{
    PlacementRect r;
    r.left = x, r.top = y, r.right = x + w, r.bottom = y + h;
    return r;
}

uint8_t lumaAt(const AVFrame* f, int x, int y) { return f->data[0][y * f->linesize[0] + x]; }
uint8_t uAt(const AVFrame* f, int x, int y) { return f->data[1][(y / 2) * f->linesize[1] + x / 2]; }

} // namespace

TEST(LayoutCanvas, PicturesInTheirRectanglesAndBlackAround)
{
    ComposedLayout layout;
    layout.width = 40;
    layout.height = 30;
    layout.shown = {true, true, false};
    layout.rects[0] = rect(3, 5, 20, 14);  // odd position
    layout.rects[1] = rect(10, 8, 6, 4);   // in front of the first one
    layout.drawOrder = {0, 1};
    CLayoutCanvas canvas(layout);
    ASSERT_TRUE(canvas.IsValid());
    const Frame big = flatPicture(20, 14, 81, 90, 240), small = flatPicture(6, 4, 145, 54, 34);
    const AVFrame* f = canvas.Draw({big.get(), small.get(), nullptr});
    ASSERT_NE(f, nullptr);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            const bool inSmall = x >= 10 && x < 16 && y >= 8 && y < 12;
            const bool inBig = x >= 3 && x < 23 && y >= 5 && y < 19;
            const uint8_t expected = inSmall ? 145 : inBig ? 81 : kBlackY;
            ASSERT_EQ(lumaAt(f, x, y), expected) << x << "," << y;
        }
    }
    // Chroma inside, away from the odd edges, and black chroma well outside.
    EXPECT_EQ(uAt(f, 6, 16), 90);
    EXPECT_EQ(uAt(f, 12, 9), 54);
    EXPECT_EQ(uAt(f, 30, 25), kBlackChroma);

    // A stream without a picture (not started yet) is black again.
    f = canvas.Draw({nullptr, small.get(), nullptr});
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(lumaAt(f, 4, 6), kBlackY);
    EXPECT_EQ(uAt(f, 6, 16), kBlackChroma);
    EXPECT_EQ(lumaAt(f, 12, 9), 145);
}
