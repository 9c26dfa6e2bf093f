/*
 * Blocks SIGINT and SIGTERM, then a watcher thread takes them with sigwait, sets the received flag
 * and calls the handler under the mutex that setHandler also locks. The destructor sets the quit
 * flag before waking the watcher with SIGTERM, then joins it.
 */
#include "SignalCancel.h"

#include <csignal>

namespace lumo {

namespace {
sigset_t cancelSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
} // namespace

SignalCancel::SignalCancel()
{
    const sigset_t set = cancelSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    m_watcher = std::thread([this] { watch(); });
}

SignalCancel::~SignalCancel()
{
    m_bQuit = true;
    // Wakes the watcher's sigwait; it sees the quit flag and ends.
    pthread_kill(m_watcher.native_handle(), SIGTERM);
    m_watcher.join();
}

void SignalCancel::setHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

void SignalCancel::watch()
{
    const sigset_t set = cancelSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        // Checked first, so the destructor's own SIGTERM reaches no handler.
        if (m_bQuit)
            return;
        m_bReceived = true;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_handler)
            m_handler();
    }
}

} // namespace lumo
