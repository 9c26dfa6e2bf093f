#pragma once
// Minimal animated GIF writer: Qt reads GIFs but cannot write them.
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRgb>
#include <QString>
#include <QVector>

namespace skin {

// Frames are 8-bit indexed images sharing one 256-entry global palette;
// palette index 0 is the transparent colour. delayCs is the frame time in 1/100 s.
bool writeAnimatedGif(const QString& path, const QList<QImage>& indexedFrames,
                      const QVector<QRgb>& palette, int delayCs);

// LZW image data as GIF stores it (code size 8), without the sub-block framing.
QByteArray lzwEncode(const QByteArray& indices);

} // namespace skin
