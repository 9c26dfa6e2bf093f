// The SDL2 screen: YV12 pictures, black fills, the persistent image, several calling threads, and
// drawing into a native window that Qt owns.
#include "SdlScreen.h"
#include "VideoTestSupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

using namespace videotest;

namespace {

struct Yuv {
    uint8_t y, u, v;
};

// Draws a solid picture given in Y, U, V values.
bool drawSolid(CSdlScreen& screen, const ScreenRect& rect, const Yuv& c)
{
    return screen.drawPicture(rect, [&](uint8_t* const planes[3], const int strides[3]) {
        const uint8_t values[3] = {c.y, c.u, c.v};
        for (int p = 0; p < 3; ++p) {
            const int rows = p == 0 ? rect.h : (rect.h + 1) / 2;
            const int cols = p == 0 ? rect.w : (rect.w + 1) / 2;
            for (int r = 0; r < rows; ++r)
                std::fill_n(planes[p] + static_cast<ptrdiff_t>(r) * strides[p], cols, values[p]);
        }
        return true;
    });
}

// BT.601 studio-range values of the primaries: U and V differ strongly, so a swap of the two
// chroma planes turns each colour into another.
constexpr Yuv kYuvRed{81, 90, 240};
constexpr Yuv kYuvGreen{145, 54, 34};
constexpr Yuv kYuvBlue{41, 240, 110};

class SdlScreenTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(screen.isOpen()) << screen.errorText(); }
    CSdlScreen screen;
};

TEST_F(SdlScreenTest, StartsBlackAndDrawsPicturesInTheirColours)
{
    const RgbImage start = screen.readPixels();
    ASSERT_EQ(start.nWidth, 1024);
    ASSERT_EQ(start.nHeight, 576);
    EXPECT_EQ(countColour(start, Colour::Black), 1024L * 576L);

    const struct {
        ScreenRect rect;
        Yuv yuv;
        Colour colour;
    } pictures[] = {
        {{0, 96, 512, 384}, kYuvRed, Colour::Red},
        {{779, 0, 234, 192}, kYuvGreen, Colour::Green},
        {{768, 384, 255, 191}, kYuvBlue, Colour::Blue}, // odd sizes: chroma rounds up
    };
    for (const auto& p : pictures)
        ASSERT_TRUE(drawSolid(screen, p.rect, p.yuv));
    const RgbImage image = screen.readPixels();
    // Each picture is still there after the later ones were drawn: the image persists.
    for (const auto& p : pictures) {
        const PlaceCheck c = checkPlace(image, p.rect, p.rect, p.colour);
        EXPECT_EQ(c.nWrongInside, 0) << colourName(p.colour) << ": " << c.toString();
        EXPECT_EQ(countColour(image, p.colour), static_cast<long>(p.rect.w) * p.rect.h) << colourName(p.colour);
    }
}

TEST_F(SdlScreenTest, FillShowAndReadBackClip)
{
    const ScreenRect whole = CSdlScreen::wholeScreen();
    ASSERT_TRUE(drawSolid(screen, whole, kYuvRed));
    const ScreenRect hole{100, 50, 200, 100};
    ASSERT_TRUE(screen.fillBlack(hole));
    ASSERT_TRUE(screen.show());
    RgbImage image = screen.readPixels();
    EXPECT_EQ(checkPlace(image, whole, whole, Colour::Red).nWrongInside, 200L * 100L);
    EXPECT_EQ(checkPlace(image, hole, {}, Colour::Red).nWrongOutside, 0);

    // A request that reaches past the screen is clipped to it.
    const RgbImage corner = screen.readPixels({1000, 560, 100, 100});
    EXPECT_EQ(corner.nWidth, 24);
    EXPECT_EQ(corner.nHeight, 16);
    EXPECT_TRUE(screen.readPixels({2000, 0, 10, 10}).isNull());
    EXPECT_FALSE(drawSolid(screen, {0, 0, 0, 10}, kYuvRed));
    EXPECT_FALSE(screen.drawPicture({0, 0, 8, 8}, [](uint8_t* const*, const int*) { return false; }));

    ASSERT_TRUE(screen.clearAndShow());
    EXPECT_EQ(countColour(screen.readPixels(), Colour::Black), 1024L * 576L);
}

TEST_F(SdlScreenTest, ServesSeveralThreadsAtOnce)
{
    // Two drawing threads and one that refreshes and blanks another area, as the video thread,
    // the GUI thread and the progress thread do.
    const ScreenRect left{0, 96, 512, 384};
    const ScreenRect right{512, 96, 512, 384};
    std::thread a([&] {
        for (int i = 0; i < 60; ++i)
            EXPECT_TRUE(drawSolid(screen, left, kYuvRed));
    });
    std::thread b([&] {
        for (int i = 0; i < 60; ++i)
            EXPECT_TRUE(drawSolid(screen, right, kYuvBlue));
    });
    std::thread c([&] {
        for (int i = 0; i < 60; ++i) {
            EXPECT_TRUE(screen.fillBlack({0, 0, 1024, 96}));
            EXPECT_TRUE(screen.show());
        }
    });
    a.join();
    b.join();
    c.join();
    const RgbImage image = screen.readPixels();
    EXPECT_EQ(checkPlace(image, left, left, Colour::Red).nWrongInside, 0);
    EXPECT_EQ(checkPlace(image, right, right, Colour::Blue).nWrongInside, 0);
    EXPECT_EQ(checkPlace(image, {0, 0, 1024, 96}, {}, Colour::Black).nWrongOutside, 0);
}

