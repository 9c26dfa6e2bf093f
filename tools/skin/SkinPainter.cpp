// Draws the player's skin: background, button states, slider handle, icons,
// loading animation and the logo. Run once; the results are committed under
// resources/ so the build needs no drawing step.
//
//   lumoskin OUTPUT_RESOURCE_DIR LOGO_PNG
#include "GifWriter.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <cstdio>
#include <functional>

namespace {

// Used for hover and pressed rings and glyphs, the hovered volume handle, the logo and the
// background's divider line.
const QColor kAccent(255, 124, 0);
const QColor kGlyph(214, 218, 224);
const QColor kDisabled(110, 114, 120);

// Each button gets one PNG per state.
enum class State { Normal, Hover, Pressed, Disabled };

using Glyph = std::function<void(QPainter&, const QRectF&, const QColor&)>;

// Reports the failing path and returns false so main can go on with the remaining images and still
// exit with 1.
bool save(const QImage& img, const QString& path)
{
    if (!img.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// Premultiplied ARGB cleared to transparent, so only painted pixels show.
QImage canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// A round button face; the glyph is drawn inside the inner square.
QImage button(int size, State state, const Glyph& glyph)
{
    QImage img = canvas(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The margin keeps the antialiased ring, up to 2 px wide, inside the image.
    const qreal m = 2.5;
    QRectF face(m, m, size - 2 * m, size - 2 * m);
    const bool pressed = state == State::Pressed;
    // Half a pixel right and one down makes the face look pushed in.
    if (pressed)
        face.translate(0.5, 1.0);

    QLinearGradient g(face.topLeft(), face.bottomLeft());
    switch (state) {
    case State::Normal:
        g.setColorAt(0, QColor(78, 82, 90));
        g.setColorAt(1, QColor(34, 36, 41));
        break;
    case State::Hover:
        g.setColorAt(0, QColor(96, 100, 110));
        g.setColorAt(1, QColor(44, 46, 52));
        break;
    // The gradient runs dark to light, the reverse of the raised states, so the face reads as
    // sunken.
    case State::Pressed:
        g.setColorAt(0, QColor(28, 30, 34));
        g.setColorAt(1, QColor(58, 60, 66));
        break;
    case State::Disabled:
        // Alpha 160 makes disabled faces partly see-through.
        g.setColorAt(0, QColor(60, 62, 66, 160));
        g.setColorAt(1, QColor(40, 42, 46, 160));
        break;
    }
    // The ring is accent-coloured on hover and press, near black otherwise; the hover ring is 2 px
    // instead of 1.5.
    QColor ring = state == State::Hover || state == State::Pressed ? kAccent : QColor(20, 21, 24);
    p.setPen(QPen(ring, state == State::Hover ? 2.0 : 1.5));
    p.setBrush(g);
    p.drawEllipse(face);
    if (state == State::Normal || state == State::Hover) {
        // Soft highlight on the upper half gives the face some depth.
        QRectF shine = face.adjusted(face.width() * 0.18, 2, -face.width() * 0.18, -face.height() * 0.52);
        QLinearGradient s(shine.topLeft(), shine.bottomLeft());
        s.setColorAt(0, QColor(255, 255, 255, 60));
        s.setColorAt(1, QColor(255, 255, 255, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(s);
        p.drawEllipse(shine);
    }
    // Grey ink when disabled, light ink when normal, accent ink when hovered or pressed.
    const QColor ink = state == State::Disabled ? kDisabled
                     : state == State::Normal   ? kGlyph
                                                : kAccent;
    // 29% in from each side; a 49 px button has a 44 px face and an 18.48 px glyph box.
    const qreal inset = face.width() * 0.29;
    glyph(p, face.adjusted(inset, inset, -inset, -inset), ink);
    return img;
}

void fillPath(QPainter& p, const QPainterPath& path, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(path);
}

QPainterPath triangleRight(const QRectF& r)
{
    QPainterPath path;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right(), r.center().y());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    return path;
}

QPainterPath triangleLeft(const QRectF& r)
{
    QPainterPath path;
    path.moveTo(r.right(), r.top());
    path.lineTo(r.left(), r.center().y());
    path.lineTo(r.right(), r.bottom());
    path.closeSubpath();
    return path;
}

void glyphPlay(QPainter& p, const QRectF& r, const QColor& c)
{
    fillPath(p, triangleRight(r.adjusted(r.width() * 0.18, 0, 0, 0)), c);
}

void glyphPause(QPainter& p, const QRectF& r, const QColor& c)
{
    // Each bar is 30% of the width and 8% in from its edge, which leaves a 24% gap between them.
    const qreal bar = r.width() * 0.3;
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(r.left() + r.width() * 0.08, r.top(), bar, r.height()), 1.5, 1.5);
    p.drawRoundedRect(QRectF(r.right() - r.width() * 0.08 - bar, r.top(), bar, r.height()), 1.5, 1.5);
}

void glyphStop(QPainter& p, const QRectF& r, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), 2, 2);
}

void glyphForward(QPainter& p, const QRectF& r, const QColor& c)
{
    const qreal half = r.width() / 2;
    // Each triangle is half the box wide, trimmed 12% top and bottom; the second one starts at the
    // first one's tip.
    QRectF t = r.adjusted(0, r.height() * 0.12, -half, -r.height() * 0.12);
    fillPath(p, triangleRight(t), c);
    fillPath(p, triangleRight(t.translated(half, 0)), c);
}

void glyphBackward(QPainter& p, const QRectF& r, const QColor& c)
{
    const qreal half = r.width() / 2;
    QRectF t = r.adjusted(0, r.height() * 0.12, -half, -r.height() * 0.12);
    fillPath(p, triangleLeft(t), c);
    fillPath(p, triangleLeft(t.translated(half, 0)), c);
}

// Eject-style symbol: a triangle over a bar.
void glyphOpen(QPainter& p, const QRectF& r, const QColor& c)
{
    QPainterPath tri;
    tri.moveTo(r.left(), r.top() + r.height() * 0.6);
    tri.lineTo(r.center().x(), r.top());
    tri.lineTo(r.right(), r.top() + r.height() * 0.6);
    tri.closeSubpath();
    fillPath(p, tri, c);
    // Uses the brush that fillPath left set to the glyph colour with no pen.
    p.drawRoundedRect(QRectF(r.left(), r.bottom() - r.height() * 0.22, r.width(), r.height() * 0.22), 1, 1);
}

void glyphInfo(QPainter& p, const QRectF& r, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    const qreal w = r.width() * 0.24;
    const qreal x = r.center().x() - w / 2;
    // The dot is one pixel wider than the stem and sits on top of it.
    p.drawEllipse(QRectF(x - 0.5, r.top(), w + 1, w + 1));
    p.drawRoundedRect(QRectF(x, r.top() + r.height() * 0.36, w, r.height() * 0.64), 1, 1);
}

// Two panes side by side with a small one inset: a change of arrangement.
void glyphLayout(QPainter& p, const QRectF& r, const QColor& c)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(c, 2.0));
    QRectF frame = r.adjusted(0, r.height() * 0.12, 0, -r.height() * 0.12);
    p.drawRoundedRect(frame, 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // The small pane fills most of the top right quarter; the thin rectangle below is the divider
    // between the two halves.
    p.drawRect(QRectF(frame.center().x() + 1, frame.top() + 3, frame.width() / 2 - 4, frame.height() / 2 - 2));
    p.drawRect(QRectF(frame.center().x() - 0.75, frame.top(), 1.5, frame.height()));
}

// A film strip with an arrow: turn into a movie.
void glyphConvert(QPainter& p, const QRectF& r, const QColor& c)
{
    p.setPen(QPen(c, 1.8));
    p.setBrush(Qt::NoBrush);
    QRectF strip(r.left(), r.top(), r.width() * 0.62, r.height());
    p.drawRoundedRect(strip, 1.5, 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    for (int i = 0; i < 4; ++i) {
        // Four perforations per side, spread over the strip's height minus 2 px at each end.
        const qreal y = strip.top() + 2 + i * (strip.height() - 4) / 4;
        p.drawRect(QRectF(strip.left() + 1.5, y, 2, 2));
        p.drawRect(QRectF(strip.right() - 3.5, y, 2, 2));
    }
    QPainterPath arrow;
    const qreal ax = strip.right() + 1.5, cy = r.center().y();
    arrow.moveTo(ax, cy - r.height() * 0.28);
    // The arrow tip reaches 1.5 px past the glyph box, into the face's inset.
    arrow.lineTo(r.right() + 1.5, cy);
    arrow.lineTo(ax, cy + r.height() * 0.28);
    arrow.closeSubpath();
    fillPath(p, arrow, c);
}

QImage background()
{
    // The top 576 rows are the video area and the bottom 103 the control strip.
    QImage img(1024, 679, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient video(0, 0, 0, 576);
    video.setColorAt(0, QColor(12, 13, 16));
    video.setColorAt(1, QColor(4, 4, 6));
    p.fillRect(QRect(0, 0, 1024, 576), video);
    QLinearGradient strip(0, 576, 0, 679);
    strip.setColorAt(0, QColor(52, 55, 62));
    strip.setColorAt(0.08, QColor(38, 40, 46));
    strip.setColorAt(1, QColor(18, 19, 22));
    p.fillRect(QRect(0, 576, 1024, 103), strip);
    p.setPen(QColor(255, 124, 0, 90));
    p.drawLine(0, 576, 1023, 576);
    // Recessed panels behind the name/time labels and the transport group.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0, 0, 120), 1));
    p.setBrush(QColor(0, 0, 0, 70));
    // The half-pixel coordinates centre the 1 px pen on pixel rows so the edges stay crisp.
    p.drawRoundedRect(QRectF(221.5, 605.5, 158, 48), 6, 6);
    // A radius of half the 66 px height gives this panel fully round ends.
    p.drawRoundedRect(QRectF(376.5, 598.5, 278, 66), 33, 33);
    p.drawRoundedRect(QRectF(706.5, 612.5, 132, 38), 8, 8);
    p.drawRoundedRect(QRectF(834.5, 601.5, 170, 60), 12, 12);
    return img;
}

QImage volumeHandle(bool hover)
{
    QImage img = canvas(15, 15);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient's centre sits up and left of the 7.5 px disc centre, so the handle looks lit
    // from the top left.
    QRadialGradient g(QPointF(6, 5), 8);
    g.setColorAt(0, hover ? QColor(255, 200, 140) : QColor(240, 242, 246));
    g.setColorAt(1, hover ? kAccent : QColor(140, 144, 152));
    p.setPen(QPen(QColor(20, 20, 24), 1));
    p.setBrush(g);
    p.drawEllipse(QRectF(1.5, 1.5, 12, 12));
    return img;
}

QImage microphone()
{
    QImage img = canvas(22, 22);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kGlyph);
    p.drawRoundedRect(QRectF(8, 2, 6, 11), 3, 3);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kGlyph, 1.6));
    // Qt measures angles in sixteenths of a degree; starting at 180° and sweeping 180° draws the
    // lower half, the cradle under the capsule.
    p.drawArc(QRectF(5, 5, 12, 11), 180 * 16, 180 * 16);
    p.drawLine(QPointF(11, 16), QPointF(11, 19));
    p.drawLine(QPointF(7.5, 19.5), QPointF(14.5, 19.5));
    return img;
}

