#pragma once
// The reader: walks the recording record by record, holds pictures, codec
// headers and sound in two time-ordered queues and releases each on the play
// clock to the video thread (port 4200) and the audio thread (port 4100).
// It owns the play clock and carries out pause, resume, stop and the jumps.
#include "FrameQueue.h"

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <vector>

namespace lumo {
class RecordingFile;
}

class CReadThread : public QThread {
    Q_OBJECT
public:
    // Display delay of the camera streams behind their play time.
    static constexpr uint32_t kLocalDelayMs = 250;
    static constexpr uint32_t kRemoteDelayMs = 300;

    explicit CReadThread(QObject* parent = nullptr);
    ~CReadThread() override;

    void setFile(lumo::RecordingFile* pFile) { m_pFile = pFile; }

    // Milliseconds of play time; 0 when not running.
    uint32_t getPlayTime() const;
    void pauseRead();
    void resumeRead();
    void stopRead();
    void jumpTo(uint32_t nTarget, bool bBackward);
    // Back to the state of a fresh thread (after the run has ended).
    void resetRead();

    bool isReading() const { return m_bRunning; }

    // How late the pictures of the last run left, on the loop's own clock:
    // the worst case and the count (diagnostics for benchmarks).
    uint32_t worstPictureLateness() const { return m_nWorstLateness; }
    uint32_t picturesReleased() const { return m_nPicturesReleased; }
    uint32_t picturesLaterThan20ms() const { return m_nLatePictures; }

signals:
    void startReadMovie(bool bStart);

protected:
    void run() override;

private:
    bool stopRequested();
    bool connectPeers();
    // Skipped records (during a jump) are followed at once by the next read.
    enum class ReadResult { Paced, Skipped };
    ReadResult readRecord(uint64_t dataEnd, bool& bEndOfFile);
    void releaseVideo(uint32_t t);
    void releaseAudio(uint32_t t);
    void goBackToLastHeader();
    void seekBack();
    void appendHistory(uint64_t nOffset, uint64_t nTime, bool bHeader);
    void clearHistory();
    // Sleeps up to nMs, less when a queued item falls due or a command arrives.
    void pace(uint32_t nMs);
    void finish(bool bSendEnd);

    CFrameQueue m_videoQueue;
    CFrameQueue m_audioQueue;
    QWaitCondition m_pauseCond;
    QWaitCondition m_parkedCond;
    QMutex m_stopMutex;
    QMutex m_pauseMutex;
    bool m_bReadStop = false;
    bool m_bPause = false;
    std::atomic<bool> m_bRunning{false};
    lumo::RecordingFile* m_pFile = nullptr;
    int m_audioSock = -1;
    int m_videoSock = -1;
    // Clock fields: written by one thread, read by others.
    std::atomic<uint32_t> m_nStartTick{0};
    std::atomic<uint32_t> m_nPauseTick{0};
    std::atomic<uint32_t> m_nPausedTotal{0};
    uint64_t m_nFileOffset = 0;
    bool m_bParked = false;
    std::atomic<bool> m_bJumping{false};
    bool m_bSeekBack = false;
    std::atomic<uint32_t> m_nJumpTime{0};
    uint32_t m_nFileStartTime = 0;
    uint32_t m_nLastHeaderTime = 0;
    std::atomic<uint32_t> m_nWorstLateness{0};
    std::atomic<uint32_t> m_nPicturesReleased{0};
    std::atomic<uint32_t> m_nLatePictures{0};
    std::vector<uint64_t> m_vecOffset;
    std::vector<uint64_t> m_vecTime;
    std::vector<uint8_t> m_vecHeader;
};
