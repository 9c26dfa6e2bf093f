/*
 * Provides loopback TCP helpers and thread-safe recorders for the progress-channel tests. Fd owns
 * one descriptor. listenLoopback and acceptWithin give the player's side, which PlayerEnd uses,
 * and connectLoopback gives the connecting side. sendBytes, readBytes and readToEnd move raw
 * bytes, and every wait is bounded by a steady-clock deadline checked through poll. message and
 * concat build the five-byte wire messages. ServerLog and CallCounter record events from other
 * threads under a mutex and wake waiters through a condition variable.
 */
#include "ChannelTestSupport.h"

#include "server_thread.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace progresstest {

namespace {

using Clock = std::chrono::steady_clock;

// Clamps to zero because poll treats a negative timeout as "wait forever", so a passed deadline
// must become an immediate check instead.
int msLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

sockaddr_in loopback(int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

bool waitReadable(int fd, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, msLeft(deadline));
        // An interrupted poll is retried with the remaining time recomputed, so signals never
        // stretch the deadline.
        if (n < 0 && errno == EINTR)
            continue;
        // A positive count also covers hang-up or error, so callers' recv then returns zero or
        // less and ends their loop.
        return n > 0;
    }
}

} // namespace

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "progress_test";
    static char* argv[] = {name, nullptr};
    // Static locals make this run once per program, and an application created elsewhere is
    // reused; argc and argv are static because QCoreApplication requires them to stay valid while
    // it lives.
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

Fd& Fd::operator=(Fd&& o) noexcept
{
    // Without the self-check, reset would close the descriptor and release would then hand back
    // -1.
    if (this != &o) {
        reset();
        m_fd = o.release();
    }
    return *this;
}

int Fd::release()
{
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

void Fd::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

Fd listenLoopback(int port)
{
    // A failed socket() yields an invalid Fd; the calls on -1 then fail, and the bind check
    // returns an empty Fd.
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr = loopback(port);
    // SO_REUSEADDR above lets consecutive tests bind the fixed ports again while earlier
    // connections still linger.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 10) != 0) {
        std::fprintf(stderr, "cannot listen on port %d: %s\n", port, std::strerror(errno));
        return Fd();
    }
    return fd;
}

Fd acceptWithin(const Fd& listener, int ms)
{
    // With ms of zero this is a single non-blocking check for a pending connection.
    if (!waitReadable(listener.get(), Clock::now() + std::chrono::milliseconds(ms)))
        return Fd();
    return Fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

Fd connectLoopback(int port, int ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Each attempt uses a fresh socket, and the failed one is closed by Fd's destructor;
        // retries are 5 ms apart.
        Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr = loopback(port);
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            // Small writes must leave at once so that a split message really arrives split.
            int on = 1;
            ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        if (msLeft(deadline) == 0)
            return Fd();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool sendBytes(const Fd& fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test program.
        ssize_t n = ::send(fd.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

std::vector<uint8_t> readBytes(const Fd& fd, size_t n, int ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    std::vector<uint8_t> out;
    while (out.size() < n && waitReadable(fd.get(), deadline)) {
        uint8_t buf[256];
        // Capping each recv at the bytes still wanted means nothing past n is consumed, so it
        // stays available to later reads.
        ssize_t r = ::recv(fd.get(), buf, std::min(sizeof buf, n - out.size()), 0);
        if (r <= 0)
            break;
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

std::vector<uint8_t> readToEnd(const Fd& fd, int ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    std::vector<uint8_t> out;
    // Stops at the deadline, at end of stream or on error, and returns whatever arrived.
    while (waitReadable(fd.get(), deadline)) {
        uint8_t buf[256];
        ssize_t r = ::recv(fd.get(), buf, sizeof buf, 0);
        if (r <= 0)
            break;
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

bool PlayerEnd::accept(int ms)
{
    // Each accept gets the full ms, so the two together may take up to twice that.
    progress = acceptWithin(progressListen, ms);
    cancel = acceptWithin(cancelListen, ms);
    return progress.valid() && cancel.valid();
}

// One type byte, then the value as four little-endian bytes: message(0, -2) gives 00 FE FF FF FF.
std::vector<uint8_t> message(uint8_t type, int32_t value)
{
    const uint32_t v = uint32_t(value);
    return {type, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The connections' context object is the server, so they end with the server and not with the log;
// the log must outlive every emission.
ServerLog::ServerLog(server_thread& server)
{
    // Direct connections: the log is filled on the emitting thread, no event loop needed.
    QObject::connect(&server, &server_thread::getProcess, &server, [this](int v) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_progress.push_back(v);
        m_changed.notify_all();
    }, Qt::DirectConnection);
    QObject::connect(&server, &server_thread::getLeftTime, &server, [this](const QString& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status.push_back(text);
        m_changed.notify_all();
    }, Qt::DirectConnection);
    QObject::connect(&server, &server_thread::startConversion, &server, [this](bool b) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.push_back(b);
        m_changed.notify_all();
    }, Qt::DirectConnection);
}

std::vector<int> ServerLog::progress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_progress;
}

std::vector<QString> ServerLog::statusTexts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

std::vector<bool> ServerLog::connections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

bool ServerLog::waitFor(const std::function<bool(const ServerLog&)>& pred, int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate runs with the non-recursive mutex held, so it must read the public vectors
    // directly; calling progress() or similar from it would deadlock.
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pred(*this); });
}

void ServerLog::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_progress.clear();
    m_status.clear();
    m_connections.clear();
}

std::function<void()> CallCounter::callback()
{
    // The callback captures this, so the counter must outlive every call of it.
    return [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_nCalls;
        m_changed.notify_all();
    };
}

bool CallCounter::waitForAtLeast(int n, int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_nCalls >= n; });
}

int CallCounter::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nCalls;
}

} // namespace progresstest
