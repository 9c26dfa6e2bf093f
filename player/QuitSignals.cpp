/*
 * Turns quit signals into a Qt signal through a socket pair: the handler writes the signal number
 * to one end, and a notifier on the GUI thread reads it and emits quitRequested.
 */
#include "QuitSignals.h"

#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler only writes a byte; the notifier reads it on the GUI thread.
int g_signalFds[2] = {-1, -1};
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onQuitSignal(int nSignal)
{
    // Only write is called and errno is restored, since the handler may interrupt any code.
    const int savedErrno = errno;
    const char byte = char(nSignal);
    [[maybe_unused]] const ssize_t n = ::write(g_signalFds[0], &byte, 1);
    errno = savedErrno;
}

} // namespace

CQuitSignals::CQuitSignals(QObject* pParent)
    : QObject(pParent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFds) != 0) {
        qWarning("quit signals: no socket pair");
        return;
    }
    ::fcntl(g_signalFds[0], F_SETFL, O_NONBLOCK);
    m_pNotifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        if (::read(g_signalFds[1], &byte, 1) == 1)
            qDebug("signal %d: quitting", int(byte));
        emit quitRequested();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes interrupted system calls instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    for (int nSignal : kSignals)
        ::sigaction(nSignal, &action, nullptr);
}

CQuitSignals::~CQuitSignals()
{
    for (int nSignal : kSignals)
        ::signal(nSignal, SIG_DFL);
    for (int& fd : g_signalFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}
