#pragma once
// CManager: the one object through which the window plays a recording. It owns
// the reader, video, audio and wait threads and the open recording, starts
// them in order, forwards the user's commands and returns everything to the
// stopped state once playback has ended.
#include "AudioThread.h"
#include "ReadThread.h"
#include "RecordingFile.h"
#include "VideoThread.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <memory>

class CManager;

// Waits for the playback threads to end, resets the manager and reports it.
class CManagerWaitThread : public QThread {
    Q_OBJECT
public:
    explicit CManagerWaitThread(CManager* pOwner) : m_pOwner(pOwner) {}
    ~CManagerWaitThread() override { wait(); }

    void addThread(QThread* pThread) { m_threads.append(pThread); }

    void (*m_pfnOnStopped)() = nullptr;

protected:
    void run() override;

private:
    QList<QThread*> m_threads;
    CManager* m_pOwner;
};

class CManager : public QObject {
    Q_OBJECT
    friend class CManagerWaitThread;

public:
    enum PlayState { Playing = 0, Paused = 1, Stopped = 2 };
    // Every jump moves to a multiple of five minutes of play time.
    static constexpr uint32_t kJumpStepMs = 300000;

    // pScreen: the window's screen; null makes the manager open its own.
    explicit CManager(CSdlScreen* pScreen = nullptr, QObject* pParent = nullptr);
    ~CManager() override;

    void setStopCallback(void (*pfn)());
    // nStartAt: play time to start from (ms), as a seek does.
    bool startPlay(uint32_t nStartAt = 0);
    void pausePlay();
    void resumePlay();
    void stopPlay();
    void switchLayout();
    uint32_t getPlayTime() const;
    bool jumpForward();
    bool jumpBackward();
    // Playback goes on from any point (ms of play time; past the end: its last
    // moment); playing or paused. False when stopped.
    bool seekTo(uint32_t nTarget);
    void updateScreen();
    void waitStopped();

    // Where jumps go from play time p: the next five-minute mark forwards; the
    // current mark backwards, one further when the last jump also went back.
    static uint32_t forwardJumpTarget(uint32_t p) { return p / kJumpStepMs * kJumpStepMs + kJumpStepMs; }
    static uint32_t backwardJumpTarget(uint32_t p, bool& bJumpedBack);

    bool addFile(const QString& strPath);
    QString currentFileName() const;
    bool openCurrentFile();
    uint32_t getTotalTime();
    int checkFileInfo();
    // After getTotalTime(): the current recording's data ends well before the
    // length its header gives (a recording cut while it was written); the
    // total length is then the length of the data.
    bool endsEarly() const { return m_bEndsEarly; }
    // Header times are whole seconds and the last picture ends before them.
    static constexpr uint32_t kEndsEarlySlackMs = 2000;

    CSdlScreen* screen() const { return m_pScreen; }
    CReadThread& readThread() { return m_readThread; }
    CVideoThread& videoThread() { return m_videoThread; }
    CAudioThread& audioThread() { return m_audioThread; }

    std::atomic<int> m_nPlayState{Stopped};
    std::atomic<bool> m_bStopped{false};

    // Why the last startPlay() refused to play; empty when it did not.
    QString startError() const { return m_strStartError; }

signals:
    void startReadFileMovie(bool bStart);
    // Emitted by startPlay() (on its caller's thread) when playback cannot start
    // for a reason the user must be told, with the text to show.
    void playbackRefused(QString strText);

private:
    void resetAfterPlayback();
    void moveTo(uint32_t nTarget);

    CReadThread m_readThread;
    CVideoThread m_videoThread;
    CAudioThread m_audioThread;
    CManagerWaitThread m_waitThread;
    lumo::RecordingFile m_recordFile;
    QStringList m_fileList;
    int m_nCurIndex = -1;
    bool m_bOwnSdl = false;
    CSdlScreen* m_pScreen = nullptr;
    std::unique_ptr<CSdlScreen> m_pOwnScreen;
    std::atomic<uint32_t> m_nTotalTime{0};
    std::atomic<bool> m_bEndsEarly{false};
    bool m_bJumpedBack = false;
    QString m_strStartError;
};
