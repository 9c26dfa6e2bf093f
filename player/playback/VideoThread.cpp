/*
 * Runs one receiving thread. It listens, accepts a single connection through acceptOwnPeer, and
 * then cuts the incoming bytes into messages in m_recvBuf. Each message is dispatched by its code
 * byte: header messages choose the stream set, layout and decoders; picture messages are decoded
 * into their slot and drawn at the slot's place. End messages and stopVideo set the stop flag.
 * Three locks divide the shared state: m_stopMutex holds the stop flag, m_pauseMutex holds the
 * pause and running flags with their condition, and m_codecMutex holds the slots, layout, stream
 * set and last rectangles, which GUI-thread calls like switchLayout touch while pictures decode.
 * m_wake pulls the thread out of poll so that it rereads those flags.
 */
#include "VideoThread.h"

#include "LocalSocket.h"
#include "video/VideoDecoder.h"

#include <QLoggingCategory>
#include <QMutexLocker>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Its debug lines (one per picture) are formatted only when switched on, e.g.
// QT_LOGGING_RULES="lumo.video.debug=true".
Q_LOGGING_CATEGORY(lcVideo, "lumo.video", QtInfoMsg)

namespace {

// Pause between accept attempts that failed for want of resources.
constexpr int kRetryMs = 10;

} // namespace

CVideoThread::CVideoThread(QObject* pParent)
    : QThread(pParent)
{
}

CVideoThread::~CVideoThread()
{
    // stopVideo does nothing unless the thread runs; wait() then joins it, so the teardown below
    // never races with a picture being decoded.
    stopVideo();
    wait();
    QMutexLocker lock(&m_codecMutex);
    for (VideoSlot& slot : m_slots) {
        videodec::freeDecoder(slot.pCodecCtx);
        sws_freeContext(slot.pSws);
        slot.pSws = nullptr;
        av_frame_free(&slot.pLastFrame);
        videodec::freeBuffers(slot.buffers);
    }
}

void CVideoThread::run()
{
    // acceptConnection is false after a stop or a failed listen; the sockets are closed in either
    // case, and closing again after receiveLoop is harmless because closeSockets leaves both
    // descriptors at -1.
    if (acceptConnection())
        receiveLoop();
    closeSockets();
}

bool CVideoThread::isStopRequested()
{
    QMutexLocker lock(&m_stopMutex);
    return m_bVideoStop;
}

bool CVideoThread::listen()
{
    // A socket opened earlier by an explicit listen() is reused, so the run does not open a second
    // one on the same port.
    if (m_listenSock < 0)
        m_listenSock = lumo::net::listenLoopback(m_nPort);
    if (m_listenSock < 0) {
        qCWarning(lcVideo, "cannot listen on port %u", unsigned(m_nPort));
        return false;
    }
    sockaddr_in bound{};
    socklen_t nBoundLen = sizeof bound;
    // With m_nPort 0 the system picks the port; reading it back here is the only way
    // listeningPort() learns it.
    if (::getsockname(m_listenSock, reinterpret_cast<sockaddr*>(&bound), &nBoundLen) == 0)
        m_nListeningPort = ntohs(bound.sin_port);
    return true;
}

// Also closes any data socket and sets listeningPort() back to 0.
void CVideoThread::closeListener() { closeSockets(); }

bool CVideoThread::acceptConnection()
{
    if (!listen())
        return false;
    for (;;) {
        if (isStopRequested())
            return false;
        // False means the wake descriptor fired rather than a connection arriving; after clearing
        // it the loop goes back to the stop check.
        if (!lumo::net::waitReadableOrWoken(m_listenSock, m_wake.fd())) {
            m_wake.clear(); // the flags are set before the signal: the next look sees them
            continue;
        }
        // Only the reader of this player: another program's connection is turned away.
        m_dataSock = lumo::net::acceptOwnPeer(m_listenSock);
        if (m_dataSock >= 0)
            break;
        QThread::msleep(kRetryMs); // e.g. out of descriptors: do not spin
    }
    qCDebug(lcVideo, "videothread socket init ok ");
    return true;
}

void CVideoThread::waitWhilePaused()
{
    QMutexLocker lock(&m_pauseMutex);
    // A stop sets its flag before it wakes this wait (under m_pauseMutex), so
    // a stop that races with a late pause request still ends the thread.
    while (m_bPause && !m_bShowWhilePaused && !isStopRequested()) {
        qCDebug(lcVideo, "need pause");
        m_pauseCond.wait(&m_pauseMutex);
    }
}

