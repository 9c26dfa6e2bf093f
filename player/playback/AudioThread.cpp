#include "AudioThread.h"

#include "G722Decoder.h"
#include "LocalSocket.h"
#include "Volume.h"

#include <QDebug>

#include <cstring>

namespace net = lumo::net;

namespace {
constexpr char kEndOfStream[] = "endofstream";
constexpr int kEndOfStreamLength = sizeof kEndOfStream - 1;
// How long decoding waits for the callback to make room in a full PCM buffer.
constexpr int kFullWaitMs = 10;
} // namespace

CAudioThread::CAudioThread(QObject* parent)
    : QThread(parent), m_pCodedBuf(new uint8_t[kCodedSize]()), m_pPcmBuf(new uint8_t[kPcmSize]())
{
}

CAudioThread::~CAudioThread()
{
    stopAudio();
    wait();
    delete[] m_pCodedBuf;
    delete[] m_pPcmBuf;
}

bool CAudioThread::stopRequested()
{
    QMutexLocker lock(&m_stopMutex);
    return m_bAudioStop;
}

void CAudioThread::pauseAudio()
{
    if (!m_bRunning)
        return;
    {
        // Paused already: the pause wait may hold the device, whose lock SDL_PauseAudioDevice
        // would wait for.
        QMutexLocker lock(&m_pauseMutex);
        if (m_bPause)
            return;
    }
    {
        QMutexLocker lock(&m_deviceMutex);
        if (m_device)
            SDL_PauseAudioDevice(m_device, 1);
    }
    QMutexLocker lock(&m_pauseMutex);
    m_bPause = true;
    m_wake.signal(); // into the pause wait, which also stills the device's thread
}

void CAudioThread::resumeAudio()
{
    if (!m_bRunning)
        return;
    // The pause wait lets go of the device first: SDL_PauseAudioDevice needs its lock.
    {
        QMutexLocker lock(&m_pauseMutex);
        m_bPause = false;
        m_pauseCond.wakeAll();
        m_wake.signal();
    }
    QMutexLocker lock(&m_deviceMutex);
    if (m_device)
        SDL_PauseAudioDevice(m_device, 0);
}

void CAudioThread::waitWhilePaused()
{
    QMutexLocker lock(&m_pauseMutex);
    if (!m_bPause || stopRequested())
        return;
    lock.unlock();
    // A paused device's thread still wakes for every buffer to play silence; held at its
    // lock it sleeps until the resume. Taken without m_pauseMutex held, the order that
    // resumeAudio() follows too.
    SDL_AudioDeviceID device;
    {
        QMutexLocker deviceLock(&m_deviceMutex);
        device = m_device;
    }
    if (device)
        SDL_LockAudioDevice(device);
    lock.relock();
    while (m_bPause && !stopRequested())
        m_pauseCond.wait(&m_pauseMutex);
    lock.unlock();
    if (device)
        SDL_UnlockAudioDevice(device);
}

void CAudioThread::stopAudio()
{
    // Also before the connection is up, so a thread still waiting for it ends.
    resumeAudio();
    {
        QMutexLocker lock(&m_stopMutex);
        m_bAudioStop = true;
    }
    // Under m_pauseMutex: a pause wait that checked the flag just before is
    // in its wait by now and gets this wake.
    QMutexLocker lock(&m_pauseMutex);
    m_pauseCond.wakeAll();
    m_wake.signal();
}

void CAudioThread::flushAudio()
{
    QMutexLocker lock(&m_pcmMutex);
    m_nPcmLen = 0;
}

void CAudioThread::resetAudio()
{
    {
        QMutexLocker lock(&m_stopMutex);
        m_bAudioStop = false;
    }
    {
        QMutexLocker lock(&m_pauseMutex);
        m_bPause = false;
    }
    m_bRunning = false;
    net::closeSocket(m_listenSock);
    net::closeSocket(m_dataSock);
    m_nCodedLen = 0;
    QMutexLocker lock(&m_pcmMutex);
    m_nPcmLen = 0;
}

bool CAudioThread::listen()
{
    if (m_listenSock < 0)
        m_listenSock = net::listenLoopback(net::kAudioPort);
    if (m_listenSock < 0)
        qDebug("audio: cannot listen on port %u", net::kAudioPort);
    return m_listenSock >= 0;
}

void CAudioThread::closeListener() { net::closeSocket(m_listenSock); }

bool CAudioThread::acceptPeer()
{
    if (!listen())
        return false;
    while (m_dataSock < 0) {
        if (stopRequested())
            return false;
        // Only the reader of this player: another program's connection is turned away.
        if (net::waitReadableOrWoken(m_listenSock, m_wake.fd()))
            m_dataSock = net::acceptOwnPeer(m_listenSock);
        else
            m_wake.clear(); // the flags are set before the signal: the next look sees them
    }
    qDebug("audioinitsocket ok \n");
    m_bRunning = true;
    return true;
}

