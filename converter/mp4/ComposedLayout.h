#pragma once
// The picture of a layout in a composed movie: the frame is the box that the
// placed rectangles span (rounded up to even sizes, as 4:2:0 pictures need),
// and each shown stream fills exactly the rectangle where the layout's
// QuickTime track header puts it (the same fit and arrangement rules, from
// LayoutPlacement). Pictures are stacked as the QuickTime tracks are
// (TrackLayers, DrawingOrder): a picture-in-picture inset covers the large
// picture and not the other way.
#include "../ConvertTypes.h"
#include "LayoutFile.h"
#include "LayoutPlacement.h"

#include <array>
#include <cstdint>
#include <vector>

namespace lumo {

struct ComposedLayout {
    int id = 0;
    QString description;
    uint32_t types = 0;
    int width = 0, height = 0;              // the frame
    std::array<bool, 3> shown{};            // local, remote, content with a picture in the frame
    std::array<PlacementRect, 3> rects;     // in frame coordinates; empty when not shown
    std::vector<int> drawOrder;             // shown streams, back to front
};

// The layout's frame and rectangles. tracked: the streams that have a track
// in the layout's QuickTime movie (ShownStreams); tracks give their picture
// sizes. A layout that shows no stream gets a black frame the size its own
// boxes span (or 640 x 480), so its sound still has a picture.
ComposedLayout ComposeLayout(const LayoutFile& layouts, int layoutId, const std::array<StreamRecord, 3>& tracks,
                             const std::array<bool, 3>& tracked);

} // namespace lumo
