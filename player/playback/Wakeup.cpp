/*
 * Wraps a non-blocking eventfd counter: signal() adds one, which makes fd() readable, and clear()
 * reads the counter back to zero, returning at once when nothing is pending.
 */
#include "Wakeup.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

CWakeup::CWakeup() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CWakeup::~CWakeup()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void CWakeup::signal()
{
    const uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(m_fd, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

void CWakeup::clear()
{
    uint64_t count = 0;
    ssize_t n;
    do {
        n = ::read(m_fd, &count, sizeof count);
    } while (n < 0 && errno == EINTR);
}
