#pragma once
// The FFmpeg libraries' messages (libavcodec's decoder complaints, libx264's
// statistics and warnings) through the converter's own outputs: on the
// console (standard error) only with -v, from the information level up;
// errors also in the conversion log. A message repeated line after line is
// shown once with a count, and each kind of message (one format) is shown at
// most kPerKind times; a damaged stream cannot flood the console or the log.
#include <QMutex>

#include <functional>
#include <map>
#include <string>

namespace lumo {

class LibraryMessages {
public:
    static constexpr int kPerKind = 20;
    using Sink = std::function<void(const std::string& line)>;

    // console takes what -v shows, log the errors; lines come without "\n".
    LibraryMessages(bool verbose, Sink console, Sink log);

    // One message of the given libavutil level; fmt identifies its kind.
    void Take(int level, const void* kind, const std::string& line);
    // Ends the last repeat count and tells how many lines of each kind were left out.
    void Finish();

private:
    struct Target {
        bool console = false;
        bool log = false;
    };
    void Emit(const Target& to, const std::string& line);
    void EndRepeats();

    bool m_bVerbose;
    Sink m_console;
    Sink m_log;
    QMutex m_mutex; // the lanes' codecs log from their own threads
    std::string m_strLast;
    Target m_lastTarget;
    int m_nRepeats = 0;
    struct Kind {
        int shown = 0;
        int left = 0;
        std::string example;
        Target target;
    };
    std::map<const void*, Kind> m_kinds;
};

// Installs the libraries' message callback for this run (-v or not); the
// console is standard error, the log the conversion log.
void routeLibraryMessages(bool verbose);
// Tells what was left out; call once before the program ends.
void finishLibraryMessages();

} // namespace lumo
