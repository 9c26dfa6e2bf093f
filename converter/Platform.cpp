#include "Platform.h"

#include "ProcessKiller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/statvfs.h>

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
    return terminateProcessesNamed(QStringLiteral("vidrecode"))
        + terminateProcessesNamed(QStringLiteral("vidrecode.exe"));
}

QString redecodeLocal8Bit(const QString& path) { return path; }

} // namespace lumo::platform