QImage windowIcon()
{
    QImage img = canvas(48, 48);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 2, 0, 46);
    g.setColorAt(0, QColor(255, 160, 60));
    g.setColorAt(1, QColor(160, 40, 20));
    p.setPen(QPen(QColor(60, 20, 10), 1.5));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(2, 2, 44, 44), 10, 10);
    glyphPlay(p, QRectF(15, 12, 22, 24), Qt::white);
    return img;
}

// Plain decorative strips; the window does not use them but they ship with the skin.
QImage panel(int w, int h, const QColor& top, const QColor& bottom, qreal radius)
{
    QImage img = canvas(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0, 0, w, h), radius, radius);
    return img;
}

QImage logo()
{
    QImage img = canvas(200, 27);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    p.drawEllipse(QRectF(2, 4, 19, 19));
    glyphPlay(p, QRectF(8, 9, 9, 9), QColor(30, 30, 34));
    QFont f("DejaVu Sans", 13, QFont::Bold);
    p.setFont(f);
    p.setPen(kGlyph);
    p.drawText(QRectF(28, 0, 172, 27), Qt::AlignVCenter | Qt::AlignLeft, "Lumo");
    // The lighter word is placed 1 px after the measured width of the bold one, so the two read as
    // one name.
    const int lumoWidth = QFontMetrics(f).horizontalAdvance("Lumo");
    p.setPen(kAccent);
    QFont light("DejaVu Sans", 13);
    p.setFont(light);
    p.drawText(QRectF(28 + lumoWidth + 1, 0, 150, 27), Qt::AlignVCenter | Qt::AlignLeft, "player");
    return img;
}

