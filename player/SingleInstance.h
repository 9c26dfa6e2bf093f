#pragma once
// The player's single-instance segment: the first player owns it, a second
// start writes its recording path into it and ends, and the first player's
// poll timer picks the path up.
#include "OwnedSegment.h"

#include <QByteArray>
#include <QString>

class CInstanceSegment {
public:
    static constexpr const char* kKey = "SMForLumoplayer";
    static constexpr int kSize = 200;

    enum class Role { First, Second, Failed };

    CInstanceSegment();
    CInstanceSegment(const CInstanceSegment&) = delete;
    CInstanceSegment& operator=(const CInstanceSegment&) = delete;

    // Creates the segment, or attaches to a running player's. A segment left
    // behind by a player that crashed or was killed has no owner any more
    // (its owner lock was released by the kernel); it is taken over and this
    // process becomes the first instance.
    Role open();

    // Second instance: writes the path for the first one (cut at the segment size).
    bool handOver(const QString& path);
    // First instance: takes the pending path (empty when none) and clears the segment.
    QString takePending();

    // Byte layout shared by both processes: one QString as QDataStream (Qt 4.8
    // format) writes it: 32-bit big-endian byte length, then UTF-16BE units.
    static QByteArray encode(const QString& path);
    static QString decode(const QByteArray& bytes);

    // Name of the per-user owner lock file that sits beside the segment.
    static QString ownerLockPath();

    // Gives the segment up (at the end of the program), so that the next start is the first.
    void release() { m_segment.release(); }

private:
    COwnedSegment m_segment;
};
