#pragma once
// The audio thread: receives the G.722 bytes that the reader releases on the
// play clock (port 4100), decodes them to 16 kHz mono PCM and plays them
// through SDL, whose callback applies the volume and bounds the latency.
#include "Wakeup.h"

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <SDL.h>

#include <atomic>
#include <cstdint>

class CAudioThread : public QThread {
    Q_OBJECT
public:
    static constexpr int kCodedSize = 102400;
    static constexpr int kPcmSize = 102400;
    static constexpr int kSampleRate = 16000;
    static constexpr int kDeviceSamples = 1280; // 80 ms
    // A backlog this large after a callback is dropped (200 ms of PCM).
    static constexpr int kMaxBacklogBytes = 6400;

    explicit CAudioThread(QObject* parent = nullptr);
    ~CAudioThread() override;

    void pauseAudio();
    void resumeAudio();
    void stopAudio();
    // Discards decoded sound not yet played (jumps).
    void flushAudio();
    // Back to the state of a fresh thread (after the run has ended).
    void resetAudio();

    bool isPlaying() const { return m_bRunning; }
    // PCM bytes the callback has dropped as a backlog, since construction (diagnostics).
    uint64_t droppedBacklogBytes() const { return m_nDroppedBytes; }
    uint64_t droppedBacklogs() const { return m_nDrops; }

    // Listens on the audio port now (see CVideoThread::listen); the run
    // listens itself when this was not called. False when the port cannot be had.
    bool listen();
    // Closes the listening socket of a run that will not start.
    void closeListener();

    // SDL's callback; pUser is the thread object.
    static void audioCallback(void* pUser, Uint8* pStream, int nLen);

    // The callback's work on a PCM buffer: mixes up to nLen bytes of it into
    // pStream at nMixVolume (0..128), keeps the rest at the buffer's start
    // unless that backlog is 200 ms or more, and returns the bytes left.
    static int playFromBuffer(Uint8* pStream, int nLen, uint8_t* pPcm, int nPcmLen, int nMixVolume);

protected:
    void run() override;

private:
    bool stopRequested();
    bool acceptPeer();
    bool openOutput();
    void receiveLoop();
    void waitWhilePaused();
    void closeOutput();
    void fillStream(Uint8* pStream, int nLen);

    QWaitCondition m_pauseCond;
    QMutex m_stopMutex;
    QMutex m_pauseMutex;
    bool m_bAudioStop = false;
    bool m_bPause = false;
    std::atomic<bool> m_bRunning{false};
    std::atomic<uint64_t> m_nDroppedBytes{0};
    std::atomic<uint64_t> m_nDrops{0};
    uint8_t* m_pCodedBuf = nullptr;
    int m_nCodedSize = kCodedSize;
    int m_nCodedLen = 0;
    uint8_t* m_pPcmBuf = nullptr;
    int m_nPcmSize = kPcmSize;
    int m_nPcmLen = 0;
    QMutex m_pcmMutex;
    int m_listenSock = -1;
    int m_dataSock = -1;
    // The output device; guarded so that pause and resume from the GUI
    // thread never meet the run closing it.
    QMutex m_deviceMutex;
    SDL_AudioDeviceID m_device = 0;
    // Wakes the thread out of its socket waits for a stop or a resume.
    CWakeup m_wake;
};
