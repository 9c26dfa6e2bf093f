// The composed frame of each delivered layout: pictures stacked as the
// QuickTime tracks are, so an inset is drawn after the picture it sits in.
#include "ComposedLayout.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace lumo;

namespace {

// Widening to 64 bits keeps the product of two 32-bit sides from overflowing.
int64_t area(const PlacementRect& r) { return int64_t(r.Width()) * r.Height(); }

// Edges are treated as half-open, so rectangles that only touch do not overlap.
bool overlap(const PlacementRect& a, const PlacementRect& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

} // namespace

TEST(ComposedLayout, InsetsAreDrawnAfterThePicturesTheySitIn)
{
    const LayoutFile layouts(QString::fromStdString(lumotest::binDir() + "/layout.ini"));
    ASSERT_TRUE(layouts.exists());
    std::array<StreamRecord, 3> tracks;
    tracks[0].width = 352, tracks[0].height = 288;
    tracks[1].width = 176, tracks[1].height = 144;
    tracks[2].width = 640, tracks[2].height = 480;
    int insets = 0;
    for (int id = 0; id < layouts.layoutCount(); ++id) {
        const uint32_t types = layouts.types(id);
        // Bits 0 to 2 of the layout's types say which of the three streams it tracks.
        const std::array<bool, 3> tracked{(types & 1) != 0, (types & 2) != 0, (types & 4) != 0};
        const ComposedLayout c = ComposeLayout(layouts, id, tracks, tracked);
        std::vector<int> shown;
        for (int s = 0; s < 3; ++s)
            if (c.shown[size_t(s)])
                shown.push_back(s);
        std::vector<int> drawn = c.drawOrder;
        std::sort(drawn.begin(), drawn.end());
        // Sorting drawOrder and comparing it with the shown list requires each shown stream
        // exactly once and no hidden one.
        EXPECT_EQ(drawn, shown) << "layout " << id << ": every shown stream drawn once";
        // For each overlapping pair, the one drawn earlier must be at least as large, so a smaller
        // inset always comes later.
        for (size_t i = 0; i < c.drawOrder.size(); ++i)
            for (size_t j = i + 1; j < c.drawOrder.size(); ++j) {
                const PlacementRect& earlier = c.rects[size_t(c.drawOrder[i])];
                const PlacementRect& later = c.rects[size_t(c.drawOrder[j])];
                if (!overlap(earlier, later))
                    continue;
                ++insets;
                EXPECT_GE(area(earlier), area(later)) << "layout " << id << ": a larger picture covers a smaller one";
            }
    }
    // This keeps the test from passing with no overlap checked at all.
    EXPECT_GT(insets, 0) << "the delivered layouts have picture-in-picture insets";
}
