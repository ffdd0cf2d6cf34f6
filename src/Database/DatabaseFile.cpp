#include "DatabaseFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// SQLite's primary result codes for a file that is not (or no longer) a
// database; every other failure says nothing about the file's content.
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

// "-pending" holds the records the database could not take (RecordJournal).
const char *const kCompanions[] = {"-wal", "-shm", "-journal", "-pending"};

// How every SQLite 3 database file begins.
const QByteArray kHeader = QByteArrayLiteral("SQLite format 3\0");

DatabaseFile::Verdict verdictOf(const QSqlError &error)
{
    const int code = error.nativeErrorCode().toInt() & 0xff;
    return code == kSqliteCorrupt || code == kSqliteNotADatabase ? DatabaseFile::Broken
                                                                 : DatabaseFile::Unavailable;
}

bool anyExists(const QString &path)
{
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return true;
    for (const char *suffix : kCompanions) {
        if (QFileInfo::exists(path + QLatin1String(suffix)))
            return true;
    }
    return false;
}

} // namespace

DatabaseFile::Verdict DatabaseFile::inspectFile(const QString &path, QString *reason)
{
    const QFileInfo info(path);
    if (!info.exists())
        return Usable;
    if (!info.isFile()) {
        *reason = QStringLiteral("it is not a file");
        return Broken;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *reason = file.errorString();
        return Unavailable;
    }
    const QByteArray head = file.read(kHeader.size());
    if (head.isEmpty() && file.atEnd())
        return Usable;
    if (head != kHeader) {
        *reason = QStringLiteral("file is not a database");
        return Broken;
    }
    return Usable;
}

DatabaseFile::Verdict DatabaseFile::inspect(const QSqlDatabase &db, const QVector<Table> &tables,
                                            QString *reason)
{
    QSqlQuery check(db);
    if (!check.exec(QStringLiteral("PRAGMA quick_check;"))) {
        *reason = check.lastError().text();
        return verdictOf(check.lastError());
    }
    if (!check.next()) {
        *reason = check.lastError().text();
        return verdictOf(check.lastError());
    }
    const QString answer = check.value(0).toString();
    if (answer != QLatin1String("ok")) {
        *reason = QStringLiteral("damaged (%1)").arg(answer);
        return Broken;
    }
    check.finish();

    for (const Table &table : tables) {
        QSqlQuery kind(db);
        kind.prepare(QStringLiteral("SELECT type FROM sqlite_master WHERE name = :name "
                                    "COLLATE NOCASE;"));
        kind.bindValue(QStringLiteral(":name"), table.name);
        if (!kind.exec()) {
            *reason = kind.lastError().text();
            return verdictOf(kind.lastError());
        }
        if (!kind.next())
            continue;
        if (kind.value(0).toString() != QLatin1String("table")) {
            *reason = QStringLiteral("\"%1\" is a %2, not a table")
                          .arg(table.name, kind.value(0).toString());
            return Broken;
        }
        kind.finish();

        // The names are the service's own, never outside text.
        QSqlQuery info(db);
        if (!info.exec(QStringLiteral("PRAGMA table_info([%1]);").arg(table.name))) {
            *reason = info.lastError().text();
            return verdictOf(info.lastError());
        }
        QStringList present;
        while (info.next())
            present.append(info.value(1).toString().toLower());
        for (const QString &column : table.columns) {
            if (!present.contains(column.toLower())) {
                *reason =
                    QStringLiteral("table \"%1\" has no column \"%2\"").arg(table.name, column);
                return Broken;
            }
        }
    }
    return Usable;
}

QString DatabaseFile::setAside(const QString &path, const QString &identity, QString *error)
{
    const QString base = path + QStringLiteral(".bad-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString target = base;
    for (int n = 2; anyExists(target); ++n)
        target = base + QStringLiteral("-%1").arg(n);

    if (DatabaseFile::identity(path) != identity) {
        *error = QStringLiteral("it was replaced while it was being checked");
        return QString();
    }
    QDir dir;
    if (!dir.rename(path, target)) {
        *error = qt_error_string(errno);
        return QString();
    }
    // A journal left beside a fresh database would be played into it.
    for (const char *suffix : kCompanions) {
        const QString companion = path + QLatin1String(suffix);
        if (QFileInfo::exists(companion) &&
            !dir.rename(companion, target + QLatin1String(suffix))) {
            *error = QStringLiteral("%1 stays behind: %2").arg(companion, qt_error_string(errno));
            return QString();
        }
    }
    return target;
}

QString DatabaseFile::identity(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QString();
    return QStringLiteral("%1:%2").arg(quint64(info.st_dev)).arg(quint64(info.st_ino));
#else
    const QFileInfo info(path);
    return info.exists() ? info.canonicalFilePath() : QString();
#endif
}
