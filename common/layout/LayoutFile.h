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

    // The movie of a layout: base + "_" + description + ".mov".
    static QString movieName(const QString& outputBase, const QString& description);

private:
    int readInt(const QString& key) const;

    QString m_path;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace lumo
