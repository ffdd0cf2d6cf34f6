#include "FirefoxCookieStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <atomic>

namespace {

// SQLite's primary result codes, as the driver reports them.
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteReadOnly = 8; // a journal that needs rolling back: a write under way
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;
// Before Firefox 142 (schema 16) expiry was in seconds; no expiry in seconds reaches this.
constexpr int kMillisecondSchema = 16;
constexpr qint64 kSurelyMilliseconds = 1000000000000LL;

const char kStoreName[] = "cookies.sqlite";
// What SQLite needs beside the file to see the last writes: the write-ahead log Firefox keeps,
// or the journal of a write under way.
const char *const kCompanions[] = {"-wal", "-journal"};

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Copies at most kMaxFileBytes, piece by piece: a file that grows past it while it is copied is
// refused, not followed.
Outcome<void> copyBounded(const QString &from, const QString &to)
{
    const QFileInfo info(from);
    if (!info.isFile())
        return Failure::of(Failure::Kind::Invalid,
                           FirefoxCookieStore::tr("%1 is not a file.").arg(shown(from)));
    if (info.size() > FirefoxCookieStore::kMaxFileBytes)
        return Failure::of(Failure::Kind::Invalid,
                           FirefoxCookieStore::tr("%1 is larger than a cookie store is (at most "
                                                  "%2 MiB).")
                               .arg(shown(from))
                               .arg(FirefoxCookieStore::kMaxFileBytes / (1024 * 1024)));
    QFile source(from);
    QFile target(to);
    if (!source.open(QIODevice::ReadOnly))
        return Failure::of(
            Failure::Kind::Io,
            FirefoxCookieStore::tr("Cannot read %1: %2").arg(shown(from), source.errorString()));
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return Failure::of(Failure::Kind::Io,
                           FirefoxCookieStore::tr("Cannot copy %1 into %2: %3")
                               .arg(shown(from), shown(to), target.errorString()));
    target.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    qint64 copied = 0;
    QByteArray piece;
    while (!(piece = source.read(256 * 1024)).isEmpty()) {
        copied += piece.size();
        if (copied > FirefoxCookieStore::kMaxFileBytes)
            return Failure::of(Failure::Kind::Invalid,
                               FirefoxCookieStore::tr("%1 is larger than a cookie store is (at "
                                                      "most %2 MiB).")
                                   .arg(shown(from))
                                   .arg(FirefoxCookieStore::kMaxFileBytes / (1024 * 1024)));
        if (target.write(piece) != piece.size())
            return Failure::of(Failure::Kind::Io,
                               FirefoxCookieStore::tr("Cannot copy %1 into %2: %3")
                                   .arg(shown(from), shown(to), target.errorString()));
    }
    if (source.error() != QFileDevice::NoError)
        return Failure::of(
            Failure::Kind::Io,
            FirefoxCookieStore::tr("Cannot read %1: %2").arg(shown(from), source.errorString()));
    return Outcome<void>::success();
}

Failure sqlFailure(const QSqlError &error, const QString &store)
{
    const int code = error.nativeErrorCode().toInt() & 0xff;
    if (code == kSqliteBusy || code == kSqliteLocked || code == kSqliteReadOnly)
        return Failure::of(Failure::Kind::Unavailable,
                           FirefoxCookieStore::tr("Firefox is writing its cookie store %1 just "
                                                  "now: close Firefox, or try again in a moment.")
                               .arg(shown(store)));
    if (code == kSqliteCorrupt || code == kSqliteNotADatabase)
        return Failure::of(Failure::Kind::Damaged,
                           FirefoxCookieStore::tr("The cookie store %1 is damaged (%2).")
                               .arg(shown(store), error.databaseText()));
    return Failure::of(Failure::Kind::Damaged,
                       FirefoxCookieStore::tr("Cannot read the cookie store %1: %2")
                           .arg(shown(store), error.text()));
}

Outcome<FirefoxCookieStore::Summary> readCopy(QSqlDatabase &db, const QString &store,
                                              ServiceCookies &cookies)
{
    QSqlQuery version(db);
    if (!version.exec(QStringLiteral("PRAGMA user_version")) || !version.next())
        return sqlFailure(version.lastError(), store);
    FirefoxCookieStore::Summary summary;
    summary.schemaVersion = version.value(0).toInt();

    QSet<QString> columns;
    QSqlQuery info(db);
    if (!info.exec(QStringLiteral("PRAGMA table_info(moz_cookies)")))
        return sqlFailure(info.lastError(), store);
    while (info.next())
        columns.insert(info.value(1).toString());
    for (const char *needed :
         {"host", "name", "value", "path", "expiry", "isSecure", "isHttpOnly"}) {
        if (!columns.contains(QLatin1String(needed)))
            return Failure::of(Failure::Kind::Invalid,
                               FirefoxCookieStore::tr("%1 is not a cookie store of Firefox (it "
                                                      "has no table moz_cookies of cookies).")
                                   .arg(shown(store)));
    }
    const bool identities = columns.contains(QStringLiteral("originAttributes"));

    QSqlQuery rows(db);
    rows.setForwardOnly(true);
    if (!rows.exec(
            QStringLiteral("SELECT host, name, value, path, expiry, isSecure, isHttpOnly, ") +
            (identities ? QStringLiteral("originAttributes") : QStringLiteral("''")) +
            QStringLiteral(" FROM moz_cookies")))
        return sqlFailure(rows.lastError(), store);
    const bool milliseconds = summary.schemaVersion >= kMillisecondSchema;
    while (summary.rows < FirefoxCookieStore::kMaxRows && rows.next()) {
        ++summary.rows;
        if (!rows.value(7).toString().isEmpty()) {
            ++summary.otherIdentities;
            continue;
        }
        ServiceCookies::Candidate candidate;
        QString host = rows.value(0).toString();
        // Firefox marks a cookie that subdomains share by the dot in front of its host.
        candidate.includeSubdomains = host.startsWith(QLatin1Char('.'));
        candidate.host = host;
        candidate.name = rows.value(1).toString().toUtf8();
        candidate.value = rows.value(2).toString().toUtf8();
        candidate.path = rows.value(3).toString().toUtf8();
        qint64 expiry = rows.value(4).toLongLong();
        if (milliseconds || expiry > kSurelyMilliseconds)
            expiry /= 1000;
        candidate.expires = expiry > 0 ? expiry : 0;
        candidate.secure = rows.value(5).toInt() != 0;
        candidate.httpOnly = rows.value(6).toInt() != 0;
        cookies.offer(candidate);
    }
    if (rows.lastError().isValid())
        return sqlFailure(rows.lastError(), store);
    return summary;
}

} // namespace

