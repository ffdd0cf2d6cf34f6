#include "SlowDown.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <limits>

#include "Logger/Logger.h"
#include "base/lazy_instance.h"

namespace {

base::LazyInstance<SlowDown> g_slowDown;

// Shorter than this, a Retry-After could make a client ask again at once, for ever: such a
// value counts as none, and the back-off applies.
constexpr qint64 kShortestRetryAfterMs = 1000;
constexpr int kMaxLevel = 30;

qint64 retryAfterSeconds(const QByteArray &text)
{
    // Digits only (delay-seconds); beyond what a day holds it makes no difference.
    qint64 seconds = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        if (seconds <= SlowDown::kMaxRetryAfterMs / 1000)
            seconds = seconds * 10 + (c - '0');
    }
    return seconds;
}

QDateTime httpDate(const QByteArray &value)
{
    // IMF-fixdate, the obsolete RFC 850 form and asctime's. The day of the week is left out:
    // a server that names the wrong one still means the date.
    const QString text = QString::fromLatin1(value).simplified();
    const int comma = text.indexOf(QLatin1Char(','));
    const int space = text.indexOf(QLatin1Char(' '));
    const QLocale c = QLocale::c();
    QDateTime date;
    if (comma > 0) {
        const QString rest = text.mid(comma + 1).trimmed();
        date = c.toDateTime(rest, QStringLiteral("dd MMM yyyy HH:mm:ss 'GMT'"));
        if (!date.isValid()) {
            date = c.toDateTime(rest, QStringLiteral("dd-MMM-yy HH:mm:ss 'GMT'"));
            // Two digits of the year name the century nearest to today's.
            if (date.isValid() && date.date().year() < 1970)
                date = date.addYears(100);
        }
    } else if (space > 0) {
        date = c.toDateTime(text.mid(space + 1), QStringLiteral("MMM d HH:mm:ss yyyy"));
    }
    if (date.isValid())
        date.setTimeSpec(Qt::UTC);
    return date;
}

} // namespace

SlowDown *SlowDown::instance()
{
    return g_slowDown.get([] {
        auto *slowDown = new SlowDown();
        // Its timers and signals belong to the main thread, whoever asks first.
        const QCoreApplication *app = QCoreApplication::instance();
        if (app && app->thread() != QThread::currentThread())
            slowDown->moveToThread(app->thread());
        return slowDown;
    });
}

SlowDown::SlowDown() = default;

SlowDown::~SlowDown() = default;

qint64 SlowDown::now()
{
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

bool SlowDown::isSlowDownAnswer(int status, const QByteArray &retryAfter)
{
    if (status == 418 || status == 429)
        return true;
    return status == 503 && retryAfterMs(retryAfter) >= 0;
}

qint64 SlowDown::retryAfterMs(const QByteArray &value, const QDateTime &nowUtc)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return -1;
    const qint64 seconds = retryAfterSeconds(text);
    if (seconds >= 0)
        return qMin(seconds * 1000, kMaxRetryAfterMs);
    const QDateTime date = httpDate(text);
    if (!date.isValid())
        return -1;
    return qBound<qint64>(0, nowUtc.msecsTo(date), kMaxRetryAfterMs);
}

QString SlowDown::hostOf(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return url.host().toLower() + QLatin1Char(':') + QString::number(port);
}

qint64 SlowDown::remainingMs(const QString &host) const
{
    QMutexLocker locker(&m_lock);
    const auto it = m_hosts.constFind(host);
    return it == m_hosts.constEnd() ? 0 : qMax<qint64>(0, it->until - now());
}

QDateTime SlowDown::pauseEnd(const QString &host) const
{
    const qint64 left = remainingMs(host);
    return left > 0 ? QDateTime::currentDateTime().addMSecs(left) : QDateTime();
}

bool SlowDown::reportAnswer(const QUrl &url, int status, const QByteArray &retryAfter,
                            qint64 sentAt, const QString &what)
{
    return reportTo(hostOf(url), status, retryAfter,
                    (what.isEmpty() ? url.toString() : what).left(200), sentAt);
}

