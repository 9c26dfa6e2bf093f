#pragma once
// Where each video stream sits in the movie frame: the box a layout gives it,
// narrowed to the stream's own aspect ratio, then arranged next to the other
// streams according to the layout id.
#include "LayoutFile.h"

#include <array>
#include <cstdint>

namespace lumo {

struct PlacementRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool operator==(const PlacementRect& o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};

// Shrinks the box to the picture's aspect ratio and centres the picture in
// it; a picture of unknown size (0) or of exactly 4:3 keeps the box.
PlacementRect FitToPicture(const LayoutBox& box, uint32_t pictureWidth, uint32_t pictureHeight);

// Moves the placements next to each other for layout ids 3 to 13; other ids
// keep them. A stream not shown has an empty placement.
void ArrangeForLayout(int layoutId, PlacementRect& local, PlacementRect& remote, PlacementRect& content);

struct PictureSize {
    uint32_t width = 0, height = 0;
};

// Where a layout puts the local, remote and content streams: each shown
// stream's box fitted to its picture, then arranged for the layout id.
// Streams not shown have empty placements in both sets.
struct LayoutPlacements {
    std::array<PlacementRect, 3> fitted;   // before the arrangement
    std::array<PlacementRect, 3> arranged; // where the pictures go
};
LayoutPlacements PlaceLayoutStreams(const LayoutFile& layouts, int layoutId, const std::array<bool, 3>& shown,
                                    const std::array<PictureSize, 3>& pictures);

// Track layers of the placements of local, remote and content (lower is
// nearer the viewer): -1, and one less for every larger picture a picture
// lies on, so that an inset is drawn in front of the picture it sits in. An
// empty placement (a stream not shown) overlaps nothing.
std::array<int32_t, 3> TrackLayers(const std::array<PlacementRect, 3>& placed);

// The streams in the order their tracks are drawn, back to front: by layer,
// and local, remote, content within a layer; for players that draw tracks in
// order rather than by layer.
std::array<int, 3> DrawingOrder(const std::array<int32_t, 3>& layers);

} // namespace lumo
