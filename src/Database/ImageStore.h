#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVector>

#include "Common/Records.h"
#include "Common/TextCipher.h"
#include "Database/DatabaseFile.h"
#include "Database/SuccessQueue.h"

// The statements of the database service on its one connection: users, albums,
// images and their completion, pages of users, removal and the list export.
// Used on the service thread only. Batches of several callers share one
// transaction, which takes the write lock at once, so that another process on
// the same file makes it wait instead of fail.
class ImageStore final
{
public:
    enum BatchAction { BatchBegin = 0, BatchCommit = 1, BatchRollback = 2 };

    // db is the service's connection, which the service opens and closes.
    ImageStore(QSqlDatabase &db, const TextCipher &cipher);

    // The tables and the columns that the statements use.
    static const QVector<DatabaseFile::Table> &tables();

    // -1 on failure.
    int updateUser(const QString &id, const QString &nicky);
    // On success the album's key is set.
    bool updateAlbum(int userKey, RemoteAlbum &album);
    // On success the image's key and number are set; a failure leaves it as
    // it was.
    bool updateImage(int albumKey, RemoteImage &image);
    bool isImageSuccess(const RemoteImage &image);
    // Gives every image waiting in the queue the time it completed, in one
    // commit, and tells the queue which were written.
    void writeSuccesses(SuccessQueue &queue);
    WeiboUserVector latestUsers(int count);
    // Every user in the order recorded.
    WeiboUserVector users();
    // The albums of the user of this album, this one included, in the order recorded: key,
    // title and address.
    QVector<RemoteAlbum> siblingAlbums(int albumKey);
    // How many images of the album are recorded, and how many of them complete; false when
    // the statement fails.
    bool albumImageCounts(int albumKey, int *recorded, int *complete);
    int pageCount(int pageSize);
    AlbumPage page(int page, int pageSize);
    void removeUser(int key);
    // Writes the user's image URLs to folder + nickname + ".lst" and opens it.
    void exportImage(int key, const QString &nicky, const QString &folder, const QString &editor);

    bool batch(int action);
    bool beginBatch();
    bool endBatch();
    void abortBatch();
    // At shutdown: a batch that a caller began and never ended keeps its work.
    void endOpenBatch();
    // Writes the one value that changes nothing: a database that can only be
    // read must not pass for usable.
    bool canWrite(QString *error);
    // Lets go of every prepared statement, before the connection closes.
    void clear();

private:
    Q_DISABLE_COPY(ImageStore)

    enum Stamp { Stamped, NoRow, StampFailed };

    QSqlQuery statement(const QString &sql);
    bool execute(const char *text, QString *error = nullptr);
    bool commitOpenWork();
    int lookUpInt(const QString &sql, const QString &name, const QVariant &value);
    int getUserKey(const QString &id);
    int getAlbumKey(const RemoteAlbum &album);
    int getAlbumNextIndex(int albumKey);
    bool addAlbumNextIndex(int albumKey);
    int getImageIndex(const RemoteImage &image);
    int getImageKey(const RemoteImage &image);
    bool knownImage(int key, RemoteImage &image);
    bool newImage(int albumKey, RemoteImage &image);
    Stamp stampSuccess(const SuccessQueue::Entry &entry);
    QString encipher(const QString &url) { return m_cipher.encryptText(url); }

    QSqlDatabase &m_db;
    // A copy of its own: the cipher's last error is not shared between threads.
    TextCipher m_cipher;
    int m_batchDepth = 0;
    QHash<QString, QSqlQuery> m_statements;
};
