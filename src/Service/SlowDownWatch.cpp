#include "SlowDownWatch.h"

#include <QMetaObject>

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
    connect(slowDown, &SlowDown::paused, this, &SlowDownWatch::check);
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

void SlowDownWatch::begin()
{
    const qint64 now = SlowDown::now();
    m_watching = true;
    m_reason.clear();
    m_mark = SlowDown::instance()->pausedUpTo(now);
    const qint64 left = SlowDown::instance()->remainingMs();
    if (left > 0)
        showCountdown(int(wholeSeconds(left)));
    // The owner is still starting the work it called this for.
    QMetaObject::invokeMethod(this, &SlowDownWatch::check, Qt::QueuedConnection);
}

void SlowDownWatch::end()
{
    m_watching = false;
    m_showing = false;
}

qint64 SlowDownWatch::heldMs() const
{
    return SlowDown::instance()->plannedPauseMs() - m_mark;
}

void SlowDownWatch::noteMessage(int index, const QString &msg)
{
    if (index == -1)
        m_runLine.clear();
    else if (index == 0 && msg != m_shown)
        m_runLine = msg;
}

void SlowDownWatch::check()
{
    if (!m_watching || !m_reason.isEmpty())
        return;
    const qint64 held = heldMs();
    const qint64 limit = SlowDown::instance()->pauseLimitMs();
    if (held <= limit)
        return;
    m_reason = tr("the service asked to slow down for %1 s in all, more than the limit of %2 s "
                  "(MAX_PAUSE_TIME)")
                   .arg(wholeSeconds(held))
                   .arg(wholeSeconds(limit));
    emit limitReached(m_reason);
}

void SlowDownWatch::showCountdown(int seconds)
{
    if (!m_watching)
        return;
    m_shown = countdownText(seconds);
    m_showing = true;
    emit showMessage(0, m_shown);
}

void SlowDownWatch::pauseEnded()
{
    if (!m_showing)
        return;
    m_showing = false;
    emit showMessage(0, m_runLine);
}
