/*
 * Runs a thread that listens on two loopback TCP ports, progress on m_nPort and cancel on the next
 * one, and accepts one connection on each, but only from the converter whose process id
 * setConverterPid() supplies. The run receives bytes into m_reader, turns each message into phase,
 * time-left and progress state under m_stateMutex, and emits the bar value and the end of the
 * conversion. A one-second timer on the constructing thread adds elapsed time and emits the status
 * line. stop() sets a flag and writes the eventfd, which wakes every blocking poll of the run.
 * cancel() may send on the cancel socket from another thread, because m_socketMutex guards all
 * four descriptors.
 */
#include "server_thread.h"

#include "PeerProcess.h"

#include <QDebug>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// statusTextLocked() compares the phase with kWritingPhase by value, so these strings are the only
// phases it knows.
const QString kParsingPhase = QStringLiteral("Parsing file: ");
const QString kTranscodingPhase = QStringLiteral("Transcoding: ");
const QString kWritingPhase = QStringLiteral("Writing file: ");
// Sent as six bytes with no terminating null, because sizeof counts only the listed characters.
const char kCancelCommand[] = {'c', 'a', 'n', 'c', 'e', 'l'};

// Example: 150 sets the transcoding phase and shows 50, 195 sets the writing phase and shows 95,
// and 40 stays in the current phase and shows 40.
constexpr int kFirstShownAsPhase = 101; // values from here on are shown as value - 100
constexpr int kFirstWritingValue = 195;
constexpr int kListenBacklog = 10;

// Resetting to -1 makes a second close a no-op, so closeSockets() can follow closeAll() without
// closing a reused descriptor.
void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

server_thread::server_thread(QObject* parent, quint16 nPort)
    : QThread(parent)
    , m_nPort(nPort)
    , m_nWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_strPhase(kParsingPhase)
    , m_elapsed(0, 0, 0)
{
    setObjectName(QStringLiteral("server_thread"));
    if (m_nWakeFd < 0)
        qWarning() << "server_thread: eventfd failed, errno" << errno;
    // The timer belongs to the constructing thread, so updateTime() runs in that thread's event
    // loop and never inside run().
    m_pTimer = new QTimer(this);
    connect(m_pTimer, &QTimer::timeout, this, &server_thread::updateTime);
    m_pTimer->start(kTickMs);
}

server_thread::~server_thread()
{
    // The stop has to come before wait(), or a run blocked in accept or recv would never end; the
    // sockets are closed only once the thread is gone.
    stop();
    wait();
    closeSockets();
    if (m_nWakeFd >= 0)
        ::close(m_nWakeFd);
}

void server_thread::start(QThread::Priority priority)
{
    {
        QMutexLocker lock(&m_stopMutex);
        m_bStop = false;
    }
    // Cleared before the thread starts, so acceptOne() of the new run cannot check a connection
    // against the last run's converter.
    m_nConverterPid = 0;
    QThread::start(priority);
}

void server_thread::setConverterPid(qint64 nPid)
{
    // Stored before the wake, so the woken loop reads the new id on its next pass.
    m_nConverterPid = nPid;
    wake();
}

qint64 server_thread::waitForConverterPid()
{
    // Returns the id once it is positive and 0 once a stop is requested; otherwise it blocks on
    // the eventfd, or with no eventfd polls every 10 ms.
    for (;;) {
        const qint64 pid = m_nConverterPid;
        if (pid > 0)
            return pid;
        if (isStopRequested())
            return 0;
        // setConverterPid() and stop() both wake this wait.
        pollfd wakeFd{m_nWakeFd, POLLIN, 0};
        if (::poll(&wakeFd, 1, m_nWakeFd < 0 ? 10 : -1) > 0 && (wakeFd.revents & POLLIN)) {
            uint64_t counter;
            // Reading an eventfd empties its counter, so the next poll blocks until a new write.
            [[maybe_unused]] ssize_t r = ::read(m_nWakeFd, &counter, sizeof counter);
        }
    }
}

void server_thread::stop()
{
    {
        QMutexLocker lock(&m_stopMutex);
        // Set under the mutex before the wake, so the woken thread sees the request when it
        // checks.
        m_bStop = true;
    }
    wake();
}

bool server_thread::isStopRequested()
{
    QMutexLocker lock(&m_stopMutex);
    return m_bStop;
}

void server_thread::wake()
{
    if (m_nWakeFd < 0)
        return;
    const uint64_t one = 1;
    // Each write adds one; several wakes before a read merge into a single readable state, and
    // each waiting loop checks its conditions again.
    [[maybe_unused]] ssize_t n = ::write(m_nWakeFd, &one, sizeof one);
}

void server_thread::closeSockets()
{
    // The same mutex as cancel(), so a send never uses a descriptor while it is closed.
    QMutexLocker lock(&m_socketMutex);
    closeFd(m_nProgressListen);
    closeFd(m_nCancelListen);
    closeFd(m_nProgressSocket);
    closeFd(m_nCancelSocket);
}

