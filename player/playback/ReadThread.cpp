#include "ReadThread.h"

#include "ByteOrder.h"
#include "LocalSocket.h"
#include "PlayClock.h"
#include "RecordFormat.h"
#include "RecordWalker.h"
#include "RecordingFile.h"

#include <QDebug>
#include <QDeadlineTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstring>

using lumo::tickCount;
namespace net = lumo::net;

namespace {
constexpr uint8_t kCodecHeaderMessage = 4;
constexpr uint8_t kEndMessage = 5;
constexpr int kHeaderMessageSize = 13;
constexpr char kEndOfStream[] = "endofstream";
// The reader keeps this much play time queued ahead of the clock and sleeps
// until the next release once it has: one wake-up per release, not per record.
constexpr int32_t kReadAheadMs = 1000;
// Upper bound of a wait while a queue is full; the next due item or a
// command ends it sooner.
constexpr uint32_t kFullWaitLimitMs = 100;
// While draining at the end, nothing is read; wake at the next due item.
constexpr uint32_t kDrainPaceMs = 100;
// A paused seek shows the first picture of each stream at most this far past its target.
constexpr uint32_t kPreviewSpanMs = 2000;
// The stream code of a picture that is decoded but not shown (stream code + this).
constexpr uint8_t kDecodeOnly = 8;
// History kinds: 0 for headers, sound and unknown streams; 1 + stream code for pictures.
constexpr uint8_t kKeyBit = 0x80;
// Lateness is counted per millisecond up to this.
constexpr size_t kLatenessBuckets = 1001;
// How many records a seek walks between looks at the stop flag.
constexpr unsigned kScanCheckEvery = 4096;

int videoStreamCode(lumo::StreamKind kind)
{
    switch (kind) {
    case lumo::StreamKind::Local: return 0;
    case lumo::StreamKind::Remote: return 1;
    case lumo::StreamKind::Content: return 2;
    default: return -1;
    }
}

void putLE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
} // namespace

CReadThread::CReadThread(QObject* parent) : QThread(parent) {}

CReadThread::~CReadThread()
{
    stopRead();
    wait();
}

bool CReadThread::stopRequested()
{
    QMutexLocker lock(&m_stopMutex);
    return m_bReadStop;
}

uint32_t CReadThread::getPlayTime() const
{
    if (!m_bRunning)
        return 0;
    // A jump reads exactly its target. Checked first: while a jump is being
    // set up the pause fields are mid-change.
    if (m_bJumping)
        return m_nJumpTime;
    const uint32_t pauseTick = m_nPauseTick;
    if (pauseTick != 0)
        return pauseTick + m_nJumpTime - m_nStartTick - m_nPausedTotal;
    return tickCount() + m_nJumpTime - m_nStartTick - m_nPausedTotal;
}

void CReadThread::pauseRead()
{
    // A pause asked for while the reader still connects takes effect once it
    // runs: the clock then stands at its start.
    QMutexLocker lock(&m_pauseMutex);
    if (m_bRunning) {
        uint32_t now = tickCount();
        m_nPauseTick = now ? now : 1; // 0 means "not paused"
    }
    m_bPause = true;
    m_pauseCond.wakeAll(); // out of a pacing nap and into the pause wait
}

void CReadThread::resumeRead()
{
    qDebug("Resume");
    const uint32_t pauseTick = m_nPauseTick;
    if (pauseTick != 0) {
        m_nPausedTotal = m_nPausedTotal + (tickCount() - pauseTick);
        m_nPauseTick = 0;
    }
    QMutexLocker lock(&m_pauseMutex);
    m_bPause = false;
    m_pauseCond.wakeAll();
}

void CReadThread::stopRead()
{
    // The flag is set even before the connections are up, so a reader still
    // looking for its peers gives up instead of trying for ever.
    if (m_bRunning) {
        qDebug("stop");
        resumeRead();
    }
    {
        QMutexLocker lock(&m_stopMutex);
        m_bReadStop = true;
    }
    QMutexLocker lock(&m_pauseMutex);
    m_pauseCond.wakeAll();
}

