/*
 * Places the local, remote and content pictures in the frame and layers their tracks.
 * PlaceLayoutStreams fits each shown stream's layout box to its picture, copies the result, and
 * lets ArrangeForLayout move the copies. The helpers change only rows, plus the columns of the
 * picture they put beside another. TrackLayers derives layers from the arranged rectangles by
 * overlap and area, and DrawingOrder turns the layers into a back-to-front stream order.
 */
#include "LayoutPlacement.h"

#include <algorithm>

namespace lumo {
namespace {

constexpr int32_t kGap = 5; // pixels between neighbouring videos

// The taller picture starts at row 0 and the shorter is centred on it; on a tie both start at 0.
// Example: heights 100 and 200 put b at 0..200 and a at 50..150.
void CentreVertically(PlacementRect& a, PlacementRect& b)
{
    const int32_t ha = a.Height(), hb = b.Height();
    if (ha < hb) {
        b.top = 0;
        b.bottom = hb;
        a.top = (b.bottom - ha) / 2;
        a.bottom = a.top + ha;
    } else {
        a.top = 0;
        a.bottom = ha;
        b.top = (a.bottom - hb) / 2;
        b.bottom = b.top + hb;
    }
}

void AlignTops(PlacementRect& a, PlacementRect& b)
{
    const int32_t ha = a.Height(), hb = b.Height();
    a.top = 0;
    a.bottom = ha;
    b.top = 0;
    b.bottom = hb;
}

void PutRightOf(const PlacementRect& a, PlacementRect& b)
{
    const int32_t wb = b.Width();
    b.left = a.right + kGap;
    b.right = b.left + wb;
}

// Side picture s with upper p and lower q stacked to its right.
void Stack(PlacementRect& s, PlacementRect& p, PlacementRect& q)
{
    const int32_t hs = s.Height(), hp = p.Height(), hq = q.Height();
    const int32_t sum = hp + hq;
    // The pair fits beside s with room to spare, so s takes rows 0..hs and its height is split
    // between p and q in proportion, each centred in its band. Example: hs 300, hp 100, hq 50 give
    // bands 200 and 100, p at 50..150 and q at 225..275.
    if (sum + kGap < hs) {
        s.top = 0;
        s.bottom = hs;
        // sum > 0 here only if a picture has a height; an empty stack stays at the top.
        const int32_t a = sum ? int32_t(int64_t(hp) * s.bottom / sum) : 0;
        const int32_t b = sum ? int32_t(int64_t(hq) * s.bottom / sum) : 0;
        p.top = (a - hp) / 2;
        p.bottom = p.top + hp;
        q.top = a + (b - hq) / 2;
        q.bottom = q.top + hq;
    } else {
        p.top = 0;
        p.bottom = hp;
        q.top = p.bottom + kGap;
        q.bottom = q.top + hq;
        s.top = (q.bottom - hs) / 2;
        s.bottom = s.top + hs;
    }
    // The wider of p and q (p on a tie) goes kGap right of s, and the other is centred on its
    // column; s keeps its left and right.
    PlacementRect& anchor = q.Width() > p.Width() ? q : p;
    PlacementRect& other = &anchor == &p ? q : p;
    const int32_t wa = anchor.Width(), wo = other.Width();
    anchor.left = s.right + kGap;
    anchor.right = anchor.left + wa;
    other.left = anchor.left + (wa - wo) / 2;
    other.right = other.left + wo;
}

} // namespace

PlacementRect FitToPicture(const LayoutBox& box, uint32_t w, uint32_t h)
{
    int64_t x = box.x, y = box.y, bw = box.w, bh = box.h;
    if (w != 0 && h != 0) {
        // The side to shrink is chosen by comparing the picture with 4:3, not with the box.
        // Example: box 400x300 and picture 1280x720 give 2880 < 3840, so the height becomes
        // 400*720/1280 = 225 and y moves down by 37.
        const uint64_t tall = uint64_t(h) * 4, wide = uint64_t(w) * 3; // h / w against 3 / 4
        if (tall < wide) {
            const int64_t fitted = bw * int64_t(h) / int64_t(w);
            y += (bh - fitted) / 2;
            bh = fitted;
        } else if (tall > wide) {
            const int64_t fitted = bh * int64_t(w) / int64_t(h);
            x += (bw - fitted) / 2;
            bw = fitted;
        }
    }
    PlacementRect r;
    r.left = int32_t(x);
    r.top = int32_t(y);
    r.right = int32_t(x + bw);
    r.bottom = int32_t(y + bh);
    return r;
}

void ArrangeForLayout(int id, PlacementRect& local, PlacementRect& remote, PlacementRect& content)
{
    switch (id) {
    case 3: CentreVertically(local, remote); PutRightOf(local, remote); break;
    case 4: AlignTops(local, remote); PutRightOf(local, remote); break;
    case 5: AlignTops(local, remote); PutRightOf(remote, local); break;
    case 6: CentreVertically(local, content); PutRightOf(local, content); break;
    case 7: AlignTops(content, local); PutRightOf(content, local); break;
    case 8: AlignTops(content, local); PutRightOf(local, content); break;
    case 9: CentreVertically(remote, content); PutRightOf(remote, content); break;
    case 10: AlignTops(remote, content); PutRightOf(remote, content); break;
    case 11: Stack(content, local, remote); break;
    case 12: Stack(remote, content, local); break;
    case 13: Stack(local, content, remote); break;
    default: break;
    }
}

LayoutPlacements PlaceLayoutStreams(const LayoutFile& layouts, int layoutId, const std::array<bool, 3>& shown,
                                    const std::array<PictureSize, 3>& pictures)
{
    LayoutPlacements p;
    for (size_t s = 0; s < 3; ++s)
        if (shown[s])
            p.fitted[s] = FitToPicture(layouts.box(layoutId, int(s)), pictures[s].width, pictures[s].height);
    p.arranged = p.fitted;
    ArrangeForLayout(layoutId, p.arranged[0], p.arranged[1], p.arranged[2]);
    // Reset after arranging, since hidden streams took part as empty rectangles and a helper may
    // have moved them.
    for (size_t s = 0; s < 3; ++s)
        if (!shown[s])
            p.arranged[s] = PlacementRect();
    return p;
}

namespace {
int64_t Area(const PlacementRect& r) { return int64_t(r.Width()) * r.Height(); }

bool Overlap(const PlacementRect& a, const PlacementRect& b)
{
    // Strict comparisons, so rectangles that only share an edge do not overlap.
    return Area(a) > 0 && Area(b) > 0 && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
} // namespace

std::array<int32_t, 3> TrackLayers(const std::array<PlacementRect, 3>& placed)
{
    std::array<int32_t, 3> layers{-1, -1, -1};
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j)
            if (i != j && Overlap(placed[i], placed[j]) && Area(placed[j]) > Area(placed[i]))
                --layers[i];
    return layers;
}

std::array<int, 3> DrawingOrder(const std::array<int32_t, 3>& layers)
{
    std::array<int, 3> order{0, 1, 2};
    // Higher layers lie further back and come first, and stable_sort keeps local, remote, content
    // within a layer. Example: layers {-2, -1, -1} give {1, 2, 0}.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return layers[size_t(a)] > layers[size_t(b)]; });
    return order;
}

} // namespace lumo
