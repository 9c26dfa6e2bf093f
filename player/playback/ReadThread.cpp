#include "ReadThread.h"

#include "ByteOrder.h"
#include "LocalSocket.h"
#include "PlayClock.h"
#include "RecordFormat.h"
#include "RecordWalker.h"
#include "RecordingFile.h"

#include <QDebug>
#include <QDeadlineTimer>

#include <cstring>

using lumo::tickCount;
namespace net = lumo::net;

namespace {
constexpr uint8_t kCodecHeaderMessage = 4;
constexpr uint8_t kEndMessage = 5;
constexpr int kHeaderMessageSize = 13;
constexpr char kEndOfStream[] = "endofstream";
constexpr uint32_t kReadPaceMs = 3;
// Upper bound of a wait while a queue is full; the next due item or a
// command ends it sooner.
constexpr uint32_t kFullWaitLimitMs = 100;
// While draining at the end, nothing is read; wake at the next due item.
constexpr uint32_t kDrainPaceMs = 100;
// A backward jump starts from the last header at most this far after its target.
constexpr uint32_t kSeekBackSlackMs = 3500;
constexpr uint32_t kJumpLeadMs = 200;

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
    // set up the pause fields are mid-change (a jump while paused sets them
    // to read the target as well).
    if (m_bJumping)
        return m_nJumpTime;
    const uint32_t pauseTick = m_nPauseTick;
    if (pauseTick != 0)
        return pauseTick + m_nJumpTime - m_nStartTick - m_nPausedTotal;
    return tickCount() + m_nJumpTime - m_nStartTick - m_nPausedTotal;
}

void CReadThread::pauseRead()
{
    if (!m_bRunning)
        return;
    uint32_t now = tickCount();
    m_nPauseTick = now ? now : 1; // 0 means "not paused"
    QMutexLocker lock(&m_pauseMutex);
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

void CReadThread::jumpTo(uint32_t nTarget, bool bBackward)
{
    qDebug("jump#### %u", nTarget);
    if (!m_bRunning)
        return;
    bool bWasPaused;
    {
        QMutexLocker lock(&m_pauseMutex);
        bWasPaused = m_bPause;
    }
    if (!bWasPaused)
        pauseRead();
    {
        // Touch the queues and the history only once the reader sits in its pause wait.
        QMutexLocker lock(&m_pauseMutex);
        while (!m_bParked && m_bRunning && isRunning())
            m_parkedCond.wait(&m_pauseMutex, 10);
        if (!m_bParked)
            return; // the run ended meanwhile
    }
    const uint32_t now = tickCount();
    m_videoQueue.clear();
    m_audioQueue.clear();
    m_bJumping = true;
    m_nJumpTime = nTarget;
    if (bWasPaused) {
        // Stay paused; on resume read again from the start, skipping up to the target.
        clearHistory();
        m_nFileOffset = 0;
        m_nFileStartTime = 0;
        m_bSeekBack = false;
        m_nPausedTotal = 0;
        m_nPauseTick = now ? now : 1;
        m_nStartTick = now;
        return;
    }
    if (bBackward) {
        m_bSeekBack = true;
        if (nTarget == 0) {
            clearHistory();
            m_nFileOffset = 0;
            m_nFileStartTime = 0;
            m_nPausedTotal = 0;
            m_nPauseTick = 0;
            m_bSeekBack = false;
        }
    }
    m_nStartTick = now;
    resumeRead();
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
    }
    m_bRunning = false;
    m_bJumping = false;
    net::closeSocket(m_audioSock);
    net::closeSocket(m_videoSock);
    m_nStartTick = 0;
    m_nPauseTick = 0;
    m_nPausedTotal = 0;
    m_nFileOffset = 0;
    m_nFileStartTime = 0;
    m_nJumpTime = 0;
    m_nLastHeaderTime = 0;
    m_bSeekBack = false;
    clearHistory();
}

void CReadThread::appendHistory(uint64_t nOffset, uint64_t nTime, bool bHeader)
{
    m_vecOffset.push_back(nOffset);
    m_vecTime.push_back(nTime);
    m_vecHeader.push_back(bHeader ? 1 : 0);
}

void CReadThread::clearHistory()
{
    m_vecOffset.clear();
    m_vecTime.clear();
    m_vecHeader.clear();
}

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

