#include "RunFolder.h"

#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumo {

namespace {
constexpr int kNameAttempts = 100;

// "run-PID-START-RANDOM": START is the process start time in clock ticks since boot.
QString folderName(qint64 pid, quint64 startTime)
{
    const QString suffix = QString::number(QRandomGenerator::global()->generate() & 0xFFFFFF, 36);
    return QStringLiteral("run-%1-%2-%3").arg(pid).arg(startTime).arg(suffix);
}

// Removes the plain files of a run folder, then the folder. A run folder holds
// nothing else; anything unexpected in it (or a link in its place) stays.
void removeFolder(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int dirFd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return;
    if (DIR* dir = ::fdopendir(dirFd)) {
        while (const dirent* entry = ::readdir(dir)) {
            struct stat st {};
            if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
                ::unlinkat(dirFd, entry->d_name, 0);
        }
        ::closedir(dir); // closes dirFd too
    } else {
        ::close(dirFd);
    }
    ::rmdir(name.constData());
}
} // namespace

std::unique_ptr<RunFolder> RunFolder::Create(const QString& userFolder)
{
    RemoveStale(userFolder);
    const qint64 pid = ::getpid();
    const auto start = platform::processStartTime(pid);
    if (!start)
        return nullptr;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QString path = userFolder + QLatin1Char('/') + folderName(pid, *start);
        if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0)
            return std::unique_ptr<RunFolder>(new RunFolder(path));
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

RunFolder::~RunFolder() { removeFolder(m_strPath); }

int RunFolder::RemoveStale(const QString& userFolder)
{
    static const QRegularExpression pattern(QStringLiteral("^run-(\\d+)-(\\d+)-[0-9a-z]+$"));
    int removed = 0;
    const QStringList names = QDir(userFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QRegularExpressionMatch m = pattern.match(name);
        if (!m.hasMatch())
            continue;
        const auto start = platform::processStartTime(m.captured(1).toLongLong());
        if (start && *start == m.captured(2).toULongLong())
            continue; // its run is still going
        removeFolder(userFolder + QLatin1Char('/') + name);
        ++removed;
    }
    return removed;
}

} // namespace lumo
