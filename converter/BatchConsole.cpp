/*
 * On a terminal one status line stays below the printed lines: print wipes it, writes the tagged
 * line and draws it again. itemLine folds an item's "N %" lines and stage lines into m_running
 * rather than printing the percents. Without in-place output every line, percents included, is
 * printed tagged.
 */
#include "BatchConsole.h"

#include "ConsoleOutput.h"

#include <QRegularExpression>

#include <cstdio>

namespace lumo {

namespace {
// The stage an engine's console line begins, or an empty text.
QString stageOf(const QString& text)
{
    if (text.startsWith(QLatin1String("Parsing file:")))
        return QStringLiteral("Parsing");
    if (text.startsWith(QLatin1String("Transcoding file:")))
        return QStringLiteral("Transcoding");
    if (text.startsWith(QLatin1String("Create ")))
        return QStringLiteral("Writing");
    return {};
}

// The percent of an engine's progress line "N %", or -1.
int percentOf(const QString& text)
{
    // Only a whole line of one to three digits, a space and "%" matches: "42 %" gives 42, while
    // "1234 %" or "42%" gives -1.
    static const QRegularExpression progress(QStringLiteral("^(\\d{1,3}) %$"));
    const QRegularExpressionMatch m = progress.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString tagged(int item, const QString& text) { return QStringLiteral("[%1] %2").arg(item).arg(text); }
} // namespace

void BatchConsole::itemLine(int item, const QString& text)
{
    // operator[] adds an entry on an item's first line; it shows in the status only once it has a
    // stage.
    Progress& p = m_running[item];
    if (m_bInPlace) {
        const int percent = percentOf(text);
        if (percent >= 0) {
            p.percent = percent;
            drawStatus();
            return;
        }
    }
    const QString stage = stageOf(text);
    if (!stage.isEmpty()) {
        p.stage = stage;
        // A new stage clears the old stage's percent, so "Writing" is never shown with the percent
        // that "Transcoding" reached.
        p.percent = -1;
    }
    print(tagged(item, text));
}

void BatchConsole::line(const QString& text) { print(text); }

void BatchConsole::itemEnded(int item)
{
    m_running.erase(item);
    ++m_nDone;
    if (m_bInPlace)
        drawStatus();
}

void BatchConsole::finish()
{
    wipeStatus();
    std::fflush(stdout);
    m_bInPlace = false;
}

void BatchConsole::print(const QString& text)
{
    wipeStatus();
    std::printf("%s\n", text.toLocal8Bit().constData());
    if (m_bInPlace)
        drawStatus();
    std::fflush(stdout);
}

void BatchConsole::drawStatus()
{
    // For example "2 of 5 done  [3] Transcoding 40 %  [4] Writing"; running items with no stage
    // yet are left out.
    QString status = QStringLiteral("%1 of %2 done").arg(m_nDone).arg(m_nTotal);
    for (const auto& [item, p] : m_running) {
        if (p.stage.isEmpty())
            continue;
        status += QStringLiteral("  [%1] %2").arg(item).arg(p.stage);
        if (p.percent >= 0)
            status += QStringLiteral(" %1 %").arg(p.percent);
    }
    m_nStatusLength = drawInPlaceLine(status, m_nStatusLength);
}

void BatchConsole::wipeStatus()
{
    if (m_nStatusLength == 0)
        return;
    std::fputc('\r', stdout);
    for (qsizetype i = 0; i < m_nStatusLength; ++i)
        std::fputc(' ', stdout);
    std::fputc('\r', stdout);
    m_nStatusLength = 0;
}

} // namespace lumo
