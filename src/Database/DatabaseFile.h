#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>

// The database file on disk: tells a usable database from one that is broken
// or of another shape, and moves a broken one aside so that a fresh one can
// take its place. Nothing here ever deletes a file.
class DatabaseFile final
{
public:
    enum Verdict {
        Usable,
        // Not a database, damaged, or tables of another shape: set it aside.
        Broken,
        // Cannot be read now (locked, no permission, I/O error): leave it alone.
        Unavailable,
    };

    // A table the service uses and the columns its statements name.
    struct Table
    {
        QString name;
        QStringList columns;
    };

    // Looks at what stands at the path before SQLite opens it: nothing, an
    // empty file or a file that begins as a database will do. SQLite would
    // take a journal beside a file that is no database for its own and
    // remove it.
    static Verdict inspectFile(const QString &path, QString *reason);

    // Looks at an open connection without writing to it: the file reads as a
    // database, passes SQLite's quick check, and each of the tables that
    // exists is a table with every column listed. Missing tables are fine
    // (they get created). reason says what is wrong.
    static Verdict inspect(const QSqlDatabase &db, const QVector<Table> &tables, QString *reason);

    // Renames the file (or whatever stands at the path) and its -wal, -shm,
    // -journal and -pending companions to "<path>.bad-yyyyMMdd-hhmmss", with "-2", "-3", ...
    // when that is taken. identity, from identity() before the file was
    // looked at, keeps a file that another process put there meanwhile from
    // being moved. Answers the new path, or an empty text with error set.
    static QString setAside(const QString &path, const QString &identity, QString *error);

    // What stands at the path (device and inode), empty when nothing does.
    static QString identity(const QString &path);

private:
    DatabaseFile() = delete;
};
