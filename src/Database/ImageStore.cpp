#include "ImageStore.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlRecord>
#include <QVariant>

#include <limits>

#include "Database/SourceTag.h"
#include "Logger/LocalTime.h"
#include "Logger/Logger.h"

namespace {

// Takes the write lock at once: a transaction that began reading could not
// take it later once another process has written meanwhile.
const char kBeginImmediate[] = "BEGIN IMMEDIATE;";

const char kGetUserKey[] = "SELECT key_id FROM [user] WHERE id = :id;";
const char kGetAlbumKey[] = "SELECT key_id FROM [album] WHERE url = :url;";
const char kGetAlbumNextIndex[] = "SELECT next_index FROM [album] WHERE key_id = :key_id;";
const char kGetImageIndex[] = "SELECT index_in_album FROM [image] WHERE key_id = :key_id;";
const char kGetImageKey[] = "SELECT key_id FROM [image] WHERE url = :url;";
const char kAddAlbumNextIndex[] =
    "UPDATE album SET next_index = next_index + 1 WHERE key_id = :key_id;";
const char kRaiseAlbumNextIndex[] =
    "UPDATE album SET next_index = MAX(next_index, :next_index) WHERE key_id = :key_id;";
const char kAlbumNumbers[] = "SELECT index_in_album FROM [image] WHERE album_key = :album_key;";

// The time a user is used, to the millisecond and always after the last one recorded, so that
// users used in one second (or one millisecond) keep the order they were used in.
#define PAVONA_NEXT_USE_TIME                                                                       \
    "MAX(strftime('%Y-%m-%d %H:%M:%f','now','localtime'), IFNULL((SELECT "                         \
    "strftime('%Y-%m-%d %H:%M:%f', MAX(update_time), '+0.001 seconds') FROM [user]), ''))"
const char kInsertUser[] =
    "INSERT INTO [user](id, nicky, update_time) values(:id, :nicky, " PAVONA_NEXT_USE_TIME ");";
const char kTouchUser[] =
    "UPDATE user SET update_time = " PAVONA_NEXT_USE_TIME " WHERE key_id = :key_id;";
#undef PAVONA_NEXT_USE_TIME
const char kInsertAlbum[] =
    "INSERT INTO [album](user_key, url, title) VALUES(:user_key, :url, :title);";
const char kInsertImage[] =
    "INSERT INTO [image](album_key, index_in_album, url, abstract, directory) "
    "VALUES(:album_key, :index_in_album, :url, :abstract, :directory);";
const char kIsImageSuccess[] = "SELECT success_time FROM [image] WHERE url = :url;";
// A success keeps the moment it was first reported.
const char kStampSuccess[] = "UPDATE image SET success_time = :success_time WHERE url = :url AND "
                             "success_time IS NULL;";
const char kLatestUsers[] =
    "SELECT id, nicky FROM [user] ORDER BY update_time DESC, key_id DESC LIMIT :count;";
const char kUsersInOrder[] = "SELECT id, nicky, folder FROM [user] ORDER BY key_id;";
const char kSetUserFolder[] = "UPDATE user SET folder = :folder WHERE id = :id;";
const char kSiblingAlbums[] =
    "SELECT key_id, title, url, folder FROM [album] WHERE user_key = "
    "(SELECT user_key FROM [album] WHERE key_id = :key_id) ORDER BY key_id;";
const char kSetAlbumFolder[] = "UPDATE album SET folder = :folder WHERE key_id = :key_id;";
const char kAlbumImageCounts[] =
    "SELECT COUNT(*), COUNT(success_time) FROM [image] WHERE album_key = :album_key;";
const char kAlbumWalk[] = "SELECT stated_count, failed_pages FROM [album] WHERE key_id = :key_id;";
const char kSetAlbumWalk[] = "UPDATE album SET stated_count = :stated_count, failed_pages = "
                             ":failed_pages WHERE key_id = :key_id;";
const char kSetLastDownload[] =
    "UPDATE user SET last_download = datetime('now','localtime') WHERE id = :id;";
const char kUserCount[] = "SELECT COUNT(*) FROM [user];";
const char kUserPage[] = "SELECT * FROM [user] LIMIT :start , :size;";
const char kAlbumCounts[] =
    "SELECT COUNT(*), SUM(next_index) FROM [album] WHERE user_key = :user_key;";
const char kUserAlbums[] = "SELECT * FROM [album] WHERE user_key = :user_key;";
const char kDeleteAlbumImages[] = "DELETE FROM [image] WHERE album_key = :album_key;";
const char kDeleteUserAlbums[] = "DELETE FROM [album] WHERE user_key = :user_key;";
const char kDeleteUser[] = "DELETE FROM [user] WHERE key_id = :key_id;";
const char kAlbumImages[] = "SELECT * FROM [image] WHERE album_key = :album_key;";

// The writes made again after a refused commit, with the keys first handed out, so that the
// keys callers hold stay true. In the order of ImageStore::Replay; values in placeholder order.
const char *const kReplay[] = {
    "INSERT INTO [user](key_id, id, nicky) VALUES(:key_id, :id, :nicky);",
    kTouchUser,
    "INSERT INTO [album](key_id, user_key, url, title) VALUES(:key_id, :user_key, :url, :title);",
    // Written no more; a journal an earlier version kept may still hold it.
    kAddAlbumNextIndex,
    "INSERT INTO [image](key_id, album_key, index_in_album, url, abstract, directory) "
    "VALUES(:key_id, :album_key, :index_in_album, :url, :abstract, :directory);",
    kRaiseAlbumNextIndex,
};
constexpr int kReplayCount = int(sizeof(kReplay) / sizeof(kReplay[0]));

// A refusal is an error the first time; while the disk stays full, every retry would say the
// same again.
#define REFUSAL_LOG PAVONA_LOG(isFailing() ? Logger::Debug : Logger::Error)

constexpr int kSqliteConstraint = 19;
constexpr int kSqliteFull = 13;

// The tables and the columns that the statements below use.
const QVector<DatabaseFile::Table> kTables = {
    {QStringLiteral("user"),
     {QStringLiteral("key_id"), QStringLiteral("id"), QStringLiteral("nicky"),
      QStringLiteral("update_time")}},
    {QStringLiteral("album"),
     {QStringLiteral("key_id"), QStringLiteral("user_key"), QStringLiteral("url"),
      QStringLiteral("title"), QStringLiteral("next_index")}},
    {QStringLiteral("image"),
     {QStringLiteral("key_id"), QStringLiteral("album_key"), QStringLiteral("index_in_album"),
      QStringLiteral("url"), QStringLiteral("abstract"), QStringLiteral("directory"),
      QStringLiteral("add_time"), QStringLiteral("success_time")}},
};

// Columns added since the first schema: a database made before gains them empty. Table,
// column, and its declaration.
struct AddedColumn
{
    const char *table;
    const char *column;
    const char *declaration;
};
const AddedColumn kAddedColumns[] = {
    // The count the album list stated at the album's last walk, and the pages that walk could
    // not read: a changed count or a failed page has the album walked again.
    {"album", "stated_count", "INTEGER"},
    {"album", "failed_pages", "INTEGER NOT NULL DEFAULT 0"},
    // The name the album's folder was given below its user's: it keeps that name whatever
    // order the album list shows its albums in.
    {"album", "folder", "TEXT"},
    // When a download of the user's albums last ended (not stopped): who is current.
    {"user", "last_download", "TIMESTAMP"},
    // The name the user's folder was given below the save folder: it keeps that name whatever
    // nickname the user takes later.
    {"user", "folder", "TEXT"},
};

QString sql(const char *text)
{
    return QString::fromLatin1(text);
}

// The database's local time format, as datetime('now','localtime') writes it.
// Without the system locale, which is not safe to use from several threads at
// once (a completion time once came out empty).
QString localTime(qint64 msecsSinceEpoch)
{
    const QDateTime when = localDateTime(msecsSinceEpoch);
    const QDate date = when.date();
    const QTime time = when.time();
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", date.year(), date.month(), date.day(),
                             time.hour(), time.minute(), time.second());
}

