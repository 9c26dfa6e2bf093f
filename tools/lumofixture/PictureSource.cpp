/*
 * Draws the test pictures for one stream. The constructor picks the stream's background colour and
 * derives the square's size, start point and speed from the seed. draw then paints a YUV 4:2:0
 * frame with the square where a bouncing path puts it at the given play time. No state changes
 * after construction, so a picture depends only on stream, size, seed and play time.
 */
#include "PictureSource.h"

#include "FixtureOptions.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

namespace lumofixture {

namespace {

// Small deterministic generator so the same seed gives the same pictures everywhere.
uint32_t nextRandom(uint32_t& state)
{
    // Linear congruential step in 32-bit unsigned arithmetic, which wraps modulo 2^32 by the
    // language rules, so the sequence is identical on every platform.
    state = state * 1664525u + 1013904223u;
    // Drops the low 8 bits, whose period is short in a power-of-two-modulus generator, leaving a
    // 24-bit value.
    return state >> 8;
}

// Position on a path that bounces between 0 and range.
int bounce(int start, int speed, uint32_t playTimeMs, int range)
{
    // Zero or negative when the square is as large as the picture in this direction; the square
    // then stays at 0.
    if (range <= 0)
        return 0;
    // One round trip 0 → range → 0 is 2*range long, and the 64-bit maths keeps speed*ms from
    // overflowing.
    const int64_t period = 2 * int64_t(range);
    int64_t p = (start + int64_t(speed) * playTimeMs / 1000) % period;
    if (p < 0)
        p += period;
    // Folds the second half of the period back; e.g. range 100, period 200, p 150 gives 50 on the
    // way back.
    return int(p <= range ? p : period - p);
}

} // namespace

PictureSource::PictureSource(Stream stream, int width, int height, uint32_t seed)
    : m_width(width), m_height(height)
{
    // BT.601 limited-range colours.
    switch (stream) {
    case Stream::Local: m_y = 81, m_u = 90, m_v = 240; break;     // red
    case Stream::Remote: m_y = 145, m_u = 54, m_v = 34; break;    // green
    default: m_y = 41, m_u = 240, m_v = 110; break;               // blue
    }
    // A quarter of the shorter side, at least 2, rounded down to even so the square covers whole
    // chroma samples; 352x288 gives 72.
    m_square = std::max(2, std::min(width, height) / 4) & ~1;
    // Mixes stream into the seed so the streams of one recording start and move differently.
    uint32_t state = seed * 2654435761u + uint32_t(stream) * 40503u + 1;
    // The max(1, …) avoids a modulo by zero when the square spans the whole width.
    m_startX = int(nextRandom(state) % uint32_t(std::max(1, width - m_square)));
    m_startY = int(nextRandom(state) % uint32_t(std::max(1, height - m_square)));
    // Gives 40–119 px/s across and 30–89 px/s down.
    m_speedX = 40 + int(nextRandom(state) % 80);
    m_speedY = 30 + int(nextRandom(state) % 60);
}

void PictureSource::draw(AVFrame* frame, uint32_t playTimeMs) const
{
    // Rounded down to even so x0/2 and y0/2 fall on the chroma sample under the square's corner.
    const int x0 = bounce(m_startX, m_speedX, playTimeMs, m_width - m_square) & ~1;
    const int y0 = bounce(m_startY, m_speedY, playTimeMs, m_height - m_square) & ~1;
    for (int y = 0; y < m_height; ++y) {
        // Rows step by linesize, which may be wider than the picture.
        uint8_t* row = frame->data[0] + ptrdiff_t(y) * frame->linesize[0];
        std::memset(row, m_y, size_t(m_width));
        if (y >= y0 && y < y0 + m_square)
            std::memset(row + x0, 235, size_t(m_square));
    }
    for (int y = 0; y < m_height / 2; ++y) {
        uint8_t* u = frame->data[1] + ptrdiff_t(y) * frame->linesize[1];
        uint8_t* v = frame->data[2] + ptrdiff_t(y) * frame->linesize[2];
        std::memset(u, m_u, size_t(m_width / 2));
        std::memset(v, m_v, size_t(m_width / 2));
        if (y >= y0 / 2 && y < (y0 + m_square) / 2) {
            // 128 is neutral chroma, which with luma 235 shows the square as white.
            std::memset(u + x0 / 2, 128, size_t(m_square / 2));
            std::memset(v + x0 / 2, 128, size_t(m_square / 2));
        }
    }
}

} // namespace lumofixture
