/*
 * Each item runs as a child QProcess of this same program while Run spins a local event loop.
 * LaunchWhatFits is the one scheduler, called at the start, when an item's output shows it passed
 * its checks, when an item ends and on a cancel. It starts items in list order while fewer than
 * m_nJobs run, the item before has passed its checks and the disks hold room for all running
 * items. ReadOutput feeds each child's lines to the console, Ended records the result code, and
 * the loop quits once nothing runs.
 */
#include "BatchRunner.h"

#include "ConversionLog.h"
#include "Platform.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>

namespace lumo {

namespace {
// Tells a converter process which batch item it converts.
const QString kItemVariable = QStringLiteral("LUMO_BATCH_ITEM");

// An item whose converter process ended without a result code of its own
// (killed, or not started at all) counts as a failed conversion.
constexpr int kResultProcessLost = kResultTranscode;

// For example input a.rec, output out, layouts {3, 7} and verbose give "-i a.rec -o out -L 2 3 7
// -f <format> -v"; a non-empty unknownFormat is passed as given instead of the format's name.
QStringList argumentsFor(const ConvertRequest& r, bool verbose)
{
    QStringList args{QStringLiteral("-i"), r.input};
    if (!r.output.isEmpty())
        args << QStringLiteral("-o") << r.output;
    if (!r.layouts.isEmpty()) {
        args << QStringLiteral("-L") << QString::number(r.layouts.size());
        for (int id : r.layouts)
            args << QString::number(id);
    }
    args << QStringLiteral("-f") << (r.unknownFormat.isEmpty() ? movieFormatName(r.format) : r.unknownFormat);
    if (verbose)
        args << QStringLiteral("-v");
    return args;
}

// Saturates at zero: 10 free with 15 reserved gives 0, not a wrapped huge value.
uint64_t lessReserved(uint64_t free, uint64_t reserved) { return free > reserved ? free - reserved : 0; }
} // namespace

BatchRunner::BatchRunner(const QString& exePath, const QString& userFolder, int jobs, bool verbose)
    : m_strUserFolder(userFolder)
    , m_nJobs(std::max(1, jobs))
    , m_bVerbose(verbose)
    , m_spaceProbe(exePath, userFolder, false)
    , m_console(standardOutputIsTerminal())
{
}

BatchRunner::~BatchRunner() = default;

// qEnvironmentVariableIntValue gives 0 when the variable is unset or not a number, as in a process
// started outside a batch.
int BatchRunner::ItemOfThisProcess() { return qEnvironmentVariableIntValue(qPrintable(kItemVariable)); }

int BatchRunner::Run(const QList<ConvertRequest>& items)
{
    m_items.clear();
    m_items.resize(size_t(items.size()));
    for (size_t i = 0; i < m_items.size(); ++i) {
        m_items[i].number = int(i) + 1;
        m_items[i].request = items[qsizetype(i)];
    }
    m_console.setTotal(int(items.size()));
    // A Cancel that came before Run leaves only the atomic flag set; copying it here keeps this
    // run from starting any item.
    m_bCancelled = m_bStopping = m_bCancelRequested.load();
    QEventLoop loop;
    m_pLoop = &loop;
    LaunchWhatFits();
    // A quit sent before exec has no effect, so the loop runs only when a running item is there to
    // end it.
    if (RunningCount() > 0)
        loop.exec();
    m_pLoop = nullptr;
    const auto converted = std::count_if(m_items.begin(), m_items.end(),
                                         [](const Item& i) { return i.ended && i.code == kResultOk; });
    m_console.finish();
    m_console.line(QStringLiteral("Batch list: %1 of %2 items converted").arg(converted).arg(m_items.size()));
    return ExitCode();
}

void BatchRunner::Cancel()
{
    m_bCancelRequested = true;
    // Only the atomic is touched on the caller's thread; the queued call runs CancelNow on this
    // object's thread inside the event loop, where the items are handled.
    QMetaObject::invokeMethod(this, [this] { CancelNow(); }, Qt::QueuedConnection);
}

void BatchRunner::CancelNow()
{
    m_bCancelled = m_bStopping = true;
    for (Item& item : m_items)
        if (item.process && !item.ended)
            item.process->terminate();
    // With m_bStopping set this starts nothing and only quits the loop when no process is left;
    // the terminated items come back through Ended.
    LaunchWhatFits();
}

void BatchRunner::LaunchWhatFits()
{
    while (!m_bStopping && m_nNext < m_items.size() && RunningCount() < m_nJobs) {
        // One at a time through the checks: an item that fails them ends the
        // batch before any later one starts.
        if (m_nNext > 0 && !m_items[m_nNext - 1].checked)
            break;
        Item& item = m_items[m_nNext];
        CheckSpaceAlone(item);
        // With nothing running the item starts whatever its space check found, and its own process
        // decides; beside running items its needs must be known and fit.
        if (RunningCount() > 0 && !FitsBesideRunning(item)) {
            // An item that fails its space check waits too: alone, its own
            // process checks again and fails or converts as one after another.
            if (!item.toldWaiting && (item.spaceCode == kResultOk || item.spaceCode == kResultOutputSpace
                                      || item.spaceCode == kResultUserSpace))
                m_console.itemLine(item.number, QStringLiteral("waits for disk space until the running items end"));
            // Set even when no message is printed, so the message appears at most once per item
            // however often this is called again.
            item.toldWaiting = true;
            break;
        }
        Start(m_nNext++);
    }
    if (RunningCount() == 0 && m_pLoop)
        m_pLoop->quit();
}

void BatchRunner::CheckSpaceAlone(Item& item)
{
    // Checked once per item: a waiting item keeps the needs found the first time.
    if (item.spaceCode)
        return;
    // The item's own process checks again before it converts; this check
    // only learns what the item needs beside the others.
    ConversionLog::setLinePrefix(QStringLiteral("[%1] ").arg(item.number));
    const ConvertRequest& r = item.request;
    item.spaceCode = m_spaceProbe.CheckSpace(r.input, r.output, r.layouts, r.format);
    ConversionLog::setLinePrefix(QString());
    item.need = m_spaceProbe.spaceNeeded();
    item.outputFileSystem = platform::fileSystemOf(item.need.outputFolder);
    item.userFileSystem = platform::fileSystemOf(m_strUserFolder);
}

bool BatchRunner::FitsBesideRunning(Item& item)
{
    const auto known = [](const Item& i) {
        return i.spaceCode == kResultOk && i.outputFileSystem && i.userFileSystem;
    };
    if (!known(item))
        return false;
    // A running item whose needs are unknown makes the room impossible to judge, so the item
    // waits.
    for (const Item& other : m_items)
        if (other.process && !other.ended && !known(other))
            return false;
    // Each running item may still need all it asked for.
    const uint64_t outputFree = lessReserved(platform::freeSpace(item.need.outputFolder), ReservedOn(*item.outputFileSystem));
    const uint64_t userFree = lessReserved(platform::freeSpace(m_strUserFolder), ReservedOn(*item.userFileSystem));
    // For example 100 GB free on the output disk with 30 GB reserved by running items leaves 70
    // GB, so a 50 GB need fits; a 70 GB need does not, as the test is strictly less.
    return item.need.outputBytes < outputFree && item.need.userBytes < userFree;
}

// Sums the output and user needs of running items that land on this file system; when both folders
// share one, both amounts count.
uint64_t BatchRunner::ReservedOn(uint64_t fileSystem) const
{
    uint64_t reserved = 0;
    for (const Item& i : m_items) {
        if (!i.process || i.ended)
            continue;
        if (i.outputFileSystem == fileSystem)
            reserved += i.need.outputBytes;
        if (i.userFileSystem == fileSystem)
            reserved += i.need.userBytes;
    }
    return reserved;
}

void BatchRunner::Start(size_t index)
{
    Item& item = m_items[index];
    auto* process = new QProcess(this);
    item.process = process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child reads this 1-based number through ItemOfThisProcess.
    env.insert(kItemVariable, QString::number(item.number));
    process->setProcessEnvironment(env);
    process->setProgram(QCoreApplication::applicationFilePath());
    process->setArguments(argumentsFor(item.request, m_bVerbose));
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Should this process die, its items are cancelled rather than left running.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    connect(process, &QProcess::readyReadStandardOutput, this, [this, index] { ReadOutput(index); });
    connect(process, &QProcess::finished, this, [this, index](int code, QProcess::ExitStatus status) {
        Ended(index, status == QProcess::NormalExit ? code : kResultProcessLost);
    });
    connect(process, &QProcess::errorOccurred, this, [this, index](QProcess::ProcessError error) {
        // finished does not follow a failed start, so that case ends the item here; other errors
        // are left to finished.
        if (error == QProcess::FailedToStart)
            Ended(index, kResultProcessLost);
    });
    process->start();
}

void BatchRunner::ReadOutput(size_t index)
{
    Item& item = m_items[index];
    item.pending += item.process->readAllStandardOutput();
    bool passedChecks = false;
    for (qsizetype end; (end = item.pending.indexOf('\n')) >= 0;) {
        const QString line = QString::fromLocal8Bit(item.pending.left(end));
        item.pending.remove(0, end + 1);
        // The engine's first line once the checks have passed.
        if (!item.checked && line.startsWith(QLatin1String("Start Convert ")))
            passedChecks = item.checked = true;
        m_console.itemLine(item.number, line);
    }
    if (passedChecks)
        LaunchWhatFits();
}

void BatchRunner::Ended(size_t index, int code)
{
    Item& item = m_items[index];
    // A second end report for the same item is ignored.
    if (item.ended)
        return;
    ReadOutput(index);
    if (!item.pending.isEmpty())
        m_console.itemLine(item.number, QString::fromLocal8Bit(item.pending));
    item.pending.clear();
    // checked is set too, so the next item is not held at the check gate.
    item.ended = item.checked = true;
    item.code = code;
    m_console.itemEnded(item.number);
    item.process->deleteLater();
    item.process = nullptr;
    // An earlier item failing after a later one takes over: if the fifth item fails and then the
    // third, the exit code becomes the third's and the fourth is terminated too; items terminated
    // here have higher indexes and change nothing.
    if (code != kResultOk && (m_nFirstFailed < 0 || int(index) < m_nFirstFailed)) {
        // As one after another: the batch ends here, and what comes after
        // this item is not converted.
        m_nFirstFailed = int(index);
        m_bStopping = true;
        for (size_t later = index + 1; later < m_items.size(); ++later)
            if (m_items[later].process && !m_items[later].ended)
                m_items[later].process->terminate();
    }
    LaunchWhatFits();
}

int BatchRunner::RunningCount() const
{
    return int(std::count_if(m_items.begin(), m_items.end(), [](const Item& i) { return i.process && !i.ended; }));
}

int BatchRunner::ExitCode() const
{
    if (m_nFirstFailed >= 0)
        return m_items[size_t(m_nFirstFailed)].code;
    // Cancelled before some items began: as a conversion cancelled at its start.
    if (m_bCancelled && m_nNext < m_items.size())
        return kResultParse;
    return kResultOk;
}

} // namespace lumo
