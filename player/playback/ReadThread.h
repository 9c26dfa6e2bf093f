#pragma once
// The reader: walks the recording record by record, holds pictures, codec
// headers and sound in two time-ordered queues and releases each on the play
// clock to the video thread (port 4200) and the audio thread (port 4100).
// It owns the play clock and carries out pause, resume, stop and the jumps.
//
// A jump (or a seek to any point) starts reading at the last header at or
// before the target, skips each video stream up to its last key picture at or
// before the target, and sends the pictures from there to the target to be
// decoded without being shown; the sound before the target is skipped. The
// clock then runs on from the target. A jump while paused does the same and
// sends the first picture of each stream at the target, then stays paused.
#include "FrameQueue.h"

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <vector>

namespace lumo {
class RecordingFile;
class RecordWalker;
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
    // Before start: the play time the run begins at (0: the start), reached as a jump does.
    void setStartAt(uint32_t nMs) { m_nStartAt = nMs; }

    // Milliseconds of play time; 0 when not running.
    uint32_t getPlayTime() const;
    void pauseRead();
    void resumeRead();
    void stopRead();
    // Moves playback to nTarget ms of play time (forwards or backwards).
    void jumpTo(uint32_t nTarget);
    // Back to the state of a fresh thread (after the run has ended).
    void resetRead();

    bool isReading() const { return m_bRunning; }
    // True while a jump or seek still looks for its target.
    bool isJumping() const { return m_bJumping; }
    // True while the loop sits in its pause wait (a jump made while paused is done).
    bool isParked();

    // How late the pictures of the last run left, on the loop's own clock:
    // the worst case and the count (diagnostics for benchmarks).
    uint32_t worstPictureLateness() const { return m_nWorstLateness; }
    uint32_t picturesReleased() const { return m_nPicturesReleased; }
    uint32_t picturesLaterThan20ms() const { return m_nLatePictures; }
    // The lateness (ms) that this share (0..1) of the last run's released pictures did not
    // exceed; read once the run has ended.
    uint32_t pictureLatenessPercentile(double share) const;

signals:
    void startReadMovie(bool bStart);

protected:
    void run() override;

private:
    bool stopRequested();
    bool connectPeers();
    // Skipped records (during a jump) are followed at once by the next read.
    enum class ReadResult { Paced, Skipped };
    ReadResult readRecord(uint64_t dataEnd);
    ReadResult readElement(lumo::RecordWalker& walker, uint64_t recordStart);
    void endOfData(const char* pWhy);
    void releaseVideo(uint32_t t);
    void releaseAudio(uint32_t t);
    void sendVideo(const FrameItem& item);
    uint32_t headerPlayTime(uint32_t nTimeStamp) const;
    uint64_t elementPlayTime(uint32_t nTimeStamp);
    // Seeking: walk on until the history holds the target, then pick where
    // reading starts again; the landing puts the clock on the target.
    void locateTarget(uint64_t dataEnd);
    bool historyReaches(uint32_t nTarget) const;
    void planCatchUp(uint32_t nTarget);
    void land();
    bool inPausedSeek();
    void endPausedSeek();
    void appendHistory(uint64_t nOffset, uint64_t nTime, bool bHeader, uint8_t nKind = 0);
    void truncateHistory(size_t nSize);
    void clearHistory();
    // Sleeps up to nMs, less when a queued item falls due or a command arrives.
    void pace(uint32_t nMs);
    // The queues hold what plays until well past t: reading can wait.
    bool readFarEnough(uint32_t t) const;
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
    bool m_bEndOfData = false;
    bool m_bParked = false;
    std::atomic<bool> m_bJumping{false};
    std::atomic<uint32_t> m_nJumpTime{0};
    uint32_t m_nFileStartTime = 0;
    uint32_t m_nStartAt = 0;
    // Seek state (reader thread; set up by jumpTo while the reader is parked).
    bool m_bLocate = false;       // the restart point is still to be found
    bool m_bPausedSeek = false;   // a seek asked for while paused: guarded by m_pauseMutex
    uint64_t m_nDecodeFrom[3] = {0, 0, 0}; // per video stream: first picture to decode
    unsigned m_nHeaderMask = 0;   // video streams of the last header read
    unsigned m_nPreviewMask = 0;  // streams whose picture at the target a paused seek still shows
    std::atomic<uint32_t> m_nWorstLateness{0};
    std::atomic<uint32_t> m_nPicturesReleased{0};
    std::atomic<uint32_t> m_nLatePictures{0};
    // Released pictures per lateness in ms (early ones count as 0); the last bucket holds the rest.
    std::vector<uint32_t> m_latenessCounts;
    std::vector<uint64_t> m_vecOffset;
    std::vector<uint64_t> m_vecTime;
    std::vector<uint8_t> m_vecHeader;
    // Per entry: 0, or for a picture 1 + its stream code, with kKeyBit for key pictures.
    std::vector<uint8_t> m_vecKind;
};