// Reads the statement's result and lets go of it, so that no statement stays
// active across COMMIT, DETACH or VACUUM.
class FinishGuard final
{
public:
    explicit FinishGuard(QSqlQuery &query)
        : m_query(query)
    {}
    ~FinishGuard() { m_query.finish(); }

private:
    QSqlQuery &m_query;
};

} // namespace

ImageStore::ImageStore(QSqlDatabase &db, const TextCipher &cipher, SuccessQueue &successes)
    : m_db(db)
    , m_successes(successes)
    , m_cipher(cipher)
{}

const QVector<DatabaseFile::Table> &ImageStore::tables()
{
    return kTables;
}

int ImageStore::updateUser(const QString &id, const QString &nicky, bool touch)
{
    // Outside a transaction a write could not be made again after a refused commit.
    if (!beginBatch())
        return -1;
    int key = getUserKey(id);
    if (key == -1) {
        QSqlQuery query = statement(sql(kInsertUser));
        FinishGuard guard(query);
        query.bindValue(QStringLiteral(":id"), id);
        query.bindValue(QStringLiteral(":nicky"), nicky);
        if (query.exec()) {
            key = query.lastInsertId().toInt();
            query.finish();
            logWrite(ReplayInsertUser, {key, id, nicky});
            // A user whose insert was not committed does not exist.
            if (!endBatch())
                key = -1;
        } else {
            LOG_ERROR << kInsertUser << query.lastError().text();
            abortBatch();
            key = -1;
        }
    } else if (!touch) {
        endBatch();
    } else {
        QSqlQuery query = statement(sql(kTouchUser));
        FinishGuard guard(query);
        query.bindValue(QStringLiteral(":key_id"), key);
        if (query.exec())
            logWrite(ReplayTouchUser, {key});
        else
            LOG_ERROR << kTouchUser << query.lastError().text();
        query.finish();
        endBatch();
    }
    return key;
}

