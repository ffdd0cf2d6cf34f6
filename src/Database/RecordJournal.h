#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QVariantList>
#include <QVector>

#include <memory>

#include "Common/Outcome.h"
#include "Database/SuccessQueue.h"

class QLockFile;

// One write of the database service, to be made again: which statement, and its values in
// the order of its placeholders.
struct RecordWrite
{
    int statement = 0;
    QVariantList values;
};

// What the database would not take: the writes of transactions whose commit failed and the
// completed images not yet recorded as such.
struct PendingRecords
{
    QVector<RecordWrite> writes;
    QVector<SuccessQueue::Entry> successes;

    bool isEmpty() const { return writes.isEmpty() && successes.isEmpty(); }
};

// Keeps the records that the database cannot take (its disk is full) beside it, in
// "runtime.dat-pending", until a later start writes them into the database. The file's room is
// reserved while the disk has some (a file of fixed size, overwritten in place), so that it can
// still be written when the disk is full. Each process that uses the database has a journal of
// its own, held with a lock file ("runtime.dat-pending.lock", then "-pending-2" ... when that is
// held); one whose process has ended is taken in by the next start. A journal belongs to one
// database file: one found beside another file is moved aside, not applied. It exists only
// while its process runs or while it holds records. Service thread only.
class RecordJournal final
{
    Q_DECLARE_TR_FUNCTIONS(RecordJournal)

public:
    static constexpr qint64 kReservedBytes = 256 * 1024;
    static constexpr int kSlots = 4;

    RecordJournal();
    ~RecordJournal();

    // The journal of slot 1, 2 ...
    static QString pathFor(const QString &databasePath, int slot = 1);

    // Opens a journal of its own for the database at databasePath, whose identity
    // (ImageStore::canWrite) is given, and puts in left what journals of ended runs held for this
    // file. Reserves the room. False with warnings when no journal can be kept (the service works
    // on without one); warnings may be set on success too (a journal moved aside).
    bool open(const QString &databasePath, const QString &identity, PendingRecords *left,
              QStringList *warnings);
    bool isOpen() const;
    // Lets the journal go; removes its file unless it holds records.
    void close();

    // Replaces what the journal holds with records; false when they cannot be kept (they do
    // not fit and the file cannot grow). durable waits for the disk.
    bool keep(const PendingRecords &records, bool durable);
    // Nothing is pending any more; the room stays reserved.
    bool clear();
    bool holdsRecords() const { return m_holdsRecords; }

private:
    Q_DISABLE_COPY(RecordJournal)

    // What the journal at path holds for identity; it fails when the journal is damaged, or
    // (Invalid) was left for another file.
    static Outcome<PendingRecords> read(QFile &file, const QString &identity);
    // Adds what the journal at path holds for this database to left; one that cannot be read
    // or was left for another file is moved aside (false).
    bool readLeft(const QString &path, PendingRecords *left, QStringList *warnings);
    bool reserve();
    bool writeAt0(const QByteArray &bytes, bool durable);

    std::unique_ptr<QLockFile> m_lock;
    QFile m_file;
    QString m_identity;
    bool m_holdsRecords = false;
};
