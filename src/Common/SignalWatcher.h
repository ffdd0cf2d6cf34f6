#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;
class QThread;

// Turns SIGINT and SIGTERM into a Qt signal on the main thread. The handler only
// writes the signal's number into a socket pair; the event loop reads it.
// A watchdog, when set, makes sure that a signal ends the process even when the main
// thread never gets back to its event loop (a page's script that never returns).
class SignalWatcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SignalWatcher)

public:
    static constexpr int kDefaultStopBoundMs = 5000;
    static constexpr int kDefaultLastResortMs = 2000;

    // A write past the limit on the size of a file (ulimit -f, a unit's LimitFSIZE=, a quota)
    // then fails with EFBIG, which the writer reports, instead of killing the process with
    // SIGXFSZ in the middle of a run, without a word. Called first thing by both programs.
    static void ignoreFileSizeSignal();

    explicit SignalWatcher(QObject *parent = nullptr);
    // Ends the watch: a stop that gets here has finished in time.
    ~SignalWatcher() override;

    bool isWatching() const { return m_notifier != nullptr; }

    // The last resort for a stop that does not finish: when the watcher still exists
    // stopBoundMs after the first signal, or a second signal comes, a thread of the watcher
    // calls lastResort(signal number) on a thread of its own, gives it at most
    // lastResortMs, and ends the process at once with 128 + the signal's number, without
    // running any destructor. lastResort must therefore be safe to call from any thread
    // while the main thread is busy (saving what must not be lost, a line for the user).
    void setWatchdog(std::function<void(int)> lastResort, int stopBoundMs = kDefaultStopBoundMs,
                     int lastResortMs = kDefaultLastResortMs);

signals:
    void received(int signalNumber);

private:
    void readSignal();

    QSocketNotifier *m_notifier = nullptr;
    std::unique_ptr<QThread> m_watchdog;
};