void CReadThread::jumpTo(uint32_t nTarget)
{
    qDebug("jump#### %u", nTarget);
    if (!m_bRunning)
        return;
    bool bWasPaused;
    {
        QMutexLocker lock(&m_pauseMutex);
        bWasPaused = m_bPause;
        // A seek made while paused and still running gives way to this one.
        m_bPausedSeek = false;
    }
    if (!bWasPaused)
        pauseRead();
    QMutexLocker lock(&m_pauseMutex);
    m_pauseCond.wakeAll();
    // Touch the queues and the history only once the reader sits in its pause wait.
    while (!m_bParked && m_bRunning && isRunning())
        m_parkedCond.wait(&m_pauseMutex, 10);
    if (!m_bParked)
        return; // the run ended meanwhile
    m_videoQueue.clear();
    m_audioQueue.clear();
    m_nJumpTime = nTarget;
    m_bJumping = true;
    m_bLocate = true;
    m_bEndOfData = false;
    m_nPreviewMask = 0;
    if (bWasPaused) {
        // The reader carries the seek out while paused and parks again.
        m_bPausedSeek = true;
        m_pauseCond.wakeAll();
        return;
    }
    // Time spent paused before the jump belongs to the old position: the clock
    // starts afresh at the target.
    m_nPauseTick = 0;
    m_nPausedTotal = 0;
    m_nStartTick = tickCount();
    m_bPause = false;
    m_pauseCond.wakeAll();
}

void CReadThread::resetRead()
{
    m_videoQueue.clear();
    m_audioQueue.clear();
    {
        QMutexLocker lock(&m_stopMutex);
        m_bReadStop = false;
    }
    {
        QMutexLocker lock(&m_pauseMutex);
        m_bPause = false;
        m_bParked = false;
        m_bPausedSeek = false;
    }
    m_bRunning = false;
    m_bJumping = false;
    net::closeSocket(m_audioSock);
    net::closeSocket(m_videoSock);
    m_nStartTick = 0;
    m_nPauseTick = 0;
    m_nPausedTotal = 0;
    m_nFileOffset = 0;
    m_bEndOfData = false;
    m_nFileStartTime = 0;
    m_nJumpTime = 0;
    m_nStartAt = 0;
    m_bLocate = false;
    m_nHeaderMask = 0;
    m_nPreviewMask = 0;
    clearHistory();
}

void CReadThread::appendHistory(uint64_t nOffset, uint64_t nTime, bool bHeader, uint8_t nKind)
{
    m_vecOffset.push_back(nOffset);
    m_vecTime.push_back(nTime);
    m_vecHeader.push_back(bHeader ? 1 : 0);
    m_vecKind.push_back(nKind);
}

void CReadThread::truncateHistory(size_t nSize)
{
    m_vecOffset.resize(nSize);
    m_vecTime.resize(nSize);
    m_vecHeader.resize(nSize);
    m_vecKind.resize(nSize);
}

void CReadThread::clearHistory() { truncateHistory(0); }

bool CReadThread::connectPeers()
{
    for (;;) {
        if (stopRequested())
            return false;
        if (m_audioSock < 0)
            m_audioSock = net::connectLoopback(net::kAudioPort);
        if (m_videoSock < 0)
            m_videoSock = net::connectLoopback(net::kVideoPort);
        if (m_audioSock >= 0 && m_videoSock >= 0)
            return true;
        QThread::msleep(1);
    }
}

void CReadThread::pace(uint32_t nMs)
{
    const uint32_t now = tickCount();
    const uint32_t t = now - m_nPausedTotal - m_nStartTick + m_nJumpTime;
    int32_t wait = int32_t(nMs);
    for (const CFrameQueue* q : {&m_videoQueue, &m_audioQueue}) {
        if (q->isEmpty())
            continue;
        const FrameItem& first = q->front();
        const int32_t due = first.bIsFrame ? int32_t(first.nTime - t) : 0;
        if (due < wait)
            wait = due;
    }
    if (wait <= 0)
        return;
    QMutexLocker lock(&m_pauseMutex);
    if (m_bPause)
        return;
    {
        QMutexLocker stopLock(&m_stopMutex);
        if (m_bReadStop)
            return;
    }
    m_pauseCond.wait(&m_pauseMutex, QDeadlineTimer(wait, Qt::PreciseTimer));
}

