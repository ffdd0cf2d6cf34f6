#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QtGlobal>

#include <atomic>

// The bytes a second every transfer of the run shares, images and covers alike (MAX_RATE,
// --limit-rate): a bucket that fills at the rate and that each reader takes what it reads
// from. A reader may take more than is left (a piece as it came), and the next one waits
// until the debt is paid, so that the run's total never runs ahead of the rate by more than
// a piece. Process-wide; any thread.
class RateBudget final
{
public:
    static RateBudget *shared();

    // 0: no limit (every take() succeeds at once).
    void setRate(qint64 bytesPerSecond);
    qint64 rate() const { return m_rate.load(std::memory_order_relaxed); }
    bool isLimited() const { return rate() > 0; }

    // Takes bytes when anything is left and answers 0; otherwise takes nothing and answers the
    // milliseconds until something will be.
    int take(qint64 bytes);
    // Takes bytes that have been read already, whatever is left.
    void charge(qint64 bytes);

    // The largest piece a reader should take at once under the limit: an eighth of a second's
    // worth, so that no transfer waits long for its turn; at least 1 KiB, at most maximum.
    qint64 pieceFor(qint64 maximum) const;

    RateBudget() = default;

private:
    Q_DISABLE_COPY(RateBudget)

    void refill();

    std::atomic<qint64> m_rate{0};
    QMutex m_lock;
    QElapsedTimer m_clock;
    qint64 m_lastMs = 0;
    // Bytes that may be taken now; below 0 while a debt is open.
    double m_available = 0;
};