bool ImageStore::updateAlbum(int userKey, RemoteAlbum &album)
{
    int key = getAlbumKey(album);
    if (key != -1) {
        album.key = key;
        return true;
    }
    // Another process may record the same album between the look-up and the
    // insert: look again once the write lock is held.
    if (!beginBatch())
        return false;
    key = getAlbumKey(album);
    if (key != -1) {
        endBatch();
        album.key = key;
        return true;
    }
    QSqlQuery query = statement(sql(kInsertAlbum));
    FinishGuard guard(query);
    query.bindValue(QStringLiteral(":user_key"), userKey);
    query.bindValue(QStringLiteral(":url"), album.album_url);
    query.bindValue(QStringLiteral(":title"), album.title);
    bool result = false;
    if (query.exec()) {
        key = query.lastInsertId().toInt();
        query.finish();
        logWrite(ReplayInsertAlbum, {key, userKey, album.album_url, album.title});
        result = endBatch();
        if (result)
            album.key = key;
    } else {
        LOG_ERROR << kInsertAlbum << query.lastError().text();
        abortBatch();
    }
    return result;
}

bool ImageStore::updateImage(int albumKey, RemoteImage &image)
{
    const int key = getImageKey(image);
    if (key != -1)
        return knownImage(key, image);
    // Reading next_index and moving it on is one step: another process
    // recording into the same album in between would hand out the same number.
    if (!beginBatch())
        return false;
    bool result = false;
    RemoteImage recorded = image;
    const int again = getImageKey(image);
    if (again != -1) {
        result = knownImage(again, recorded);
        endBatch();
    } else if (newImage(albumKey, recorded)) {
        result = endBatch();
    } else {
        abortBatch();
    }
    // A failed call leaves the caller's image as it was.
    if (result)
        image = recorded;
    return result;
}

bool ImageStore::isImageSuccess(const RemoteImage &image)
{
    QSqlQuery query = statement(sql(kIsImageSuccess));
    FinishGuard guard(query);
    query.bindValue(QStringLiteral(":url"), encipher(image.url));
    bool result = false;
    if (!query.exec())
        LOG_ERROR << kIsImageSuccess << query.lastError().text();
    else if (query.next())
        result = !query.value(0).isNull();
    return result;
}

void ImageStore::writeSuccesses()
{
    int generation = 0;
    const QVector<SuccessQueue::Entry> entries = m_successes.takePending(&generation);
    QVector<RemoteImage> written;
    QVector<SuccessQueue::Entry> retry;
    const bool attempt = !entries.isEmpty() || m_refused;
    if (attempt) {
        // Inside a scraper's batch the images are committed with its work so
        // far; the batch goes on.
        const bool inBatch = m_batchDepth > 0;
        const bool began = inBatch || beginBatch();
        QVector<SuccessQueue::Entry> stamped;
        for (const SuccessQueue::Entry &entry : entries) {
            switch (began ? stampSuccess(entry) : StampFailed) {
            case Stamped:
                stamped.append(entry);
                break;
            case NoRow:
                // Nothing to write it into; it answers for this run only.
                break;
            case StampFailed:
                retry.append(entry);
                break;
            }
        }
        const bool committed = began && (inBatch ? commitOpenWork() : finishBatch());
        if (committed) {
            for (const SuccessQueue::Entry &entry : qAsConst(stamped))
                written.append(entry.image);
        } else {
            retry += stamped;
        }
    }
    m_successes.settle(generation, written, retry);
    if (attempt)
        noteAttempt();
}

WeiboUserVector ImageStore::latestUsers(int count)
{
    WeiboUserVector users;
    QSqlQuery query = statement(sql(kLatestUsers));
    FinishGuard guard(query);
    query.bindValue(QStringLiteral(":count"), count);
    if (!query.exec()) {
        LOG_ERROR << kLatestUsers << query.lastError().text();
    } else {
        while (query.next()) {
            const QVariant id = query.value(0);
            const QVariant nicky = query.value(1);
            if (id.isNull() || nicky.isNull())
                continue;
            users.append(WeiboUser{id.toString(), nicky.toString()});
        }
    }
    return users;
}

