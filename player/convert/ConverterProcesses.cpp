/*
 * Records the started converter's pid with its kernel start time, and under the shared conversion
 * lock ends a recorded converter only while pid, start time and program name all still match, so a
 * reused pid is never signalled.
 */
#include "ConverterProcesses.h"

#include "ConverterCommand.h"
#include "OwnedSegment.h"
#include "ProcessKiller.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/types.h>

namespace {

constexpr const char* kConvertLockKey = "SMForLumoConvert";
// How long a stray converter has to clean up after SIGTERM before SIGKILL.
constexpr int kTermGraceMs = 2000;

struct Record {
    qint64 nPid = 0;
    quint64 nStartTime = 0;
};

Record readRecord()
{
    Record r;
    QFile file(converterRecordPath());
    if (!file.open(QIODevice::ReadOnly))
        return r;
    // simplified() trims the newline and folds blanks; anything but two fields leaves pid 0, which
    // isRecordedConverter rejects.
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    if (fields.size() == 2) {
        r.nPid = fields[0].toLongLong();
        r.nStartTime = fields[1].toULongLong();
    }
    return r;
}

bool isRecordedConverter(const Record& r)
{
    return r.nPid > 0 && r.nStartTime != 0 && processStartTime(r.nPid) == r.nStartTime
        && processExecutableName(long(r.nPid)).compare(QLatin1String(kConverterProgram), Qt::CaseInsensitive) == 0;
}

void endProcess(const Record& r)
{
    qDebug() << "ending the converter left running by a player that is gone:" << r.nPid;
    ::kill(pid_t(r.nPid), SIGTERM); // the converter cleans up its temporary files on SIGTERM
    // Polls every 20 ms for up to 2000 ms, about 100 checks; a changed start time means the
    // process has ended.
    for (int waited = 0; waited < kTermGraceMs; waited += 20) {
        if (processStartTime(r.nPid) != r.nStartTime)
            return;
        QThread::msleep(20);
    }
    if (processStartTime(r.nPid) == r.nStartTime)
        ::kill(pid_t(r.nPid), SIGKILL);
}

} // namespace

QString converterRecordPath()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir + QStringLiteral("/lumoplayer-converter.pid");
}

quint64 processStartTime(qint64 nPid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(nPid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The command name in parentheses may hold blanks; the fields after it do not.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // Field 22 of the line is the start time; fields[0] here is field 3 (state).
    constexpr int kStartTimeField = 22 - 3;
    // A zombie has ended but keeps its entry, so it counts as gone.
    if (fields.size() <= kStartTimeField || fields[0] == "Z")
        return 0;
    return fields[kStartTimeField].toULongLong();
}

void rememberConverter(qint64 nPid)
{
    QSaveFile file(converterRecordPath());
    if (!file.open(QIODevice::WriteOnly))
        return;
    // A process already gone records start time 0, which isRecordedConverter never accepts.
    file.write(QByteArray::number(nPid) + ' ' + QByteArray::number(processStartTime(nPid)) + '\n');
    // commit replaces the file at once, so a reader sees either the old record or the new one.
    file.commit();
}

void forgetConverter(qint64 nPid)
{
    if (readRecord().nPid == nPid)
        QFile::remove(converterRecordPath());
}

bool endStrayConverter()
{
    qDebug() << "QSharedMemory sm_find(SMForLumoConvert)";
    // The segment is local, so its destructor releases the lock when this returns.
    COwnedSegment lock(QString::fromLatin1(kConvertLockKey), 1);
    if (lock.take() != COwnedSegment::Take::Owned)
        return false;
    const Record r = readRecord();
    if (isRecordedConverter(r))
        endProcess(r);
    // Any record is dropped under the lock, whether its process was ended or was already gone.
    if (r.nPid != 0)
        QFile::remove(converterRecordPath());
    return true;
}
