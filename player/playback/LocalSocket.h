#pragma once
// The player's local connections between its own threads: plain TCP on the
// loopback address only, little helpers over BSD sockets.
#include <cstddef>
#include <cstdint>

namespace lumo::net {

constexpr uint16_t kAudioPort = 4100;
constexpr uint16_t kVideoPort = 4200;

// A non-blocking listening socket on 127.0.0.1:port, or -1.
int listenLoopback(uint16_t port, int backlog = 10);
// Accepts one pending connection (blocking mode), or -1 when none is waiting.
int acceptConnection(int listenFd);
// Accepts the pending connections until one comes from a socket that this
// process made with connectLoopback; any other program's connection is
// closed at once. -1 when none of ours is waiting.
int acceptOwnPeer(int listenFd);
// A blocking connection to 127.0.0.1:port, or -1 when nobody listens. Its
// local address is known to this process's listeners (acceptOwnPeer) before
// the connection is made, until closeSocket closes it.
int connectLoopback(uint16_t port);

// Waits up to timeoutMs for the socket to become readable (or closed).
bool waitReadable(int fd, int timeoutMs);
// Waits until the socket is readable (true) or wakeFd is (false); no time limit.
bool waitReadableOrWoken(int fd, int wakeFd);
// Bytes waiting to be received; 0 when none or on error.
size_t pendingBytes(int fd);
// Sends everything; false when the peer has gone.
bool sendAll(int fd, const void* data, size_t length);
// Sends a prefix and a body as one write (one message, one system call as a rule).
bool sendAll2(int fd, const void* head, size_t headLength, const void* body, size_t bodyLength);
// Receives exactly length bytes; false when the connection ends first.
bool recvAll(int fd, void* data, size_t length);

// Closes the socket (and forgets it as one of ours) and sets fd to -1.
void closeSocket(int& fd);

} // namespace lumo::net
