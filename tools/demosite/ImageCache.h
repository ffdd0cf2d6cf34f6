#pragma once

#include <QByteArray>
#include <QCache>
#include <QMutex>
#include <QString>

#include <functional>

// Keeps recently served files in memory up to a cap. Files are made on first
// use, so that a site of thousands of images starts at once; what falls out of
// the cache is simply made again.
class ImageCache final
{
public:
    explicit ImageCache(int capacityMiB = 256);

    QByteArray bytes(const QString &key, const std::function<QByteArray()> &make);
    void clear();

private:
    QMutex m_mutex;
    QCache<QString, QByteArray> m_cache; // cost in KiB
};
