#include "ImageCache.h"

ImageCache::ImageCache(int capacityMiB)
    : m_cache(capacityMiB * 1024)
{}

QByteArray ImageCache::bytes(const QString &key, const std::function<QByteArray()> &make)
{
    {
        QMutexLocker lock(&m_mutex);
        if (const QByteArray *cached = m_cache.object(key))
            return *cached;
    }
    // Made outside the lock: two threads may make the same file, which is harmless.
    const QByteArray made = make();
    QMutexLocker lock(&m_mutex);
    m_cache.insert(key, new QByteArray(made), std::max(1, made.size() / 1024));
    return made;
}

void ImageCache::clear()
{
    QMutexLocker lock(&m_mutex);
    m_cache.clear();
}