void CReadThread::releaseVideo(uint32_t t)
{
    FrameItem item;
    if (m_videoQueue.isDue(t)) {
        m_videoQueue.pop(item);
        if (!item.bIsFrame) {
            if (m_bJumping && item.nTime < m_nJumpTime) {
                m_nLastHeaderTime = item.nTime;
            } else {
                m_bJumping = false;
                net::sendAll(m_videoSock, item.pData, size_t(item.nLength));
                emit startReadMovie(false);
            }
        } else if (!m_bJumping) {
            // Pictures of any size go out; the video thread grows its buffer for them.
            const uint32_t late = tickCount() - m_nPausedTotal - m_nStartTick + m_nJumpTime - item.nTime;
            if (int32_t(late) > 0 && late > m_nWorstLateness)
                m_nWorstLateness = late;
            if (int32_t(late) > 20)
                ++m_nLatePictures;
            ++m_nPicturesReleased;
            const uint32_t total = uint32_t(item.nLength) + 5;
            uint8_t head[5];
            putLE32(head, total);
            head[4] = item.nStreamCode;
            if (net::sendAll(m_videoSock, head, sizeof head))
                net::sendAll(m_videoSock, item.pData, size_t(item.nLength));
        }
    } else if (m_bJumping && !m_videoQueue.isEmpty()) {
        // Pictures far past the target: the jump overshot, play on from the
        // last header it passed instead.
        m_videoQueue.pop(item);
        const uint32_t jump = m_nJumpTime;
        if (item.nTime - jump >= jump - m_nLastHeaderTime)
            goBackToLastHeader();
    }
    item.freeData();
}

void CReadThread::goBackToLastHeader()
{
    size_t n = m_vecOffset.size();
    while (n > 0 && !(m_vecHeader[n - 1] == 1 && m_vecTime[n - 1] == uint64_t(m_nLastHeaderTime)))
        --n;
    if (n == 0)
        return; // no such header read in this run: keep jumping
    m_nFileOffset = m_vecOffset[n - 1];
    m_vecOffset.resize(n - 1);
    m_vecTime.resize(n - 1);
    m_vecHeader.resize(n - 1);
    m_videoQueue.clear();
    m_audioQueue.clear();
    m_nStartTick = tickCount();
    m_nPausedTotal = 0;
    m_bJumping = false;
    qDebug("break out");
}

void CReadThread::releaseAudio(uint32_t t)
{
    if (!m_audioQueue.isDue(t))
        return;
    FrameItem item;
    m_audioQueue.pop(item);
    if (item.bIsFrame && item.nStreamCode == 3 && !m_bJumping)
        net::sendAll(m_audioSock, item.pData, size_t(item.nLength));
    item.freeData();
}

void CReadThread::seekBack()
{
    const uint64_t limit = uint64_t(uint32_t(m_nJumpTime + kSeekBackSlackMs));
    uint64_t offset = 0;
    while (!m_vecOffset.empty()) {
        offset = m_vecOffset.back();
        const bool found = m_vecHeader.back() == 1 && m_vecTime.back() <= limit;
        m_vecOffset.pop_back();
        m_vecTime.pop_back();
        m_vecHeader.pop_back();
        if (found)
            break;
    }
    m_nFileOffset = offset;
    m_videoQueue.clear();
    m_audioQueue.clear();
    m_bSeekBack = false;
    m_nPausedTotal = 0;
    m_nStartTick = tickCount();
    qDebug("break out");
}

