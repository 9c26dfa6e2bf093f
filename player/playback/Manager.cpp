/*
 * Runs one playback at a time. It opens the current recording, claims both local ports, starts the
 * video, audio and reader threads, and hands them to a wait thread. The wait thread joins them,
 * resets all state and then calls the stop callback. Pause, resume, stop and jumps are passed on
 * to each thread in turn. The file list with its current index works like browsing history, and
 * the total length is worked out lazily from the header and the recorded span, then cached.
 */
#include "Manager.h"

#include "LocalSocket.h"
#include "RecordingIndex.h"
#include "RecordingInfo.h"

#include <QDebug>
#include <QFileInfo>

#include <SDL.h>

// Joins the threads in the order they were added (reader, audio, video). The reset and the
// callback then run on this wait thread, not on the caller's.
void CManagerWaitThread::run()
{
    for (QThread* pThread : m_threads)
        pThread->wait();
    m_threads.clear();
    m_pOwner->resetAfterPlayback();
    if (m_pfnOnStopped)
        m_pfnOnStopped();
}

CManager::CManager(CSdlScreen* pScreen, QObject* pParent)
    : QObject(pParent), m_waitThread(this), m_pScreen(pScreen)
{
    connect(&m_readThread, &CReadThread::startReadMovie, this, &CManager::startReadFileMovie);
    // SDL audio is started here only in this case, and m_bOwnSdl makes the destructor balance it
    // with SDL_QuitSubSystem.
    if (!m_pScreen) {
        // No window to draw in: our own sound output and a screen of our own.
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            qDebug("SDL audio: %s", SDL_GetError());
        m_bOwnSdl = true;
        m_pOwnScreen = std::make_unique<CSdlScreen>(0);
        m_pScreen = m_pOwnScreen.get();
    }
}

