#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>

class QTimer;

// The service's word that the program asks too much of it (HTTP 418 or 429, or 503 with a
// Retry-After): a pause of the host that said so. Pages and images often come from different
// hosts, and one host's pause holds nothing that goes to another. Every page load and image
// request asks it before it starts and tells it what the service answered. Thread-safe; its
// signals come on the thread of the application object.
class SlowDown final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SlowDown)

public:
    // Without a Retry-After the pauses double from the first to the last, and start from the
    // first again once the host has answered normally for a stretch.
    static constexpr qint64 kFirstBackoffMs = 5000;
    static constexpr qint64 kLastBackoffMs = 300000;
    static constexpr qint64 kCalmMs = 60000;
    // A Retry-After beyond a day is read as a day: no run waits that long anyway.
    static constexpr qint64 kMaxRetryAfterMs = qint64(24) * 3600 * 1000;
    // MAX_PAUSE_TIME's default: ten minutes.
    static constexpr qint64 kDefaultPauseLimitMs = 600000;

    static SlowDown *instance();

    SlowDown();
    ~SlowDown() override;

    // Milliseconds on a monotonic clock, the clock of every time here.
    static qint64 now();
    // 418 and 429 always; 503 only with a Retry-After, otherwise it is an ordinary error.
    static bool isSlowDownAnswer(int status, const QByteArray &retryAfter);
    // A Retry-After in milliseconds from nowUtc: delay-seconds or an HTTP date (the three
    // forms HTTP allows). -1 when absent or unreadable; a date in the past gives 0.
    static qint64 retryAfterMs(const QByteArray &value,
                               const QDateTime &nowUtc = QDateTime::currentDateTimeUtc());
    // The host a pause belongs to: the address's host and port ("photo.example:443"), so
    // that two servers on one machine keep pauses of their own.
    static QString hostOf(const QUrl &url);

    // What is left of the host's pause, 0 when there is none.
    qint64 remainingMs(const QString &host) const;
    bool isPaused(const QString &host) const { return remainingMs(host) > 0; }
    // When the host's pause in effect ends, on the wall clock; invalid when there is none.
    QDateTime pauseEnd(const QString &host) const;

    // An answer from the host of url to a request sent at sentAt (now() when it was sent); what
    // names the request in the log (url when empty). A slow-down answer pauses that host and
    // gives true; any other answer counts towards the calm that starts the host's back-off
    // afresh.
    bool reportAnswer(const QUrl &url, int status, const QByteArray &retryAfter, qint64 sentAt,
                      const QString &what = QString());

    // Pause time the host has met, in milliseconds: up to the given time, or up to the end of
    // the pause in effect. The difference of two readings is how long the work between them
    // was held by that host.
    qint64 pausedUpTo(const QString &host, qint64 at) const;
    qint64 plannedPauseMs(const QString &host) const;

    // How long one piece of work (an album, the album list) may be held in all: what the program
    // set from its MAX_PAUSE_TIME setting, kDefaultPauseLimitMs until then.
    qint64 pauseLimitMs() const;
    // The programs set it at start; -1 goes back to the default.
    void setPauseLimitMs(qint64 ms);

    // Tuning for tests.
    void setBackoff(qint64 firstMs, qint64 lastMs);
    void setCalmMs(qint64 ms);
    // Forgets every pause and the back-off of every host (tests).
    void reset();

signals:
    // A pause of host began or grew: msLeft from now on; the status that asked for it and
    // where.
    void paused(const QString &host, qint64 msLeft, int status, const QString &what);
    // Every second of a host's pause, from its start: whole seconds left, rounded up.
    void countdown(const QString &host, int secondsLeft);
    void resumed(const QString &host);

private:
    struct HostPause
    {
        // The pause in effect or the last one: [pauseStart, until); earlier ones in
        // pausedBefore.
        qint64 pauseStart = -1;
        qint64 until = -1;
        qint64 pausedBefore = 0;
        // Back-off pauses so far in a row; since when the host has answered normally.
        int level = 0;
        qint64 calmSince = -1;
    };

    // With m_lock held; true when the host's pause now ends later than before.
    bool noteSlowDown(HostPause &pause, const QByteArray &retryAfter, qint64 sentAt,
                      qint64 *pauseMs) const;
    bool reportTo(const QString &host, int status, const QByteArray &retryAfter,
                  const QString &what, qint64 sentAt);
    void announce(const QString &host, int status, const QString &what);
    void tick(const QString &host);

    mutable QMutex m_lock;
    QHash<QString, HostPause> m_hosts;

    qint64 m_firstBackoffMs = kFirstBackoffMs;
    qint64 m_lastBackoffMs = kLastBackoffMs;
    qint64 m_calmMs = kCalmMs;
    qint64 m_pauseLimitMs = -1;

    // Main thread only: a ticker for every host that has announced a pause.
    QHash<QString, QTimer *> m_tickers;
    // Announcements on their way when reset() came are of no pause any more.
    std::atomic<quint64> m_epoch{0};
};
