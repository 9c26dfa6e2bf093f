// Fitting a stream's picture into its layout box, arranging the streams of
// layouts 3 to 13 side by side, and which picture is drawn in front.
#include "LayoutPlacement.h"

#include <gtest/gtest.h>

#include <array>

using namespace lumo;

namespace lumo {
// Found by GoogleTest through the argument's namespace.
void PrintTo(const PlacementRect& r, std::ostream* os)
{
    *os << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}
} // namespace lumo

namespace {

PlacementRect R(int32_t l, int32_t t, int32_t r, int32_t b)
{
    PlacementRect p;
    p.left = l, p.top = t, p.right = r, p.bottom = b;
    return p;
}

struct FitCase {
    LayoutBox box;
    uint32_t w, h;
    PlacementRect expected;
};

TEST(FitToPicture, NarrowsTheBoxToThePicture)
{
    const FitCase cases[] = {
        {{0, 0, 320, 240}, 352, 288, R(13, 0, 306, 240)},   // taller than 4:3: W' = 293
        {{0, 0, 320, 240}, 640, 360, R(0, 30, 320, 210)},   // wider: H' = 180
        {{0, 0, 400, 200}, 640, 360, R(0, -12, 400, 213)},  // H' = 225 exceeds the box
        {{10, 20, 320, 100}, 640, 480, R(10, 20, 330, 120)}, // exactly 4:3 keeps any box
        {{5, 5, 300, 300}, 0, 288, R(5, 5, 305, 305)},       // unknown size keeps the box
        {{100, 50, 160, 120}, 176, 144, R(107, 50, 253, 170)}, // W' = 146, (160 - 146) / 2 = 7
    };
    for (const FitCase& c : cases) {
        EXPECT_EQ(FitToPicture(c.box, c.w, c.h), c.expected) << c.w << "x" << c.h;
    }
}

struct ArrangeCase {
    int id;
    PlacementRect local, remote, content;          // after the fit
    PlacementRect wantLocal, wantRemote, wantContent;
};

TEST(ArrangeForLayout, PlacesStreamsByLayoutId)
{
    const PlacementRect none;
    const ArrangeCase cases[] = {
        // 3: centred, remote right of local; local 240 high, remote 288.
        {3, R(0, 0, 320, 240), R(0, 0, 352, 288), none, R(0, 24, 320, 264), R(325, 0, 677, 288), none},
        // 4: tops aligned, remote right of local.
        {4, R(7, 30, 327, 270), R(0, 9, 176, 153), none, R(7, 0, 327, 240), R(332, 0, 508, 144), none},
        // 5: tops aligned, local right of remote.
        {5, R(7, 30, 327, 270), R(2, 9, 178, 153), none, R(183, 0, 503, 240), R(2, 0, 178, 144), none},
        // 6: local and content centred, content right of local (content taller).
        {6, R(0, 0, 176, 144), none, R(0, 0, 640, 480), R(0, 168, 176, 312), none, R(181, 0, 821, 480)},
        // 7: tops aligned, local right of content.
        {7, R(0, 10, 176, 154), none, R(3, 40, 643, 520), R(648, 0, 824, 144), none, R(3, 0, 643, 480)},
        // 8: tops aligned, content right of local.
        {8, R(0, 10, 176, 154), none, R(3, 40, 643, 520), R(0, 0, 176, 144), none, R(181, 0, 821, 480)},
        // 9: remote and content centred (remote taller), content right of remote.
        {9, none, R(0, 0, 352, 288), R(0, 0, 320, 240), none, R(0, 0, 352, 288), R(357, 24, 677, 264)},
        // 10: tops aligned, content right of remote.
        {10, none, R(1, 2, 353, 290), R(0, 50, 320, 290), none, R(1, 0, 353, 288), R(358, 0, 678, 240)},
        // 11: local over remote beside content, spread over its height
        // (a = 144 * 480 / 288 = 240).
        {11, R(0, 0, 176, 144), R(0, 0, 176, 144), R(0, 0, 640, 480),
         R(645, 48, 821, 192), R(645, 288, 821, 432), R(0, 0, 640, 480)},
        // 12: content over local beside remote; the stack is taller than the side,
        // so the side is centred on it; local is wider and anchors.
        {12, R(0, 0, 352, 288), R(0, 0, 176, 144), R(0, 0, 320, 240),
         R(181, 245, 533, 533), R(0, 194, 176, 338), R(197, 0, 517, 240)},
        // 13: content over remote beside local, spread (a = 240 * 480 / 384 = 300,
        // b = 180); remote centred under the wider content.
        {13, R(0, 0, 640, 480), R(0, 0, 192, 144), R(0, 0, 320, 240),
         R(0, 0, 640, 480), R(709, 318, 901, 462), R(645, 30, 965, 270)},
        // Other ids keep the fitted placements.
        {2, R(1, 2, 3, 4), R(5, 6, 7, 8), R(9, 10, 11, 12), R(1, 2, 3, 4), R(5, 6, 7, 8), R(9, 10, 11, 12)},
        {14, R(1, 2, 3, 4), none, none, R(1, 2, 3, 4), none, none},
    };
    for (const ArrangeCase& c : cases) {
        PlacementRect local = c.local, remote = c.remote, content = c.content;
        ArrangeForLayout(c.id, local, remote, content);
        EXPECT_EQ(local, c.wantLocal) << "layout " << c.id;
        EXPECT_EQ(remote, c.wantRemote) << "layout " << c.id;
        EXPECT_EQ(content, c.wantContent) << "layout " << c.id;
    }
}

TEST(ArrangeForLayout, StackWithoutUpperAndLowerPictures)
{
    // Layout 11 showing only the content: nothing to spread, no division by zero.
    PlacementRect local, remote, content = R(0, 0, 640, 480);
    ArrangeForLayout(11, local, remote, content);
    EXPECT_EQ(content, R(0, 0, 640, 480));
    EXPECT_EQ(local.Height(), 0);
    EXPECT_EQ(remote.Height(), 0);
    EXPECT_EQ(local.left, 645);
}

struct LayerCase {
    const char* name;
    std::array<PlacementRect, 3> placed; // local, remote, content
    std::array<int32_t, 3> layers;
    std::array<int, 3> order;
};

TEST(TrackLayers, InsetsInFrontOfThePicturesTheySitIn)
{
    const LayerCase cases[] = {
        // Side by side: nothing overlaps, every track on -1, local, remote, content.
        {"SideBySide", {R(27, 0, 613, 480), R(618, 0, 1204, 480), PlacementRect()}, {-1, -1, -1}, {0, 1, 2}},
        // Near inset in Far (Far_PiP_Near): Near in front, drawn after Far.
        {"NearInFar", {R(1065, 788, 1255, 944), R(53, 0, 1226, 960), PlacementRect()}, {-2, -1, -1}, {1, 2, 0}},
        // Far inset in Content: Far in front, drawn after Content.
        {"FarInContent", {PlacementRect(), R(1065, 788, 1255, 944), R(0, 0, 1280, 960)}, {-1, -2, -1}, {0, 2, 1}},
        // Touching edges do not overlap.
        {"Touching", {R(0, 0, 100, 100), R(100, 0, 300, 200), PlacementRect()}, {-1, -1, -1}, {0, 1, 2}},
        // Two insets on one picture, one of them on the other as well.
        {"Nested", {R(10, 10, 50, 50), R(0, 0, 100, 100), R(5, 5, 60, 60)}, {-3, -1, -2}, {1, 2, 0}},
    };
    for (const LayerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layers = TrackLayers(c.placed);
        EXPECT_EQ(layers, c.layers);
        EXPECT_EQ(DrawingOrder(layers), c.order);
    }
}

} // namespace
