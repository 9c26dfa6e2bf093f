#include "PlayThread.h"

#include "Manager.h"
#include "RecordingIndex.h"

#include <QDebug>

namespace {
constexpr uint32_t kNearEndMs = 999;
// While paused the time stands still: a look now and then, and reports only
// when something changed (wake() brings the next look forward).
constexpr unsigned long kPausedNapMs = 1000;
} // namespace

PlayThread::PlayThread(CManager* pManager, QObject* pParent)
    : QThread(pParent), m_pPlayer(pManager), m_pMutex(new QMutex)
{
}

PlayThread::~PlayThread()
{
    {
        QMutexLocker lock(m_pMutex);
        m_bFinish = true;
        m_finishCond.wakeAll();
    }
    wait();
    delete m_pMutex;
}

int PlayThread::progressPercent(uint32_t nElapsed, uint32_t nTotal)
{
    if (nTotal == 0)
        return 0;
    const double x = double(nElapsed) / double(nTotal) * 100.0;
    if (x > 99)
        return 100;
    if (x < 1)
        return 1;
    return int(x);
}

void PlayThread::setFinishFlag()
{
    emit playFinished();
    QMutexLocker lock(m_pMutex);
    m_bFinish = true;
    m_finishCond.wakeAll();
}

void PlayThread::terminate()
{
    // Killing a thread outright can leave a lock held for ever; this loop
    // ends at once when asked, so ask and wait instead.
    uint32_t elapsed = 0;
    uint32_t total = 0;
    sample(elapsed, total);
    emit setTime(shortFileName(), roundedSeconds(elapsed), roundedSeconds(total));
    {
        QMutexLocker lock(m_pMutex);
        m_bFinish = true;
        m_finishCond.wakeAll();
    }
    if (QThread::currentThread() != this)
        wait();
}

void PlayThread::wake()
{
    QMutexLocker lock(m_pMutex);
    m_finishCond.wakeAll();
}

bool PlayThread::finishRequested()
{
    QMutexLocker lock(m_pMutex);
    return m_bFinish;
}

void PlayThread::napMs(unsigned long nMs)
{
    QMutexLocker lock(m_pMutex);
    if (!m_bFinish)
        m_finishCond.wait(m_pMutex, nMs);
}

void PlayThread::sample(uint32_t& nElapsed, uint32_t& nTotal)
{
    nElapsed = m_pPlayer->getPlayTime();
    nTotal = m_pPlayer->getTotalTime();
    if (uint32_t(nTotal - nElapsed) <= kNearEndMs)
        m_bNearEnd = true;
}

QString PlayThread::shortFileName() const
{
    const QString path = m_pPlayer->currentFileName();
    return path.mid(path.lastIndexOf('/') + 1);
}

void PlayThread::run()
{
    qDebug("playThread run");
    {
        QMutexLocker lock(m_pMutex);
        m_bFinish = false;
    }
    m_bNearEnd = false;
    bool bReported = false;
    uint32_t lastElapsed = 0;
    uint32_t lastTotal = 0;
    for (;;) {
        if (finishRequested())
            break;
        uint32_t elapsed = 0;
        uint32_t total = 0;
        sample(elapsed, total);
        // Paused, the screen keeps its picture (exposes are redrawn by the screen itself) and
        // the window only hears of a change.
        const bool bPaused = m_pPlayer->m_nPlayState == CManager::Paused;
        const bool bReport = !bPaused || !bReported || elapsed != lastElapsed || total != lastTotal;
        if (bReport) {
            emit setTime(shortFileName(), roundedSeconds(elapsed), roundedSeconds(total));
            bReported = true;
            lastElapsed = elapsed;
            lastTotal = total;
        }
        if (elapsed == 0) {
            napMs(400);
        } else if (total != 0) {
            if (bReport)
                emit getValue(progressPercent(elapsed, total));
            napMs(bPaused ? kPausedNapMs : 200);
        } else {
            if (bReport)
                emit getValue(0);
            napMs(bPaused ? kPausedNapMs : 150);
        }
    }
    uint32_t elapsed = 0;
    uint32_t total = 0;
    sample(elapsed, total);
    int mask = 0;
    qint64 sizes[4] = {};
    getStreamInfo(m_pPlayer->currentFileName(), mask, sizes);
    if (sizes[3] != 0)
        emit setTime(shortFileName(), roundedSeconds(elapsed), roundedSeconds(total));
}
