#include "DatabaseFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cerrno>
#include <utility>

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

Failure failureOf(const QSqlError &error)
{
    const int code = error.nativeErrorCode().toInt() & 0xff;
    return Failure::of(code == kSqliteCorrupt || code == kSqliteNotADatabase
                           ? Failure::Kind::Damaged
                           : Failure::Kind::Unavailable,
                       error.text());
}

Failure damaged(QString reason)
{
    return Failure::of(Failure::Kind::Damaged, std::move(reason));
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

Outcome<void> DatabaseFile::inspectFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return Outcome<void>::success();
    if (!info.isFile())
        return damaged(QStringLiteral("it is not a file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure::of(Failure::Kind::Unavailable, file.errorString());
    const QByteArray head = file.read(kHeader.size());
    if (head.isEmpty() && file.atEnd())
        return Outcome<void>::success();
    if (head != kHeader)
        return damaged(QStringLiteral("file is not a database"));
    return Outcome<void>::success();
}

Outcome<void> DatabaseFile::inspect(const QSqlDatabase &db, const QVector<Table> &tables)
{
    QSqlQuery check(db);
    if (!check.exec(QStringLiteral("PRAGMA quick_check;")) || !check.next())
        return failureOf(check.lastError());
    const QString answer = check.value(0).toString();
    if (answer != QLatin1String("ok"))
        return damaged(QStringLiteral("damaged (%1)").arg(answer));
    check.finish();

    for (const Table &table : tables) {
        QSqlQuery kind(db);
        kind.prepare(QStringLiteral("SELECT type FROM sqlite_master WHERE name = :name "
                                    "COLLATE NOCASE;"));
        kind.bindValue(QStringLiteral(":name"), table.name);
        if (!kind.exec())
            return failureOf(kind.lastError());
        if (!kind.next())
            continue;
        if (kind.value(0).toString() != QLatin1String("table"))
            return damaged(QStringLiteral("\"%1\" is a %2, not a table")
                               .arg(table.name, kind.value(0).toString()));
        kind.finish();

        // The names are the service's own, never outside text.
        QSqlQuery info(db);
        if (!info.exec(QStringLiteral("PRAGMA table_info([%1]);").arg(table.name)))
            return failureOf(info.lastError());
        QStringList present;
        while (info.next())
            present.append(info.value(1).toString().toLower());
        for (const QString &column : table.columns) {
            if (!present.contains(column.toLower()))
                return damaged(
                    QStringLiteral("table \"%1\" has no column \"%2\"").arg(table.name, column));
        }
    }
    return Outcome<void>::success();
}

Outcome<QString> DatabaseFile::setAside(const QString &path, const QString &identity)
{
    const QString base = path + QStringLiteral(".bad-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString target = base;
    for (int n = 2; anyExists(target); ++n)
        target = base + QStringLiteral("-%1").arg(n);

    if (DatabaseFile::identity(path) != identity)
        return Failure::of(Failure::Kind::Unavailable,
                           QStringLiteral("it was replaced while it was being checked"));
    QDir dir;
    if (!dir.rename(path, target))
        return Failure::of(Failure::Kind::Io, qt_error_string(errno));
    // A journal left beside a fresh database would be played into it.
    for (const char *suffix : kCompanions) {
        const QString companion = path + QLatin1String(suffix);
        if (QFileInfo::exists(companion) && !dir.rename(companion, target + QLatin1String(suffix)))
            return Failure::of(
                Failure::Kind::Io,
                QStringLiteral("%1 stays behind: %2").arg(companion, qt_error_string(errno)));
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
