/*
 * Computes one layout's composed frame. PlaceLayoutStreams places the tracked streams, and only
 * the streams whose rectangle is drawable are kept. The frame is the bounding box of those
 * rectangles, and each rectangle is shifted so the box's top-left corner becomes the origin. When
 * no stream is drawable, the layout's own boxes for its stream types give the size, or else 640 x
 * 480. The draw order comes from the track layers of the placed rectangles, keeping only the shown
 * streams.
 */
#include "ComposedLayout.h"

#include <algorithm>
#include <climits>

namespace lumo {
namespace {

constexpr int kEmptyFrameWidth = 640;
constexpr int kEmptyFrameHeight = 480;

// Adds 1 to an odd size, so 353 becomes 354. It clamps at INT_MAX - 1, which is even, so the cast
// to int cannot overflow for a huge span.
int roundUpToEven(int64_t v) { return int(std::min<int64_t>(INT_MAX - 1, v + (v & 1))); }

// A rectangle too small to hold a 4:2:0 picture shows nothing.
bool drawable(const PlacementRect& r) { return r.Width() >= 2 && r.Height() >= 2; }

} // namespace

ComposedLayout ComposeLayout(const LayoutFile& layouts, int layoutId, const std::array<StreamRecord, 3>& tracks,
                             const std::array<bool, 3>& tracked)
{
    ComposedLayout c;
    c.id = layoutId;
    c.description = layouts.description(layoutId);
    c.types = layouts.types(layoutId);

    std::array<PictureSize, 3> pictures;
    for (size_t s = 0; s < 3; ++s)
        pictures[s] = {tracks[s].width, tracks[s].height};
    const LayoutPlacements placed = PlaceLayoutStreams(layouts, layoutId, tracked, pictures);

    // Sentinels: if left is still INT64_MAX after the loop, no stream was shown.
    int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
    for (size_t s = 0; s < 3; ++s) {
        c.shown[s] = tracked[s] && drawable(placed.arranged[s]);
        if (!c.shown[s])
            continue;
        const PlacementRect& r = placed.arranged[s];
        left = std::min<int64_t>(left, r.left);
        top = std::min<int64_t>(top, r.top);
        right = std::max<int64_t>(right, r.right);
        bottom = std::max<int64_t>(bottom, r.bottom);
    }
    if (left == INT64_MAX) {
        // Nothing to show: the boxes the layout names give the frame its size.
        for (int s = 0; s < 3; ++s) {
            const LayoutBox b = layouts.box(layoutId, s);
            // Only boxes at least 2 x 2 count, and only for stream types the layout includes (bit
            // s of types).
            if (!(c.types & (1u << s)) || b.w < 2 || b.h < 2)
                continue;
            left = std::min<int64_t>(left, b.x);
            top = std::min<int64_t>(top, b.y);
            right = std::max<int64_t>(right, int64_t(b.x) + b.w);
            bottom = std::max<int64_t>(bottom, int64_t(b.y) + b.h);
        }
        if (left == INT64_MAX) {
            left = top = 0;
            right = kEmptyFrameWidth;
            bottom = kEmptyFrameHeight;
        }
    }
    // The span is rounded, not the position: rectangles spanning x 10 to 363 give a width of 353,
    // rounded to 354, so one black column is added on the right.
    c.width = roundUpToEven(right - left);
    c.height = roundUpToEven(bottom - top);

    for (size_t s = 0; s < 3; ++s) {
        if (!c.shown[s])
            continue;
        PlacementRect r = placed.arranged[s];
        // Moves the rectangle into frame coordinates, so the leftmost and topmost shown rectangles
        // touch 0.
        r.left -= int32_t(left);
        r.right -= int32_t(left);
        r.top -= int32_t(top);
        r.bottom -= int32_t(top);
        c.rects[s] = r;
    }
    // Back to front as the QuickTime movie stacks its tracks, so that an
    // inset covers the picture it sits in.
    for (int s : DrawingOrder(TrackLayers(placed.arranged)))
        if (c.shown[size_t(s)])
            c.drawOrder.push_back(s);
    return c;
}

} // namespace lumo
