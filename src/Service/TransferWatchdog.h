#pragma once

#include <QtGlobal>

#include <deque>

// Watches one transfer from a steady tick (a "second" of its limits), told at each tick how many
// bytes have arrived in all: silence longer than the stall limit, an average rate below the floor
// over the stall window, and an attempt longer than the cap each end it. It looks at the counts
// only, never at the clock, so that the caller may take the bytes in pieces as large as it likes
// and a test may make a second as short as it likes. Used on one thread.
class TransferWatchdog final
{
public:
    enum class Verdict { Fine, Stalled, TooSlow, TooLong };

    struct Limits
    {
        // Ticks without a new byte before the transfer counts as stalled.
        int stallTicks = 10;
        // Bytes a tick that the transfer must average over the last stallTicks ticks; 0 for none.
        qint64 minBytesPerTick = 0;
        // Ticks an attempt may last in all; 0 for no cap.
        int maxTicks = 0;
    };

    TransferWatchdog();
    explicit TransferWatchdog(const Limits &limits);

    void setLimits(const Limits &limits) { m_limits = limits; }
    Limits limits() const { return m_limits; }

    // A new attempt: its clock and the bytes it has seen start from 0.
    void restart();
    // One tick; bytesReceived counts every byte of this attempt that has arrived so far, taken
    // or not. The first limit reached, silence before speed before the cap; Fine while none is.
    Verdict tick(qint64 bytesReceived);
    // A tick in which the transfer waited for the run's rate limit: it counts for none of the
    // limits (the time is the limit's, not the server's), and the speed floor's window starts
    // again after it.
    void held(qint64 bytesReceived);

    int ticks() const { return m_ticks; }
    int idleTicks() const { return m_idleTicks; }

private:
    Limits m_limits;
    int m_ticks = 0;
    int m_idleTicks = 0;
    qint64 m_lastBytes = 0;
    // The byte count at the last stallTicks + 1 ticks, for the rate over the window.
    std::deque<qint64> m_samples;
};
