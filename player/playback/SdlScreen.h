#pragma once
// The player's 1024 x 576 video screen on SDL2.
//
// SDL2 renderers must be used from one thread only, but the screen is drawn on by the video
// thread (pictures), the GUI thread (black fill on a layout switch) and the play-progress thread
// (whole-screen refresh while paused). So the screen owns a small render thread: every
// operation below may be called from any thread; it is handed to the render thread, carried out
// there in call order, and the call returns once it is done. While idle the render thread also
// puts the picture back when X reports the window exposed.
//
// The screen keeps its own image (a 1024 x 576 render target) that persists between calls, like
// a screen surface: drawing changes the image, `show()` puts the whole image on the window.
//
// Embedding: construct on the GUI thread with the native window id of the video widget
// (`QWidget::winId()` of `imgWidget`; give that widget Qt::WA_NativeWindow, WA_PaintOnScreen and
// WA_NoSystemBackground so Qt does not paint over the video). With id 0 the screen opens its own
// 1024 x 576 window (tests, or a manager created without a window). SDL keeps one video state per
// process, so keep one screen at a time.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A rectangle on the screen, in pixels.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;

    bool isEmpty() const { return w <= 0 || h <= 0; }
    bool operator==(const ScreenRect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
    bool operator!=(const ScreenRect& o) const { return !(*this == o); }
};

// Pixels read back from the screen: 8-bit R, G, B per pixel, rows top to bottom, no padding.
struct RgbImage {
    int nWidth = 0;
    int nHeight = 0;
    std::vector<uint8_t> rgb;

    bool isNull() const { return nWidth <= 0 || nHeight <= 0; }
    std::array<uint8_t, 3> pixel(int x, int y) const
    {
        const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(nWidth) + static_cast<size_t>(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

class CSdlScreen {
public:
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 576;
    static ScreenRect wholeScreen() { return {0, 0, kWidth, kHeight}; }

    // nNativeWindow: X11 window id to draw into, or 0 for a window of our own. Initialises the
    // SDL video subsystem (reference-counted, so it coexists with SDL audio). Check isOpen().
    explicit CSdlScreen(unsigned long nNativeWindow = 0);
    ~CSdlScreen();
    CSdlScreen(const CSdlScreen&) = delete;
    CSdlScreen& operator=(const CSdlScreen&) = delete;

    // False when SDL, the window or the renderer could not be set up; every operation then
    // returns false / an empty image. errorText() says why.
    bool isOpen() const;
    std::string errorText() const;

    // Fills the picture's planes, planar 4:2:0 in Y, U, V order, each plane with its stride; the
    // planes are the overlay's own memory (the YV12 V/U order is already taken care of). Runs on
    // the render thread while the caller waits, so it must not call the screen itself; returns
    // false to abandon the picture.
    using PictureWriter = std::function<bool(uint8_t* const planes[3], const int strides[3])>;

    // Takes a YV12 overlay of the rectangle's size (made on first use, then kept for the next
    // pictures of that size), lets `write` fill all of it, draws it into the rectangle and shows
    // the screen (the software renderer sends only that rectangle to the window, whose other
    // parts already show the image). False if the rectangle is empty, the overlay cannot be made
    // or `write` refused.
    bool drawPicture(const ScreenRect& rect, const PictureWriter& write);
    // The same with a picture that already has the rectangle's size: its planar 4:2:0 planes
    // (Y, U, V with their strides) go into the overlay as they are, with no scaling pass.
    bool drawPlanes(const ScreenRect& rect, const uint8_t* const planes[3], const int strides[3]);

    // Fills a rectangle of the image black (not shown until show()).
    bool fillBlack(const ScreenRect& rect);
    // Puts the whole image on the window again (also the refresh while paused).
    // In a window of another size (full screen) the image is scaled to fit,
    // with black bars where the shapes differ.
    bool show();
    // The window now has this size (full screen and back); shows the image in it.
    bool setOutputSize(int nWidth, int nHeight);
    // Where the image goes in a window of that size: the largest 16:9 rectangle, centred.
    static ScreenRect fitScreen(int nWidth, int nHeight);
    // The whole screen black, shown.
    bool clearAndShow();

    // Reads the image back (clipped to the screen).
    RgbImage readPixels(const ScreenRect& rect = wholeScreen());

    // How many times the image, or a part of it, went to the window since construction
    // (diagnostics: a paused or stopped player draws only when something changed).
    uint64_t presentCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};
