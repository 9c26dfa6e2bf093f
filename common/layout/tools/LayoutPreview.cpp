// Draws the preview image of every layout in "layout.ini" from its boxes:
// Near red, Far green, Content blue, as the streams look in our test pictures.
// Usage: lumolayoutpreview LAYOUT_INI OUTPUT_IMG_FOLDER
#include "LayoutFile.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv)
{
    // The exit status is 2 for wrong usage, and 1 for an unreadable layout file or an image that
    // cannot be written.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LAYOUT_INI OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    lumo::LayoutFile layouts(QString::fromLocal8Bit(argv[1]));
    if (!layouts.exists()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QString outDir = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(outDir);

    const QColor colours[3] = {QColor(200, 40, 40), QColor(40, 170, 60), QColor(50, 80, 210)};
    constexpr int kWidth = 160, kHeight = 120, kMargin = 4;
    for (int id = 0; id < layouts.layoutCount(); ++id) {
        const uint32_t types = layouts.types(id);
        // Starting at 1 keeps the divisions below finite when a layout shows no stream.
        int right = 1, bottom = 1;
        for (int s = 0; s < 3; ++s) {
            if (types & (1u << s)) {
                const lumo::LayoutBox b = layouts.box(id, s);
                right = std::max(right, b.x + b.w);
                bottom = std::max(bottom, b.y + b.h);
            }
        }
        // The extent of all shown boxes is fitted into the area inside the margins, keeping its
        // aspect: right 1280 and bottom 720 give scale min(0.11875, 0.1556) = 0.11875, which is a
        // 152 by 85 picture at offset 4, 17.
        const double scale = std::min(double(kWidth - 2 * kMargin) / right, double(kHeight - 2 * kMargin) / bottom);
        const int offX = (kWidth - int(right * scale)) / 2, offY = (kHeight - int(bottom * scale)) / 2;

        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        image.fill(QColor(24, 24, 24));
        QPainter p(&image);
        // Larger boxes first, so a picture-in-picture box stays visible on top.
        int order[3] = {0, 1, 2};
        // Streams the layout does not show still take part in the sort, but they are skipped when
        // drawing.
        std::sort(order, order + 3, [&](int a, int b) {
            const auto ba = layouts.box(id, a), bb = layouts.box(id, b);
            return ba.w * ba.h > bb.w * bb.h;
        });
        for (int s : order) {
            if (!(types & (1u << s)))
                continue;
            const lumo::LayoutBox b = layouts.box(id, s);
            // Each side is at least one pixel, so a very small box still shows.
            const QRect r(offX + int(b.x * scale), offY + int(b.y * scale), std::max(1, int(b.w * scale)),
                          std::max(1, int(b.h * scale)));
            p.fillRect(r, colours[s]);
            p.setPen(QColor(235, 235, 235));
            // Shrinking by one pixel keeps the outline inside the filled rectangle.
            p.drawRect(r.adjusted(0, 0, -1, -1));
        }
        p.end();
        const QString file = outDir + '/' + layouts.imageName(id) + ".png";
        // The first failed save ends the run; images already written stay.
        if (!image.save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
