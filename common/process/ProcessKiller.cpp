/*
 * Finds the current user's processes by walking the numeric entries of /proc. It names each one
 * from its exe link or, failing that, its comm file, and sends SIGKILL to those whose name
 * matches.
 */
#include "ProcessKiller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

QString processExecutableName(long pid)
{
    const QString base = QStringLiteral("/proc/%1").arg(pid);
    QString exe = QFile::symLinkTarget(base + QStringLiteral("/exe"));
    if (!exe.isEmpty()) {
        // A replaced or removed program file still names the process.
        const QString deleted = QStringLiteral(" (deleted)");
        // The kernel appends " (deleted)" to the link target when the program file is gone;
        // without the chop such a process would not match its name.
        if (exe.endsWith(deleted))
            exe.chop(deleted.size());
        return QFileInfo(exe).fileName();
    }
    // No access to the link: the kernel's short command name (15 characters at most).
    QFile comm(base + QStringLiteral("/comm"));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

int terminateProcessesNamed(const QString& name)
{
    const uid_t me = getuid();
    const long self = long(getpid());
    int count = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        const long pid = entry.toLong(&isPid);
        // Skipping our own pid keeps a caller that shares its targets' name alive.
        if (!isPid || pid == self)
            continue;
        struct stat st;
        // The owner of the /proc/<pid> directory is the process's user; entries that vanish
        // between listing and stat are skipped.
        if (::stat(QFile::encodeName(QStringLiteral("/proc/") + entry).constData(), &st) != 0 || st.st_uid != me)
            continue;
        if (processExecutableName(pid).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (::kill(pid_t(pid), SIGKILL) == 0)
            ++count;
    }
    return count;
}
