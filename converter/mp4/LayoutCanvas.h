#pragma once
// The composed picture of one layout: black where no stream is, each shown
// stream's picture (already scaled to its rectangle) copied into its
// rectangle, back to front in the layout's draw order.
#include "ComposedLayout.h"

#include <array>

struct AVFrame;

namespace lumo {

class CLayoutCanvas {
public:
    explicit CLayoutCanvas(const ComposedLayout& layout);
    ~CLayoutCanvas();
    CLayoutCanvas(const CLayoutCanvas&) = delete;
    CLayoutCanvas& operator=(const CLayoutCanvas&) = delete;

    bool IsValid() const { return m_pFrame != nullptr; }

    // Draws the streams' pictures: pictures[s] is stream s's picture at the
    // size of its rectangle (YUV 4:2:0), or nullptr for a black rectangle.
    // Returns the frame to encode, or nullptr when it cannot be written to.
    AVFrame* Draw(const std::array<const AVFrame*, 3>& pictures);

private:
    void Fill(const PlacementRect& r);
    void Copy(const PlacementRect& r, const AVFrame& picture);

    const ComposedLayout m_layout;
    AVFrame* m_pFrame = nullptr;
};

// Black in limited-range YUV.
constexpr uint8_t kBlackY = 16;
constexpr uint8_t kBlackChroma = 128;

} // namespace lumo
