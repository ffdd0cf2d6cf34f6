#pragma once

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <atomic>

namespace testing {

// A Firefox profile as Firefox leaves it: profiles.ini in HOME/.mozilla/firefox/ and a
// cookies.sqlite with Firefox's table moz_cookies, in write-ahead-log mode.
class FirefoxProfile final
{
public:
    struct Cookie
    {
        QString host; // ".weibo.com" for a cookie its subdomains share
        QString name;
        QString value;
        qint64 expiry = 0; // seconds, or milliseconds from schema 16 on
        QString originAttributes;
    };

    // The folder of profiles.ini under home.
    static QString firefoxFolder(const QString &home)
    {
        return home + QStringLiteral("/.mozilla/firefox");
    }

    // Writes profiles.ini with the given text.
    static bool writeIni(const QString &home, const QByteArray &ini)
    {
        QDir().mkpath(firefoxFolder(home));
        QFile file(firefoxFolder(home) + QStringLiteral("/profiles.ini"));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(ini) == ini.size();
    }

    // A cookies.sqlite in folder (made when missing), of the given schema version.
    static QString writeStore(const QString &folder, const QList<Cookie> &cookies,
                              int schemaVersion = 15)
    {
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/cookies.sqlite");
        static std::atomic<int> serial{0};
        const QString name = QStringLiteral("test-firefox-store-%1").arg(++serial);
        QString error;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            if (!db.open())
                return db.lastError().text();
            QSqlQuery query(db);
            const QStringList statements = {
                QStringLiteral("PRAGMA journal_mode=WAL"),
                QStringLiteral("PRAGMA user_version=%1").arg(schemaVersion),
                QStringLiteral(
                    "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT "
                    "NULL DEFAULT '', name TEXT, value TEXT, host TEXT, path TEXT, expiry "
                    "INTEGER, lastAccessed INTEGER, creationTime INTEGER, isSecure INTEGER, "
                    "isHttpOnly INTEGER, inBrowserElement INTEGER DEFAULT 0, sameSite INTEGER "
                    "DEFAULT 0, rawSameSite INTEGER DEFAULT 0, schemeMap INTEGER DEFAULT 0, "
                    "CONSTRAINT moz_uniqueid UNIQUE (name, host, path, originAttributes))")};
            for (const QString &statement : statements) {
                if (!query.exec(statement))
                    error = query.lastError().text();
            }
            for (const Cookie &cookie : cookies) {
                query.prepare(QStringLiteral(
                    "INSERT INTO moz_cookies (originAttributes, name, value, host, path, expiry, "
                    "lastAccessed, creationTime, isSecure, isHttpOnly) VALUES (?, ?, ?, ?, '/', "
                    "?, 0, 0, 0, 1)"));
                // A null text would bind as NULL, which the column refuses.
                query.addBindValue(cookie.originAttributes.isNull() ? QStringLiteral("")
                                                                    : cookie.originAttributes);
                query.addBindValue(cookie.name);
                query.addBindValue(cookie.value);
                query.addBindValue(cookie.host);
                query.addBindValue(cookie.expiry);
                if (!query.exec())
                    error = query.lastError().text();
            }
        }
        QSqlDatabase::removeDatabase(name);
        return error;
    }
};

} // namespace testing
