#pragma once
// A shared memory segment with an owner. The owner holds an exclusive lock on
// a per-user file beside the segment; the kernel drops that lock however its
// holder dies, so a segment whose lock is free was left by a process that is
// gone, and the next one takes it over. (On Linux the segment itself outlives
// a killed process, so it alone cannot tell.)
#include <QSharedMemory>
#include <QString>

class COwnedSegment {
public:
    enum class Take { Owned, HeldByOther, Failed };

    COwnedSegment(const QString& strKey, int nSize);
    ~COwnedSegment();
    COwnedSegment(const COwnedSegment&) = delete;
    COwnedSegment& operator=(const COwnedSegment&) = delete;

    // Becomes the owner: creates the segment, or takes over one whose owner is
    // gone (its bytes zeroed). HeldByOther while a live process owns it.
    Take take();
    // Attaches read-write to a segment that a live process owns.
    bool attach();
    // Gives the segment and the ownership up.
    void release();

    QSharedMemory& memory() { return m_memory; }
    static QString ownerLockPath(const QString& strKey);

private:
    bool lockOwnership();
    bool clear();

    QString m_strKey;
    int m_nSize;
    QSharedMemory m_memory;
    int m_ownerLockFd = -1;
};
