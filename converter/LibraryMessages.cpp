/*
 * Routes libavutil's log callback into one LibraryMessages instance. That instance filters lines
 * by level, folds consecutive identical lines into a repeat count, and caps each kind of message
 * at kPerKind shown lines. routeLibraryMessages creates the global instance and installs the
 * callback. The callback joins pieces into whole lines per thread and hands them to Take, which
 * works under the mutex. finishLibraryMessages emits the pending repeat count and each kind's
 * left-out count.
 */
#include "LibraryMessages.h"

#include "ConsoleOutput.h"
#include "ConversionLog.h"

#include <QMutexLocker>
#include <QString>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <memory>

namespace lumo {

LibraryMessages::LibraryMessages(bool verbose, Sink console, Sink log)
    : m_bVerbose(verbose)
    , m_console(std::move(console))
    , m_log(std::move(log))
{
}

void LibraryMessages::Emit(const Target& to, const std::string& line)
{
    if (to.console && m_console)
        m_console(line);
    if (to.log && m_log)
        m_log(line);
}

void LibraryMessages::EndRepeats()
{
    if (m_nRepeats > 0)
        Emit(m_lastTarget, "    Last message repeated " + std::to_string(m_nRepeats) + " times");
    m_nRepeats = 0;
}

void LibraryMessages::Take(int level, const void* kind, const std::string& line)
{
    Target to;
    // Lower libavutil levels are more severe. The console gets lines only with -v, up to the
    // information level; the log gets errors and worse. For example, a warning with -v reaches
    // only the console.
    to.console = m_bVerbose && level <= AV_LOG_INFO;
    to.log = level <= AV_LOG_ERROR;
    if (!to.console && !to.log)
        return;
    QMutexLocker lock(&m_mutex);
    // Repeats are compared with the previous line whatever its kind, and a repeated line does not
    // count against its kind's cap.
    if (line == m_strLast) {
        ++m_nRepeats;
        return;
    }
    EndRepeats();
    m_strLast = line;
    m_lastTarget = to;
    Kind& k = m_kinds[kind];
    if (k.shown >= kPerKind) {
        // Past the cap, only the first left-out line is kept, as the example that Finish prints
        // with the count.
        if (k.left++ == 0) {
            k.example = line;
            k.target = to;
        }
        m_lastTarget = Target(); // its repeats are left out too
        return;
    }
    ++k.shown;
    Emit(to, line);
}

void LibraryMessages::Finish()
{
    QMutexLocker lock(&m_mutex);
    EndRepeats();
    m_strLast.clear();
    for (auto& [kind, k] : m_kinds) {
        if (k.left > 0)
            Emit(k.target, std::to_string(k.left) + " more messages like: " + k.example);
        // Each kind's counts start over, so a second Finish repeats no summary.
        k = Kind();
    }
}

namespace {

std::unique_ptr<LibraryMessages> g_messages;

void onLibraryMessage(void* avcl, int level, const char* fmt, va_list vl)
{
    // Debug and trace lines are never shown: skip their formatting.
    if (level > AV_LOG_INFO || !g_messages)
        return;
    // A message may come in pieces; a line is complete at its "\n".
    thread_local int printPrefix = 1;
    // pending is per thread, so pieces from different codec threads do not mix. printPrefix
    // carries libavutil's prefix state from one piece to the next.
    thread_local std::string pending;
    char piece[1024];
    av_log_format_line2(avcl, level, fmt, vl, piece, int(sizeof piece), &printPrefix);
    pending += piece;
    if (pending.empty() || pending.back() != '\n')
        return;
    while (!pending.empty() && (pending.back() == '\n' || pending.back() == '\r'))
        pending.pop_back();
    // A line made only of line ends is dropped. The fmt pointer is the kind, so messages with one
    // format but different values share one cap.
    if (!pending.empty())
        g_messages->Take(level, fmt, pending);
    pending.clear();
}

} // namespace

void routeLibraryMessages(bool verbose)
{
    g_messages = std::make_unique<LibraryMessages>(
        verbose, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
        [](const std::string& line) { convLog(QString::fromUtf8(line.c_str())); });
    // Libraries that look at the level before they format skip the rest.
    av_log_set_level(verbose ? AV_LOG_INFO : AV_LOG_ERROR);
    av_log_set_callback(onLibraryMessage);
}

void finishLibraryMessages()
{
    if (g_messages)
        g_messages->Finish();
}

} // namespace lumo