CReadThread::ReadResult CReadThread::readRecord(uint64_t dataEnd, bool& bEndOfFile)
{
    const uint64_t recordStart = m_nFileOffset;
    lumo::RecordWalker walker(*m_pFile, dataEnd, recordStart);
    switch (walker.next()) {
    case lumo::RecordWalker::Step::ReadError:
        // Also a record cut short or one whose length runs past the data end:
        // what was read so far still plays out before the end messages.
        qDebug("read error \n");
        bEndOfFile = true;
        m_bJumping = false;
        return ReadResult::Paced;

    case lumo::RecordWalker::Step::End:
        qDebug("End of File");
        bEndOfFile = true;
        m_bJumping = false; // a jump past the last record has nothing left to find
        return ReadResult::Paced;

    case lumo::RecordWalker::Step::UnknownMarker: {
        uint8_t marker[4] = {};
        m_pFile->readAt(recordStart, marker, 4);
        qDebug("%02x %02x %02x %02x at %llu !!!!!!!  i'm Here  !!!!!!!!", marker[0], marker[1], marker[2],
               marker[3], static_cast<unsigned long long>(recordStart));
        // Nothing usable follows: a jump in progress can find nothing more either.
        bEndOfFile = true;
        m_bJumping = false;
        return ReadResult::Paced;
    }

    case lumo::RecordWalker::Step::Header: {
        const lumo::HeaderRecord& h = walker.header();
        const uint32_t playTime = m_nFileStartTime == 0 ? 0 : h.timeStamp - m_nFileStartTime;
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
        m_videoQueue.push(item);
        m_nFileOffset = walker.position();
        appendHistory(recordStart, playTime, true);
        return ReadResult::Paced;
    }

    case lumo::RecordWalker::Step::Element:
        break;
    }

    const lumo::ElementHeader e = walker.element();
    m_nFileOffset = walker.position();
    if (m_nFileStartTime == 0) {
        m_nFileStartTime = e.timeStamp;
        qDebug("fileStartTime: %u", e.timeStamp);
    }
    uint64_t stamp = e.timeStamp;
    if (stamp < m_nFileStartTime)
        stamp += uint64_t(1) << 32;
    const uint64_t d = stamp - m_nFileStartTime;
    const lumo::StreamKind kind = e.kind();
    if (kind == lumo::StreamKind::Other) {
        // Unknown streams are never sent on: a stray sub-type must not reach
        // the video thread as a message code.
        appendHistory(recordStart, d, false);
        return ReadResult::Skipped;
    }

    if (m_bJumping) {
        const uint32_t jump = m_nJumpTime;
        if (jump == 0) {
            m_bJumping = false;
        } else {
            bool skip;
            bool restartClock;
            if (kind == lumo::StreamKind::Audio) {
                skip = d < jump;
                restartClock = !skip;
            } else {
                skip = int64_t(d) < int64_t(jump) - int64_t(kJumpLeadMs)
                    || (kind == lumo::StreamKind::Local && !e.isKey());
                restartClock = !skip && d >= jump;
            }
            if (skip) {
                appendHistory(recordStart, d, false);
                return ReadResult::Skipped;
            }
            if (restartClock) {
                m_nStartTick = tickCount();
                m_nPausedTotal = 0;
                m_audioQueue.clear();
            }
        }
    }

    FrameItem item;
    item.bIsFrame = 1;
    item.nLength = int32_t(e.payloadLength);
    item.pData = new uint8_t[e.payloadLength ? e.payloadLength : 1];
    if (!walker.readPayload(item.pData)) {
        item.freeData();
        qDebug("read error \n");
        bEndOfFile = true;
        m_bJumping = false;
        return ReadResult::Paced;
    }
    const uint32_t playTime = uint32_t(d);
    if (e.timeStamp == m_nFileStartTime)
        qDebug("element.nTimeStamp == 0!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
    switch (kind) {
    case lumo::StreamKind::Audio: item.nStreamCode = 3; item.nTime = playTime; break;
    case lumo::StreamKind::Content: item.nStreamCode = 2; item.nTime = playTime; break;
    case lumo::StreamKind::Local: item.nStreamCode = 0; item.nTime = playTime + kLocalDelayMs; break;
    default: item.nStreamCode = 1; item.nTime = playTime + kRemoteDelayMs; break;
    }
    if (kind == lumo::StreamKind::Audio)
        m_audioQueue.push(item);
    else
        m_videoQueue.push(item);
    appendHistory(recordStart, item.nTime, false);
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
    m_bRunning = true;

    const bool fileOk = m_pFile && m_pFile->isOpen();
    const uint64_t dataEnd = fileOk ? lumo::readDataEnd(*m_pFile) : 0;
    m_nFileStartTime = 0;
    m_nFileOffset = 0;
    m_nStartTick = tickCount();
    bool bEndOfFile = false;
    bool bStopped = false;
    if (!fileOk) {
        qDebug("read error \n");
        finish(true);
        return;
    }

    for (;;) {
        if (m_bJumping) {
            bEndOfFile = false;
        } else if (bEndOfFile && m_videoQueue.isEmpty() && m_audioQueue.isEmpty()) {
            qDebug("break read thread");
            break;
        }
        if (stopRequested()) {
            qDebug("read stop\n");
            bStopped = true;
            break;
        }
        {
            QMutexLocker lock(&m_pauseMutex);
            if (m_bPause) {
                m_bParked = true;
                m_parkedCond.wakeAll();
                while (m_bPause)
                    m_pauseCond.wait(&m_pauseMutex);
                m_bParked = false;
                continue; // a jump may have changed everything meanwhile
            }
        }
        const uint32_t t = tickCount() - m_nPausedTotal - m_nStartTick + m_nJumpTime;
        releaseVideo(t);
        releaseAudio(t);
        if (m_videoQueue.isFull() || m_audioQueue.isFull()) {
            // Nothing may be read: sleep until the next item falls due (or a command comes).
            pace(kFullWaitLimitMs);
            continue;
        }
        if (bEndOfFile) {
            pace(kDrainPaceMs);
            continue;
        }
        if (m_bSeekBack)
            seekBack();

        const ReadResult r = readRecord(dataEnd, bEndOfFile);
        if (r == ReadResult::Skipped)
            continue;
        pace(kReadPaceMs);
        if (!bEndOfFile && m_nFileOffset >= dataEnd) {
            qDebug("End of File");
            bEndOfFile = true;
        }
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