// Loading animation: twelve spokes, the bright one travelling round.
bool loadingGif(const QString& path)
{
    QVector<QRgb> palette(256);
    // Every drawn pixel maps to 1–255, so index 0 appears only where loadingGif sets it.
    palette[0] = qRgb(0, 0, 0); // transparent
    for (int i = 1; i < 256; ++i) {
        const qreal t = i / 255.0;
        // Index i is brightness i/255, running from grey 40,40,40 near 1 to 255,214,40 at 255.
        palette[i] = qRgb(int(40 + (255 - 40) * t), int(40 + (124 + 90 * t * t - 40) * t), int(40 * (1 - t) + 40 * t * t * t));
    }
    const int frames = 12;
    QList<QImage> out;
    for (int f = 0; f < frames; ++f) {
        QImage grey(58, 58, QImage::Format_ARGB32_Premultiplied);
        grey.fill(Qt::transparent);
        QPainter p(&grey);
        p.setRenderHint(QPainter::Antialiasing);
        // Spokes span radius 12 to 22 around the centre of the 58 px frame; the 4.2 px round caps
        // keep them inside.
        p.translate(29, 29);
        for (int s = 0; s < frames; ++s) {
            // In frame 3, spoke 3 has age 0, spoke 2 age 1 and spoke 4 age 11.
            const int age = (f - s + frames) % frames; // 0 = the leading spoke
            // Age 0 gives 255 and age 1 gives 233; from age 10 on, the floor of 40 applies.
            const int level = qMax(40, 255 - age * 22);
            p.save();
            p.rotate(s * 360.0 / frames);
            p.setPen(QPen(QColor(level, level, level), 4.2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(0, -12), QPointF(0, -22));
            p.restore();
        }
        // The painter must end before the pixels are read back.
        p.end();
        QImage indexed(58, 58, QImage::Format_Indexed8);
        indexed.setColorTable(palette);
        for (int y = 0; y < 58; ++y) {
            const QRgb* src = reinterpret_cast<const QRgb*>(grey.constScanLine(y));
            uchar* dst = indexed.scanLine(y);
            for (int x = 0; x < 58; ++x) {
                const int a = qAlpha(src[x]);
                // Mostly transparent edge pixels go fully transparent; GIF has no partial alpha.
                dst[x] = a < 100 ? 0 : uchar(qBound(1, qRed(src[x]) * 255 / a, 255));
            }
        }
        out.append(indexed);
    }
    // A delay of 8 hundredths of a second per frame makes one turn of 12 frames last 0.96 s.
    return skin::writeAnimatedGif(path, out, palette, 8);
}

} // namespace

