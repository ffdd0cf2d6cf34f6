#include "RateBudget.h"

#include <QMutexLocker>

#include <cmath>

namespace {

// What a quiet spell saves up at most, in seconds of the rate: a run that was idle does not
// get a burst above the rate afterwards.
constexpr double kMostSavedSeconds = 0.05;

} // namespace

RateBudget *RateBudget::shared()
{
    static RateBudget budget;
    return &budget;
}

void RateBudget::setRate(qint64 bytesPerSecond)
{
    QMutexLocker locker(&m_lock);
    m_rate.store(qMax<qint64>(bytesPerSecond, 0));
    m_clock.start();
    m_lastMs = 0;
    m_available = 0;
}

void RateBudget::refill()
{
    const qint64 now = m_clock.elapsed();
    const double rate = double(m_rate.load());
    m_available =
        qMin(m_available + rate * double(now - m_lastMs) / 1000.0, rate * kMostSavedSeconds);
    m_lastMs = now;
}

int RateBudget::take(qint64 bytes)
{
    if (!isLimited())
        return 0;
    QMutexLocker locker(&m_lock);
    refill();
    if (m_available > 0) {
        m_available -= double(bytes);
        return 0;
    }
    const double rate = double(m_rate.load());
    return qMax(1, int(std::ceil((1.0 - m_available) * 1000.0 / rate)));
}

void RateBudget::charge(qint64 bytes)
{
    if (!isLimited())
        return;
    QMutexLocker locker(&m_lock);
    refill();
    m_available -= double(bytes);
}

qint64 RateBudget::pieceFor(qint64 maximum) const
{
    const qint64 limit = rate();
    if (limit <= 0)
        return maximum;
    return qBound<qint64>(1024, limit / 8, maximum);
}
