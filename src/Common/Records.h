#pragma once

#include <QImage>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QVector>

// Value records that travel between the scrapers, the download engine, the
// database thread and the windows. All of them cross queued connections, so
// they are registered by name in registerRecordTypes().

struct WeiboUser
{
    QString id;
    QString nicky;
};

bool operator==(const WeiboUser &a, const WeiboUser &b);
inline bool operator!=(const WeiboUser &a, const WeiboUser &b)
{
    return !(a == b);
}
uint qHash(const WeiboUser &user, uint seed = 0);

using WeiboUserSet = QSet<WeiboUser>;
using WeiboUserVector = QVector<WeiboUser>;

struct RemoteAlbum
{
    int key = -1;
    QString title;
    int count = -1;
    QString album_url;
    QString cover_url;
    QImage cover;
    // The album asks a question before it opens; its count is then 0.
    bool question = false;
};

struct RemoteImage
{
    int key = -1;
    int index_in_album = 1;
    QString directory;
    QString abstract;
    QString url;
};

bool operator==(const RemoteImage &a, const RemoteImage &b);
inline bool operator!=(const RemoteImage &a, const RemoteImage &b)
{
    return !(a == b);
}
uint qHash(const RemoteImage &image, uint seed = 0);

struct AlbumPageItem
{
    int user_key = -1;
    QString id;
    QString nicky;
    int album_count = 0;
    int image_count = 0;
    // When a download of the user's albums last ended, as the database writes local times
    // ("yyyy-MM-dd hh:mm:ss"); empty: never.
    QString last_download;
};

using AlbumPage = QVector<AlbumPageItem>;

struct VersionFormat
{
    int major = 0;
    int minor = 0;
    QString tip;
    QString url;
};

Q_DECLARE_METATYPE(WeiboUser)
Q_DECLARE_METATYPE(WeiboUserSet)
Q_DECLARE_METATYPE(WeiboUserVector)
Q_DECLARE_METATYPE(VersionFormat)
Q_DECLARE_METATYPE(RemoteAlbum)
Q_DECLARE_METATYPE(RemoteImage)
Q_DECLARE_METATYPE(AlbumPageItem)
Q_DECLARE_METATYPE(AlbumPage)

// Announces the records by the names that signal signatures use. Must run
// before the application object exists.
void registerRecordTypes();