WeiboUserVector ImageStore::users(QStringList *folders)
{
    WeiboUserVector users;
    QSqlQuery query = statement(sql(kUsersInOrder));
    FinishGuard guard(query);
    if (!query.exec()) {
        LOG_ERROR << kUsersInOrder << query.lastError().text();
        return users;
    }
    while (query.next()) {
        // A user without a nickname still holds its place in the order.
        users.append(WeiboUser{query.value(0).toString(), query.value(1).toString()});
        if (folders)
            folders->append(query.value(2).toString());
    }
    return users;
}

bool ImageStore::setUserFolder(const QString &userId, const QString &folder)
{
    QSqlQuery query = statement(sql(kSetUserFolder));
    FinishGuard guard(query);
    query.bindValue(QStringLiteral(":folder"), folder);
    query.bindValue(QStringLiteral(":id"), userId);
    if (!query.exec()) {
        LOG_ERROR << kSetUserFolder << query.lastError().text();
        return false;
    }
    return query.numRowsAffected() > 0;
}

void ImageStore::noteAlbumFiles(int albumKey, const AlbumFiles &files)
{
    if (files.isEmpty())
        m_albumFiles.remove(albumKey);
    else
        m_albumFiles.insert(albumKey, NotedFolder{files, false, {}});
}

QVector<RemoteAlbum> ImageStore::siblingAlbums(int albumKey, QStringList *folders)
{
    QVector<RemoteAlbum> albums;
    QSqlQuery query = statement(sql(kSiblingAlbums));
    FinishGuard guard(query);
    query.bindValue(QStringLiteral(":key_id"), albumKey);
    if (!query.exec()) {
        LOG_ERROR << kSiblingAlbums << query.lastError().text();
        return albums;
    }
    while (query.next()) {
        RemoteAlbum album;
        album.key = query.value(0).toInt();
        album.title = query.value(1).toString();
        album.album_url = query.value(2).toString();
        albums.append(album);
        if (folders)
            folders->append(query.value(3).toString());
    }
    return albums;
}

bool ImageStore::setAlbumFolder(int albumKey, const QString &folder)
{
    QSqlQuery query = statement(sql(kSetAlbumFolder));
    FinishGuard guard(query);
    query.bindValue(QStringLiteral(":folder"), folder);
    query.bindValue(QStringLiteral(":key_id"), albumKey);
    if (!query.exec()) {
        LOG_ERROR << kSetAlbumFolder << query.lastError().text();
        return false;
    }
    return query.numRowsAffected() > 0;
}

std::optional<AlbumImageCounts> ImageStore::albumImageCounts(int albumKey)
{
    QSqlQuery query = statement(sql(kAlbumImageCounts));
    FinishGuard guard(query);
    query.bindValue(QStringLiteral(":album_key"), albumKey);
    if (!query.exec()) {
        LOG_ERROR << kAlbumImageCounts << query.lastError().text();
        return std::nullopt;
    }
    if (!query.next())
        return std::nullopt;
    AlbumImageCounts counts;
    counts.recorded = query.value(0).toInt();
    counts.complete = query.value(1).toInt();
    return counts;
}

std::optional<AlbumWalk> ImageStore::albumWalk(int albumKey)
{
    QSqlQuery query = statement(sql(kAlbumWalk));
    FinishGuard guard(query);
    query.bindValue(QStringLiteral(":key_id"), albumKey);
    if (!query.exec()) {
        LOG_ERROR << kAlbumWalk << query.lastError().text();
        return std::nullopt;
    }
    if (!query.next())
        return std::nullopt;
    AlbumWalk walk;
    walk.statedCount = query.value(0).isNull() ? -1 : query.value(0).toInt();
    walk.pagesFailed = query.value(1).toInt();
    return walk;
}

bool ImageStore::setAlbumWalk(int albumKey, int statedCount, int pagesFailed)
{
    QSqlQuery query = statement(sql(kSetAlbumWalk));
    FinishGuard guard(query);
    query.bindValue(QStringLiteral(":stated_count"),
                    statedCount >= 0 ? QVariant(statedCount) : QVariant(QVariant::Int));
    query.bindValue(QStringLiteral(":failed_pages"), qMax(0, pagesFailed));
    query.bindValue(QStringLiteral(":key_id"), albumKey);
    if (!query.exec()) {
        LOG_ERROR << kSetAlbumWalk << query.lastError().text();
        return false;
    }
    return true;
}

bool ImageStore::setLastDownload(const QString &userId)
{
    QSqlQuery query = statement(sql(kSetLastDownload));
    FinishGuard guard(query);
    query.bindValue(QStringLiteral(":id"), userId);
    if (!query.exec()) {
        LOG_ERROR << kSetLastDownload << query.lastError().text();
        return false;
    }
    return true;
}

