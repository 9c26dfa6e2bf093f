/*
 * Reads layout sections from an INI file through QSettings and builds the names and size estimates
 * of the movies made from them. Every integer value goes through readInt, so a missing file, a
 * missing key and non-numeric text all read as 0. layoutsFor combines layoutCount and types to
 * pick the layouts a recording can fill.
 */
#include "LayoutFile.h"

#include <QFileInfo>

namespace lumo {

LayoutFile::LayoutFile(const QString& path)
    : m_path(path)
    , m_settings(std::make_unique<QSettings>(path, QSettings::IniFormat))
{
}

QString LayoutFile::pathIn(const QString& folder)
{
    // An empty folder gives the bare "layout.ini"; "/opt/lumo" and "/opt/lumo/" both give
    // "/opt/lumo/layout.ini".
    if (folder.isEmpty() || folder.endsWith('/'))
        return folder + kFileName;
    return folder + '/' + kFileName;
}

bool LayoutFile::exists() const { return QFileInfo(m_path).isFile(); }

int LayoutFile::readInt(const QString& key) const
{
    // Text that is no integer, and a missing key, read as 0.
    bool ok = false;
    // The value is converted through text and trimmed, so " 3 " read from the file still counts as
    // 3.
    int v = m_settings->value(key).toString().trimmed().toInt(&ok);
    return ok ? v : 0;
}

int LayoutFile::layoutCount() const { return readInt(QStringLiteral("LayoutNum/Num")); }

uint32_t LayoutFile::types(int id) const { return uint32_t(readInt(QString::number(id) + "/Types")); }

QString LayoutFile::description(int id) const
{
    return m_settings->value(QString::number(id) + "/description").toString();
}

QString LayoutFile::imageName(int id) const
{
    return m_settings->value(QString::number(id) + "/fileName").toString();
}

LayoutBox LayoutFile::box(int id, int stream) const
{
    static const char* const prefixes[3] = {"/L_", "/R_", "/C_"};
    LayoutBox b;
    // A stream outside 0..2 returns the all-zero box.
    if (stream < 0 || stream > 2)
        return b;
    // For id 2 and stream 1 the keys are "2/R_X", "2/R_Y", "2/R_W" and "2/R_H".
    const QString p = QString::number(id) + prefixes[stream];
    b.x = readInt(p + 'X');
    b.y = readInt(p + 'Y');
    b.w = readInt(p + 'W');
    b.h = readInt(p + 'H');
    return b;
}

int LayoutFile::defaultLayout(uint32_t videoMask) const
{
    // Only the three stream bits choose the key, so mask 13 reads "default/5".
    return readInt(QStringLiteral("default/") + QString::number(videoMask & 7));
}

std::vector<int> LayoutFile::layoutsFor(uint32_t streamMask) const
{
    std::vector<int> ids;
    const int n = layoutCount();
    for (int id = 0; id < n; ++id) {
        const uint32_t t = types(id);
        // A layout fits when every stream it shows is in the mask: Types 5 fits mask 7 but not
        // mask 3, and Types 0 fits every mask.
        if ((t & streamMask) == t)
            ids.push_back(id);
    }
    return ids;
}

QString LayoutFile::movieName(const QString& outputBase, const QString& description, MovieFormat format)
{
    return outputBase + '_' + description + movieExtension(format);
}

QString movieFormatName(MovieFormat format)
{
    return format == MovieFormat::Mp4 ? QStringLiteral("mp4") : QStringLiteral("mov");
}

QString movieExtension(MovieFormat format) { return '.' + movieFormatName(format); }

// format is left unchanged when false is returned.
bool parseMovieFormat(const QString& name, MovieFormat& format)
{
    for (MovieFormat f : {MovieFormat::Mov, MovieFormat::Mp4}) {
        if (name.trimmed().compare(movieFormatName(f), Qt::CaseInsensitive) == 0) {
            format = f;
            return true;
        }
    }
    return false;
}

uint64_t estimatedMovieBytes(uint32_t types, const uint64_t videoBytes[3], uint64_t pcmBytes, MovieFormat format)
{
    // Example: 8,000,000 PCM bytes count as 1,000,000 in an MP4 movie.
    uint64_t bytes = format == MovieFormat::Mp4 ? pcmBytes / 8 : pcmBytes;
    for (int s = 0; s < 3; ++s)
        if (types & (1u << s))
            bytes += videoBytes[s];
    return bytes;
}

} // namespace lumo