bool CReadThread::readFarEnough(uint32_t t) const
{
    bool bFar = false;
    for (const CFrameQueue* q : {&m_videoQueue, &m_audioQueue}) {
        if (!q->isEmpty() && q->back().bIsFrame && int32_t(q->back().nTime - t) >= kReadAheadMs)
            bFar = true;
    }
    return bFar;
}

void CReadThread::sendVideo(const FrameItem& item)
{
    if (!item.bIsFrame) {
        net::sendAll(m_videoSock, item.pData, size_t(item.nLength));
        emit startReadMovie(false);
        return;
    }
    // Pictures of any size go out; the video thread grows its buffer for them.
    const uint32_t total = uint32_t(item.nLength) + 5;
    uint8_t head[5];
    putLE32(head, total);
    head[4] = item.nStreamCode;
    net::sendAll2(m_videoSock, head, sizeof head, item.pData, size_t(item.nLength));
}

void CReadThread::releaseVideo(uint32_t t)
{
    if (!m_videoQueue.isDue(t))
        return;
    FrameItem item;
    m_videoQueue.pop(item);
    if (item.bIsFrame) {
        const uint32_t late = tickCount() - m_nPausedTotal - m_nStartTick + m_nJumpTime - item.nTime;
        if (int32_t(late) > 0 && late > m_nWorstLateness)
            m_nWorstLateness = late;
        if (int32_t(late) > 20)
            ++m_nLatePictures;
        ++m_nPicturesReleased;
        const size_t bucket = int32_t(late) <= 0 ? 0 : std::min<size_t>(late, kLatenessBuckets - 1);
        ++m_latenessCounts[bucket];
    }
    sendVideo(item);
    item.freeData();
}

uint32_t CReadThread::pictureLatenessPercentile(double share) const
{
    uint64_t total = 0;
    for (uint32_t n : m_latenessCounts)
        total += n;
    if (total == 0)
        return 0;
    const auto wanted = uint64_t(std::ceil(share * double(total)));
    uint64_t seen = 0;
    for (size_t ms = 0; ms < m_latenessCounts.size(); ++ms) {
        seen += m_latenessCounts[ms];
        if (seen >= wanted)
            return uint32_t(ms);
    }
    return uint32_t(m_latenessCounts.size() - 1);
}

void CReadThread::releaseAudio(uint32_t t)
{
    if (!m_audioQueue.isDue(t))
        return;
    FrameItem item;
    m_audioQueue.pop(item);
    if (item.bIsFrame && item.nStreamCode == 3)
        net::sendAll(m_audioSock, item.pData, size_t(item.nLength));
    item.freeData();
}

uint32_t CReadThread::headerPlayTime(uint32_t nTimeStamp) const
{
    return m_nFileStartTime == 0 ? 0 : nTimeStamp - m_nFileStartTime;
}

uint64_t CReadThread::elementPlayTime(uint32_t nTimeStamp)
{
    if (m_nFileStartTime == 0) {
        m_nFileStartTime = nTimeStamp;
        qDebug("fileStartTime: %u", nTimeStamp);
    }
    uint64_t stamp = nTimeStamp;
    if (stamp < m_nFileStartTime)
        stamp += uint64_t(1) << 32;
    return stamp - m_nFileStartTime;
}

bool CReadThread::historyReaches(uint32_t nTarget) const
{
    for (size_t i = m_vecOffset.size(); i-- > 0;) {
        if (!m_vecHeader[i])
            return m_vecTime[i] >= nTarget;
    }
    return false;
}

// Walks on without reading payloads until the history holds the target (or
// the data ends), then chooses where reading starts again.
void CReadThread::locateTarget(uint64_t dataEnd)
{
    const uint32_t target = m_nJumpTime;
    for (unsigned n = 1; !historyReaches(target) && m_nFileOffset < dataEnd; ++n) {
        if (n % kScanCheckEvery == 0 && stopRequested())
            return;
        const uint64_t recordStart = m_nFileOffset;
        lumo::RecordWalker walker(*m_pFile, dataEnd, recordStart);
        const lumo::RecordWalker::Step step = walker.next();
        if (step == lumo::RecordWalker::Step::Header) {
            appendHistory(recordStart, headerPlayTime(walker.header().timeStamp), true);
        } else if (step == lumo::RecordWalker::Step::Element) {
            const lumo::ElementHeader& e = walker.element();
            const int code = videoStreamCode(e.kind());
            const uint8_t kind = code < 0 ? 0 : uint8_t((code + 1) | (e.isKey() ? kKeyBit : 0));
            appendHistory(recordStart, elementPlayTime(e.timeStamp), false, kind);
        } else {
            break; // the end of the usable data: the catch-up reads up to it
        }
        m_nFileOffset = walker.position();
    }
    planCatchUp(target);
}

