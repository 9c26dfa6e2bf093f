#pragma once
// CVideoThread: receives the local video connection (127.0.0.1:4200) from the reader, keeps one
// decoder per video stream (Local, Remote, Content), decodes each picture as soon as it is
// complete and draws it into its place on the screen for the current layout.

#include "SdlScreen.h"
#include "Wakeup.h"
#include "video/VideoDecoder.h"
#include "video/VideoLayout.h"
#include "video/VideoMessage.h"

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <array>
#include <atomic>
#include <cstdint>

struct AVCodecContext;
struct AVFrame;
struct SwsContext;

struct VideoSlot {
    int32_t nPosition = 0;  // screen position 1..6, 0 none
    bool bActive = false;   // a decoder has been announced for this stream
    bool bVisible = false;  // drawn in the current layout
    int32_t nCodecKind = 0; // 0 none, 1 H.264, 2 H.263, 3 H.263+, 4 H.261
    AVCodecContext* pCodecCtx = nullptr;
    SwsContext* pSws = nullptr; // the scaler of the last picture, kept while the sizes stay
    AVFrame* pLastFrame = nullptr; // the last picture decoded, drawn again after a layout switch
    videodec::DecodeBuffers buffers; // packet and frame used again for every picture
};

class CVideoThread : public QThread {
    Q_OBJECT
public:
    static constexpr uint16_t kPort = 4200;

    explicit CVideoThread(QObject* pParent = nullptr);
    ~CVideoThread() override;

    // The port to listen on (127.0.0.1), before start(); 0 picks a free one (tests).
    void setListenPort(uint16_t nPort) { m_nPort = nPort; }
    // The port actually listened on; 0 until the thread listens.
    uint16_t listeningPort() const { return m_nListeningPort.load(); }

    // Listens on the port now (the manager does so before the reader starts,
    // so that the reader never reaches another program holding the port);
    // the run listens itself when this was not called. False when the port
    // cannot be had.
    bool listen();
    // Closes the listening socket of a run that will not start.
    void closeListener();

    // The screen to draw on, given before each start (may be null: pictures are decoded only).
    void setScreen(CSdlScreen* pScreen) { m_pScreen = pScreen; }

    void setStreams(unsigned nMask);
    void initCodec(int nSlot, int nCode);
    void switchLayout();
    void pauseVideo();
    void resumeVideo();
    // While paused, pictures that arrive are shown anyway (a jump or seek while
    // paused sends the new point's picture); until the next resume or pause.
    void showWhilePaused();
    void stopVideo();
    void flushVideo();
    void resetVideo(); // after the thread has ended
    bool decodeAndShow(int nSlot, const uint8_t* pData, int nLength);
    // Decodes a picture without drawing it (the pictures a seek passes on its way to the target).
    bool decodeOnly(int nSlot, const uint8_t* pData, int nLength);

    // Snapshots for the window and for tests, taken under the codec lock.
    struct SlotState {
        int32_t nPosition = 0;
        bool bActive = false;
        bool bVisible = false;
        int32_t nCodecKind = 0;
        bool bHasDecoder = false;
    };
    SlotState slotState(int nSlot) const;
    uint32_t layout() const;
    int streamType() const;
    // The display rectangle last drawn at a position (empty before the first picture there).
    ScreenRect lastDrawnRect(int nPosition) const;
    // Since construction: pictures decoded, pictures that did not decode, pictures drawn.
    uint64_t decodedCount() const { return m_nDecoded.load(); }
    uint64_t failedCount() const { return m_nFailed.load(); }
    uint64_t shownCount() const { return m_nShown.load(); }

protected:
    void run() override;

private:
    bool acceptConnection();
    void receiveLoop();
    bool isStopRequested();
    void waitWhilePaused();
    void handleMessage(const uint8_t* pMessage, size_t nLength, unsigned& nLastMask);
    void applyLayout(); // m_codecMutex held
    bool decodePicture(int nSlot, const uint8_t* pData, int nLength, bool bShow);
    bool drawFrame(VideoSlot& slot, const AVFrame* pFrame); // m_codecMutex held
    void initCodecLocked(int nSlot, int nCode);
    void closeSockets();
    void blankScreen();

    CSdlScreen* m_pScreen = nullptr;
    QWaitCondition m_pauseCond;
    QMutex m_stopMutex;
    QMutex m_pauseMutex;
    mutable QMutex m_codecMutex;
    bool m_bVideoStop = false;
    bool m_bPause = false;
    bool m_bShowWhilePaused = false;
    bool m_bRunning = false; // guarded by m_pauseMutex
    uint32_t m_nLayout = 0;
    int m_nStreamType = 0;
    int m_listenSock = -1;
    int m_dataSock = -1;
    std::array<VideoSlot, videolayout::kStreamCount> m_slots;
    videomsg::CMessageBuffer m_recvBuf;
    // Last display rectangle per position 1..6 (index 0 unused); kept across playbacks.
    std::array<ScreenRect, 7> m_lastRects{};
    std::atomic<uint64_t> m_nDecoded{0};
    std::atomic<uint64_t> m_nShown{0};
    uint16_t m_nPort = kPort;
    std::atomic<uint16_t> m_nListeningPort{0};
    std::atomic<uint64_t> m_nFailed{0};
    // Wakes the thread out of its socket waits for a stop or a resume.
    CWakeup m_wake;
};
