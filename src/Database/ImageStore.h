#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>

#include "Common/Outcome.h"
#include "Common/Records.h"
#include "Common/TextCipher.h"
#include "Database/AlbumFiles.h"
#include "Database/DatabaseFile.h"
#include "Database/RecordJournal.h"
#include "Database/SuccessQueue.h"

// How many images of an album are recorded, and how many of them are complete.
struct AlbumImageCounts
{
    int recorded = 0;
    int complete = 0;
};

// What an album's last walk saw: the count the album list stated (-1 when it stated none, or no
// walk was recorded) and the pages it could not read.
struct AlbumWalk
{
    int statedCount = -1;
    int pagesFailed = 0;
};

// The statements of the database service on its one connection: users, albums,
// images and their completion, pages of users, removal and the images of a user.
// Used on the service thread only. Batches of several callers share one
// transaction, which takes the write lock at once, so that another process on
// the same file makes it wait instead of fail.
// Nothing a caller was told is recorded is lost when the database refuses a commit (a full
// disk): the writes of that transaction are kept and made again, with the keys the callers
// were given, at the start of the next transaction; completed images wait in the queue.
class ImageStore final
{
public:
    // db is the service's connection, which the service opens and closes; successes are the
    // completed images that writeSuccesses() writes.
    ImageStore(QSqlDatabase &db, const TextCipher &cipher, SuccessQueue &successes);

    // The tables and the columns that the statements use.
    static const QVector<DatabaseFile::Table> &tables();
    // Gives the tables the columns added since the first schema, where a database made
    // before has none: an older database keeps its records and gains empty columns.
    void addMissingColumns();

    // -1 on failure.
    // touch: a user recorded before is now the one used last (its update_time).
    int updateUser(const QString &id, const QString &nicky, bool touch = true);
    // On success the album's key is set.
    bool updateAlbum(int userKey, RemoteAlbum &album);
    // On success the image's key and number are set; a failure leaves it as
    // it was. A new image gets the number its own file in the album's folder begins with,
    // when noteAlbumFiles() told one that no other image of the album holds; otherwise the
    // next after the highest number the album's records or its folder have used.
    bool updateImage(int albumKey, RemoteImage &image);
    // What the album's folder holds now, for the numbers of its images recorded from now on.
    void noteAlbumFiles(int albumKey, const AlbumFiles &files);
    // The records are going: album keys will be handed out again.
    void forgetAlbumFiles() { m_albumFiles.clear(); }
    bool isImageSuccess(const RemoteImage &image);
    // Gives every image waiting in the queue the time it completed, in one
    // commit, and tells the queue which were written; writes what was refused
    // before with it.
    void writeSuccesses();
    WeiboUserVector latestUsers(int count);
    // Every user in the order recorded.
    WeiboUserVector users(QStringList *folders = nullptr);
    // The name of the user's folder below the save folder, recorded for the user of this ID.
    bool setUserFolder(const QString &userId, const QString &folder);
    // The albums of the user of this album, this one included, in the order recorded: key,
    // title and address; and, when asked, the folder recorded for each (empty for none).
    QVector<RemoteAlbum> siblingAlbums(int albumKey, QStringList *folders = nullptr);
    // The name of the album's folder below its user's, as setAlbumFolder() recorded it.
    bool setAlbumFolder(int albumKey, const QString &folder);
    // None when the statement fails.
    std::optional<AlbumImageCounts> albumImageCounts(int albumKey);
    // None when the statement fails or there is no such album.
    std::optional<AlbumWalk> albumWalk(int albumKey);
    bool setAlbumWalk(int albumKey, int statedCount, int pagesFailed);
    // The user's last download ended now.
    bool setLastDownload(const QString &userId);
    int pageCount(int pageSize);
    AlbumPage page(int page, int pageSize);
    void removeUser(int key);
    // The URL of every image recorded for the user, album by album, downloaded or not; false
    // when the user's albums cannot be read.
    bool userImageUrls(int key, QStringList *urls);

