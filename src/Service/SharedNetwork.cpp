#include "SharedNetwork.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkDiskCache>

#include "Common/Config.h"
#include "Logger/Logger.h"

QNetworkDiskCache *SharedNetwork::createDiskCache(QObject *owner)
{
    auto *cache = new QNetworkDiskCache(owner);
    cache->setCacheDirectory(Config::cacheDir());
    cache->setMaximumCacheSize(kDiskCacheSize);
    return cache;
}

void SharedNetwork::attach(QNetworkAccessManager *manager, QNetworkCookieJar *jar,
                           QAbstractNetworkCache *cache)
{
    if (jar)
        attachCookieJar(manager, jar);
    if (cache)
        attachCache(manager, cache);
}

void SharedNetwork::attachCookieJar(QNetworkAccessManager *manager, QNetworkCookieJar *jar)
{
    if (!manager || !jar || manager->cookieJar() == jar)
        return;
    QObject *owner = jar->parent();
    manager->setCookieJar(jar);
    jar->setParent(owner);
}

bool SharedNetwork::attachCache(QNetworkAccessManager *manager, QAbstractNetworkCache *cache)
{
    if (!manager || !cache)
        return false;
    QAbstractNetworkCache *current = manager->cache();
    if (current == cache)
        return true;
    if (current && current->parent() != manager) {
        LOG_ERROR << "A network manager already uses a cache it does not own; keeping it.";
        return false;
    }
    QObject *owner = cache->parent();
    manager->setCache(cache);
    cache->setParent(owner);
    return true;
}