void ImageStore::addMissingColumns()
{
    for (const AddedColumn &added : kAddedColumns) {
        // The names are the service's own, never outside text.
        QSqlQuery info(m_db);
        if (!info.exec(QStringLiteral("PRAGMA table_info([%1]);").arg(sql(added.table)))) {
            LOG_ERROR << "PRAGMA table_info" << added.table << info.lastError().text();
            continue;
        }
        bool present = false;
        while (info.next())
            present = present ||
                      info.value(1).toString().compare(sql(added.column), Qt::CaseInsensitive) == 0;
        info.finish();
        if (present)
            continue;
        QSqlQuery alter(m_db);
        if (!alter.exec(QStringLiteral("ALTER TABLE [%1] ADD COLUMN [%2] %3;")
                            .arg(sql(added.table), sql(added.column), sql(added.declaration))))
            LOG_ERROR << "Cannot add the column" << added.column << "to" << added.table
                      << alter.lastError().text();
        else
            LOG_INFO << "Added the column" << added.column << "to" << added.table;
    }
}

int ImageStore::pageCount(int pageSize)
{
    int pages = 0;
    if (pageSize < 1) {
        LOG_ERROR << "Invalid page size" << pageSize;
    } else {
        QSqlQuery query = statement(sql(kUserCount));
        FinishGuard guard(query);
        if (!query.exec()) {
            LOG_ERROR << kUserCount << query.lastError().text();
        } else if (query.next()) {
            const int count = query.value(0).toInt();
            pages = qMax(1, (count + pageSize - 1) / pageSize);
        }
    }
    return pages;
}

AlbumPage ImageStore::page(int page, int pageSize)
{
    AlbumPage items;
    if (page < 0 || pageSize < 1) {
        LOG_ERROR << "Invalid page" << page << pageSize;
        return items;
    }

    QSqlQuery users = statement(sql(kUserPage));
    FinishGuard usersGuard(users);
    users.bindValue(QStringLiteral(":start"), qint64(page) * pageSize);
    users.bindValue(QStringLiteral(":size"), pageSize);
    if (!users.exec()) {
        LOG_ERROR << kUserPage << users.lastError().text();
        return items;
    }

    const QSqlRecord record = users.record();
    const int keyColumn = record.indexOf(QStringLiteral("key_id"));
    const int idColumn = record.indexOf(QStringLiteral("id"));
    const int nickyColumn = record.indexOf(QStringLiteral("nicky"));
    const int lastDownloadColumn = record.indexOf(QStringLiteral("last_download"));
    QSqlQuery counts = statement(sql(kAlbumCounts));
    while (users.next()) {
        const QVariant key = users.value(keyColumn);
        const QVariant id = users.value(idColumn);
        const QVariant nicky = users.value(nickyColumn);
        if (key.isNull() || id.isNull() || nicky.isNull()) {
            LOG_ERROR << "null value";
            continue;
        }
        AlbumPageItem item;
        item.user_key = key.toInt();
        item.id = id.toString();
        item.nicky = nicky.toString();
        if (lastDownloadColumn >= 0)
            item.last_download = users.value(lastDownloadColumn).toString();
        counts.bindValue(QStringLiteral(":user_key"), item.user_key);
        if (!counts.exec()) {
            LOG_ERROR << kAlbumCounts << counts.lastError().text();
        } else if (counts.next()) {
            item.album_count = counts.value(0).toInt();
            const int sum = counts.value(1).toInt();
            item.image_count = sum >= item.album_count ? sum - item.album_count : sum;
        }
        counts.finish();
        items.append(item);
    }
    return items;
}

void ImageStore::removeUser(int key)
{
    m_albumFiles.clear();
    const bool began = beginBatch();
    QSqlQuery albums = statement(sql(kUserAlbums));
    FinishGuard albumsGuard(albums);
    albums.bindValue(QStringLiteral(":user_key"), key);
    if (!albums.exec()) {
        LOG_ERROR << kUserAlbums << albums.lastError().text();
    } else {
        const int keyColumn = albums.record().indexOf(QStringLiteral("key_id"));
        QSqlQuery images = statement(sql(kDeleteAlbumImages));
        while (albums.next()) {
            const QVariant albumKey = albums.value(keyColumn);
            if (albumKey.isNull()) {
                LOG_ERROR << "null value";
                continue;
            }
            images.bindValue(QStringLiteral(":album_key"), albumKey);
            if (!images.exec())
                LOG_ERROR << kDeleteAlbumImages << images.lastError().text();
            images.finish();
        }
        albums.finish();

        QSqlQuery deleteAlbums = statement(sql(kDeleteUserAlbums));
        FinishGuard deleteAlbumsGuard(deleteAlbums);
        deleteAlbums.bindValue(QStringLiteral(":user_key"), key);
        if (!deleteAlbums.exec()) {
            LOG_ERROR << kDeleteUserAlbums << deleteAlbums.lastError().text();
        } else {
            QSqlQuery deleteUser = statement(sql(kDeleteUser));
            FinishGuard deleteUserGuard(deleteUser);
            deleteUser.bindValue(QStringLiteral(":key_id"), key);
            if (!deleteUser.exec())
                LOG_ERROR << kDeleteUser << deleteUser.lastError().text();
        }
    }
    if (began)
        endBatch();
}

