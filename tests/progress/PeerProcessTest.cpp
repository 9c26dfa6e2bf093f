// Telling which process is at the other end of a local connection: the peer
// socket's entry in the kernel's TCP table, and the process holding it.
#include "ChannelTestSupport.h"
#include "PeerProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace progresstest;

namespace {

// The address is zero-initialised first, so sin_addr stays zero if inet_pton rejects the text; the
// port is given in host order.
sockaddr_in endpoint(const char* address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

} // namespace

TEST(PeerProcess, FindsTheSocketByBothEnds)
{
    const QByteArray table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1194 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1 0 100 0 0 10 0\n"
        "   1: 0100007F:1194 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 222 1 0 20 4 30 10 -1\n"
        "   2: 0100007F:D431 0100007F:1194 01 00000000:00000000 00:00000000 00000000  1001        0 333 1 0 20 4 30 10 -1\n";
    // With local :D431 and remote :4500, only row 2 matches: inode 333, uid 1001.
    const auto peer = lumo::peer::findTcpSocket(table, endpoint("127.0.0.1", 0xD431), endpoint("127.0.0.1", 4500));
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->inode, 333u);
    EXPECT_EQ(peer->uid, 1001u);
    // With the ends swapped, row 1 matches, not the listener, whose remote is all zeros.
    const auto server = lumo::peer::findTcpSocket(table, endpoint("127.0.0.1", 4500), endpoint("127.0.0.1", 0xD431));
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(server->inode, 222u);
    EXPECT_FALSE(lumo::peer::findTcpSocket(table, endpoint("127.0.0.2", 0xD431), endpoint("127.0.0.1", 4500)));
    // Malformed text gives no result rather than an error.
    EXPECT_FALSE(lumo::peer::findTcpSocket("garbage\n1: x y\n", endpoint("127.0.0.1", 1), endpoint("127.0.0.1", 2)));
}

TEST(PeerProcess, TellsTheProcessAtTheOtherEnd)
{
    // Port 0 lets the kernel choose a port, which getsockname reads back.
    const Fd listener = listenLoopback(0);
    ASSERT_TRUE(listener.valid());
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &len), 0);
    const int port = ntohs(bound.sin_port);

    // This process at both ends.
    const Fd own = connectLoopback(port);
    const Fd ownAccepted = acceptWithin(listener);
    ASSERT_TRUE(own.valid() && ownAccepted.valid());
    EXPECT_TRUE(lumo::peer::peerIsProcess(ownAccepted.get(), ::getpid()));

    // A child process at the other end: it, and only it, is the peer.
    const pid_t child = fork();
    if (child == 0) {
        // The fork holds copies of this process's sockets: only its own connection stays.
        for (int fd = 3; fd < 1024; ++fd)
            ::close(fd);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = endpoint("127.0.0.1", uint16_t(port));
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            _exit(1);
        ::pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    const Fd childAccepted = acceptWithin(listener);
    ASSERT_TRUE(childAccepted.valid());
    EXPECT_TRUE(lumo::peer::peerIsProcess(childAccepted.get(), child));
    EXPECT_FALSE(lumo::peer::peerIsProcess(childAccepted.get(), ::getpid()));
    EXPECT_FALSE(lumo::peer::peerIsProcess(ownAccepted.get(), child));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child has been killed and reaped, so no process holds the peer socket.
    EXPECT_FALSE(lumo::peer::peerIsProcess(childAccepted.get(), child)) << "a process that has gone is no peer";
}
