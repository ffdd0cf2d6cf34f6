#include "Records.h"

#include <QHash>

bool operator==(const WeiboUser &a, const WeiboUser &b)
{
    return a.id == b.id;
}

uint qHash(const WeiboUser &user, uint seed)
{
    return qHash(user.id, seed);
}

bool operator==(const RemoteImage &a, const RemoteImage &b)
{
    return a.url == b.url;
}

uint qHash(const RemoteImage &image, uint seed)
{
    return qHash(image.url, seed);
}

void registerRecordTypes()
{
    qRegisterMetaType<WeiboUser>("WeiboUser");
    qRegisterMetaType<WeiboUserSet>("WeiboUserSet");
    qRegisterMetaType<WeiboUserVector>("WeiboUserVector");
    qRegisterMetaType<VersionFormat>("VersionFormat");
    qRegisterMetaType<RemoteAlbum>("RemoteAlbum");
    qRegisterMetaType<RemoteImage>("RemoteImage");
    qRegisterMetaType<AlbumPageItem>("AlbumPageItem");
    qRegisterMetaType<AlbumPage>("AlbumPage");
    // Album and image lists cross the database thread too.
    qRegisterMetaType<QVector<RemoteAlbum>>("QVector<RemoteAlbum>");
    qRegisterMetaType<QVector<RemoteImage>>("QVector<RemoteImage>");
}