int main(int argc, char** argv)
{
    // Needed before QFont and text drawing, which the logo uses.
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: lumoskin OUTPUT_RESOURCE_DIR LOGO_PNG\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    auto at = [&](const QString& name) { return dir + "/" + name; };

    struct Button {
        const char* normal;
        const char* hover;
        const char* click;
        const char* disable;
        int size;
        Glyph glyph;
    };
    // Play and pause are 58 px; all other buttons are 49 px.
    const Button buttons[] = {
        {"open-file-original", "open-file-mouse-over", "open-file-click", "open-file-disable", 49, glyphOpen},
        {"backward-original", "backward-mouse-over", "backward-click", "backward-disable", 49, glyphBackward},
        {"forward-original", "forward-mouse-over", "forward-click", "forward-disable", 49, glyphForward},
        {"stop-original", "stop-mouse-over", "stop-click", "stop-disable", 49, glyphStop},
        {"info-original", "info-mouse-over", "info-click", "info-disable", 49, glyphInfo},
        {"slip-normal", "slip-mouse-over", "slip-click", "slip-disable", 49, glyphLayout},
        {"convert", "convert-mouse-over", "convert-click", "convert-disable", 49, glyphConvert},
        {"play-original", "play-mouse-over", "play-click", "play-disable", 58, glyphPlay},
        {"pause-original", "pause-mouse-over", "pause-click", "pause-disable", 58, glyphPause},
    };
    // The &= keeps going after a failure so every file is attempted, and the exit code still shows
    // whether any failed.
    bool ok = true;
    for (const Button& b : buttons) {
        ok &= save(button(b.size, State::Normal, b.glyph), at(QString(b.normal) + ".png"));
        ok &= save(button(b.size, State::Hover, b.glyph), at(QString(b.hover) + ".png"));
        ok &= save(button(b.size, State::Pressed, b.glyph), at(QString(b.click) + ".png"));
        ok &= save(button(b.size, State::Disabled, b.glyph), at(QString(b.disable) + ".png"));
    }
    ok &= save(background(), at("ui_bg.png"));
    ok &= save(windowIcon(), at("win_icon.png"));
    ok &= save(volumeHandle(false), at("vol-original.png"));
    ok &= save(volumeHandle(true), at("vol-mouse-over.png"));
    ok &= save(microphone(), at("microphone-icon.png"));
    ok &= save(panel(282, 32, QColor(50, 53, 60), QColor(24, 25, 29), 6), at("time.png"));
    ok &= save(panel(315, 16, QColor(60, 63, 70), QColor(30, 31, 35), 4), at("bar.png"));
    ok &= save(panel(200, 12, QColor(255, 150, 40), QColor(140, 30, 30), 3), at("bar2.png"));
    ok &= save(panel(1024, 96, QColor(44, 46, 52), QColor(18, 19, 22), 0), at("base.png"));
    ok &= loadingGif(at("file-read.gif"));
    // The logo goes to its own path from the command line, not into the resource directory.
    ok &= save(logo(), QString::fromLocal8Bit(argv[2]));
    return ok ? 0 : 1;
}
