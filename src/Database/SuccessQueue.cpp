#include "SuccessQueue.h"

#include <QMutexLocker>

bool SuccessQueue::add(const Entry &entry, bool pending)
{
    QMutexLocker locker(&m_lock);
    m_known.insert(entry.image);
    if (!pending)
        return false;
    m_pending.append(entry);
    if (m_wakeAsked)
        return false;
    m_wakeAsked = true;
    return true;
}

bool SuccessQueue::contains(const RemoteImage &image) const
{
    QMutexLocker locker(&m_lock);
    return m_known.contains(image);
}

bool SuccessQueue::hasPending() const
{
    QMutexLocker locker(&m_lock);
    return !m_pending.isEmpty();
}

bool SuccessQueue::hasRetries() const
{
    QMutexLocker locker(&m_lock);
    return m_retrying;
}

QVector<SuccessQueue::Entry> SuccessQueue::pendingEntries() const
{
    QMutexLocker locker(&m_lock);
    return m_pending;
}

void SuccessQueue::clear()
{
    QMutexLocker locker(&m_lock);
    m_known.clear();
    m_pending.clear();
    m_retrying = false;
    ++m_generation;
}

QVector<SuccessQueue::Entry> SuccessQueue::takePending(int *generation)
{
    QMutexLocker locker(&m_lock);
    m_wakeAsked = false;
    *generation = m_generation;
    QVector<Entry> taken;
    taken.swap(m_pending);
    return taken;
}

void SuccessQueue::settle(int generation, const QVector<RemoteImage> &written,
                          const QVector<Entry> &retry)
{
    QMutexLocker locker(&m_lock);
    // After a clear the images belong to nobody any more.
    if (generation != m_generation)
        return;
    for (const RemoteImage &image : written)
        m_known.remove(image);
    m_retrying = !retry.isEmpty();
    m_pending = retry + m_pending;
}
