#pragma once

#include <QtGlobal>

class QAbstractNetworkCache;
class QNetworkAccessManager;
class QNetworkCookieJar;
class QNetworkDiskCache;
class QObject;

// Every network manager of the program uses the browser tab's one cookie jar and one disk
// cache, so that background requests carry the user's sign-in. Qt makes a manager the parent of
// the jar and the cache it is given; these helpers hand them over and give them back to their
// owner, so that whoever created them deletes them, once.
class SharedNetwork final
{
public:
    static constexpr qint64 kDiskCacheSize = 104857600;

    // The HTTP disk cache on Config::cacheDir(), owned by owner (which may be null).
    static QNetworkDiskCache *createDiskCache(QObject *owner);

    // Either of jar and cache may be null to leave that one alone.
    static void attach(QNetworkAccessManager *manager, QNetworkCookieJar *jar,
                       QAbstractNetworkCache *cache);
    static void attachCookieJar(QNetworkAccessManager *manager, QNetworkCookieJar *jar);
    // Qt deletes the cache a manager had before, whoever owns it; a manager that already uses
    // a cache it does not own is therefore left as it is (and the refusal logged).
    static bool attachCache(QNetworkAccessManager *manager, QAbstractNetworkCache *cache);

private:
    SharedNetwork() = delete;
};
