#pragma once
// Which process is at the other end of a local TCP connection: the kernel's
// table of TCP sockets (/proc/net/tcp) gives the peer socket's inode and its
// owner's user id, and the process's open files (/proc/PID/fd) show whether
// it holds that socket.
#include <QByteArray>

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace lumo::peer {

struct TcpSocketEntry {
    uint64_t inode = 0;
    uid_t uid = 0;
};

// The entry of /proc/net/tcp text `table` whose local end is `local` and whose
// remote end is `remote`.
std::optional<TcpSocketEntry> findTcpSocket(const QByteArray& table, const sockaddr_in& local, const sockaddr_in& remote);

// Whether process pid has the socket with this inode open.
bool processHoldsSocket(int64_t pid, uint64_t inode);

// Whether the other end of the connected IPv4 socket fd is a socket of process
// pid that belongs to this user.
bool peerIsProcess(int fd, int64_t pid);

} // namespace lumo::peer