CManager::~CManager()
{
    stopPlay();
    // The destructor may run on the wait thread itself, for example from the stop callback, and a
    // thread cannot wait for its own end.
    if (m_waitThread.isRunning() && QThread::currentThread() != &m_waitThread)
        m_waitThread.wait();
    m_readThread.wait();
    m_audioThread.wait();
    m_videoThread.wait();
    // The owned screen goes before the SDL audio subsystem is shut down.
    m_pOwnScreen.reset();
    if (m_bOwnSdl)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void CManager::setStopCallback(void (*pfn)()) { m_waitThread.m_pfnOnStopped = pfn; }

bool CManager::startPlay(uint32_t nStartAt)
{
    // A previous playback that is still winding down must be gone first.
    if (m_waitThread.isRunning() && QThread::currentThread() != &m_waitThread)
        m_waitThread.wait();
    // Refused while the state is not Stopped or any worker is still running; the state only
    // returns to Stopped through resetAfterPlayback.
    if (m_nPlayState != Stopped || m_readThread.isRunning() || m_audioThread.isRunning() || m_videoThread.isRunning())
        return false;
    m_strStartError.clear();
    if (!openCurrentFile())
        return false;
    // A stop asked for while nothing played must not end this run at once.
    m_readThread.resetRead();
    m_audioThread.resetAudio();
    // Both local ports are ours before the reader connects to them: if another
    // program held one, the reader would hand it the recording.
    if (!m_videoThread.listen() || !m_audioThread.listen()) {
        // Video listens first and the || stops at its failure. A zero listening port therefore
        // means the video port was the one refused; otherwise it was the audio port.
        const unsigned port = m_videoThread.listeningPort() == 0 ? CVideoThread::kPort : lumo::net::kAudioPort;
        m_videoThread.closeListener();
        m_audioThread.closeListener();
        m_recordFile.close();
        m_strStartError = QStringLiteral("Cannot play: the local port %1 is used by another program.").arg(port);
        qDebug() << m_strStartError;
        emit playbackRefused(m_strStartError);
        return false;
    }
    m_videoThread.setScreen(m_pScreen);
    m_readThread.setFile(&m_recordFile);
    m_readThread.setStartAt(nStartAt);
    m_waitThread.addThread(&m_readThread);
    m_waitThread.addThread(&m_audioThread);
    m_waitThread.addThread(&m_videoThread);
    // The state is set before the threads start, so a pause or jump arriving at once finds a
    // playing run. The workers start before the reader, and their listeners are already open. The
    // wait thread starts last, after every thread it joins.
    m_nPlayState = Playing;
    m_bStopped = false;
    m_videoThread.start();
    m_audioThread.start();
    m_readThread.start();
    m_waitThread.start();
    return true;
}

void CManager::pausePlay()
{
    m_nPlayState = Paused;
    m_readThread.pauseRead();
    m_videoThread.pauseVideo();
    m_audioThread.pauseAudio();
}

void CManager::resumePlay()
{
    m_nPlayState = Playing;
    m_readThread.resumeRead();
    m_videoThread.resumeVideo();
    m_audioThread.resumeAudio();
}

void CManager::stopPlay()
{
    m_videoThread.stopVideo();
    m_readThread.stopRead();
    m_audioThread.stopAudio();
    // The state stays as it is; the wait thread sets Stopped once every worker has ended.
    m_bStopped = true;
}

void CManager::switchLayout() { m_videoThread.switchLayout(); }

uint32_t CManager::getPlayTime() const { return m_readThread.getPlayTime(); }

bool CManager::jumpForward()
{
    if (m_nPlayState == Stopped)
        return false;
    const uint32_t target = forwardJumpTarget(getPlayTime());
    // A jump past the end is refused, and the position stays.
    if (getTotalTime() < target)
        return false;
    m_bJumpedBack = false;
    moveTo(target);
    return true;
}

uint32_t CManager::backwardJumpTarget(uint32_t p, bool& bJumpedBack)
{
    // Rounds down to a multiple of the step. A repeat backward jump goes one step further. Example
    // with step S: at 2.5S the first call gives 2S and sets the flag; called again just after 2S,
    // it gives S. When p is below S the result is 0 and the flag is left alone. Since p is at
    // least S here, the subtraction cannot go below zero.
    if (p < kJumpStepMs)
        return 0;
    uint32_t target = p / kJumpStepMs * kJumpStepMs;
    if (bJumpedBack)
        target -= kJumpStepMs;
    bJumpedBack = true;
    return target;
}

bool CManager::jumpBackward()
{
    if (m_nPlayState == Stopped)
        return false;
    moveTo(backwardJumpTarget(getPlayTime(), m_bJumpedBack));
    return true;
}

bool CManager::seekTo(uint32_t nTarget)
{
    if (m_nPlayState == Stopped)
        return false;
    const uint32_t total = getTotalTime();
    // Clamps to the last millisecond. A total of 0 means the length is unknown, and the target is
    // kept as it is.
    if (total != 0 && nTarget >= total)
        nTarget = total - 1;
    moveTo(nTarget);
    return true;
}

void CManager::moveTo(uint32_t nTarget)
{
    // Decoders restart from the key pictures the reader sends; sound from
    // before the move is not heard after it.
    m_videoThread.flushVideo();
    m_audioThread.flushAudio();
    // The paused picture is asked for before the reader moves, so the frame of the new point is
    // the one shown.
    if (m_nPlayState == Paused)
        m_videoThread.showWhilePaused(); // the new point's picture shows
    m_readThread.jumpTo(nTarget);
}

void CManager::updateScreen()
{
    // Drawing is the screen's render thread's business; this only asks for it.
    if (m_pScreen)
        m_pScreen->show();
}

void CManager::waitStopped()
{
    if (QThread::currentThread() != &m_waitThread)
        m_waitThread.wait();
}

void CManager::resetAfterPlayback()
{
    m_nTotalTime = 0;
    m_recordFile.close();
    m_readThread.resetRead();
    m_videoThread.resetVideo();
    m_audioThread.resetAudio();
    m_nPlayState = Stopped;
}

bool CManager::addFile(const QString& strPath)
{
    // Entries after the current one are dropped first. Example: with [a, b, c] and index 0, adding
    // d leaves [a, d] with index 1.
    if (m_nCurIndex >= 0 && m_nCurIndex < m_fileList.size() - 1)
        m_fileList.erase(m_fileList.begin() + m_nCurIndex + 1, m_fileList.end());
    m_fileList.append(strPath);
    m_nCurIndex = int(m_fileList.size()) - 1;
    // Clears the cached length so getTotalTime works it out again for the new file.
    m_nTotalTime = 0;
    m_bEndsEarly = false;
    return true;
}

QString CManager::currentFileName() const
{
    if (m_nCurIndex < 0 || m_nCurIndex >= m_fileList.size())
        return QString();
    return m_fileList.at(m_nCurIndex);
}

bool CManager::openCurrentFile()
{
    const QString path = currentFileName();
    if (path.isEmpty())
        return false;
    m_recordFile.close();
    if (!m_recordFile.open(path.toStdString(), lumo::RecordingFile::Mode::ReadOnly))
        return false;
    if (!lumo::hasRecordingMagic(m_recordFile)) {
        // A file without the recording magic is closed again, so no half-accepted file stays open.
        m_recordFile.close();
        return false;
    }
    return true;
}

uint32_t CManager::getTotalTime()
{
    const uint32_t cached = m_nTotalTime;
    // Zero doubles as "not yet computed", so a recording whose length comes out as 0 is read again
    // on every call.
    if (cached != 0)
        return cached;
    const QString path = currentFileName();
    if (path.isEmpty())
        return 0;
    // A file object of its own, so m_recordFile, which the reader uses, is not touched.
    lumo::RecordingFile file;
    if (!file.open(path.toStdString(), lumo::RecordingFile::Mode::ReadOnly))
        return 0;
    uint32_t total = lumo::readTotalLengthMs(file).value_or(0);
    // A recording cut while it was written keeps the length its header
    // announced: the data tells how long it really is.
    const uint32_t span = recordedSpanMs(path);
    // Example: the header says 60000 and the span is 30000; since 30000 + kEndsEarlySlackMs is
    // below 60000, the total becomes 30000. A span of 0 is unknown and leaves the header's length
    // in place.
    m_bEndsEarly = span != 0 && span + kEndsEarlySlackMs < total;
    if (m_bEndsEarly)
        total = span;
    m_nTotalTime = total;
    return total;
}

int CManager::checkFileInfo()
{
    const QString path = currentFileName();
    if (path.isEmpty())
        return int(InfoCheckResult::CannotOpen);
    // The result is the InfoCheckResult value as an int, and CannotOpen when no file is selected.
    return int(checkRecordingInfo(path.toStdString()));
}