void server_thread::cancel()
{
    QMutexLocker lock(&m_socketMutex);
    if (m_nCancelSocket < 0) {
        qDebug() << "server_thread: cancel without a converter connected";
        return;
    }
    // MSG_NOSIGNAL turns a write to a converter that has gone into an EPIPE error instead of a
    // SIGPIPE that would end the player.
    ssize_t n = ::send(m_nCancelSocket, kCancelCommand, sizeof kCancelCommand, MSG_NOSIGNAL);
    if (n != ssize_t(sizeof kCancelCommand))
        qDebug() << "server_thread: sending cancel failed, errno" << errno;
}

QString server_thread::timeLeftText(qint32 nMs)
{
    // Example: 3723456 ms gives 3723 s, so hours 1, minutes 2, seconds 3 and "/Time left 1:2:3",
    // with no zero padding; 14401 s gives 0:0:0.
    qint32 s = nMs / 1000;
    // A negative estimate is as meaningless as one beyond four hours.
    if (s > kMaxTimeLeftSeconds || s < 0)
        s = 0;
    const qint32 hours = s / 3600;
    const qint32 minutes = (s - 3600 * hours) / 60;
    const qint32 seconds = (s - 3600 * hours) % 60;
    return QStringLiteral("/Time left %1:%2:%3").arg(hours).arg(minutes).arg(seconds);
}

QString server_thread::phaseText() const
{
    QMutexLocker lock(&m_stateMutex);
    return m_strPhase;
}

QString server_thread::timeLeftText() const
{
    QMutexLocker lock(&m_stateMutex);
    return m_strTimeLeft;
}

QString server_thread::statusText() const
{
    QMutexLocker lock(&m_stateMutex);
    return statusTextLocked();
}

QString server_thread::statusTextLocked() const
{
    // The caller must hold m_stateMutex. In the writing phase the time left is left out.
    QString text = m_strPhase + QStringLiteral(" Elapsed time ") + m_elapsed.toString(QStringLiteral("hh:mm:ss"));
    if (m_strPhase != kWritingPhase)
        text += m_strTimeLeft;
    return text;
}

bool server_thread::isDone() const
{
    QMutexLocker lock(&m_stateMutex);
    return m_bDone;
}

bool server_thread::isIdle() const
{
    QMutexLocker lock(&m_stateMutex);
    return m_bIdle;
}

int server_thread::lastProgress() const
{
    QMutexLocker lock(&m_stateMutex);
    return m_nLastProgress;
}

void server_thread::updateTime()
{
    QString text;
    {
        QMutexLocker lock(&m_stateMutex);
        // The clock runs only between the accepted connections and closeAll(), which sets idle
        // again.
        if (!m_bIdle)
            m_elapsed = m_elapsed.addSecs(1);
        text = statusTextLocked();
    }
    emit getLeftTime(text);
}

// On success the descriptor is published under the socket mutex so closeSockets() sees it; on
// failure fd is left as it was.
bool server_thread::listenOn(int& fd, quint16 nPort)
{
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    // Each conversion binds the ports again while the last run's connections
    // may still be in TIME_WAIT.
    int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, kListenBacklog) != 0) {
        qWarning() << "server_thread: cannot listen on port" << nPort << "errno" << errno;
        ::close(s);
        return false;
    }
    QMutexLocker lock(&m_socketMutex);
    fd = s;
    return true;
}

// poll ignores a negative fd, so waitReadable(-1) waits for stop() alone. EINTR loops again, and
// any event on fd, hang-up and error included, returns true so that recv reports it.
bool server_thread::waitReadable(int fd)
{
    for (;;) {
        if (isStopRequested())
            return false;
        pollfd fds[2] = {{m_nWakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
        // Without an eventfd, poll with a short pace so stop() is still seen.
        int n = ::poll(fds, 2, m_nWakeFd < 0 ? 10 : -1);
        if (n < 0 && errno != EINTR) {
            qWarning() << "server_thread: poll failed, errno" << errno;
            QThread::msleep(10);
            continue;
        }
        if (n > 0 && (fds[0].revents & POLLIN)) {
            uint64_t counter;
            [[maybe_unused]] ssize_t r = ::read(m_nWakeFd, &counter, sizeof counter);
        }
        // The wake descriptor is checked first, so a stop seen in the same poll ends the loop on
        // its next pass.
        if (n > 0 && fds[1].revents != 0)
            return true;
    }
}

// The accepted connection waits until the converter's id is known. A connection from another
// process is closed and listening goes on; a stop or an accept error other than a transient one
// returns -1.
int server_thread::acceptOne(int listenFd)
{
    for (;;) {
        if (!waitReadable(listenFd))
            return -1;
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            // Only the converter we started may report to the user or hear the
            // cancel: another local program's connection is closed unheard.
            const qint64 pid = waitForConverterPid();
            if (pid > 0 && lumo::peer::peerIsProcess(fd, pid))
                return fd;
            qDebug() << "server_thread: a connection not from the converter was refused";
            ::close(fd);
            if (pid <= 0)
                return -1; // stopped
            continue;
        }
        if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
            qWarning() << "server_thread: accept failed, errno" << errno;
            return -1;
        }
    }
}