// Reading starts again at the last header at or before the target; each video
// stream is decoded from its last key picture at or before the target (from
// the header when it has none there).
void CReadThread::planCatchUp(uint32_t nTarget)
{
    std::array<size_t, 3> key{SIZE_MAX, SIZE_MAX, SIZE_MAX};
    size_t header = SIZE_MAX;
    for (size_t i = m_vecOffset.size(); i-- > 0;) {
        if (m_vecHeader[i]) {
            if (m_vecTime[i] <= nTarget) {
                header = i;
                break;
            }
            continue;
        }
        const uint8_t kind = m_vecKind[i];
        const int code = (kind & ~kKeyBit) - 1;
        if ((kind & kKeyBit) && code >= 0 && code < 3 && m_vecTime[i] <= nTarget && key[size_t(code)] == SIZE_MAX)
            key[size_t(code)] = i;
    }
    const uint64_t restart = header == SIZE_MAX ? 0 : m_vecOffset[header];
    for (size_t s = 0; s < key.size(); ++s)
        m_nDecodeFrom[s] = key[s] == SIZE_MAX ? restart : m_vecOffset[key[s]];
    truncateHistory(header == SIZE_MAX ? 0 : header);
    m_nFileOffset = restart;
    m_bLocate = false;
    qDebug("jump restarts at offset %llu", static_cast<unsigned long long>(restart));
}

// The first record at or after the target: the clock runs on from the target.
void CReadThread::land()
{
    const uint32_t now = tickCount();
    m_nPausedTotal = 0;
    m_nStartTick = now;
    const bool bPaused = inPausedSeek();
    if (bPaused)
        m_nPauseTick = now ? now : 1;
    m_bJumping = false;
    if (bPaused) {
        m_nPreviewMask = m_nHeaderMask & 7u;
        if (m_nPreviewMask == 0)
            endPausedSeek(); // no pictures to show: the seek is done
    }
    qDebug("break out");
}

bool CReadThread::isParked()
{
    QMutexLocker lock(&m_pauseMutex);
    return m_bParked;
}

bool CReadThread::inPausedSeek()
{
    QMutexLocker lock(&m_pauseMutex);
    return m_bPause && m_bPausedSeek;
}

void CReadThread::endPausedSeek()
{
    QMutexLocker lock(&m_pauseMutex);
    m_bPausedSeek = false;
    m_nPreviewMask = 0;
}

void CReadThread::endOfData(const char* pWhy)
{
    qDebug("%s", pWhy);
    m_bEndOfData = true;
    // A jump past the last record has nothing left to find: it lands on the end.
    if (m_bJumping)
        land();
    endPausedSeek();
}

