#pragma once
// Test pictures: a saturated colour filling the picture (red Local, green
// Remote, blue Content) with a white square that moves with play time, so
// successive pictures differ and a viewer can tell the streams apart.
#include <cstdint>

struct AVFrame;

namespace lumofixture {

enum class Stream;

class PictureSource {
public:
    PictureSource(Stream stream, int width, int height, uint32_t seed);

    // Fills a YUV 4:2:0 frame of the source's size with the picture at playTimeMs.
    void draw(AVFrame* frame, uint32_t playTimeMs) const;

private:
    int m_width;
    int m_height;
    uint8_t m_y, m_u, m_v;
    int m_square;
    int m_startX, m_startY;
    int m_speedX, m_speedY; // pixels per second
};

} // namespace lumofixture