bool ImageStore::userImageUrls(int key, QStringList *urls)
{
    QSqlQuery albums = statement(sql(kUserAlbums));
    FinishGuard albumsGuard(albums);
    albums.bindValue(QStringLiteral(":user_key"), key);
    if (!albums.exec()) {
        LOG_ERROR << kUserAlbums << albums.lastError().text();
        return false;
    }
    const int albumKeyColumn = albums.record().indexOf(QStringLiteral("key_id"));
    QSqlQuery images = statement(sql(kAlbumImages));
    while (albums.next()) {
        const QVariant albumKey = albums.value(albumKeyColumn);
        if (albumKey.isNull()) {
            LOG_ERROR << "null value";
            continue;
        }
        images.bindValue(QStringLiteral(":album_key"), albumKey);
        if (!images.exec()) {
            LOG_ERROR << kAlbumImages << images.lastError().text();
            continue;
        }
        const int urlColumn = images.record().indexOf(QStringLiteral("url"));
        while (images.next()) {
            const QVariant url = images.value(urlColumn);
            if (url.isNull()) {
                LOG_ERROR << "null value";
                continue;
            }
            urls->append(m_cipher.decryptText(url.toString()));
        }
        images.finish();
    }
    return true;
}

QSqlQuery ImageStore::statement(const QString &text)
{
    const auto it = m_statements.constFind(text);
    if (it != m_statements.constEnd())
        return it.value();
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // A statement that does not prepare (no schema, broken file) is tried
    // afresh next time instead of being kept; its exec() then fails and logs.
    if (query.prepare(text))
        m_statements.insert(text, query);
    else
        LOG_ERROR << text << query.lastError().text();
    return query;
}

bool ImageStore::beginBatch()
{
    if (m_batchDepth == 0) {
        QSqlQuery query(m_db);
        if (!query.exec(sql(kBeginImmediate))) {
            LOG_ERROR << "BEGIN failed:" << query.lastError().text();
            return false;
        }
        query.finish();
        if (!replayRefused()) {
            m_db.rollback();
            noteAttempt();
            return false;
        }
    }
    ++m_batchDepth;
    return true;
}

bool ImageStore::endBatch()
{
    if (m_batchDepth == 1) {
        const bool committed = finishBatch();
        noteAttempt();
        return committed;
    }
    return finishBatch();
}

bool ImageStore::finishBatch()
{
    if (m_batchDepth == 0)
        return false;
    if (--m_batchDepth > 0)
        return true;
    if (!commitNow())
        return false;
    m_replayed = 0;
    return true;
}

bool ImageStore::commitNow()
{
    QSqlQuery query(m_db);
    if (query.exec(QStringLiteral("COMMIT;"))) {
        m_writes.clear();
        m_refused = false;
        return true;
    }
    REFUSAL_LOG << "COMMIT failed:" << query.lastError().text();
    const QSqlError error = query.lastError();
    query.finish();
    // Leaving the transaction open would swallow every later write. What it did is
    // kept, to be made again.
    m_db.rollback();
    noteRefusal(error);
    return false;
}

bool ImageStore::commitOpenWork()
{
    // Commits what the open batch has done so far and carries the batch on in
    // a new transaction, so that its callers see no difference.
    const bool committed = commitNow();
    m_replayed = 0;
    QSqlQuery query(m_db);
    if (!query.exec(sql(kBeginImmediate)))
        LOG_ERROR << "BEGIN failed:" << query.lastError().text();
    else if (!committed)
        replayRefused();
    return committed;
}

void ImageStore::abortBatch()
{
    if (m_batchDepth == 0)
        return;
    // Inside a batch shared with other callers only the failed statement is
    // lost, and it changed nothing; the shared batch goes on.
    if (--m_batchDepth == 0) {
        m_db.rollback();
        // The refused writes made again at its start are still to be written.
        m_writes.resize(m_replayed);
    }
}

void ImageStore::logWrite(Replay statement, QVariantList values)
{
    m_writes.append(RecordWrite{int(statement), std::move(values)});
}

