#include "LayoutCanvas.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

namespace lumo {
namespace {

// The chroma columns (or rows) a luma span [from, to) covers in 4:2:0.
void chromaSpan(int32_t from, int32_t to, int32_t limit, int32_t& cFrom, int32_t& cTo)
{
    cFrom = from / 2;
    cTo = std::min((to + 1) / 2, limit);
}

} // namespace

CLayoutCanvas::CLayoutCanvas(const ComposedLayout& layout)
    : m_layout(layout)
{
    m_pFrame = av_frame_alloc();
    if (!m_pFrame)
        return;
    m_pFrame->format = AV_PIX_FMT_YUV420P;
    m_pFrame->width = layout.width;
    m_pFrame->height = layout.height;
    if (layout.width <= 0 || layout.height <= 0 || av_frame_get_buffer(m_pFrame, 0) < 0) {
        av_frame_free(&m_pFrame);
        return;
    }
    PlacementRect all;
    all.right = layout.width;
    all.bottom = layout.height;
    Fill(all);
}

CLayoutCanvas::~CLayoutCanvas() { av_frame_free(&m_pFrame); }

void CLayoutCanvas::Fill(const PlacementRect& r)
{
    AVFrame* f = m_pFrame;
    for (int32_t y = r.top; y < r.bottom; ++y)
        std::memset(f->data[0] + ptrdiff_t(y) * f->linesize[0] + r.left, kBlackY, size_t(r.Width()));
    int32_t cx0, cx1, cy0, cy1;
    chromaSpan(r.left, r.right, f->width / 2, cx0, cx1);
    chromaSpan(r.top, r.bottom, f->height / 2, cy0, cy1);
    for (int plane = 1; plane <= 2; ++plane)
        for (int32_t y = cy0; y < cy1; ++y)
            std::memset(f->data[plane] + ptrdiff_t(y) * f->linesize[plane] + cx0, kBlackChroma, size_t(cx1 - cx0));
}

void CLayoutCanvas::Copy(const PlacementRect& r, const AVFrame& p)
{
    AVFrame* f = m_pFrame;
    const int32_t w = std::min(r.Width(), int32_t(p.width));
    const int32_t h = std::min(r.Height(), int32_t(p.height));
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(f->data[0] + ptrdiff_t(r.top + y) * f->linesize[0] + r.left,
                    p.data[0] + ptrdiff_t(y) * p.linesize[0], size_t(w));
    // A rectangle at an odd position shares its first chroma sample with the
    // pixel before it: the picture's chroma starts there, half a pixel early,
    // and its last column and row are repeated where the span is one longer.
    int32_t cx0, cx1, cy0, cy1;
    chromaSpan(r.left, r.left + w, f->width / 2, cx0, cx1);
    chromaSpan(r.top, r.top + h, f->height / 2, cy0, cy1);
    const int32_t pw = (p.width + 1) / 2, ph = (p.height + 1) / 2;
    const int32_t cw = std::min(cx1 - cx0, pw);
    for (int plane = 1; plane <= 2; ++plane) {
        for (int32_t y = cy0; y < cy1; ++y) {
            const uint8_t* from = p.data[plane] + ptrdiff_t(std::min(y - cy0, ph - 1)) * p.linesize[plane];
            uint8_t* to = f->data[plane] + ptrdiff_t(y) * f->linesize[plane] + cx0;
            std::memcpy(to, from, size_t(cw));
            if (cx1 - cx0 > cw)
                std::memset(to + cw, from[cw - 1], size_t(cx1 - cx0 - cw));
        }
    }
}

AVFrame* CLayoutCanvas::Draw(const std::array<const AVFrame*, 3>& pictures)
{
    // The encoder may still hold the last frame drawn: draw into a copy then.
    if (!m_pFrame || av_frame_make_writable(m_pFrame) < 0)
        return nullptr;
    for (int s : m_layout.drawOrder) {
        const PlacementRect& r = m_layout.rects[size_t(s)];
        if (pictures[size_t(s)])
            Copy(r, *pictures[size_t(s)]);
        else
            Fill(r);
    }
    return m_pFrame;
}

} // namespace lumo