CReadThread::ReadResult CReadThread::readRecord(uint64_t dataEnd)
{
    const uint64_t recordStart = m_nFileOffset;
    lumo::RecordWalker walker(*m_pFile, dataEnd, recordStart);
    switch (walker.next()) {
    case lumo::RecordWalker::Step::ReadError:
        // Also a record cut short or one whose length runs past the data end:
        // what was read so far still plays out before the end messages.
        endOfData("read error \n");
        return ReadResult::Paced;

    case lumo::RecordWalker::Step::End:
        endOfData("End of File");
        return ReadResult::Paced;

    case lumo::RecordWalker::Step::UnknownMarker: {
        uint8_t marker[4] = {};
        m_pFile->readAt(recordStart, marker, 4);
        qDebug("%02x %02x %02x %02x at %llu", marker[0], marker[1], marker[2], marker[3],
               static_cast<unsigned long long>(recordStart));
        endOfData("!!!!!!!  i'm Here  !!!!!!!!");
        return ReadResult::Paced;
    }

    case lumo::RecordWalker::Step::Header: {
        const lumo::HeaderRecord& h = walker.header();
        const uint32_t playTime = headerPlayTime(h.timeStamp);
        FrameItem item;
        item.bIsFrame = 0;
        item.nTime = playTime;
        item.nLength = kHeaderMessageSize;
        item.pData = new uint8_t[kHeaderMessageSize]();
        uint8_t* msg = item.pData;
        putLE32(msg, kHeaderMessageSize);
        msg[4] = kCodecHeaderMessage;
        uint16_t mask = 0;
        for (const lumo::CodecDescriptor& c : h.codecs) {
            switch (lumo::streamKindOf(c.streamType, c.subType)) {
            case lumo::StreamKind::Local: mask |= lumo::kMaskLocal; lumo::writeBE16(msg + 7, c.codec); break;
            case lumo::StreamKind::Remote: mask |= lumo::kMaskRemote; lumo::writeBE16(msg + 9, c.codec); break;
            case lumo::StreamKind::Content: mask |= lumo::kMaskContent; lumo::writeBE16(msg + 11, c.codec); break;
            default: break;
            }
        }
        msg[5] = uint8_t(mask);
        msg[6] = uint8_t(mask >> 8);
        m_nHeaderMask = mask;
        m_nFileOffset = walker.position();
        appendHistory(recordStart, playTime, true);
        if (m_bJumping) {
            // The header a jump starts from goes out at once, ahead of its pictures.
            sendVideo(item);
            item.freeData();
            return ReadResult::Skipped;
        }
        m_videoQueue.push(item);
        return ReadResult::Paced;
    }

    case lumo::RecordWalker::Step::Element:
        break;
    }
    return readElement(walker, recordStart);
}

