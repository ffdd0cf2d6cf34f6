#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>

#include "Common/Outcome.h"

// The database file on disk: tells a usable database from one that is broken
// or of another shape, and moves a broken one aside so that a fresh one can
// take its place. Nothing here ever deletes a file.
class DatabaseFile final
{
public:
    // A table the service uses and the columns its statements name.
    struct Table
    {
        QString name;
        QStringList columns;
    };

    // The inspections fail as Damaged when what stands there is not a database, is damaged or
    // has tables of another shape (set it aside), and as Unavailable when it cannot be read
    // now (locked, no permission, I/O error: leave it alone).

    // Looks at what stands at the path before SQLite opens it: nothing, an
    // empty file or a file that begins as a database will do. SQLite would
    // take a journal beside a file that is no database for its own and
    // remove it.
    static Outcome<void> inspectFile(const QString &path);

    // Looks at an open connection without writing to it: the file reads as a
    // database, passes SQLite's quick check, and each of the tables that
    // exists is a table with every column listed. Missing tables are fine
    // (they get created).
    static Outcome<void> inspect(const QSqlDatabase &db, const QVector<Table> &tables);

    // Renames the file (or whatever stands at the path) and its -wal, -shm,
    // -journal and -pending companions to "<path>.bad-yyyyMMdd-hhmmss", with "-2", "-3", ...
    // when that is taken. identity, from identity() before the file was
    // looked at, keeps a file that another process put there meanwhile from
    // being moved. Answers the new path.
    static Outcome<QString> setAside(const QString &path, const QString &identity);

    // What stands at the path (device and inode), empty when nothing does.
    static QString identity(const QString &path);

private:
    DatabaseFile() = delete;
};
