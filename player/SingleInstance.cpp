#include "SingleInstance.h"

#include <QBuffer>
#include <QDataStream>
#include <QDebug>
#include <QDir>

#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

CInstanceSegment::CInstanceSegment()
    : m_memory(QString::fromLatin1(kKey))
{
}

CInstanceSegment::~CInstanceSegment()
{
    if (m_memory.isAttached())
        m_memory.detach();
    if (m_ownerLockFd >= 0)
        ::close(m_ownerLockFd);
}

QString CInstanceSegment::ownerLockPath()
{
    return QDir::tempPath() + QStringLiteral("/SMForLumoplayer-%1.owner").arg(getuid());
}

// The kernel drops an flock when its holder dies, however it dies, so holding
// this lock is what "a live first instance exists" means. The shared memory
// segment alone cannot tell: on Linux it outlives a killed process.
bool CInstanceSegment::lockOwnership()
{
    const QByteArray path = QFile::encodeName(ownerLockPath());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_ownerLockFd = fd;
    return true;
}

bool CInstanceSegment::clearSegment()
{
    if (!m_memory.lock())
        return false;
    std::memset(m_memory.data(), 0, size_t(m_memory.size()));
    m_memory.unlock();
    return true;
}

CInstanceSegment::Role CInstanceSegment::open()
{
    if (lockOwnership()) {
        if (m_memory.create(kSize, QSharedMemory::ReadWrite)) {
            clearSegment();
            return Role::First;
        }
        // The segment exists but nobody holds the owner lock: a previous
        // player died without removing it. Adopt it with a clean slate.
        if (m_memory.error() == QSharedMemory::AlreadyExists && m_memory.attach(QSharedMemory::ReadWrite)
            && m_memory.size() >= kSize && clearSegment()) {
            qDebug() << "Took over the instance segment of a player that is gone.";
            return Role::First;
        }
        qDebug() << "Instance segment:" << m_memory.errorString();
        return Role::Failed;
    }
    if (m_memory.attach(QSharedMemory::ReadWrite)) {
        qDebug("Attach to shared memory segment.\n");
        return Role::Second;
    }
    qDebug("Unable to attach to shared memory segment.\n");
    return Role::Failed;
}

QByteArray CInstanceSegment::encode(const QString& path)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    QDataStream out(&buffer);
    out.setVersion(QDataStream::Qt_4_8);
    out << path;
    return buffer.data().left(kSize);
}

QString CInstanceSegment::decode(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    in.setVersion(QDataStream::Qt_4_8);
    QString path;
    in >> path;
    if (in.status() != QDataStream::Ok)
        return QString();
    return path;
}

bool CInstanceSegment::handOver(const QString& path)
{
    const QByteArray bytes = encode(path);
    if (!m_memory.isAttached() || !m_memory.lock())
        return false;
    const int n = qMin(int(bytes.size()), int(m_memory.size()));
    std::memcpy(m_memory.data(), bytes.constData(), size_t(n));
    qDebug("memcpy to shared memory");
    m_memory.unlock();
    return true;
}

QString CInstanceSegment::takePending()
{
    if (!m_memory.isAttached() || !m_memory.lock())
        return QString();
    const QByteArray bytes(static_cast<const char*>(m_memory.constData()), int(m_memory.size()));
    std::memset(m_memory.data(), 0, size_t(m_memory.size()));
    m_memory.unlock();
    return decode(bytes);
}