void CVideoThread::receiveLoop()
{
    // Drops any leftover bytes from an earlier connection, so they are never parsed as the start
    // of this stream.
    m_recvBuf.reset();
    {
        QMutexLocker lock(&m_pauseMutex);
        // pauseVideo, resumeVideo and showWhilePaused only act while this is true, so a pause
        // requested before the loop starts is ignored.
        m_bRunning = true;
    }
    // Mask of the previous header; starting at 0 makes the first header with any stream bit set
    // the streams and layout.
    unsigned nLastMask = 0;
    bool bPeerGone = false;

    for (;;) {
        if (isStopRequested())
            break;
        waitWhilePaused();

        // Complete messages already buffered are handled before the socket is read again, so
        // several messages that arrived in one recv are all processed in turn.
        const auto status = m_recvBuf.next();
        if (status == videomsg::CMessageBuffer::Status::Broken) {
            qCWarning(lcVideo, "video stream broken: bad message length");
            break;
        }
        if (status == videomsg::CMessageBuffer::Status::Message) {
            handleMessage(m_recvBuf.message(), m_recvBuf.messageLength(), nLastMask);
            m_recvBuf.consume();
            continue;
        }
        // Set only by a recv that returned 0 or a real error; checked after the buffer has given
        // up every complete message it held.
        if (bPeerGone) {
            // The sender went away without an end message; what is left can never complete.
            qCWarning(lcVideo, "video connection closed");
            break;
        }
        // Blocks until bytes come or a stop or resume wakes it.
        if (!lumo::net::waitReadableOrWoken(m_dataSock, m_wake.fd())) {
            m_wake.clear(); // the flags are set before the signal: the next look sees them
            continue;
        }
        // MSG_DONTWAIT keeps a readiness report that turns out empty from blocking the loop;
        // EAGAIN, EWOULDBLOCK and EINTR just go round again.
        const ssize_t n = ::recv(m_dataSock, m_recvBuf.freeSpace(), m_recvBuf.freeSize(), MSG_DONTWAIT);
        if (n > 0)
            m_recvBuf.commit(static_cast<size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            bPeerGone = true;
    }

    {
        QMutexLocker lock(&m_pauseMutex);
        // Cleared before the blank screen, so pause requests that come during shutdown are
        // ignored.
        m_bRunning = false;
    }
    m_recvBuf.reset();
    closeSockets();
    blankScreen();
    qCDebug(lcVideo, "video finish ");
}

void CVideoThread::handleMessage(const uint8_t* pMessage, size_t nLength, unsigned& nLastMask)
{
    // Byte 4 holds the signed message code; picture codes from kLocal to kContent are the slot
    // index itself, and the payload starts kPrefixSize bytes in.
    const int nCode = static_cast<int8_t>(pMessage[4]);
    if (nCode >= videolayout::kLocal && nCode <= videolayout::kContent) {
        decodeAndShow(nCode, pMessage + videomsg::kPrefixSize, static_cast<int>(nLength - videomsg::kPrefixSize));
    } else if (nCode >= videomsg::kCodeDecodeOnly && nCode < videomsg::kCodeDecodeOnly + videolayout::kStreamCount) {
        // Decode-only codes are offset from kCodeDecodeOnly: kCodeDecodeOnly + 1 decodes into slot
        // 1.
        decodeOnly(nCode - videomsg::kCodeDecodeOnly, pMessage + videomsg::kPrefixSize,
                   static_cast<int>(nLength - videomsg::kPrefixSize));
    } else if (nCode == videomsg::kCodeHeader) {
        qCDebug(lcVideo, "video thread  Datalength: %d", static_cast<int>(nLength));
        if (nLength < videomsg::kHeaderSize)
            return; // too short to hold the codec codes
        const videomsg::HeaderInfo info = videomsg::parseHeader(pMessage);
        // A header that repeats the previous mask keeps the layout index and the picture on
        // screen; only a changed mask blanks the screen and resets the places.
        if (info.nMask != nLastMask) {
            blankScreen();
            setStreams(info.nMask);
        }
        const unsigned bits[] = {videolayout::kMaskLocal, videolayout::kMaskRemote, videolayout::kMaskContent};
        for (int i = 0; i < videolayout::kStreamCount; ++i)
            initCodec(i, (info.nMask & bits[i]) ? info.codecs[static_cast<size_t>(i)] : 0);
        nLastMask = info.nMask;
    } else if (nCode == videomsg::kCodeEnd) {
        // The loop sees this flag at its next check, after this message has been consumed.
        QMutexLocker lock(&m_stopMutex);
        m_bVideoStop = true;
    }
    // Negative codes and any other code: not ours, ignored.
}

void CVideoThread::blankScreen()
{
    // With no screen, pictures are still decoded and counted but nothing is drawn or cleared.
    if (m_pScreen)
        m_pScreen->clearAndShow();
}

void CVideoThread::closeSockets()
{
    m_nListeningPort = 0;
    if (m_dataSock >= 0)
        ::close(m_dataSock);
    if (m_listenSock >= 0)
        ::close(m_listenSock);
    m_dataSock = -1;
    m_listenSock = -1;
}

void CVideoThread::applyLayout()
{
    // A stream marked kNotInSet is hidden and keeps its old nPosition; kPositionNone also hides it
    // but records that position. With stream set 3 and layout 1, Local is hidden, Remote goes to 2
    // and Content to 1.
    const auto positions = videolayout::layoutPositions(m_nStreamType, m_nLayout);
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (positions[i] == videolayout::kNotInSet) {
            m_slots[i].bVisible = false;
        } else {
            m_slots[i].nPosition = positions[i];
            m_slots[i].bVisible = positions[i] != videolayout::kPositionNone;
        }
    }
}