Outcome<FirefoxCookieStore::Summary> FirefoxCookieStore::read(const QString &profileFolder,
                                                              ServiceCookies &cookies)
{
    const QString store = profileFolder + QLatin1Char('/') + QLatin1String(kStoreName);
    if (!QFileInfo::exists(store))
        return Failure::of(Failure::Kind::NotFound,
                           tr("The Firefox profile %1 has no cookie store (%2).")
                               .arg(shown(profileFolder), QLatin1String(kStoreName)));

    // Made 0700 by QTemporaryDir, and removed with everything SQLite added when it goes.
    QTemporaryDir copy(QDir::tempPath() + QStringLiteral("/pavona-firefox-cookies-XXXXXX"));
    if (!copy.isValid())
        return Failure::of(Failure::Kind::Io,
                           tr("Cannot make a private folder for a copy of %1: %2")
                               .arg(shown(store), copy.errorString()));
    const QString copied = copy.filePath(QLatin1String(kStoreName));
    if (Outcome<void> done = copyBounded(store, copied); !done)
        return done.failure();
    for (const char *suffix : kCompanions) {
        const QString companion = store + QLatin1String(suffix);
        if (!QFileInfo::exists(companion))
            continue;
        if (Outcome<void> done = copyBounded(companion, copied + QLatin1String(suffix)); !done)
            return done.failure();
    }

    static std::atomic<int> connections{0};
    const QString name = QStringLiteral("pavona-firefox-cookies-%1").arg(++connections);
    // What the copy offers is kept apart until the whole store has been read.
    ServiceCookies offered = cookies;
    Outcome<Summary> result = Failure::other(QString());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(copied);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open())
            result = sqlFailure(db.lastError(), store);
        else
            result = readCopy(db, store, offered);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (result)
        cookies = offered;
    return result;
}