TEST_F(SdlScreenTest, PicturesOfManySizesInTurn)
{
    // More sizes than the screen keeps overlays for, then the first sizes again at other places
    // and in other colours: each picture covers exactly its rectangle in its own colour.
    const Yuv yuvs[] = {kYuvRed, kYuvGreen, kYuvBlue};
    const Colour colours[] = {Colour::Red, Colour::Green, Colour::Blue};
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(screen.clearAndShow());
        std::vector<std::pair<ScreenRect, Colour>> drawn;
        for (int i = 0; i < 12; ++i) {
            const ScreenRect rect{(i % 6) * 170 + round * 3, (i / 6) * 280 + round * 5, 40 + i * 9, 30 + i * 17};
            const int c = (i + round) % 3;
            ASSERT_TRUE(drawSolid(screen, rect, yuvs[c]));
            drawn.emplace_back(rect, colours[c]);
        }
        const RgbImage image = screen.readPixels();
        long expected[3] = {0, 0, 0};
        for (const auto& [rect, colour] : drawn) {
            const PlaceCheck check = checkPlace(image, rect, rect, colour);
            EXPECT_EQ(check.nWrongInside, 0) << "round " << round << ": " << check.toString();
            const int c = colour == Colour::Red ? 0 : colour == Colour::Green ? 1 : 2;
            expected[c] += static_cast<long>(rect.w) * rect.h;
        }
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(countColour(image, colours[c]), expected[c])
                << "round " << round << ": " << colourName(colours[c]);
        }
    }
}

TEST(SdlScreenEmbedded, DrawsIntoTheWindowOfAWidget)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char name[] = "video_screen_test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(1024, 576);
    window.setAttribute(Qt::WA_NativeWindow);
    window.setAttribute(Qt::WA_PaintOnScreen);
    window.setAttribute(Qt::WA_NoSystemBackground);
    window.show();
    ASSERT_TRUE(eventually([&] {
        QApplication::processEvents();
        return window.isVisible() && window.windowHandle() && window.windowHandle()->isExposed();
    }));

    CSdlScreen screen(static_cast<unsigned long>(window.winId()));
    ASSERT_TRUE(screen.isOpen()) << screen.errorText();
    const ScreenRect rect{768, 0, 256, 192};
    ASSERT_TRUE(drawSolid(screen, rect, kYuvGreen));

    // What the X server holds for the window, not only our own image.
    QImage grabbed;
    const auto windowShows = [&](int x, int y, Colour colour) {
        grabbed = window.screen()->grabWindow(window.winId()).toImage();
        if (grabbed.width() != 1024)
            return false;
        const QRgb px = grabbed.pixel(x, y);
        return classify(Rgb{static_cast<uint8_t>(qRed(px)), static_cast<uint8_t>(qGreen(px)),
                            static_cast<uint8_t>(qBlue(px))})
            == colour;
    };
    ASSERT_TRUE(eventually([&] { return windowShows(900, 100, Colour::Green); }))
        << "the picture never reached the window";
    EXPECT_TRUE(windowShows(100, 300, Colour::Black));

    // Unmapped and mapped again, the window has lost its pixels; the screen puts them back.
    window.hide();
    ASSERT_TRUE(eventually([&] {
        QApplication::processEvents();
        return !window.isVisible();
    }));
    window.show();
    ASSERT_TRUE(eventually([&] {
        QApplication::processEvents();
        return windowShows(900, 100, Colour::Green);
    })) << "the picture did not come back after an expose";

    // A later picture elsewhere reaches the window and leaves the earlier one as it was.
    ASSERT_TRUE(drawSolid(screen, {0, 96, 512, 384}, kYuvBlue));
    ASSERT_TRUE(eventually([&] { return windowShows(200, 300, Colour::Blue); }))
        << "the second picture never reached the window";
    EXPECT_TRUE(windowShows(900, 100, Colour::Green));
    EXPECT_TRUE(windowShows(600, 300, Colour::Black));

    // Blanked and shown, the whole window goes black.
    ASSERT_TRUE(screen.clearAndShow());
    EXPECT_TRUE(eventually([&] {
        return windowShows(200, 300, Colour::Black) && windowShows(900, 100, Colour::Black);
    })) << "the blank screen never reached the window";
}

} // namespace