void CVideoThread::setStreams(unsigned nMask)
{
    QMutexLocker lock(&m_codecMutex);
    m_nStreamType = videolayout::streamSetFromMask(nMask);
    // The Local-only set has a single layout; its index is left as it is.
    if (m_nStreamType != 0)
        m_nLayout = 0;
    // The table rows are applied with layout 0 while the stored index is kept; the Local-only set
    // has one row, so its positions are the same whatever its index.
    const uint32_t nKeep = m_nLayout;
    m_nLayout = 0;
    applyLayout();
    m_nLayout = nKeep;
    // Layout 0 of every set gives Local a place, so Local is always shown after a header.
    m_slots[videolayout::kLocal].bVisible = true;
}

void CVideoThread::initCodec(int nSlot, int nCode)
{
    QMutexLocker lock(&m_codecMutex);
    initCodecLocked(nSlot, nCode);
}

void CVideoThread::initCodecLocked(int nSlot, int nCode)
{
    qCDebug(lcVideo, "init codec: %d %d", nSlot, nCode);
    if (nSlot < 0 || nSlot >= videolayout::kStreamCount)
        return;
    VideoSlot& slot = m_slots[static_cast<size_t>(nSlot)];
    // Code 0 retires the slot and frees its decoder, last picture and buffers; the scaler stays
    // until the destructor.
    if (nCode == 0) {
        slot.bActive = false;
        slot.nCodecKind = videodec::kKindNone;
        videodec::freeDecoder(slot.pCodecCtx);
        av_frame_free(&slot.pLastFrame);
        videodec::freeBuffers(slot.buffers);
        return;
    }
    const videodec::CodecKind kind = videodec::codecKindFromCode(nCode);
    slot.bActive = true;
    // The same kind keeps the running decoder and its reference pictures, so repeated headers do
    // not restart decoding. An unknown code is kKindNone, so a slot with no decoder then stays
    // active without one and its pictures count as failed.
    if (kind == slot.nCodecKind)
        return;
    slot.nCodecKind = kind;
    bool bOpened = false;
    // The new context is created before the old one is freed. A context that failed to open is
    // still stored, and decodePicture rejects its pictures because it is not open.
    AVCodecContext* pCtx = videodec::createDecoder(nCode, bOpened);
    videodec::freeDecoder(slot.pCodecCtx);
    slot.pCodecCtx = pCtx;
    if (!bOpened)
        qCWarning(lcVideo, "Open codec fail ");
}

void CVideoThread::switchLayout()
{
    QMutexLocker lock(&m_codecMutex);
    // The Local-only set has a single layout, so there is nothing to switch.
    if (m_nStreamType == 0)
        return;
    // Cycles through the set's layouts: for set 3 with 4 layouts, index 3 goes to 0.
    m_nLayout = (m_nLayout + 1) % static_cast<uint32_t>(videolayout::layoutCount(m_nStreamType));
    blankScreen();
    applyLayout();
    // The last pictures go straight to their new places, so a paused picture
    // shows the new arrangement too.
    for (VideoSlot& slot : m_slots) {
        if (slot.bVisible && slot.pLastFrame)
            drawFrame(slot, slot.pLastFrame);
    }
}

