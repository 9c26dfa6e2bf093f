#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace lumo::platform {

QString userFolder() { return QDir::homePath() + QStringLiteral("/Quillonex"); }

uint64_t freeSpace(const QString& path)
{
    QString folder = path.isEmpty() ? QStringLiteral(".") : path;
    // Walk up to a folder that exists: the output may name a file not yet written.
    QFileInfo info(folder);
    while (!info.exists() || !info.isDir()) {
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath())
            break;
        info = QFileInfo(parent);
    }
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(info.absoluteFilePath()).constData(), &fs) != 0)
        return 0;
    return uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
}

int terminateStrayTranscoders()
{
    const uid_t me = ::getuid();
    const pid_t self = ::getpid();
    int ended = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const pid_t pid = pid_t(entry.toInt(&ok));
        if (!ok || pid <= 0 || pid == self)
            continue;
        const QByteArray dir = "/proc/" + entry.toLatin1();
        struct stat st {};
        if (::stat(dir.constData(), &st) != 0 || st.st_uid != me)
            continue;
        QFile comm(QString::fromLatin1(dir + "/comm"));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromLocal8Bit(comm.readAll()).trimmed();
        if (name.compare(QLatin1String("vidrecode"), Qt::CaseInsensitive) != 0
            && name.compare(QLatin1String("vidrecode.exe"), Qt::CaseInsensitive) != 0)
            continue;
        if (::kill(pid, SIGKILL) == 0)
            ++ended;
    }
    return ended;
}

QString redecodeLocal8Bit(const QString& path) { return path; }

} // namespace lumo::platform
