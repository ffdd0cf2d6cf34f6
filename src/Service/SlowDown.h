#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>

// The service's word that the program asks too much of it (HTTP 418 or 429, or 503 with a
// Retry-After): one pause for the whole process. Every page load and image request asks it
// before it starts and tells it what the service answered. Thread-safe; its signals come on
// the thread of the application object.
class SlowDown final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SlowDown)

public:
    // Without a Retry-After the pauses double from the first to the last, and start from the
    // first again once the service has answered normally for a stretch.
    static constexpr qint64 kFirstBackoffMs = 5000;
    static constexpr qint64 kLastBackoffMs = 300000;
    static constexpr qint64 kCalmMs = 60000;
    // A Retry-After beyond a day is read as a day: no run waits that long anyway.
    static constexpr qint64 kMaxRetryAfterMs = qint64(24) * 3600 * 1000;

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

    // What is left of the pause, 0 when there is none.
    qint64 remainingMs() const;
    bool isPaused() const { return remainingMs() > 0; }

    // An answer of the service to a request sent at sentAt (now() when it was sent); what is an
    // address or a name for the log. A slow-down answer pauses everything and gives true; any
    // other answer counts towards the calm that starts the back-off afresh.
    bool reportAnswer(int status, const QByteArray &retryAfter, const QString &what, qint64 sentAt);

    // Pause time the process has met, in milliseconds: up to the given time, or up to the end
    // of the pause in effect. The difference of two readings is how long the work between
    // them was held.
    qint64 pausedUpTo(qint64 at) const;
    qint64 plannedPauseMs() const;

    // How long one piece of work (an album, the album list) may be held in all: the
    // MAX_PAUSE_TIME setting unless a test set another.
    qint64 pauseLimitMs() const;

    // Tuning for tests; setPauseLimitMs(-1) goes back to the setting.
    void setBackoff(qint64 firstMs, qint64 lastMs);
    void setCalmMs(qint64 ms);
    void setPauseLimitMs(qint64 ms);
    // Forgets every pause and the back-off (tests).
    void reset();

signals:
    // A pause began or grew: msLeft from now on; the status that asked for it and where.
    void paused(qint64 msLeft, int status, const QString &what);
    // Every second of a pause, from its start: whole seconds left, rounded up.
    void countdown(int secondsLeft);
    void resumed();

private:
    // With m_lock held; true when the pause now ends later than before.
    bool noteSlowDown(const QByteArray &retryAfter, qint64 sentAt, qint64 *pauseMs);
    void announce(int status, const QString &what);
    void tick();

    mutable QMutex m_lock;
    // The pause in effect or the last one: [m_pauseStart, m_until); earlier ones in m_pausedBefore.
    qint64 m_pauseStart = -1;
    qint64 m_until = -1;
    qint64 m_pausedBefore = 0;
    // Back-off pauses so far in a row; since when the service has answered normally.
    int m_level = 0;
    qint64 m_calmSince = -1;

    qint64 m_firstBackoffMs = kFirstBackoffMs;
    qint64 m_lastBackoffMs = kLastBackoffMs;
    qint64 m_calmMs = kCalmMs;
    qint64 m_pauseLimitMs = -1;

    // Main thread only.
    QTimer m_ticker;
    bool m_announced = false;
    // Announcements on their way when reset() came are of no pause any more.
    std::atomic<quint64> m_epoch{0};
};