bool SlowDown::reportTo(const QString &host, int status, const QByteArray &retryAfter,
                        const QString &what, qint64 sentAt)
{
    if (status <= 0)
        return false;
    if (!isSlowDownAnswer(status, retryAfter)) {
        QMutexLocker locker(&m_lock);
        const auto it = m_hosts.find(host);
        const qint64 t = now();
        if (it != m_hosts.end() && t >= it->until && it->calmSince < 0)
            it->calmSince = t;
        return false;
    }

    qint64 pauseMs = 0;
    bool longer = false;
    {
        QMutexLocker locker(&m_lock);
        longer = noteSlowDown(m_hosts[host], retryAfter, sentAt, &pauseMs);
    }
    if (longer) {
        LOG_ERROR.noquote() << QStringLiteral("The service asks to slow down (HTTP %1, %2): "
                                              "pages and images of %3 wait %4 ms")
                                   .arg(status)
                                   .arg(what, host)
                                   .arg(pauseMs);
        // Signals go out from the main thread, and never from inside a caller's own work.
        const quint64 epoch = m_epoch;
        QMetaObject::invokeMethod(
            this,
            [this, host, status, what, epoch] {
                if (epoch == m_epoch)
                    announce(host, status, what);
            },
            Qt::QueuedConnection);
    }
    return true;
}

bool SlowDown::noteSlowDown(HostPause &state, const QByteArray &retryAfter, qint64 sentAt,
                            qint64 *pauseMs) const
{
    const qint64 t = now();
    const bool paused = t < state.until;
    // Answers to requests that went out before the last pause began were part of the reason
    // for it: they never make the back-off longer.
    const bool news = sentAt >= state.pauseStart;
    const qint64 asked = retryAfterMs(retryAfter);
    qint64 pause = -1;
    if (asked >= kShortestRetryAfterMs) {
        pause = asked;
    } else if (news && !paused) {
        if (state.calmSince >= 0 && t - state.calmSince >= m_calmMs)
            state.level = 0;
        pause = m_firstBackoffMs;
        for (int i = 0; i < state.level && pause < m_lastBackoffMs; ++i)
            pause *= 2;
        pause = qMin(pause, m_lastBackoffMs);
        if (state.level < kMaxLevel)
            ++state.level;
    }
    state.calmSince = -1;
    *pauseMs = qMax<qint64>(0, state.until - t);
    if (pause < 0 || t + pause <= state.until)
        return false;
    if (!paused) {
        if (state.pauseStart >= 0)
            state.pausedBefore += state.until - state.pauseStart;
        state.pauseStart = t;
    }
    state.until = t + pause;
    *pauseMs = pause;
    return true;
}

qint64 SlowDown::pausedUpTo(const QString &host, qint64 at) const
{
    QMutexLocker locker(&m_lock);
    const auto it = m_hosts.constFind(host);
    if (it == m_hosts.constEnd())
        return 0;
    if (it->pauseStart < 0)
        return it->pausedBefore;
    return it->pausedBefore + qMax<qint64>(0, qMin(at, it->until) - it->pauseStart);
}

qint64 SlowDown::plannedPauseMs(const QString &host) const
{
    return pausedUpTo(host, std::numeric_limits<qint64>::max());
}

qint64 SlowDown::pauseLimitMs() const
{
    QMutexLocker locker(&m_lock);
    return m_pauseLimitMs >= 0 ? m_pauseLimitMs : kDefaultPauseLimitMs;
}

void SlowDown::setBackoff(qint64 firstMs, qint64 lastMs)
{
    QMutexLocker locker(&m_lock);
    m_firstBackoffMs = qMax<qint64>(1, firstMs);
    m_lastBackoffMs = qMax(m_firstBackoffMs, lastMs);
}

void SlowDown::setCalmMs(qint64 ms)
{
    QMutexLocker locker(&m_lock);
    m_calmMs = ms;
}

void SlowDown::setPauseLimitMs(qint64 ms)
{
    QMutexLocker locker(&m_lock);
    m_pauseLimitMs = ms;
}

void SlowDown::reset()
{
    {
        QMutexLocker locker(&m_lock);
        m_hosts.clear();
    }
    qDeleteAll(m_tickers);
    m_tickers.clear();
    ++m_epoch;
}

void SlowDown::announce(const QString &host, int status, const QString &what)
{
    const qint64 left = remainingMs(host);
    if (left <= 0)
        return;
    emit paused(host, left, status, what);
    QTimer *&ticker = m_tickers[host];
    if (!ticker) {
        ticker = new QTimer(this);
        ticker->setSingleShot(true);
        ticker->setTimerType(Qt::PreciseTimer);
        connect(ticker, &QTimer::timeout, this, [this, host] { tick(host); });
    }
    tick(host);
}

void SlowDown::tick(const QString &host)
{
    QTimer *ticker = m_tickers.value(host);
    if (!ticker)
        return;
    const qint64 left = remainingMs(host);
    if (left <= 0) {
        // Not from inside its own timeout.
        m_tickers.remove(host);
        ticker->deleteLater();
        emit resumed(host);
        return;
    }
    emit countdown(host, int((left + 999) / 1000));
    // The next tick when the seconds left go down by one.
    const qint64 untilNextSecond = left % 1000 == 0 ? 1000 : left % 1000;
    ticker->start(int(untilNextSecond));
}
