#include "SlowDownWatch.h"

#include <QMetaObject>
#include <QUrl>

#include "Service/SlowDown.h"

namespace {

qint64 wholeSeconds(qint64 ms)
{
    return (ms + 999) / 1000;
}

} // namespace

SlowDownWatch::SlowDownWatch(QObject *parent)
    : QObject(parent)
{
    SlowDown *slowDown = SlowDown::instance();
    connect(slowDown, &SlowDown::paused, this, [this](const QString &host) {
        if (m_marks.contains(host))
            check();
    });
    connect(slowDown, &SlowDown::countdown, this, &SlowDownWatch::showCountdown);
    connect(slowDown, &SlowDown::resumed, this, &SlowDownWatch::pauseEnded);
}

SlowDownWatch::~SlowDownWatch() = default;

QString SlowDownWatch::countdownText(int seconds)
{
    return tr("<b>服务器要求放慢速度，%1 秒后继续</b>").arg(seconds);
}

qint64 SlowDownWatch::limitSeconds()
{
    return wholeSeconds(SlowDown::instance()->pauseLimitMs());
}

QString SlowDownWatch::clockText(const QDateTime &at)
{
    QDateTime minute = at;
    const QTime time = at.time();
    minute.setTime(QTime(time.hour(), time.minute()));
    if (minute < at)
        minute = minute.addSecs(60);
    return minute.toString(QStringLiteral("HH:mm"));
}

void SlowDownWatch::begin()
{
    m_watching = true;
    m_reason.clear();
    m_resumeAt = QDateTime();
    m_marks.clear();
    m_showing = false;
}

void SlowDownWatch::follow(const QUrl &url)
{
    followHost(SlowDown::hostOf(url));
}

void SlowDownWatch::followHost(const QString &host)
{
    if (!m_watching || m_marks.contains(host))
        return;
    SlowDown *slowDown = SlowDown::instance();
    m_marks.insert(host, slowDown->pausedUpTo(host, SlowDown::now()));
    if (slowDown->isPaused(host))
        showCountdown(host);
    // The owner is still starting the work it called this for.
    checkLater();
}

void SlowDownWatch::end()
{
    m_watching = false;
    m_showing = false;
}

qint64 SlowDownWatch::heldMs() const
{
    const SlowDown *slowDown = SlowDown::instance();
    qint64 held = 0;
    for (auto it = m_marks.constBegin(); it != m_marks.constEnd(); ++it)
        held = qMax(held, slowDown->plannedPauseMs(it.key()) - it.value());
    return held;
}

qint64 SlowDownWatch::longestRemainingMs() const
{
    const SlowDown *slowDown = SlowDown::instance();
    qint64 longest = 0;
    for (auto it = m_marks.constBegin(); it != m_marks.constEnd(); ++it)
        longest = qMax(longest, slowDown->remainingMs(it.key()));
    return longest;
}

void SlowDownWatch::noteMessage(int index, const QString &msg)
{
    if (index == -1)
        m_runLine.clear();
    else if (index == 0 && msg != m_shown)
        m_runLine = msg;
}

void SlowDownWatch::checkLater()
{
    QMetaObject::invokeMethod(this, &SlowDownWatch::check, Qt::QueuedConnection);
}

void SlowDownWatch::check()
{
    if (!m_watching || !m_reason.isEmpty())
        return;
    const qint64 held = heldMs();
    const qint64 limit = SlowDown::instance()->pauseLimitMs();
    if (held <= limit)
        return;
    const qint64 left = longestRemainingMs();
    m_resumeAt = QDateTime::currentDateTime().addMSecs(left);
    m_reason = tr("the service asked to slow down for %1 s in all, more than the limit of %2 s "
                  "(MAX_PAUSE_TIME); it asks to pause until %3")
                   .arg(wholeSeconds(held))
                   .arg(wholeSeconds(limit))
                   .arg(clockText(m_resumeAt));
    emit limitReached(m_reason);
}

void SlowDownWatch::showCountdown(const QString &host)
{
    if (!m_watching || !m_marks.contains(host))
        return;
    const qint64 left = longestRemainingMs();
    if (left <= 0)
        return;
    const QString text = countdownText(int(wholeSeconds(left)));
    if (m_showing && text == m_shown)
        return;
    m_shown = text;
    m_showing = true;
    emit showMessage(0, m_shown);
}

void SlowDownWatch::pauseEnded(const QString &host)
{
    if (!m_showing || !m_marks.contains(host) || longestRemainingMs() > 0)
        return;
    m_showing = false;
    emit showMessage(0, m_runLine);
}
