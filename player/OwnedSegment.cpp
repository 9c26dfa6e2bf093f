/*
 * Implements segment ownership with an flock-held file per key and user: take() locks the file
 * first and only then creates or adopts the segment, so the lock holder alone decides that
 * existing bytes are stale.
 */
#include "OwnedSegment.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

COwnedSegment::COwnedSegment(const QString& strKey, int nSize)
    : m_strKey(strKey), m_nSize(nSize), m_memory(strKey)
{
}

COwnedSegment::~COwnedSegment() { release(); }

QString COwnedSegment::ownerLockPath(const QString& strKey)
{
    // getuid keeps users apart: key K for user 1000 becomes <temp>/K-1000.owner.
    return QDir::tempPath() + QStringLiteral("/%1-%2.owner").arg(strKey).arg(getuid());
}

bool COwnedSegment::lockOwnership()
{
    const QByteArray path = QFile::encodeName(ownerLockPath(m_strKey));
    // O_CLOEXEC keeps the descriptor, and with it the lock, out of child processes such as the
    // converter, which could otherwise hold it after the player ends.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // LOCK_NB makes a held lock fail at once instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_ownerLockFd = fd;
    return true;
}

bool COwnedSegment::clear()
{
    if (!m_memory.lock())
        return false;
    std::memset(m_memory.data(), 0, size_t(m_memory.size()));
    m_memory.unlock();
    return true;
}

COwnedSegment::Take COwnedSegment::take()
{
    if (!lockOwnership())
        return Take::HeldByOther;
    if (m_memory.create(m_nSize, QSharedMemory::ReadWrite)) {
        clear();
        return Take::Owned;
    }
    // The segment exists but nobody holds the owner lock: a previous owner
    // died without removing it. Adopt it with a clean slate.
    if (m_memory.error() == QSharedMemory::AlreadyExists && m_memory.attach(QSharedMemory::ReadWrite)
        && m_memory.size() >= m_nSize && clear()) {
        qDebug() << "Took over the segment" << m_strKey << "of a process that is gone.";
        return Take::Owned;
    }
    qDebug() << "Segment" << m_strKey << ":" << m_memory.errorString();
    // Also closes the lock file, so a failed take leaves ownership free.
    release();
    return Take::Failed;
}

bool COwnedSegment::attach() { return m_memory.attach(QSharedMemory::ReadWrite); }

void COwnedSegment::release()
{
    if (m_memory.isAttached())
        m_memory.detach();
    if (m_ownerLockFd >= 0)
        ::close(m_ownerLockFd);
    m_ownerLockFd = -1;
}
