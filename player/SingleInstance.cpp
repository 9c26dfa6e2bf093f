/*
 * Maps segment ownership to instance roles and moves one path between processes as a QDataStream
 * string inside the 200-byte segment, guarded by the segment's lock.
 */
#include "SingleInstance.h"

#include <QBuffer>
#include <QDataStream>
#include <QDebug>
#include <QDir>

#include <cstring>

CInstanceSegment::CInstanceSegment()
    : m_segment(QString::fromLatin1(kKey), kSize)
{
}

QString CInstanceSegment::ownerLockPath() { return COwnedSegment::ownerLockPath(QString::fromLatin1(kKey)); }

CInstanceSegment::Role CInstanceSegment::open()
{
    switch (m_segment.take()) {
    case COwnedSegment::Take::Owned: return Role::First;
    case COwnedSegment::Take::Failed: return Role::Failed;
    case COwnedSegment::Take::HeldByOther: break;
    }
    // A live owner exists, so this start only attaches to leave its path.
    if (m_segment.attach()) {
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
    // A path of n UTF-16 units takes 4 + 2n bytes, so 98 units fill 200 bytes; longer paths are
    // cut here.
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
    // A length beyond the bytes present, as in a cut path, leaves an error status and gives an
    // empty result.
    if (in.status() != QDataStream::Ok)
        return QString();
    return path;
}

bool CInstanceSegment::handOver(const QString& path)
{
    const QByteArray bytes = encode(path);
    QSharedMemory& memory = m_segment.memory();
    if (!memory.isAttached() || !memory.lock())
        return false;
    const int n = qMin(int(bytes.size()), int(memory.size()));
    std::memcpy(memory.data(), bytes.constData(), size_t(n));
    qDebug("memcpy to shared memory");
    memory.unlock();
    return true;
}

QString CInstanceSegment::takePending()
{
    QSharedMemory& memory = m_segment.memory();
    if (!memory.isAttached() || !memory.lock())
        return QString();
    const QByteArray bytes(static_cast<const char*>(memory.constData()), int(memory.size()));
    // Zeroing under the lock hands each path over once; a zeroed segment then reads as length 0,
    // an empty path.
    std::memset(memory.data(), 0, size_t(memory.size()));
    memory.unlock();
    return decode(bytes);
}
