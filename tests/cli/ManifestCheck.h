#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>

#include "SiteModel.h"

// Compares what a run left on disk with what the demo site serves.
namespace testing {

// A user of the demo site with albums of the given sizes; image files are made
// small so that runs stay quick, and named after the user so that no two tests
// share an image URL (the database remembers URLs for the whole process).
inline DemoUser demoUser(const QString &id, const QString &nickname, const QVector<int> &albumSizes,
                         qint64 bytes = 3000)
{
    DemoUser user;
    user.id = id;
    user.nickname = nickname;
    for (int a = 0; a < albumSizes.size(); ++a) {
        DemoAlbum album;
        album.id = a + 1;
        album.title = QStringLiteral("相册%1").arg(a + 1);
        for (int i = 1; i <= albumSizes[a]; ++i) {
            DemoImage image;
            image.caption = QStringLiteral("图%1").arg(i);
            image.byteSize = bytes;
            image.format = i % 7 == 0 ? ImageFormat::Png : ImageFormat::Jpeg;
            album.images.append(image);
        }
        user.albums.append(album);
    }
    return user;
}

inline QJsonObject manifestAlbum(const QJsonDocument &manifest, const QString &userId, int albumId)
{
    for (const QJsonValue &user : manifest.object().value(QStringLiteral("users")).toArray()) {
        if (user.toObject().value(QStringLiteral("id")).toString() != userId)
            continue;
        for (const QJsonValue &album : user.toObject().value(QStringLiteral("albums")).toArray()) {
            if (album.toObject().value(QStringLiteral("id")).toInt() == albumId)
                return album.toObject();
        }
    }
    return {};
}

// The paths the demo site serves the album's large images at, in the album's order.
inline QStringList largePaths(const QJsonObject &album)
{
    QStringList paths;
    for (const QJsonValue &image : album.value(QStringLiteral("images")).toArray())
        paths.append(QStringLiteral("/large/") +
                     image.toObject().value(QStringLiteral("file")).toString());
    return paths;
}

inline QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// The SHA-256 of every file under a final (not hidden) name in folder, sorted.
inline QStringList finalFileHashes(const QString &folder)
{
    QStringList hashes;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &file : files)
        hashes.append(QString::fromLatin1(sha256Of(file.filePath())));
    std::sort(hashes.begin(), hashes.end());
    return hashes;
}

// The SHA-256 of the given images of a manifest album (all when count < 0), sorted.
inline QStringList manifestHashes(const QJsonObject &album, int first = 0, int count = -1)
{
    const QJsonArray images = album.value(QStringLiteral("images")).toArray();
    const int end = count < 0 ? images.size() : std::min<int>(images.size(), first + count);
    QStringList hashes;
    for (int i = first; i < end; ++i)
        hashes.append(images.at(i).toObject().value(QStringLiteral("sha256")).toString());
    std::sort(hashes.begin(), hashes.end());
    return hashes;
}

// Hidden partial files left anywhere under root.
inline QStringList partialFiles(const QString &root)
{
    QStringList found;
    QDirIterator it(root, {QStringLiteral("*.part")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

} // namespace testing
