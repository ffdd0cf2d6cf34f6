#include "SignalWatcher.h"

#include <QSocketNotifier>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};
// The watchdog's own socket pair: the main thread may never read the first one. The handler
// finds its writing end here, -1 when there is no watchdog.
int g_watchdogPipe[2] = {-1, -1};
std::atomic<int> g_watchdogWrite{-1};

// What travels through the watchdog's pair besides signal numbers: the watch has ended.
constexpr unsigned char kEndWatch = 0;

void onSignal(int signalNumber)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] ssize_t written = ::write(g_pipe[1], &byte, 1);
    const int watchdog = g_watchdogWrite.load(std::memory_order_relaxed);
    if (watchdog >= 0)
        written = ::write(watchdog, &byte, 1);
    errno = saved;
}

void setHandler(int signalNumber, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
}

void makeNonBlocking(int fd)
{
    // A flood of signals must never block the handler.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Waits for a byte on fd for at most timeoutMs (-1: for ever); -1 when none came in time.
int readByte(int fd, int timeoutMs)
{
    pollfd watched = {fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&watched, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return -1;
        unsigned char byte = 0;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got == 1)
            return byte;
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return kEndWatch; // the other end is gone
    }
}

class Watchdog final : public QThread
{
public:
    Watchdog(int readFd, std::function<void(int)> lastResort, int stopBoundMs, int lastResortMs)
        : m_readFd(readFd)
        , m_lastResort(std::move(lastResort))
        , m_stopBoundMs(stopBoundMs)
        , m_lastResortMs(lastResortMs)
    {
        setObjectName(QStringLiteral("SignalWatchdog"));
    }

protected:
    void run() override
    {
        const int signalNumber = readByte(m_readFd, -1);
        if (signalNumber <= 0)
            return;
        if (readByte(m_readFd, m_stopBoundMs) == kEndWatch)
            return;
        // The bound has passed, or a second signal asks for an end now.
        endProcess(signalNumber);
    }

private:
    [[noreturn]] void endProcess(int signalNumber)
    {
        // On a thread of its own, so that a last resort that hangs cannot hold the end.
        QThread *helper = QThread::create([this, signalNumber] { m_lastResort(signalNumber); });
        helper->start();
        helper->wait(m_lastResortMs);
        ::_exit(128 + signalNumber);
    }

    const int m_readFd;
    const std::function<void(int)> m_lastResort;
    const int m_stopBoundMs;
    const int m_lastResortMs;
};

} // namespace

void SignalWatcher::ignoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

SignalWatcher::SignalWatcher(QObject *parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    makeNonBlocking(g_pipe[1]);
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatcher::readSignal);
    setHandler(SIGINT, onSignal);
    setHandler(SIGTERM, onSignal);
}

SignalWatcher::~SignalWatcher()
{
    // From here on a signal ends the process the ordinary way.
    if (m_notifier) {
        setHandler(SIGINT, SIG_DFL);
        setHandler(SIGTERM, SIG_DFL);
    }
    if (m_watchdog) {
        g_watchdogWrite.store(-1);
        const unsigned char end = kEndWatch;
        [[maybe_unused]] const ssize_t written = ::write(g_watchdogPipe[1], &end, 1);
        m_watchdog->wait();
        m_watchdog.reset();
        ::close(g_watchdogPipe[0]);
        ::close(g_watchdogPipe[1]);
        g_watchdogPipe[0] = g_watchdogPipe[1] = -1;
    }
    if (!m_notifier)
        return;
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void SignalWatcher::setWatchdog(std::function<void(int)> lastResort, int stopBoundMs,
                                int lastResortMs)
{
    if (!m_notifier || m_watchdog)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_watchdogPipe) != 0)
        return;
    makeNonBlocking(g_watchdogPipe[1]);
    m_watchdog = std::make_unique<Watchdog>(g_watchdogPipe[0], std::move(lastResort), stopBoundMs,
                                            lastResortMs);
    m_watchdog->start();
    g_watchdogWrite.store(g_watchdogPipe[1]);
}

void SignalWatcher::readSignal()
{
    unsigned char byte = 0;
    if (::read(g_pipe[0], &byte, 1) == 1)
        emit received(byte);
}
