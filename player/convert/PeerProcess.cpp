/*
 * Decides whether the other end of a local IPv4 TCP connection belongs to a given process.
 * peerIsProcess reads both addresses of the socket and looks in /proc/net/tcp for the row whose
 * local end is our remote end. It checks that row's uid against this process's own, then searches
 * the process's /proc/PID/fd links for the row's socket inode. Any failing step, including
 * non-IPv4 sockets and unreadable /proc files, gives false.
 */
#include "PeerProcess.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <sys/socket.h>
#include <unistd.h>

namespace lumo::peer {

namespace {
// "0100007F:1194": the address as the kernel prints the 32-bit value in
// memory (network order read natively), the port in host order.
bool parseEndpoint(const QByteArray& text, uint32_t& address, uint16_t& port)
{
    const int colon = text.indexOf(':');
    // The text must be exactly 8 hex digits, a colon at index 8, and 4 hex digits: 13 characters.
    if (colon != 8 || text.size() != 13)
        return false;
    bool okAddress = false, okPort = false;
    address = text.left(8).toUInt(&okAddress, 16);
    port = uint16_t(text.mid(9).toUInt(&okPort, 16));
    return okAddress && okPort;
}

bool sameEndpoint(const QByteArray& text, const sockaddr_in& a)
{
    uint32_t address = 0;
    uint16_t port = 0;
    // The address is compared raw with s_addr, since both are in the same memory order. The port
    // is compared after ntohs.
    return parseEndpoint(text, address, port) && address == a.sin_addr.s_addr && port == ntohs(a.sin_port);
}
} // namespace

std::optional<TcpSocketEntry> findTcpSocket(const QByteArray& table, const sockaddr_in& local, const sockaddr_in& remote)
{
    const QList<QByteArray> lines = table.split('\n');
    // Columns: sl local rem st queues timer retransmits uid timeout inode ...
    constexpr int kLocal = 1, kRemote = 2, kUid = 7, kInode = 9;
    // Index 1 skips the table's header line.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // simplified() drops the leading blanks and collapses runs of spaces, so split(' ') yields
        // the columns.
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() <= kInode)
            continue;
        if (!sameEndpoint(fields[kLocal], local) || !sameEndpoint(fields[kRemote], remote))
            continue;
        bool okUid = false, okInode = false;
        TcpSocketEntry entry;
        entry.uid = uid_t(fields[kUid].toULong(&okUid));
        entry.inode = fields[kInode].toULongLong(&okInode);
        // A row with an unparsable uid or inode, or with inode 0, is skipped and the search goes
        // on.
        if (okUid && okInode && entry.inode != 0)
            return entry;
    }
    return std::nullopt;
}

bool processHoldsSocket(int64_t pid, uint64_t inode)
{
    if (pid <= 0)
        return false;
    const QString folder = QStringLiteral("/proc/%1/fd/").arg(pid);
    const QByteArray target = QByteArrayLiteral("socket:[") + QByteArray::number(qulonglong(inode)) + ']';
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        // readlink does not add a terminating zero, so only its n bytes are compared. Sixty-four
        // bytes hold any "socket:[N]" with a 64-bit N.
        char link[64];
        const ssize_t n = ::readlink(QFile::encodeName(folder + name).constData(), link, sizeof link);
        if (n > 0 && QByteArray(link, int(n)) == target)
            return true;
    }
    return false;
}

bool peerIsProcess(int fd, int64_t pid)
{
    sockaddr_in local{}, remote{};
    socklen_t localLen = sizeof local, remoteLen = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0
        || ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLen) != 0 || local.sin_family != AF_INET
        || remote.sin_family != AF_INET)
        return false;
    QFile tcp(QStringLiteral("/proc/net/tcp"));
    if (!tcp.open(QIODevice::ReadOnly))
        return false;
    // The peer's socket is the one whose local end is our remote end.
    const auto entry = findTcpSocket(tcp.readAll(), remote, local);
    // The uid must match this process's user before the peer's open files are searched.
    return entry && entry->uid == ::getuid() && processHoldsSocket(pid, entry->inode);
}

} // namespace lumo::peer
