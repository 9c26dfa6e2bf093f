#pragma once
// The converter's command line, "config.ini" (log switch, batch list) and
// usage text.
#include "LayoutFile.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace lumo {

// One recording to convert.
struct ConvertRequest {
    QString input;
    QString output;     // empty: the movies go beside the input
    QList<int> layouts; // empty: the default layout
    MovieFormat format = MovieFormat::Mov;
    QString unknownFormat; // a format name that is neither "mov" nor "mp4": nothing is converted
};

struct CommandLine {
    enum class Mode {
        Usage,    // -h alone, or --help: print the usage text, exit 0
        Version,  // --version: print the program's version, exit 0
        Refused,  // an option we do not know: usage text, exit 1
        Single,   // -i or -u with a value
        Nothing,  // -i or -u without a value: exit 0
        Batch,    // neither -i nor -u: the batch list of "config.ini"
    };
    Mode mode = Mode::Batch;
    bool fromBase64 = false; // the request came from -u (paths were Base64)
    ConvertRequest request;
    bool socketOn = false;
    int port = 0;
    bool verbose = false;   // -v: show the libraries' own messages
    QString refusedOption;  // with Mode::Refused: the first unknown option
    // -f (any mode): the movie format; for the batch list, the items'
    // format unless an item names its own.
    std::optional<MovieFormat> format;
    QString unknownFormat; // -f with a name that is neither "mov" nor "mp4"
    // -j (batch list only): how many items to convert at a time; 0 when not
    // given or below 1, which means defaultBatchJobs().
    int batchJobs = 0;
};

// args are the arguments after the program name. Arguments that are no
// option and no option's value are ignored, but one that looks like an option
// ("-x", "/x", "--word") and is none of ours refuses the whole line.
CommandLine parseCommandLine(const QStringList& args);

// Index of the first occurrence of option letter (any case, "-" or "/"), or -1.
int findOption(const QStringList& args, QChar letter);

// Base64 of UTF-16 little-endian code units back to text.
QString decodeBase64Path(const QString& base64);
QString encodeBase64Path(const QString& path);

// Layout ids of a batch item: pieces split at spaces; non-numbers skipped.
QList<int> parseLayoutText(const QString& text);

// "config.ini" in the program folder.
QString configPath(const QString& programFolder);
int readLogSwitch(const QString& configFile);
// The batch list. Each item's movie format: its own "FileList/Format<n>",
// else the command line's -f, else "FileList/Format", else QuickTime.
QList<ConvertRequest> readBatchList(const QString& configFile, std::optional<MovieFormat> commandLine = {});

QString usageText();

// Batch items converted at a time without -j: one per processor core.
int defaultBatchJobs();

// Port of the progress socket, set from -s and read by the progress notifier.
void setProgressPort(int port);
int progressPort();

} // namespace lumo