    bool beginBatch();
    bool endBatch();
    void abortBatch();
    // At shutdown: a batch that a caller began and never ended keeps its work.
    void endOpenBatch();
    // From the first refused write until everything refused since is written.
    bool isFailing() const { return m_failingSince.isValid(); }
    qint64 failingForMs() const { return isFailing() ? m_failingSince.elapsed() : 0; }
    // Why, in a few words ("disk full").
    QString failure() const { return m_failure; }
    // Where refused records are kept for a later start while they are refused.
    void setJournal(RecordJournal *journal) { m_journal = journal; }
    // Records an earlier run could not write: written with the next transaction.
    void restore(const PendingRecords &records);
    // Told after every attempt that leaves records refused (true), and once when all are
    // written again (false).
    void setFailureHandler(std::function<void(bool failing)> handler)
    {
        m_failureHandler = std::move(handler);
    }
    // Every record is going: what was refused need not be written any more.
    void forgetRefused();
    // At shutdown: what is still refused goes to the journal, waiting for the disk.
    void keepRefused();

    // Writes the one value that changes nothing: a database that can only be
    // read must not pass for usable. Answers what tells this database file from
    // any other (a token kept in its header).
    Outcome<QString> canWrite();
    // Lets go of every prepared statement, before the connection closes.
    void clear();

private:
    Q_DISABLE_COPY(ImageStore)

    enum Stamp { Stamped, NoRow, StampFailed };
    // The writes that are made again after a refused commit, in the order of kReplay.
    enum Replay {
        ReplayInsertUser,
        ReplayTouchUser,
        ReplayInsertAlbum,
        ReplayAddNextIndex,
        ReplayInsertImage,
        ReplayRaiseNextIndex
    };

    QSqlQuery statement(const QString &sql);
    bool commitOpenWork();
    bool finishBatch();
    // COMMIT; when it is refused, the transaction is rolled back and its writes kept to be
    // made again.
    bool commitNow();
    bool replayRefused();
    void logWrite(Replay statement, QVariantList values);
    void noteRefusal(const QSqlError &error);
    void noteFailure(const QSqlError &error);
    // After an attempt to commit: are records refused now?
    void noteAttempt();
    PendingRecords refused() const;
    int lookUpInt(const QString &sql, const QString &name, const QVariant &value);
    int getUserKey(const QString &id);
    int getAlbumKey(const RemoteAlbum &album);
    int getAlbumNextIndex(int albumKey);
    // next_index becomes at least next.
    bool raiseAlbumNextIndex(int albumKey, int next);
    // Whether an image of the album's records holds number; the numbers are read once an
    // album's folder has given one to ask about.
    bool numberTaken(int albumKey, int number);
    int getImageIndex(const RemoteImage &image);
    int getImageKey(const RemoteImage &image);
    bool knownImage(int key, RemoteImage &image);
    bool newImage(int albumKey, RemoteImage &image);
    Stamp stampSuccess(const SuccessQueue::Entry &entry);
    QString encipher(const QString &url) { return m_cipher.encryptText(url); }

    QSqlDatabase &m_db;
    SuccessQueue &m_successes;
    // A copy of its own: the cipher's last error is not shared between threads.
    TextCipher m_cipher;
    int m_batchDepth = 0;
    // Writes not committed yet: first those of refused commits (m_refused), then the open
    // transaction's, from m_replayed on.
    QVector<RecordWrite> m_writes;
    int m_replayed = 0;
    bool m_refused = false;
    QElapsedTimer m_failingSince;
    QString m_failure;
    RecordJournal *m_journal = nullptr;
    std::function<void(bool)> m_failureHandler;
    QHash<QString, QSqlQuery> m_statements;
    // What the album's folder holds, and (once asked) the numbers its records hold, by album
    // key, until the records are cleared.
    struct NotedFolder
    {
        AlbumFiles files;
        bool numbersRead = false;
        QSet<int> numbers;
    };
    QHash<int, NotedFolder> m_albumFiles;
};
