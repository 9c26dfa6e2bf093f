#include "GifWriter.h"

#include <QFile>

namespace skin {
namespace {

void putLe16(QByteArray& out, int v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

class BitPacker {
public:
    void put(unsigned code, int width)
    {
        m_acc |= code << m_bits;
        m_bits += width;
        while (m_bits >= 8) {
            m_out.append(char(m_acc & 0xFF));
            m_acc >>= 8;
            m_bits -= 8;
        }
    }
    QByteArray finish()
    {
        if (m_bits > 0)
            m_out.append(char(m_acc & 0xFF));
        return m_out;
    }

private:
    QByteArray m_out;
    unsigned m_acc = 0;
    int m_bits = 0;
};

} // namespace

// Every pixel goes out as a literal and the table is cleared long before the
// decoder's code table would need 10-bit codes, so all codes stay 9 bits wide.
// Larger than real LZW, but the frames are tiny and the stream is always valid.
QByteArray lzwEncode(const QByteArray& indices)
{
    const unsigned clearCode = 256, endCode = 257;
    const int width = 9;
    const int literalsPerClear = 200;
    BitPacker packer;
    packer.put(clearCode, width);
    int sinceClear = 0;
    for (char c : indices) {
        if (sinceClear == literalsPerClear) {
            packer.put(clearCode, width);
            sinceClear = 0;
        }
        packer.put(static_cast<unsigned char>(c), width);
        ++sinceClear;
    }
    packer.put(endCode, width);
    return packer.finish();
}

bool writeAnimatedGif(const QString& path, const QList<QImage>& frames, const QVector<QRgb>& palette, int delayCs)
{
    if (frames.isEmpty() || palette.size() != 256)
        return false;
    const int w = frames.first().width(), h = frames.first().height();
    QByteArray out("GIF89a");
    putLe16(out, w);
    putLe16(out, h);
    out.append(char(0xF7)); // global colour table, 8 bits per primary, 256 entries
    out.append(char(0));    // background index
    out.append(char(0));    // no aspect ratio
    for (QRgb c : palette) {
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
    // NETSCAPE2.0 application block: loop forever.
    out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
    putLe16(out, 0);
    out.append(char(0));

    for (const QImage& frame : frames) {
        if (frame.format() != QImage::Format_Indexed8 || frame.width() != w || frame.height() != h)
            return false;
        // Graphic control: dispose to background, transparent index 0.
        out.append("\x21\xF9\x04\x09", 4);
        putLe16(out, delayCs);
        out.append(char(0));
        out.append(char(0));
        out.append(char(0x2C));
        putLe16(out, 0);
        putLe16(out, 0);
        putLe16(out, w);
        putLe16(out, h);
        out.append(char(0)); // no local colour table, not interlaced
        QByteArray indices;
        indices.reserve(w * h);
        for (int y = 0; y < h; ++y)
            indices.append(reinterpret_cast<const char*>(frame.constScanLine(y)), w);
        out.append(char(8));
        const QByteArray data = lzwEncode(indices);
        for (int pos = 0; pos < data.size(); pos += 255) {
            const int n = qMin(255, int(data.size()) - pos);
            out.append(char(n));
            out.append(data.constData() + pos, n);
        }
        out.append(char(0));
    }
    out.append(char(0x3B));

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(out) == out.size();
}

} // namespace skin