void CVideoThread::pauseVideo()
{
    QMutexLocker lock(&m_pauseMutex);
    if (m_bRunning) {
        // Nothing is woken here: the loop stops at its next waitWhilePaused, i.e. before it
        // handles the next message.
        m_bPause = true;
        m_bShowWhilePaused = false;
    }
}

void CVideoThread::resumeVideo()
{
    QMutexLocker lock(&m_pauseMutex);
    if (!m_bRunning)
        return;
    m_bPause = false;
    m_bShowWhilePaused = false;
    // The thread may be blocked in either place, the pause condition or poll, so both are woken.
    m_pauseCond.wakeAll();
    m_wake.signal();
}

void CVideoThread::showWhilePaused()
{
    QMutexLocker lock(&m_pauseMutex);
    if (!m_bRunning || !m_bPause)
        return;
    // Cleared again by the next pauseVideo or resumeVideo.
    m_bShowWhilePaused = true;
    m_pauseCond.wakeAll();
    m_wake.signal();
}

void CVideoThread::stopVideo()
{
    // Also honoured while still waiting for the reader, so that a stop always ends the thread.
    if (!isRunning())
        return;
    {
        QMutexLocker lock(&m_stopMutex);
        // The flag is set before the pause flag is cleared and the thread woken, so the woken
        // thread reads a stop rather than a resume.
        m_bVideoStop = true;
    }
    {
        QMutexLocker lock(&m_pauseMutex);
        m_bPause = false;
        m_pauseCond.wakeAll();
    }
    m_wake.signal();
}

void CVideoThread::flushVideo()
{
    QMutexLocker lock(&m_codecMutex);
    for (int i = 0; i < videolayout::kStreamCount; ++i) {
        // Only H.264 decoders are dropped; the slot stays inactive and its pictures fail until the
        // next header announces the codec again.
        if (m_slots[static_cast<size_t>(i)].nCodecKind == videodec::kKindH264)
            initCodecLocked(i, 0);
    }
}

// Leaves m_lastRects and the three counters as they are; the screen must be given again before the
// next start.
void CVideoThread::resetVideo()
{
    {
        QMutexLocker lock(&m_codecMutex);
        for (int i = 0; i < videolayout::kStreamCount; ++i)
            initCodecLocked(i, 0);
        m_nLayout = 0;
        m_nStreamType = 0;
    }
    {
        QMutexLocker lock(&m_stopMutex);
        m_bVideoStop = false;
    }
    {
        QMutexLocker lock(&m_pauseMutex);
        m_bPause = false;
        m_bShowWhilePaused = false;
        m_bRunning = false;
    }
    m_pScreen = nullptr;
    m_recvBuf.reset();
}

bool CVideoThread::decodeAndShow(int nSlot, const uint8_t* pData, int nLength)
{
    return decodePicture(nSlot, pData, nLength, true);
}

bool CVideoThread::decodeOnly(int nSlot, const uint8_t* pData, int nLength)
{
    return decodePicture(nSlot, pData, nLength, false);
}

bool CVideoThread::decodePicture(int nSlot, const uint8_t* pData, int nLength, bool bShow)
{
    if (nSlot < 0 || nSlot >= videolayout::kStreamCount)
        return false;
    bool bShown = false;
    bool bDecoded = false;
    {
        QMutexLocker lock(&m_codecMutex);
        VideoSlot& slot = m_slots[static_cast<size_t>(nSlot)];
        // The last-picture frame is allocated on first use and kept across pictures, because
        // switchLayout redraws from it.
        if (!slot.pLastFrame)
            slot.pLastFrame = av_frame_alloc();
        if (!slot.pLastFrame) {
            qCWarning(lcVideo, "Alloc Frame fail !! ");
            return false;
        }
        int nResult = AVERROR(EINVAL);
        // The new picture replaces the last one only when one came out.
        if (slot.bActive && slot.pCodecCtx)
            nResult = videodec::decodePicture(slot.pCodecCtx, pData, nLength, slot.pLastFrame, slot.buffers);
        // AVERROR(EAGAIN), a packet the decoder took without giving out a picture, is not 0 and so
        // also counts as failed.
        if (nResult != 0) {
            ++m_nFailed;
            qCDebug(lcVideo, "decode error slot %d length %d picture %d result %d", nSlot, nLength,
                    nResult == 0 ? 1 : 0, nResult);
        } else {
            bDecoded = true;
            qCDebug(lcVideo, "Width %d, Height %d", slot.pLastFrame->width, slot.pLastFrame->height);
            // A hidden slot still decodes to keep its decoder's references current, but nothing is
            // drawn.
            if (bShow && slot.bVisible)
                bShown = drawFrame(slot, slot.pLastFrame);
        }
    }
    // Counted once the picture is on the screen, so that observers see the finished result.
    if (bShown)
        ++m_nShown;
    if (bDecoded)
        ++m_nDecoded;
    return bShown;
}