bool ImageStore::replayRefused()
{
    m_replayed = 0;
    if (!m_refused)
        return true;
    QVector<RecordWrite> kept;
    kept.reserve(m_writes.size());
    for (const RecordWrite &write : qAsConst(m_writes)) {
        if (write.statement < 0 || write.statement >= kReplayCount)
            continue;
        QSqlQuery query = statement(sql(kReplay[write.statement]));
        FinishGuard guard(query);
        for (int i = 0; i < write.values.size(); ++i)
            query.bindValue(i, write.values.at(i));
        if (query.exec()) {
            kept.append(write);
            continue;
        }
        const QSqlError error = query.lastError();
        // Someone else wrote the same row meanwhile: that write is done, in a way.
        if ((error.nativeErrorCode().toInt() & 0xff) == kSqliteConstraint) {
            LOG_ERROR << "Refused write dropped:" << kReplay[write.statement] << error.text();
            continue;
        }
        REFUSAL_LOG << kReplay[write.statement] << error.text();
        noteRefusal(error);
        return false;
    }
    m_writes = kept;
    m_replayed = m_writes.size();
    return true;
}

void ImageStore::noteRefusal(const QSqlError &error)
{
    m_refused = !m_writes.isEmpty();
    noteFailure(error);
}

void ImageStore::noteFailure(const QSqlError &error)
{
    m_failure = (error.nativeErrorCode().toInt() & 0xff) == kSqliteFull
                    ? QStringLiteral("disk full")
                    : error.databaseText();
}

PendingRecords ImageStore::refused() const
{
    PendingRecords records;
    if (m_refused)
        records.writes = m_writes.mid(0, m_batchDepth > 0 ? m_replayed : m_writes.size());
    records.successes = m_successes.pendingEntries();
    return records;
}

void ImageStore::noteAttempt()
{
    const bool failing = m_refused || m_successes.hasRetries();
    if (failing) {
        if (!m_failingSince.isValid())
            m_failingSince.start();
        if (m_journal)
            m_journal->keep(refused(), false);
    } else {
        const bool wasFailing = m_failingSince.isValid();
        m_failingSince.invalidate();
        if (m_journal)
            m_journal->clear();
        if (!wasFailing)
            return;
    }
    if (m_failureHandler)
        m_failureHandler(failing);
}

void ImageStore::restore(const PendingRecords &records)
{
    m_writes = records.writes + m_writes;
    m_refused = !m_writes.isEmpty();
    for (const SuccessQueue::Entry &entry : records.successes)
        m_successes.add(entry, true);
}

void ImageStore::forgetRefused()
{
    if (m_batchDepth == 0) {
        m_writes.clear();
        m_replayed = 0;
    }
    m_refused = false;
    m_failingSince.invalidate();
    if (m_journal)
        m_journal->clear();
}

void ImageStore::keepRefused()
{
    if (m_journal && isFailing())
        m_journal->keep(refused(), true);
}

int ImageStore::lookUpInt(const QString &text, const QString &name, const QVariant &value)
{
    QSqlQuery query = statement(text);
    FinishGuard guard(query);
    query.bindValue(name, value);
    if (!query.exec()) {
        LOG_ERROR << text << query.lastError().text();
        return -1;
    }
    if (!query.next())
        return -1;
    const QVariant result = query.value(0);
    return result.isNull() ? -1 : result.toInt();
}

int ImageStore::getUserKey(const QString &id)
{
    return lookUpInt(sql(kGetUserKey), QStringLiteral(":id"), id);
}

int ImageStore::getAlbumKey(const RemoteAlbum &album)
{
    return lookUpInt(sql(kGetAlbumKey), QStringLiteral(":url"), album.album_url);
}

int ImageStore::getAlbumNextIndex(int albumKey)
{
    return lookUpInt(sql(kGetAlbumNextIndex), QStringLiteral(":key_id"), albumKey);
}

bool ImageStore::raiseAlbumNextIndex(int albumKey, int next)
{
    QSqlQuery query = statement(sql(kRaiseAlbumNextIndex));
    FinishGuard guard(query);
    query.bindValue(QStringLiteral(":next_index"), next);
    query.bindValue(QStringLiteral(":key_id"), albumKey);
    if (!query.exec()) {
        LOG_ERROR << kRaiseAlbumNextIndex << query.lastError().text();
        return false;
    }
    logWrite(ReplayRaiseNextIndex, {next, albumKey});
    return true;
}

bool ImageStore::numberTaken(int albumKey, int number)
{
    const auto noted = m_albumFiles.find(albumKey);
    if (noted == m_albumFiles.end())
        return false;
    if (!noted->numbersRead) {
        QSqlQuery query = statement(sql(kAlbumNumbers));
        FinishGuard guard(query);
        query.bindValue(QStringLiteral(":album_key"), albumKey);
        if (!query.exec()) {
            LOG_ERROR << kAlbumNumbers << query.lastError().text();
            return true;
        }
        while (query.next())
            noted->numbers.insert(query.value(0).toInt());
        noted->numbersRead = true;
    }
    return noted->numbers.contains(number);
}

