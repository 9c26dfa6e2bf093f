#pragma once
// What the converter shows on its console besides its own lines: the FFmpeg
// libraries' messages (libx264's statistics and warnings, decoder complaints),
// and the progress of the parse pass and the transcoding when no progress
// port is given.
#include <QElapsedTimer>
#include <QMutex>
#include <QString>

namespace lumo {

// The libraries' messages go to standard error only when verbose (-v);
// their errors also to the conversion log (LibraryMessages.h).
void showLibraryMessages(bool verbose);

// True when standard output is a terminal rather than a pipe or a file.
bool standardOutputIsTerminal();

// Draws text as the line updated in place on standard output, over the one now
// on screen (drawnLength characters; 0 when none); the length now on screen.
qsizetype drawInPlaceLine(const QString& text, qsizetype drawnLength);

// Progress of one stage at a time. Into a pipe or a file it prints a line
// "N %" for every new value N, as scripts expect. On a terminal it keeps one
// line updated in place: stage, percent, elapsed time and time left.
class ConsoleProgress {
public:
    explicit ConsoleProgress(bool inPlace = false) : m_bInPlace(inPlace) {}

    void setInPlace(bool inPlace) { m_bInPlace = inPlace; }
    bool inPlace() const { return m_bInPlace; }

    // Starts a stage: its clock runs from here and no value is printed yet.
    void begin(const QString& stage);
    // value is what the line for a pipe shows; done (0 to 1) is the part of
    // the stage that is finished, from which the in-place line is drawn.
    void update(int value, double done);
    // Ends an in-place line so that the next output starts on a line of its own.
    void finishLine();

private:
    void draw(const QString& text);

    bool m_bInPlace = false;
    QMutex m_mutex;
    QString m_strStage;
    QElapsedTimer m_clock;
    int m_nLastValue = 0;
    int m_nLastPercent = -1;
    qint64 m_nLastSecond = -1;
    qsizetype m_nDrawnLength = 0; // length of the in-place line now on screen; 0 when none
};

} // namespace lumo
