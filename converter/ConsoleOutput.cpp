#include "ConsoleOutput.h"

#include "LibraryMessages.h"

#include <QMutexLocker>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace lumo {

namespace {
// "mm:ss", or "h:mm:ss" from an hour on.
QString clockText(qint64 ms)
{
    const qint64 s = ms / 1000;
    const QChar zero(u'0');
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, zero).arg(s % 60, 2, 10, zero);
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, zero).arg(s % 60, 2, 10, zero);
}

// The in-place line; timeLeftMs < 0: not known yet.
QString lineText(const QString& stage, int percent, qint64 elapsedMs, qint64 timeLeftMs)
{
    return QStringLiteral("%1 %2 %  elapsed %3  left %4")
        .arg(stage)
        .arg(percent, 3)
        .arg(clockText(elapsedMs), timeLeftMs < 0 ? QStringLiteral("--:--") : clockText(timeLeftMs));
}
} // namespace

void showLibraryMessages(bool verbose) { routeLibraryMessages(verbose); }

bool standardOutputIsTerminal() { return isatty(fileno(stdout)) == 1; }

qsizetype drawInPlaceLine(const QString& text, qsizetype drawnLength)
{
    // Back to the start of the line; blanks wipe what a longer earlier line left.
    const QByteArray bytes = text.toLocal8Bit();
    std::fputc('\r', stdout);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    for (qsizetype i = text.size(); i < drawnLength; ++i)
        std::fputc(' ', stdout);
    std::fflush(stdout);
    return std::max(drawnLength, text.size());
}

void ConsoleProgress::begin(const QString& stage)
{
    finishLine();
    QMutexLocker lock(&m_mutex);
    m_strStage = stage;
    m_clock.start();
    m_nLastValue = 0;
    m_nLastPercent = -1;
    m_nLastSecond = -1;
}

void ConsoleProgress::update(int value, double done)
{
    QMutexLocker lock(&m_mutex);
    if (!m_bInPlace) {
        if (value != m_nLastValue) {
            std::printf("%d %%\n", value);
            std::fflush(stdout);
            m_nLastValue = value;
        }
        return;
    }
    done = std::clamp(done, 0.0, 1.0);
    const int percent = int(done * 100);
    const qint64 elapsed = m_clock.isValid() ? m_clock.elapsed() : 0;
    // Redraw when the percent or the shown second changes, not on every call.
    if (percent == m_nLastPercent && elapsed / 1000 == m_nLastSecond)
        return;
    m_nLastPercent = percent;
    m_nLastSecond = elapsed / 1000;
    // Too early an estimate jumps about; show it from the first percent on.
    const qint64 left = done >= 0.01 ? qint64(double(elapsed) * (1 - done) / done) : -1;
    draw(lineText(m_strStage, percent, elapsed, left));
}

void ConsoleProgress::finishLine()
{
    QMutexLocker lock(&m_mutex);
    if (m_nDrawnLength == 0)
        return;
    std::fputc('\n', stdout);
    std::fflush(stdout);
    m_nDrawnLength = 0;
}

void ConsoleProgress::draw(const QString& text) { m_nDrawnLength = drawInPlaceLine(text, m_nDrawnLength); }

} // namespace lumo