int ImageStore::getImageIndex(const RemoteImage &image)
{
    return lookUpInt(sql(kGetImageIndex), QStringLiteral(":key_id"), image.key);
}

int ImageStore::getImageKey(const RemoteImage &image)
{
    return lookUpInt(sql(kGetImageKey), QStringLiteral(":url"), encipher(image.url));
}

bool ImageStore::knownImage(int key, RemoteImage &image)
{
    image.key = key;
    const int index = getImageIndex(image);
    image.index_in_album = index;
    return index != -1;
}

bool ImageStore::newImage(int albumKey, RemoteImage &image)
{
    int next = getAlbumNextIndex(albumKey);
    if (next == -1) {
        LOG_ERROR << "Next index error.";
        return false;
    }
    // Records that are gone (cleared, or kept by another working folder) leave their numbers in
    // the file names: a new image comes after all of them, and an image whose own file is there
    // keeps its number, so that no other image takes its name.
    const auto noted = m_albumFiles.constFind(albumKey);
    int number = 0;
    if (noted != m_albumFiles.constEnd()) {
        next = qMax(next, noted->files.highestNumber + 1);
        number = noted->files.byImage.value(SourceTag::idOf(image.url)).number;
        if (number > 0 && numberTaken(albumKey, number))
            number = 0;
    }
    if (number <= 0)
        number = next;
    if (!raiseAlbumNextIndex(albumKey, qMax(next, number + 1))) {
        LOG_ERROR << "Add album index error.";
        return false;
    }
    QSqlQuery query = statement(sql(kInsertImage));
    FinishGuard guard(query);
    query.bindValue(QStringLiteral(":album_key"), albumKey);
    query.bindValue(QStringLiteral(":index_in_album"), number);
    const QString url = encipher(image.url);
    query.bindValue(QStringLiteral(":url"), url);
    query.bindValue(QStringLiteral(":abstract"), image.abstract);
    query.bindValue(QStringLiteral(":directory"), image.directory);
    if (!query.exec()) {
        LOG_ERROR << kInsertImage << query.lastError().text();
        return false;
    }
    image.key = query.lastInsertId().toInt();
    image.index_in_album = number;
    const auto taken = m_albumFiles.find(albumKey);
    if (taken != m_albumFiles.end() && taken->numbersRead)
        taken->numbers.insert(number);
    logWrite(ReplayInsertImage,
             {image.key, albumKey, number, url, image.abstract, image.directory});
    return true;
}

ImageStore::Stamp ImageStore::stampSuccess(const SuccessQueue::Entry &entry)
{
    QSqlQuery query = statement(sql(kStampSuccess));
    FinishGuard guard(query);
    query.bindValue(QStringLiteral(":success_time"), localTime(entry.completed));
    query.bindValue(QStringLiteral(":url"), encipher(entry.image.url));
    if (!query.exec()) {
        REFUSAL_LOG << kStampSuccess << query.lastError().text();
        noteFailure(query.lastError());
        return StampFailed;
    }
    if (query.numRowsAffected() > 0)
        return Stamped;
    // Nothing changed: the row has its time already, or there is no row.
    if (getImageKey(entry.image) != -1)
        return Stamped;
    LOG_ERROR << "Can not find image key." << entry.image.url;
    return NoRow;
}

Outcome<QString> ImageStore::canWrite()
{
    // Writes the one value that changes nothing: a database that can only be
    // read must not pass for usable. A database without a token gets one: it
    // tells this file from one made later at the same place.
    QSqlQuery query(m_db);
    if (!query.exec(sql(kBeginImmediate)))
        return Failure::of(Failure::Kind::Unavailable, query.lastError().text());
    qint32 token = 0;
    if (query.exec(QStringLiteral("PRAGMA user_version;")) && query.next())
        token = query.value(0).toInt();
    query.finish();
    if (token == 0)
        token = qint32(QRandomGenerator::global()->bounded(1, std::numeric_limits<qint32>::max()));
    if (!query.exec(QStringLiteral("PRAGMA user_version = %1;").arg(token))) {
        const Failure failure = Failure::of(Failure::Kind::Io, query.lastError().text());
        m_db.rollback();
        return failure;
    }
    if (!m_db.commit()) {
        const Failure failure = Failure::of(Failure::Kind::Io, m_db.lastError().text());
        m_db.rollback();
        return failure;
    }
    return QString::number(token);
}

void ImageStore::endOpenBatch()
{
    if (m_batchDepth == 0)
        return;
    // A caller that began a batch and never ended it: keep its work.
    LOG_ERROR << "Unfinished batch at shutdown, depth" << m_batchDepth;
    m_batchDepth = 1;
    endBatch();
}

void ImageStore::clear()
{
    m_statements.clear();
}