CReadThread::ReadResult CReadThread::readElement(lumo::RecordWalker& walker, uint64_t recordStart)
{
    const lumo::ElementHeader e = walker.element();
    m_nFileOffset = walker.position();
    const uint64_t d = elementPlayTime(e.timeStamp);
    const lumo::StreamKind kind = e.kind();
    const int videoCode = videoStreamCode(kind);
    const uint8_t historyKind = videoCode < 0 ? 0 : uint8_t((videoCode + 1) | (e.isKey() ? kKeyBit : 0));
    appendHistory(recordStart, d, false, historyKind);
    if (kind == lumo::StreamKind::Other) {
        // Unknown streams are never sent on: a stray sub-type must not reach
        // the video thread as a message code.
        return ReadResult::Skipped;
    }

    bool bDecodeOnly = false;
    if (m_bJumping) {
        const uint32_t target = m_nJumpTime;
        if (d < target) {
            // Before the target: sound is skipped; pictures from the stream's
            // key picture on are decoded, unseen, so the target's picture is whole.
            if (videoCode < 0 || recordStart < m_nDecodeFrom[videoCode])
                return ReadResult::Skipped;
            bDecodeOnly = true;
        } else {
            land();
        }
    }

    FrameItem item;
    item.bIsFrame = 1;
    item.nLength = int32_t(e.payloadLength);
    item.pData = new uint8_t[e.payloadLength ? e.payloadLength : 1];
    if (!walker.readPayload(item.pData)) {
        item.freeData();
        endOfData("read error \n");
        return ReadResult::Paced;
    }
    const uint32_t playTime = uint32_t(d);
    if (e.timeStamp == m_nFileStartTime)
        qDebug("element.nTimeStamp == 0!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
    if (bDecodeOnly) {
        item.nStreamCode = uint8_t(videoCode + kDecodeOnly);
        sendVideo(item);
        item.freeData();
        return ReadResult::Skipped;
    }
    switch (kind) {
    case lumo::StreamKind::Audio: item.nStreamCode = 3; item.nTime = playTime; break;
    case lumo::StreamKind::Content: item.nStreamCode = 2; item.nTime = playTime; break;
    case lumo::StreamKind::Local: item.nStreamCode = 0; item.nTime = playTime + kLocalDelayMs; break;
    default: item.nStreamCode = 1; item.nTime = playTime + kRemoteDelayMs; break;
    }
    const unsigned bit = videoCode < 0 ? 0u : 1u << videoCode;
    if (m_nPreviewMask != 0 && inPausedSeek()) {
        // Paused at a new point: its first picture of each stream shows now.
        if (m_nPreviewMask & bit) {
            m_nPreviewMask &= ~bit;
            sendVideo(item);
            item.freeData();
        }
        if (m_nPreviewMask == 0 || d >= uint64_t(m_nJumpTime) + kPreviewSpanMs)
            endPausedSeek();
        if (!item.pData)
            return ReadResult::Skipped;
    }
    if (kind == lumo::StreamKind::Audio)
        m_audioQueue.push(item);
    else
        m_videoQueue.push(item);
    return ReadResult::Paced;
}

void CReadThread::run()
{
    if (!connectPeers()) {
        net::closeSocket(m_audioSock);
        net::closeSocket(m_videoSock);
        return;
    }
    qDebug("readthread socket init ok \n");
    m_nWorstLateness = 0;
    m_nPicturesReleased = 0;
    m_nLatePictures = 0;
    m_latenessCounts.assign(kLatenessBuckets, 0);
    if (m_nStartAt != 0) {
        m_nJumpTime = m_nStartAt;
        m_bJumping = true;
        m_bLocate = true;
    }
    const bool fileOk = m_pFile && m_pFile->isOpen();
    const uint64_t dataEnd = fileOk ? lumo::readDataEnd(*m_pFile) : 0;
    m_nFileStartTime = 0;
    m_nFileOffset = 0;
    m_bEndOfData = false;
    m_nStartTick = tickCount();
    {
        QMutexLocker lock(&m_pauseMutex);
        if (m_bPause)
            m_nPauseTick = m_nStartTick ? uint32_t(m_nStartTick) : 1;
        m_bRunning = true;
    }
    bool bStopped = false;
    if (!fileOk) {
        qDebug("read error \n");
        finish(true);
        return;
    }

    for (;;) {
        if (m_bEndOfData && m_videoQueue.isEmpty() && m_audioQueue.isEmpty()) {
            qDebug("break read thread");
            break;
        }
        if (stopRequested()) {
            qDebug("read stop\n");
            bStopped = true;
            break;
        }
        bool bPausedSeek = false;
        {
            QMutexLocker lock(&m_pauseMutex);
            if (m_bPause && !m_bPausedSeek) {
                m_bParked = true;
                m_parkedCond.wakeAll();
                while (m_bPause && !m_bPausedSeek)
                    m_pauseCond.wait(&m_pauseMutex);
                m_bParked = false;
                continue; // a jump may have changed everything meanwhile
            }
            bPausedSeek = m_bPause;
        }
        if (!bPausedSeek) {
            const uint32_t t = tickCount() - m_nPausedTotal - m_nStartTick + m_nJumpTime;
            releaseVideo(t);
            releaseAudio(t);
        }
        if (m_videoQueue.isFull() || m_audioQueue.isFull()) {
            if (bPausedSeek) {
                endPausedSeek(); // nothing more fits before the resume
                continue;
            }
            // Nothing may be read: sleep until the next item falls due (or a command comes).
            pace(kFullWaitLimitMs);
            continue;
        }
        if (m_bEndOfData) {
            pace(kDrainPaceMs);
            continue;
        }
        if (m_bLocate) {
            locateTarget(dataEnd);
            continue;
        }

        const ReadResult r = readRecord(dataEnd);
        if (r == ReadResult::Skipped)
            continue;
        if (readFarEnough(tickCount() - m_nPausedTotal - m_nStartTick + m_nJumpTime))
            pace(kFullWaitLimitMs);
        if (!m_bEndOfData && m_nFileOffset >= dataEnd)
            endOfData("End of File");
    }
    finish(!bStopped);
}

void CReadThread::finish(bool bSendEnd)
{
    m_bRunning = false;
    if (bSendEnd) {
        QThread::msleep(100);
        net::sendAll(m_audioSock, kEndOfStream, sizeof kEndOfStream - 1);
        uint8_t end[5];
        putLE32(end, 5);
        end[4] = kEndMessage;
        net::sendAll(m_videoSock, end, sizeof end);
    }
    net::closeSocket(m_audioSock);
    net::closeSocket(m_videoSock);
    m_videoQueue.clear();
    m_audioQueue.clear();
    clearHistory();
    qDebug("readFinish\n");
}
