#pragma once
// Helpers for the progress channel tests: plain loopback sockets standing in
// for one end of the channel, and a recorder of the server's signals.
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class server_thread;

namespace progresstest {

constexpr int kPort = 4500;     // the fixed progress port; the cancel port is the next one
constexpr int kDeadlineMs = 20000; // only bounds a failing test, never measures speed

// A QCoreApplication for the whole test program (the server's timer needs one).
void ensureApplication();

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : m_fd(o.release()) {}
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release();
    void reset();

private:
    int m_fd = -1;
};

Fd listenLoopback(int port);
Fd acceptWithin(const Fd& listener, int ms = kDeadlineMs);
// Connects to 127.0.0.1:port, retrying until the deadline.
Fd connectLoopback(int port, int ms = kDeadlineMs);
bool sendBytes(const Fd& fd, const std::vector<uint8_t>& bytes);
// Reads exactly n bytes; fewer when the peer closes or the deadline passes.
std::vector<uint8_t> readBytes(const Fd& fd, size_t n, int ms = kDeadlineMs);
// Reads everything until the peer ends the stream.
std::vector<uint8_t> readToEnd(const Fd& fd, int ms = kDeadlineMs);

// The player's side of the channel as plain listening sockets.
struct PlayerEnd {
    Fd progressListen = listenLoopback(kPort);
    Fd cancelListen = listenLoopback(kPort + 1);
    Fd progress;
    Fd cancel;
    bool accept(int ms = kDeadlineMs);
};

std::vector<uint8_t> message(uint8_t type, int32_t value);
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts);

// Records what the server emits, from whichever thread emits it.
class ServerLog {
public:
    explicit ServerLog(server_thread& server);
    std::vector<int> progress() const;
    std::vector<QString> statusTexts() const;
    std::vector<bool> connections() const;
    // Waits until pred holds on the log (under its lock); false on the deadline.
    bool waitFor(const std::function<bool(const ServerLog&)>& pred, int ms = kDeadlineMs);
    void clear();

    // Unlocked views, for waitFor predicates.
    std::vector<int> m_progress;
    std::vector<QString> m_status;
    std::vector<bool> m_connections;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
};

// Counts calls of a callback and lets a test wait for them.
class CallCounter {
public:
    std::function<void()> callback();
    bool waitForAtLeast(int n, int ms = kDeadlineMs);
    int count() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_nCalls = 0;
};

} // namespace progresstest