bool CAudioThread::openOutput()
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return false;
    SDL_AudioSpec want{};
    want.freq = kSampleRate;
    want.format = AUDIO_S16LSB;
    want.channels = 1;
    want.samples = kDeviceSamples;
    want.callback = &CAudioThread::audioCallback;
    want.userdata = this;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    {
        QMutexLocker lock(&m_deviceMutex);
        m_device = device;
    }
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void CAudioThread::closeOutput()
{
    SDL_AudioDeviceID device;
    {
        QMutexLocker lock(&m_deviceMutex);
        device = m_device;
        m_device = 0;
    }
    if (device) {
        SDL_PauseAudioDevice(device, 1);
        SDL_CloseAudioDevice(device);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

void CAudioThread::run()
{
    if (!acceptPeer()) {
        net::closeSocket(m_listenSock);
        return;
    }
    if (!openOutput()) {
        // Playback goes on without sound: the reader's sends go nowhere.
        qDebug("audio: cannot open the sound output: %s", SDL_GetError());
        m_bRunning = false;
        net::closeSocket(m_dataSock);
        net::closeSocket(m_listenSock);
        return;
    }
    receiveLoop();

    m_bRunning = false;
    m_nCodedLen = 0;
    {
        QMutexLocker lock(&m_pcmMutex);
        m_nPcmLen = 0;
    }
    closeOutput();
    net::closeSocket(m_dataSock);
    net::closeSocket(m_listenSock);
    qDebug("audioFinish\n");
}

void CAudioThread::receiveLoop()
{
    lumo::g722::Decoder decoder;
    bool bFirstDecode = true;
    for (;;) {
        if (stopRequested())
            return;
        waitWhilePaused();
        if (stopRequested())
            return;
        // Blocks until sound comes or a stop or resume wakes it.
        if (!net::waitReadableOrWoken(m_dataSock, m_wake.fd())) {
            m_wake.clear(); // the flags are set before the signal: the next look sees them
            continue;
        }
        const size_t n = net::pendingBytes(m_dataSock);
        if (n == 0) {
            // Readable with nothing waiting: the reader has closed its end (after
            // the marker, or without one). Bytes held back as a possible marker
            // are dropped with the rest of the sound not yet played.
            qDebug("audio connection closed");
            return;
        }
        bool bProgress = false;
        if (n == size_t(kEndOfStreamLength) && m_nCodedLen + kEndOfStreamLength <= m_nCodedSize) {
            uint8_t* at = m_pCodedBuf + m_nCodedLen;
            if (!net::recvAll(m_dataSock, at, n))
                return;
            if (std::memcmp(at, kEndOfStream, kEndOfStreamLength) == 0) {
                stopAudio();
                continue;
            }
            m_nCodedLen += int(n);
            bProgress = true;
        } else if (m_nCodedLen + n <= size_t(m_nCodedSize)) {
            if (!net::recvAll(m_dataSock, m_pCodedBuf + m_nCodedLen, n))
                return;
            m_nCodedLen += int(n);
            bProgress = true;
        }
        // The end marker goes out on its own, but a receiver that falls behind finds it joined
        // to the last sound. Bytes that end like the marker wait: the connection closing next
        // makes them the marker (they are never played); more sound after them makes them sound.
        const bool bTailHeld = m_nCodedLen >= kEndOfStreamLength
            && std::memcmp(m_pCodedBuf + m_nCodedLen - kEndOfStreamLength, kEndOfStream, kEndOfStreamLength) == 0;
        const int nDecode = m_nCodedLen - (bTailHeld ? kEndOfStreamLength : 0);
        {
            QMutexLocker lock(&m_pcmMutex);
            if (nDecode > 0 && m_nPcmLen + 4 * nDecode <= m_nPcmSize) {
                decoder.decode(m_pCodedBuf, size_t(nDecode), reinterpret_cast<int16_t*>(m_pPcmBuf + m_nPcmLen), 1,
                               bFirstDecode);
                bFirstDecode = false;
                m_nPcmLen += 4 * nDecode;
                m_nCodedLen -= nDecode;
                std::memmove(m_pCodedBuf, m_pCodedBuf + nDecode, size_t(m_nCodedLen));
                bProgress = true;
            }
        }
        if (!bProgress) {
            // Both buffers full: let the callback drain the sound first.
            QThread::msleep(kFullWaitMs);
        }
    }
}

void CAudioThread::audioCallback(void* pUser, Uint8* pStream, int nLen)
{
    static_cast<CAudioThread*>(pUser)->fillStream(pStream, nLen);
}

void CAudioThread::fillStream(Uint8* pStream, int nLen)
{
    const int volume = mixVolumeFor(playbackVolume());
    QMutexLocker lock(&m_pcmMutex);
    const int nBefore = m_nPcmLen;
    m_nPcmLen = playFromBuffer(pStream, nLen, m_pPcmBuf, m_nPcmLen, volume);
    if (nBefore > nLen && m_nPcmLen == 0) {
        m_nDroppedBytes += uint64_t(nBefore - nLen);
        ++m_nDrops;
    }
}

int CAudioThread::playFromBuffer(Uint8* pStream, int nLen, uint8_t* pPcm, int nPcmLen, int nMixVolume)
{
    // Mixing adds to what is in the stream: start from silence.
    std::memset(pStream, 0, size_t(nLen));
    if (nPcmLen <= 0)
        return 0;
    if (nPcmLen <= nLen) {
        SDL_MixAudioFormat(pStream, pPcm, AUDIO_S16LSB, Uint32(nPcmLen), nMixVolume);
        return 0;
    }
    SDL_MixAudioFormat(pStream, pPcm, AUDIO_S16LSB, Uint32(nLen), nMixVolume);
    const int remaining = nPcmLen - nLen;
    if (remaining >= kMaxBacklogBytes)
        return 0; // too far behind: drop the backlog
    std::memmove(pPcm, pPcm + nLen, size_t(remaining));
    return remaining;
}
