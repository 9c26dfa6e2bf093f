/*
 * Loopback TCP helpers that the player's own threads use to talk to each other. Listeners are
 * non-blocking and bound to 127.0.0.1. A connecting socket is bound to a kernel-chosen local port
 * first, and that address goes into a process-wide set. acceptOwnPeer checks each accepted peer
 * against this set, so only connections made through connectLoopback in this process are kept.
 * closeSocket takes the address out of the set again. The send and receive helpers retry after
 * EINTR and carry on after short transfers, and the wait helpers poll with an optional wake
 * descriptor.
 */
#include "LocalSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <mutex>
#include <set>

namespace lumo::net {

namespace {
sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The local addresses of this process's connecting sockets: a listener that
// finds a peer's address here knows the connection is its own, and every
// other program on the machine that connects to the port is turned away.
class OwnAddresses {
public:
    // The 32-bit address fills bits 16 to 47 and the 16-bit port fills bits 0 to 15, so each
    // address and port pair gets its own key. Both stay in network byte order; the key only has to
    // match itself.
    static uint64_t key(const sockaddr_in& a) { return uint64_t(a.sin_addr.s_addr) << 16 | a.sin_port; }
    void add(const sockaddr_in& a)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_keys.insert(key(a));
    }
    void remove(const sockaddr_in& a)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_keys.erase(key(a));
    }
    bool contains(const sockaddr_in& a)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_keys.count(key(a)) != 0;
    }

private:
    std::mutex m_mutex;
    std::set<uint64_t> m_keys;
};

OwnAddresses& ownAddresses()
{
    // A function-local static is built once, on first use, and C++11 makes that start-up
    // thread-safe.
    static OwnAddresses addresses;
    return addresses;
}

bool localAddress(int fd, sockaddr_in& a)
{
    socklen_t len = sizeof a;
    // Fails unless the kernel filled a whole IPv4 address, so a key is never made from a partial
    // or foreign structure.
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && len == sizeof a && a.sin_family == AF_INET;
}

bool peerAddress(int fd, sockaddr_in& a)
{
    socklen_t len = sizeof a;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && len == sizeof a && a.sin_family == AF_INET;
}
} // namespace

int listenLoopback(uint16_t port, int backlog)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A previous run's connections may linger in TIME_WAIT on the same port.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

int acceptConnection(int listenFd)
{
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return -1;
    // Accepted sockets do not inherit O_NONBLOCK on Linux; keep them blocking.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int acceptOwnPeer(int listenFd)
{
    // Each pass takes one pending connection. A foreign one is closed and the next is tried. Once
    // the queue is empty the non-blocking accept fails and -1 goes back to the caller, which waits
    // for readability again.
    for (;;) {
        int fd = acceptConnection(listenFd);
        if (fd < 0)
            return -1;
        sockaddr_in peer{};
        // The peer address of one of our connecting sockets is the local address that
        // connectLoopback recorded for it.
        if (peerAddress(fd, peer) && ownAddresses().contains(peer))
            return fd;
        ::close(fd); // another program: it gets nothing and changes nothing
    }
}

int connectLoopback(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Bound first, so the listener can know our address before it accepts.
    sockaddr_in local = loopback(0);
    // Port 0 lets the kernel pick an ephemeral port, and getsockname reads back the real one so
    // the recorded key matches what the listener will see.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || !localAddress(fd, local)) {
        ::close(fd);
        return -1;
    }
    // Recorded before connect, because the listener may accept as soon as the handshake completes,
    // before connect returns here. It is removed again on failure.
    ownAddresses().add(local);
    sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ownAddresses().remove(local);
        ::close(fd);
        return -1;
    }
    // Small messages must leave at their release time, not when Nagle allows.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool waitReadable(int fd, int timeoutMs)
{
    if (fd < 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        // Each retry after a signal starts the full timeout again.
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

bool waitReadableOrWoken(int fd, int wakeFd)
{
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        const int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        // The wake descriptor wins even when data is also ready; the caller clears it and loops. A
        // poll error also gives false, and the caller cannot tell it from a wake.
        if (p[1].revents != 0)
            return false;
        return p[0].revents != 0;
    }
}

size_t pendingBytes(int fd)
{
    int n = 0;
    // FIONREAD counts the bytes queued for reading. A peer that has closed with nothing left gives
    // 0, which the audio thread takes as the connection's end.
    if (fd < 0 || ::ioctl(fd, FIONREAD, &n) != 0 || n < 0)
        return 0;
    return size_t(n);
}

bool sendAll(int fd, const void* data, size_t length)
{
    if (fd < 0)
        return false;
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
        // A result of 0 also counts as failure.
        ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= size_t(n);
    }
    return true;
}

bool sendAll2(int fd, const void* head, size_t headLength, const void* body, size_t bodyLength)
{
    if (fd < 0)
        return false;
    iovec parts[2] = {{const_cast<void*>(head), headLength}, {const_cast<void*>(body), bodyLength}};
    iovec* part = parts;
    int count = 2;
    while (count > 0) {
        msghdr msg{};
        msg.msg_iov = part;
        msg.msg_iovlen = size_t(count);
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // A short write: go on from where it stopped.
        while (count > 0 && size_t(n) >= part->iov_len) {
            n -= ssize_t(part->iov_len);
            ++part;
            --count;
        }
        if (count > 0) {
            part->iov_base = static_cast<char*>(part->iov_base) + n;
            part->iov_len -= size_t(n);
        }
    }
    return true;
}

bool recvAll(int fd, void* data, size_t length)
{
    if (fd < 0)
        return false;
    char* p = static_cast<char*>(data);
    while (length > 0) {
        // A result of 0 is the peer's orderly close. The bytes already received stay in the
        // buffer, but false is returned.
        ssize_t n = ::recv(fd, p, length, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= size_t(n);
    }
    return true;
}

void closeSocket(int& fd)
{
    if (fd >= 0) {
        sockaddr_in local{};
        // Removes this socket's own key before closing. For a listener the key was never added,
        // and erasing it does nothing.
        if (localAddress(fd, local))
            ownAddresses().remove(local);
        ::close(fd);
    }
    // The descriptor is set to -1 even when it was already negative, so calling this twice does no
    // harm.
    fd = -1;
}

} // namespace lumo::net