bool CVideoThread::drawFrame(VideoSlot& slot, const AVFrame* pFrame)
{
    const int w = pFrame->width;
    const int h = pFrame->height;
    // rect is the picture fitted inside its place, and place is the whole area of the position. At
    // position 1, a 1280x720 picture fits to {0, 144, 512, 288} inside {0, 96, 512, 384}.
    const ScreenRect rect = videolayout::fitPicture(slot.nPosition, w, h);
    const ScreenRect place = videolayout::positionRect(slot.nPosition);
    // Negative positions share index 0; positions 1..6 use their own entry.
    ScreenRect& last = m_lastRects[static_cast<size_t>(slot.nPosition < 0 ? 0 : slot.nPosition % 7)];
    // When the fitted rectangle changes, the whole place is blackened first: after a 4:3 picture
    // filled position 1, a 16:9 one would otherwise leave rows 96..143 and 432..479 showing the
    // old picture.
    if (!rect.isEmpty() && rect != last) {
        // Clears the bars that a picture of another size left behind.
        if (m_pScreen) {
            m_pScreen->fillBlack(place);
            m_pScreen->show();
        }
        last = rect;
    }
    // The same source and fitted sizes give back the slot's scaler as it is.
    SwsContext* pSws = rect.isEmpty()
        ? nullptr
        : sws_getCachedContext(slot.pSws, w, h, static_cast<AVPixelFormat>(pFrame->format), rect.w, rect.h,
                               AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!rect.isEmpty())
        slot.pSws = pSws; // a failed set-up has freed the old one
    if (!pSws) {
        qCDebug(lcVideo, "sws error");
        return false;
    }
    if (!m_pScreen)
        return false;
    // This fast path skips any scaling or conversion.
    if (rect.w == w && rect.h == h && pFrame->format == AV_PIX_FMT_YUV420P) {
        // Already the size of its place: the decoder's planes go to the overlay as they are.
        const uint8_t* const planes[3] = {pFrame->data[0], pFrame->data[1], pFrame->data[2]};
        return m_pScreen->drawPlanes(rect, planes, pFrame->linesize);
    }
    // The screen supplies destination planes and strides; the scale succeeds when sws_scale
    // reports a positive output height.
    return m_pScreen->drawPicture(rect, [&](uint8_t* const planes[3], const int strides[3]) {
        return sws_scale(pSws, pFrame->data, pFrame->linesize, 0, h, planes, strides) > 0;
    });
}

CVideoThread::SlotState CVideoThread::slotState(int nSlot) const
{
    SlotState state;
    // An out-of-range slot returns a default state without taking the lock.
    if (nSlot < 0 || nSlot >= videolayout::kStreamCount)
        return state;
    QMutexLocker lock(&m_codecMutex);
    const VideoSlot& slot = m_slots[static_cast<size_t>(nSlot)];
    state.nPosition = slot.nPosition;
    state.bActive = slot.bActive;
    state.bVisible = slot.bVisible;
    state.nCodecKind = slot.nCodecKind;
    state.bHasDecoder = slot.pCodecCtx != nullptr;
    return state;
}

uint32_t CVideoThread::layout() const
{
    QMutexLocker lock(&m_codecMutex);
    return m_nLayout;
}

int CVideoThread::streamType() const
{
    QMutexLocker lock(&m_codecMutex);
    return m_nStreamType;
}

ScreenRect CVideoThread::lastDrawnRect(int nPosition) const
{
    QMutexLocker lock(&m_codecMutex);
    // Only positions 1..6 are recorded; any other gives an empty rectangle.
    if (nPosition < 1 || nPosition > 6)
        return {};
    return m_lastRects[static_cast<size_t>(nPosition)];
}
