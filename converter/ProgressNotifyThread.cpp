#include "ProgressNotifyThread.h"

#include <QDebug>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int connectLoopback(int nPort)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(nPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends all bytes; a failure drops the rest (a broken channel must not stop the conversion).
void sendAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= size_t(n);
    }
}

} // namespace

CProgressNotifyThread::Message CProgressNotifyThread::EncodeMessage(MessageType type, int32_t value)
{
    const uint32_t v = uint32_t(value);
    return {uint8_t(type), uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

CProgressNotifyThread::Message CProgressNotifyThread::ProgressMessage(int32_t value)
{
    return value == kEndOfConversion ? EncodeMessage(kEnd, 0) : EncodeMessage(kProgress, value);
}

CProgressNotifyThread::CProgressNotifyThread(int nPort, StopRequest stopConversion)
    : m_nPort(nPort)
    , m_stopConversion(std::move(stopConversion))
    , m_nWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    setObjectName(QStringLiteral("CProgressNotifyThread"));
    if (m_nWakeFd < 0)
        qWarning() << "progress notifier: eventfd failed, errno" << errno;
}

CProgressNotifyThread::~CProgressNotifyThread()
{
    stop();
    wait(); // the run closes the sockets itself
    if (m_nWakeFd >= 0)
        ::close(m_nWakeFd);
}

void CProgressNotifyThread::appendValue(QMutex& mutex, std::deque<int32_t>& queue, int32_t value, bool& bWasEmpty)
{
    QMutexLocker lock(&mutex);
    bWasEmpty = queue.empty();
    if (!queue.empty() && queue.back() == value)
        return;
    queue.push_back(value);
}

void CProgressNotifyThread::NotifyProgress(int nValue)
{
    bool bWasEmpty = false;
    appendValue(m_progressMutex, m_progressQueue, nValue, bWasEmpty);
    // A non-empty queue has already woken the thread; this keeps the parse
    // pass, which reports once per record, free of a system call per value.
    if (bWasEmpty)
        wake();
}

void CProgressNotifyThread::NotifyTimeLeft(int nMs)
{
    bool bWasEmpty = false;
    appendValue(m_timeLeftMutex, m_timeLeftQueue, nMs, bWasEmpty);
    if (bWasEmpty)
        wake();
}

void CProgressNotifyThread::stop()
{
    {
        QMutexLocker lock(&m_stopMutex);
        m_bStop = true;
    }
    wake();
}

bool CProgressNotifyThread::isStopRequested()
{
    QMutexLocker lock(&m_stopMutex);
    return m_bStop;
}

void CProgressNotifyThread::wake()
{
    if (m_nWakeFd < 0)
        return;
    const uint64_t one = 1;
    // The counter only needs to be non-zero; a full counter (EAGAIN) is fine.
    [[maybe_unused]] ssize_t n = ::write(m_nWakeFd, &one, sizeof one);
}

void CProgressNotifyThread::waitForWork(int nTimeoutMs)
{
    pollfd fds[2] = {{m_nWakeFd, POLLIN, 0}, {m_bCancelOpen ? m_nCancelSocket : -1, POLLIN, 0}};
    // Without an eventfd nothing can wake the wait; fall back to short pacing.
    if (m_nWakeFd < 0 && (nTimeoutMs < 0 || nTimeoutMs > kConnectRetryMs))
        nTimeoutMs = kConnectRetryMs;
    int n = ::poll(fds, 2, nTimeoutMs);
    if (n > 0 && (fds[0].revents & POLLIN)) {
        uint64_t counter;
        [[maybe_unused]] ssize_t r = ::read(m_nWakeFd, &counter, sizeof counter);
    }
}

bool CProgressNotifyThread::connectBoth()
{
    // The player may not listen yet: retry until it does or we are told to stop.
    while ((m_nProgressSocket = connectLoopback(m_nPort)) < 0) {
        if (isStopRequested())
            return false;
        waitForWork(kConnectRetryMs);
    }
    while ((m_nCancelSocket = connectLoopback(m_nPort + 1)) < 0) {
        if (isStopRequested())
            return false;
        waitForWork(kConnectRetryMs);
    }
    m_bCancelOpen = true;
    return true;
}

void CProgressNotifyThread::sendQueued()
{
    // Take the values out under the mutexes and send without holding them, so a
    // slow reader on the player's side never blocks the conversion's producers.
    std::deque<int32_t> progress;
    std::deque<int32_t> timeLeft;
    {
        QMutexLocker lock(&m_progressMutex);
        progress.swap(m_progressQueue);
    }
    {
        QMutexLocker lock(&m_timeLeftMutex);
        timeLeft.swap(m_timeLeftQueue);
    }
    if (progress.empty() && timeLeft.empty())
        return;
    std::vector<uint8_t> bytes;
    bytes.reserve((progress.size() + timeLeft.size()) * kMessageSize);
    for (int32_t value : progress) {
        const Message m = ProgressMessage(value);
        bytes.insert(bytes.end(), m.begin(), m.end());
    }
    for (int32_t value : timeLeft) {
        const Message m = EncodeMessage(kTimeLeft, value);
        bytes.insert(bytes.end(), m.begin(), m.end());
    }
    sendAll(m_nProgressSocket, bytes.data(), bytes.size());
}

void CProgressNotifyThread::watchCancel()
{
    if (!m_bCancelOpen)
        return;
    // Any byte is a cancel; reading them keeps the socket from staying readable.
    uint8_t buf[64];
    bool bCancel = false;
    for (;;) {
        ssize_t n = ::recv(m_nCancelSocket, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            bCancel = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            m_bCancelOpen = false; // the player went away: no cancel can come any more
        break;
    }
    if (bCancel && m_stopConversion)
        m_stopConversion();
}

void CProgressNotifyThread::linger()
{
    // Finish our direction so the player sees the end of the stream right after
    // the last message, then give it up to the linger time to close its side.
    ::shutdown(m_nProgressSocket, SHUT_WR);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kLingerMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return;
        pollfd fd{m_nProgressSocket, POLLIN, 0};
        int n = ::poll(&fd, 1, int(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        uint8_t buf[64];
        ssize_t r = ::recv(m_nProgressSocket, buf, sizeof buf, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            return; // the player closed the connection: everything has arrived
    }
}

void CProgressNotifyThread::closeSockets()
{
    if (m_nProgressSocket >= 0)
        ::close(m_nProgressSocket);
    if (m_nCancelSocket >= 0)
        ::close(m_nCancelSocket);
    m_nProgressSocket = -1;
    m_nCancelSocket = -1;
    m_bCancelOpen = false;
}

void CProgressNotifyThread::run()
{
    if (connectBoth()) {
        while (!isStopRequested()) {
            sendQueued();
            watchCancel();
            waitForWork(-1);
        }
        // Values queued just before stop(), the end message among them, still go out.
        sendQueued();
        linger();
    }
    closeSockets();
}
