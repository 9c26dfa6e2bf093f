#include "Platform.h"

#include "ProcessKiller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace lumo::platform {

QString userFolder() { return QDir::homePath() + QStringLiteral("/Quillonex"); }

namespace {
// The folder itself, or the nearest existing folder above it: the output may
// name a file not yet written.
QByteArray nearestFolder(const QString& path)
{
    QFileInfo info(path.isEmpty() ? QStringLiteral(".") : path);
    while (!info.exists() || !info.isDir()) {
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath())
            break;
        info = QFileInfo(parent);
    }
    return QFile::encodeName(info.absoluteFilePath());
}
} // namespace

uint64_t freeSpace(const QString& path)
{
    struct statvfs fs {};
    if (::statvfs(nearestFolder(path).constData(), &fs) != 0)
        return 0;
    return uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
}

std::optional<uint64_t> fileSystemOf(const QString& path)
{
    struct stat st {};
    if (::stat(nearestFolder(path).constData(), &st) != 0)
        return std::nullopt;
    return uint64_t(st.st_dev);
}

int terminateStrayTranscoders()
{
    return terminateProcessesNamed(QStringLiteral("vidrecode"))
        + terminateProcessesNamed(QStringLiteral("vidrecode.exe"));
}

std::optional<uint64_t> processStartTime(int64_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The command name (field 2) may hold spaces and parentheses: count the
    // fields from its closing parenthesis. The start time is field 22.
    const int close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    constexpr int kStartTimeIndex = 22 - 3; // fields from the state (field 3) on
    if (fields.size() <= kStartTimeIndex)
        return std::nullopt;
    bool ok = false;
    const uint64_t start = fields[kStartTimeIndex].toULongLong(&ok);
    return ok ? std::optional<uint64_t>(start) : std::nullopt;
}

QString redecodeLocal8Bit(const QString& path) { return path; }

} // namespace lumo::platform
