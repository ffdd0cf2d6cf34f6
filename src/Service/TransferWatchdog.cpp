#include "TransferWatchdog.h"

TransferWatchdog::TransferWatchdog()
    : TransferWatchdog(Limits())
{}

TransferWatchdog::TransferWatchdog(const Limits &limits)
    : m_limits(limits)
{
    restart();
}

void TransferWatchdog::restart()
{
    m_ticks = 0;
    m_idleTicks = 0;
    m_lastBytes = 0;
    m_samples.assign(1, 0);
}

TransferWatchdog::Verdict TransferWatchdog::tick(qint64 bytesReceived)
{
    if (bytesReceived != m_lastBytes) {
        m_lastBytes = bytesReceived;
        m_idleTicks = 0;
    }
    ++m_idleTicks;
    ++m_ticks;
    const int window = m_limits.stallTicks;
    m_samples.push_back(bytesReceived);
    while (int(m_samples.size()) > window + 1)
        m_samples.pop_front();

    // The first silence counts from the tick after the last byte, so a stall is seen at the
    // tick after stallTicks + 1 ticks without one.
    if (m_idleTicks > window)
        return Verdict::Stalled;
    // A trickle that never stops is judged on a whole window, never on the attempt's start.
    if (m_limits.minBytesPerTick > 0 && m_ticks > window && int(m_samples.size()) == window + 1 &&
        m_samples.back() - m_samples.front() < m_limits.minBytesPerTick * window)
        return Verdict::TooSlow;
    if (m_limits.maxTicks > 0 && m_ticks > m_limits.maxTicks)
        return Verdict::TooLong;
    return Verdict::Fine;
}

void TransferWatchdog::held(qint64 bytesReceived)
{
    m_lastBytes = bytesReceived;
    m_idleTicks = 0;
    m_samples.assign(1, bytesReceived);
}
