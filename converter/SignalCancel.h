#pragma once
// Ctrl+C (SIGINT) and SIGTERM cancel the conversion instead of killing the
// converter where it stands: a watcher thread receives them and calls the
// cancel handler, so the running stage ends with its own result code and
// the temporary files and any partial movie are removed as on any failure.
#include <atomic>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace lumo {

class SignalCancel {
public:
    // Blocks SIGINT and SIGTERM in the calling thread, and so in every thread
    // started after it (construct it first in main), and starts the watcher.
    SignalCancel();
    // Ends the watcher; the signals stay blocked until the process exits.
    ~SignalCancel();
    SignalCancel(const SignalCancel&) = delete;
    SignalCancel& operator=(const SignalCancel&) = delete;

    // Called on the watcher thread for each signal; may be replaced at any time.
    void setHandler(std::function<void()> handler);
    // Whether a signal has arrived.
    bool received() const { return m_bReceived.load(); }

private:
    void watch();

    std::mutex m_mutex;
    std::function<void()> m_handler;
    std::atomic<bool> m_bReceived{false};
    std::atomic<bool> m_bQuit{false};
    std::thread m_watcher;
};

} // namespace lumo
