#pragma once

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>
#include <QtEndian>

#include <memory>

#include "Common/Config.h"
#include "Common/Records.h"
#include "Database/ImageDB.h"
#include "Logger/Logger.h"
#include "common/CaptureAppender.h"
#include "common/LockedFolder.h"

namespace testing {

// A second connection of the test's own on the service's file, for looking at
// and preparing rows behind the service's back.
class Probe final
{
public:
    explicit Probe(const QString &path)
        : m_name(QStringLiteral("probe-") + QUuid::createUuid().toString())
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        db.open();
    }
    ~Probe()
    {
        QSqlDatabase::database(m_name).close();
        QSqlDatabase::removeDatabase(m_name);
    }

    QSqlDatabase db() const { return QSqlDatabase::database(m_name); }

    QVariant value(const QString &sql, const QVariantList &values = {}) const
    {
        QSqlQuery query(db());
        query.prepare(sql);
        for (const QVariant &value : values)
            query.addBindValue(value);
        if (!query.exec() || !query.next())
            return QVariant();
        return query.value(0);
    }

    QVariantList column(const QString &sql, const QVariantList &values = {}) const
    {
        QSqlQuery query(db());
        query.prepare(sql);
        for (const QVariant &value : values)
            query.addBindValue(value);
        QVariantList result;
        if (query.exec()) {
            while (query.next())
                result.append(query.value(0));
        }
        return result;
    }

    bool run(const QString &sql, const QVariantList &values = {}) const
    {
        QSqlQuery query(db());
        query.prepare(sql);
        for (const QVariant &value : values)
            query.addBindValue(value);
        return query.exec();
    }

    int count(const QString &table) const
    {
        return value(QStringLiteral("SELECT COUNT(*) FROM [%1];").arg(table)).toInt();
    }

private:
    QString m_name;
};

inline RemoteImage makeImage(const QString &url, const QString &abstract = QString(),
                             const QString &directory = QString())
{
    RemoteImage image;
    image.url = url;
    image.abstract = abstract;
    image.directory = directory;
    return image;
}

inline RemoteAlbum makeAlbum(const QString &url, const QString &title = QString())
{
    RemoteAlbum album;
    album.album_url = url;
    album.title = title;
    return album;
}

inline QString imageUrl(int album, int image)
{
    return QStringLiteral("http://ww%1.sinaimg.cn/large/%2_%3.jpg")
        .arg(image % 4 + 1)
        .arg(album)
        .arg(image);
}

inline QString albumUrl(int album)
{
    return QStringLiteral("http://photo.weibo.test/1234567890/albums/detail/album_id/%1")
        .arg(album);
}

inline QString enciphered(const QString &url)
{
    return Config::instance()->textCipher()->encryptText(url);
}

// The files of a database as a crash would leave them on disk at this moment:
// the file and its write-ahead log, copied while the service still runs.
inline bool copyAsLeftByACrash(const QString &path, const QString &copy)
{
    for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
        QFile::remove(copy + suffix);
        if (QFileInfo::exists(path + suffix) && !QFile::copy(path + suffix, copy + suffix))
            return false;
    }
    return true;
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// A journal of records ("runtime.dat-pending") for the database whose identity (its
// user_version) is given, as the service writes one, with records as its body after the
// identity: what a hostile or damaged journal holds.
inline QByteArray journalBytes(const QString &identity, const QByteArray &records)
{
    QByteArray body;
    {
        QDataStream out(&body, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_15);
        out << identity;
    }
    const QByteArray packed = qCompress(body + records);
    QByteArray length(4, '\0');
    qToBigEndian(quint32(packed.size()), length.data());
    return QByteArrayLiteral("PWJ1") + length + packed;
}

} // namespace testing