void server_thread::takeProgress(qint32 value)
{
    int shown;
    {
        QMutexLocker lock(&m_stateMutex);
        // A repeated or late value never moves the bar back.
        if (value <= m_nLastProgress)
            return;
        m_nLastProgress = value;
        shown = value;
        if (value >= kFirstShownAsPhase) {
            m_strPhase = value < kFirstWritingValue ? kTranscodingPhase : kWritingPhase;
            shown = value - 100;
        }
    }
    emit getProcess(shown);
}

void server_thread::takeTimeLeft(qint32 value)
{
    const QString text = timeLeftText(value);
    QMutexLocker lock(&m_stateMutex);
    m_strTimeLeft = text;
}

void server_thread::takeEnd()
{
    {
        QMutexLocker lock(&m_stateMutex);
        m_bDone = true;
    }
    emit startConversion(false);
}

bool server_thread::takeMessages()
{
    // Type 0 carries progress, type 1 the time left in milliseconds and type 2 the end of the
    // conversion.
    while (const auto message = m_reader.next()) {
        switch (message->type) {
        case 0:
            takeProgress(message->value);
            break;
        case 1:
            takeTimeLeft(message->value);
            break;
        case 2:
            takeEnd();
            // The rest stays buffered in m_reader, and run() takes it without reading the socket.
            return true; // what follows waits for the next pass
        default:
            break; // unknown types are skipped whole
        }
    }
    return false;
}

void server_thread::closeAll()
{
    closeSockets();
    QMutexLocker lock(&m_stateMutex);
    // Idle again, so the tick stops counting elapsed time.
    m_bIdle = true;
}

void server_thread::run()
{
    // If the cancel port fails, closeAll() also closes the progress listener that was already
    // open.
    if (!listenOn(m_nProgressListen, m_nPort) || !listenOn(m_nCancelListen, quint16(m_nPort + 1))) {
        closeAll();
        return;
    }
    // Local copies, so the blocking waits never hold the socket mutex that cancel() and
    // closeSockets() need.
    int progressListen, cancelListen;
    {
        QMutexLocker lock(&m_socketMutex);
        progressListen = m_nProgressListen;
        cancelListen = m_nCancelListen;
    }

    // Every run starts from nothing: a new conversion counts from 0 again.
    m_reader.reset();
    {
        QMutexLocker lock(&m_stateMutex);
        m_elapsed = QTime(0, 0, 0);
        m_strPhase = kParsingPhase;
        m_strTimeLeft.clear();
        m_nLastProgress = -1;
        m_bDone = false;
        m_bIdle = true;
    }
    emit getLeftTime(kParsingPhase + QStringLiteral("Elapsed time 00:00:00"));

    const int progressFd = acceptOne(progressListen);
    {
        QMutexLocker lock(&m_socketMutex);
        m_nProgressSocket = progressFd;
    }
    // The cancel connection is awaited only after a converter connection on the progress port.
    const int cancelFd = progressFd < 0 ? -1 : acceptOne(cancelListen);
    {
        QMutexLocker lock(&m_socketMutex);
        m_nCancelSocket = cancelFd;
    }
    // The conversion counts as connected only when both connections came from the converter.
    if (cancelFd >= 0) {
        {
            QMutexLocker lock(&m_stateMutex);
            m_bIdle = false;
        }
        emit startConversion(true);

        bool bReceiving = true; // false once the converter closed its side
        bool bPendingAfterEnd = false;
        while (!isStopRequested()) {
            // Messages after an end message wait for the next pass.
            if (bPendingAfterEnd) {
                bPendingAfterEnd = takeMessages();
                continue;
            }
            // Once the converter has closed its side, waitReadable(-1) blocks until stop(), and
            // continue checks the flag again.
            if (!bReceiving || !waitReadable(progressFd)) {
                // Nothing more can arrive: wait for stop() alone.
                if (!bReceiving)
                    waitReadable(-1);
                continue;
            }
            // recv writes straight into the reader's free space, and commit() counts the bytes
            // that arrived.
            ssize_t n = ::recv(progressFd, m_reader.freeSpace(), m_reader.freeSize(), 0);
            if (n > 0) {
                m_reader.commit(size_t(n));
                bPendingAfterEnd = takeMessages();
            } else if (n == 0) {
                bReceiving = false;
            } else if (errno != EINTR && errno != EAGAIN) {
                qDebug() << "server_thread: receive failed, errno" << errno;
                bReceiving = false;
            }
        }
    }

    {
        // The run consumes the stop request it ended on, so isStopRequested() is false once the
        // thread has finished.
        QMutexLocker lock(&m_stopMutex);
        m_bStop = false;
    }
    closeAll();
}
