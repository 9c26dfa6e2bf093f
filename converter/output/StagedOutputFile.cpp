#include "StagedOutputFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace lumo {

namespace {
constexpr int kNameAttempts = 100;
const char kSuffix[] = ".part";
} // namespace

StagedOutputFile::StagedOutputFile(const QString& finalPath) : m_strFinal(finalPath)
{
    const QFileInfo info(finalPath);
    const QString folder = info.path();
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QString suffix = QString::number(QRandomGenerator::global()->generate() & 0xFFFFFF, 36);
        const QString candidate = folder + QLatin1Char('/') + QLatin1Char('.') + info.fileName() + QLatin1Char('.')
            + suffix + QLatin1String(kSuffix);
        // O_EXCL: two writers never share a temporary file; 0666 lets the
        // umask give the same permissions a plain new file would have.
        const int fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            m_strTemporary = candidate;
            return;
        }
        if (errno != EEXIST)
            return;
    }
}

StagedOutputFile::~StagedOutputFile() { discard(); }

bool StagedOutputFile::commit()
{
    if (!isValid())
        return false;
    const QByteArray temporary = QFile::encodeName(m_strTemporary);
    // The data must be on disk before the name points at it, or a crash
    // right after the rename could leave an empty file under the final name.
    const int fd = ::open(temporary.constData(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!synced || std::rename(temporary.constData(), QFile::encodeName(m_strFinal).constData()) != 0) {
        discard();
        return false;
    }
    m_strTemporary.clear();
    return true;
}

void StagedOutputFile::discard()
{
    if (!isValid())
        return;
    ::unlink(QFile::encodeName(m_strTemporary).constData());
    m_strTemporary.clear();
}

} // namespace lumo
