#pragma once
// "layout.ini": the layouts both programs read from their own folder. A layout
// n lives in section n and says which streams it shows, where each goes in the
// movie frame, its preview image and its description (the movie name suffix).
#include <QSettings>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace lumo {

// The two kinds of movie the converter writes for a layout: a QuickTime movie
// with one placed track per stream, or an MP4 movie with one composed picture.
enum class MovieFormat { Mov, Mp4 };

// The command-line and "config.ini" name ("mov", "mp4") and the file extension.
QString movieFormatName(MovieFormat format);
QString movieExtension(MovieFormat format);
// "mov" or "mp4" in any case; false for anything else.
bool parseMovieFormat(const QString& name, MovieFormat& format);

// Bytes a layout's movie is expected to take, from the recording's totals:
// the coded pictures of the streams the layout shows (videoBytes: Near, Far,
// Content), and the sound (pcmBytes: the 16-bit PCM it decodes to) as PCM in
// a QuickTime movie or as AAC at an eighth of that in an MP4 movie, whose
// composed picture is coded at about the rate of the pictures it shows.
uint64_t estimatedMovieBytes(uint32_t types, const uint64_t videoBytes[3], uint64_t pcmBytes, MovieFormat format);

// Position and size of one stream's picture in the movie frame, in pixels.
struct LayoutBox {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const LayoutBox& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

class LayoutFile {
public:
    static constexpr const char* kFileName = "layout.ini";

    // path is the INI file itself; a missing file reads as empty (all keys 0).
    explicit LayoutFile(const QString& path);
    // The file beside the programs: folder is the program folder (with or without "/").
    static QString pathIn(const QString& folder);

    bool exists() const;
    int layoutCount() const;                 // "LayoutNum/Num"
    uint32_t types(int id) const;            // streams shown: 1 Local, 2 Remote, 4 Content
    QString description(int id) const;
    QString imageName(int id) const;         // "fileName": the preview is img/<name>.png
    // stream 0 Local ("L_"), 1 Remote ("R_"), 2 Content ("C_").
    LayoutBox box(int id, int stream) const;
    int defaultLayout(uint32_t videoMask) const; // "default/<mask & 7>", 0 when missing

    // Layouts 0..Num-1 that fit a recording with stream mask m: (Types & m) == Types.
    std::vector<int> layoutsFor(uint32_t streamMask) const;

    // The movie of a layout: base + "_" + description + ".mov" (or ".mp4").
    static QString movieName(const QString& outputBase, const QString& description,
                             MovieFormat format = MovieFormat::Mov);

private:
    int readInt(const QString& key) const;

    QString m_path;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace lumo
