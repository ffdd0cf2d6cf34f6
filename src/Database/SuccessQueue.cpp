#include "SuccessQueue.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>

namespace {

// A write usually comes back within this, and a sleeping caller is slow to
// wake: poll first.
constexpr qint64 kSpinNs = 100000;

} // namespace

quint64 SuccessQueue::add(const Entry &entry, bool pending, bool *wake)
{
    QMutexLocker locker(&m_lock);
    m_known.insert(entry.image);
    *wake = false;
    if (!pending)
        return 0;
    m_pending.append(entry);
    if (!m_wakeAsked) {
        m_wakeAsked = true;
        *wake = true;
    }
    return ++m_lastTicket;
}

bool SuccessQueue::contains(const RemoteImage &image) const
{
    QMutexLocker locker(&m_lock);
    return m_known.contains(image);
}

bool SuccessQueue::waitTried(quint64 ticket, int timeoutMs) const
{
    QElapsedTimer spin;
    spin.start();
    while (spin.nsecsElapsed() < kSpinNs) {
        if (m_tried.load(std::memory_order_acquire) >= ticket)
            return true;
        QThread::yieldCurrentThread();
    }
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker locker(&m_lock);
    while (m_tried.load() < ticket) {
        if (!m_triedChanged.wait(&m_lock, deadline))
            return m_tried.load() >= ticket;
    }
    return true;
}

bool SuccessQueue::hasPending() const
{
    QMutexLocker locker(&m_lock);
    return !m_pending.isEmpty();
}

void SuccessQueue::clear()
{
    QMutexLocker locker(&m_lock);
    m_known.clear();
    m_pending.clear();
    ++m_generation;
    m_tried = m_lastTicket;
    m_triedChanged.wakeAll();
}

QVector<SuccessQueue::Entry> SuccessQueue::takePending(quint64 *lastTicket, int *generation)
{
    QMutexLocker locker(&m_lock);
    m_wakeAsked = false;
    *lastTicket = m_lastTicket;
    *generation = m_generation;
    QVector<Entry> taken;
    taken.swap(m_pending);
    return taken;
}

void SuccessQueue::settle(quint64 lastTicket, int generation, const QVector<RemoteImage> &written,
                          const QVector<Entry> &retry)
{
    QMutexLocker locker(&m_lock);
    // After a clear the images belong to nobody any more.
    if (generation == m_generation) {
        for (const RemoteImage &image : written)
            m_known.remove(image);
        m_pending = retry + m_pending;
    }
    if (m_tried.load() < lastTicket)
        m_tried = lastTicket;
    m_triedChanged.wakeAll();
}
