#include "ImageDB.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSemaphore>
#include <QSqlError>
#include <QSqlRecord>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

#include "Common/Config.h"
#include "Common/FileNames.h"
#include "Database/DatabaseFile.h"
#include "Logger/Logger.h"
#include "base/lazy_instance.h"

namespace {

base::LazyInstance<ImageDB> g_imageDB;

const char kListSuffix[] = ".lst";
constexpr int kMaxFileNameBytes = 255;

const char kCreateUser[] =
    "CREATE TABLE [user] (        [key_id] INTEGER PRIMARY KEY AUTOINCREMENT,        [id] "
    "TEXT NOT NULL ON CONFLICT FAIL,        [nicky] TEXT,        [update_time] TIMESTAMP NOT "
    "NULL DEFAULT (datetime('now','localtime'))        );";
const char kCreateAlbum[] =
    "CREATE TABLE [album] (        [key_id] INTEGER PRIMARY KEY AUTOINCREMENT,        "
    "[user_key] INTEGER,        [url] TEXT NOT NULL ON CONFLICT FAIL,        [title] TEXT,     "
    "   [next_index] INTEGER DEFAULT 1        );";
const char kCreateImage[] =
    "CREATE TABLE [image] (        [key_id] INTEGER PRIMARY KEY AUTOINCREMENT,        "
    "[album_key] INTEGER,        [index_in_album] INTEGER,        [url] TEXT NOT NULL ON "
    "CONFLICT FAIL,        [abstract] TEXT,        [directory] TEXT,        [add_time] "
    "TIMESTAMP NOT NULL DEFAULT (datetime('now','localtime')),        [success_time] TIMESTAMP  "
    "      );";
const char kCreateAlbumIndex[] = "CREATE UNIQUE INDEX [unique_album_url] ON [album] ([url]);";
const char kCreateImageIndex[] = "CREATE UNIQUE INDEX [unique_image_url] ON [image] ([url]);";

const char kAttach[] = "ATTACH DATABASE :path as image;";
// Takes the write lock at once: a transaction that began reading could not
// take it later once another process has written meanwhile.
const char kBeginImmediate[] = "BEGIN IMMEDIATE;";
const char kWalMode[] = "PRAGMA journal_mode = WAL;";
// With the write-ahead log a commit survives a crash of the program without
// waiting for the disk; only a crash of the system may lose the last ones.
const char kSynchronous[] = "PRAGMA synchronous = NORMAL;";
const char kCacheSize[] = "PRAGMA cache_size = -16384;";
const char kDetach[] = "DETACH DATABASE image;";
const char kVacuum[] = "VACUUM;";

const char *const kClearAll[] = {
    "DELETE FROM 'image';", "UPDATE sqlite_sequence SET seq = 0 WHERE name ='image';",
    "DELETE FROM 'album';", "UPDATE sqlite_sequence SET seq = 0 WHERE name ='album';",
    "DELETE FROM 'user';",  "UPDATE sqlite_sequence SET seq = 0 WHERE name ='user';",
};

const char kGetUserKey[] = "SELECT key_id FROM [user] WHERE id = :id;";
const char kGetAlbumKey[] = "SELECT key_id FROM [album] WHERE url = :url;";
const char kGetAlbumNextIndex[] = "SELECT next_index FROM [album] WHERE key_id = :key_id;";
const char kGetImageIndex[] = "SELECT index_in_album FROM [image] WHERE key_id = :key_id;";
const char kGetImageKey[] = "SELECT key_id FROM [image] WHERE url = :url;";
const char kAddAlbumNextIndex[] =
    "UPDATE album SET next_index = next_index + 1 WHERE key_id = :key_id;";

const char kInsertUser[] = "INSERT INTO [user](id, nicky) values(:id, :nicky);";
const char kTouchUser[] =
    "UPDATE user SET update_time = datetime('now','localtime') WHERE key_id = :key_id;";
const char kInsertAlbum[] =
    "INSERT INTO [album](user_key, url, title) VALUES(:user_key, :url, :title);";
const char kInsertImage[] =
    "INSERT INTO [image](album_key, index_in_album, url, abstract, directory) "
    "VALUES(:album_key, :index_in_album, :url, :abstract, :directory);";
const char kIsImageSuccess[] = "SELECT success_time FROM [image] WHERE url = :url;";
// A success keeps the moment it was first reported.
const char kStampSuccess[] = "UPDATE image SET success_time = :success_time WHERE url = :url AND "
                             "success_time IS NULL;";
const char kLatestUsers[] = "SELECT id, nicky FROM [user] ORDER BY update_time DESC LIMIT :count;";
const char kUserCount[] = "SELECT COUNT(*) FROM [user];";
const char kUserPage[] = "SELECT * FROM [user] LIMIT :start , :size;";
const char kAlbumCounts[] =
    "SELECT COUNT(*), SUM(next_index) FROM [album] WHERE user_key = :user_key;";
const char kUserAlbums[] = "SELECT * FROM [album] WHERE user_key = :user_key;";
const char kDeleteAlbumImages[] = "DELETE FROM [image] WHERE album_key = :album_key;";
const char kDeleteUserAlbums[] = "DELETE FROM [album] WHERE user_key = :user_key;";
const char kDeleteUser[] = "DELETE FROM [user] WHERE key_id = :key_id;";
const char kAlbumImages[] = "SELECT * FROM [image] WHERE album_key = :album_key;";

// Another process on the same file (the window and the command-line program)
// holds the write lock for a few milliseconds at a time.
constexpr int kBusyTimeoutMs = 5000;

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

QString sql(const char *text)
{
    return QString::fromLatin1(text);
}

// The database's local time format, as datetime('now','localtime') writes it.
QString localTime(qint64 msecsSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch)
        .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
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

ImageDB *ImageDB::instance()
{
    return g_imageDB.get();
}

ImageDB::ImageDB()
    : ImageDB(Config::databasePath())
{}

ImageDB::ImageDB(const QString &path, int saveIntervalMs, const QString &connectionName)
    : Sqlite(nullptr)
    , m_path(path)
    , m_requestedConnection(connectionName)
    , m_cipher(*Config::instance()->textCipher())
    , m_saveInterval(saveIntervalMs > 0 ? saveIntervalMs : kDefaultSaveInterval)
{
    LOG_TRACE << "db connect 1";

    connect(this, &ImageDB::signalExportImage, this, &ImageDB::slotExportImage,
            Qt::QueuedConnection);
    connect(this, &ImageDB::signalRemoveUser, this, &ImageDB::slotRemoveUser, Qt::QueuedConnection);
    connect(this, &ImageDB::signalUpdateUser, this, &ImageDB::slotUpdateUser, Qt::QueuedConnection);
    connect(this, &ImageDB::signalUpdateAlbum, this, &ImageDB::slotUpdateAlbum,
            Qt::QueuedConnection);
    connect(this, &ImageDB::signalUpdateImage, this, &ImageDB::slotUpdateImage,
            Qt::QueuedConnection);
    connect(this, &ImageDB::signalIsImageSuccess, this, &ImageDB::slotIsImageSuccess,
            Qt::QueuedConnection);
    connect(this, &ImageDB::signalGetLatestUsers, this, &ImageDB::slotGetLatestUsers,
            Qt::QueuedConnection);
    connect(this, &ImageDB::signalGetPageCount, this, &ImageDB::slotGetPageCount,
            Qt::QueuedConnection);
    connect(this, &ImageDB::signalGetPage, this, &ImageDB::slotGetPage, Qt::QueuedConnection);
    connect(this, &ImageDB::signalBatch, this, &ImageDB::slotBatch, Qt::QueuedConnection);
    connect(this, &ImageDB::signalSaveImageSuccess, this, &ImageDB::slotSaveImageSuccess,
            Qt::QueuedConnection);

    QThread *thread = m_broker.thread();
    thread->setObjectName(QStringLiteral("ImageDB"));
    moveToThread(thread);
    connect(thread, &QThread::started, this, &ImageDB::slotInitialize, Qt::DirectConnection);
    connect(thread, &QThread::finished, this, &ImageDB::slotFinilize, Qt::DirectConnection);

    // A plain wait rather than a local event loop: an event delivered meanwhile
    // could ask for instance() again and spin on the half-made instance forever.
    QSemaphore ready;
    const QMetaObject::Connection readyConnection = connect(
        this, &ImageDB::signalInitFinish, this, [&ready] { ready.release(); },
        Qt::DirectConnection);
    m_broker.start();
    ready.acquire();
    disconnect(readyConnection);
    // Without a database every call answers its failure value at once.
    m_broker.setAccepting(isUsable());
}

ImageDB::~ImageDB()
{
    m_ownerThread = QThread::currentThread();
    m_broker.stop();
}

bool ImageDB::initialize(const QString &path, const QString &connectionName)
{
    QString reason;
    if (!openDatabase(path, connectionName, &reason)) {
        refuse(path, reason);
        return false;
    }
    m_usable = true;
    return true;
}

bool ImageDB::openDatabase(const QString &path, const QString &connectionName, QString *reason)
{
    setConnectOptions(
        QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1;QSQLITE_OPEN_URI").arg(kBusyTimeoutMs));
    // A broken file is set aside once; what stands there then must do.
    for (int attempt = 0;; ++attempt) {
        const QString identity = DatabaseFile::identity(path);
        QString problem;
        DatabaseFile::Verdict verdict = DatabaseFile::inspectFile(path, &problem);
        if (verdict == DatabaseFile::Usable) {
            if (!Sqlite::initialize(path, connectionName)) {
                *reason = database().lastError().text();
                close();
                return false;
            }
            verdict = DatabaseFile::inspect(database(), kTables, &problem);
        }
        if (verdict == DatabaseFile::Usable)
            break;
        close();
        if (verdict == DatabaseFile::Unavailable || attempt > 0) {
            *reason = problem;
            return false;
        }
        QString error;
        const QString kept = DatabaseFile::setAside(path, identity, &error);
        if (kept.isEmpty()) {
            *reason = tr("%1, and it cannot be moved aside: %2").arg(problem, error);
            return false;
        }
        m_startupWarning =
            tr("The database %1 could not be used (%2); it was kept as %3 and a new one was made.")
                .arg(path, problem, kept);
        // The window shows it, the command-line program prints it.
        LOG_WARN.noquote() << m_startupWarning;
    }
    return prepareConnection(path, reason);
}

bool ImageDB::prepareConnection(const QString &path, QString *reason)
{
    // Room for the image table's URL index of a large collection, so that
    // look-ups do not slow down as the collection grows.
    execute(kCacheSize);
    {
        QSqlQuery mode(database());
        if (!mode.exec(sql(kWalMode)) || !mode.next() ||
            mode.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            LOG_WARN << "No write-ahead log, every commit waits for the disk:"
                     << mode.lastError().text();
    }
    execute(kSynchronous);

    for (const DatabaseFile::Table &table : kTables) {
        if (!hasTable(table.name)) {
            createTable();
            break;
        }
    }
    for (const DatabaseFile::Table &table : kTables) {
        if (!hasTable(table.name)) {
            *reason = tr("the table %1 cannot be made").arg(table.name);
            return false;
        }
    }
    QString error;
    if (!canWrite(&error)) {
        *reason = tr("it cannot be written: %1").arg(error);
        return false;
    }
    loadDB(path);
    return true;
}

bool ImageDB::canWrite(QString *error)
{
    // Writes the one value that changes nothing: a database that can only be
    // read must not pass for usable.
    QSqlQuery query(database());
    if (!query.exec(sql(kBeginImmediate))) {
        *error = query.lastError().text();
        return false;
    }
    int version = 0;
    if (query.exec(QStringLiteral("PRAGMA user_version;")) && query.next())
        version = query.value(0).toInt();
    query.finish();
    if (!query.exec(QStringLiteral("PRAGMA user_version = %1;").arg(version))) {
        *error = query.lastError().text();
        Sqlite::rollback();
        return false;
    }
    if (!Sqlite::commit()) {
        *error = database().lastError().text();
        Sqlite::rollback();
        return false;
    }
    return true;
}

void ImageDB::refuse(const QString &path, const QString &reason)
{
    LOG_ERROR << "Image database unavailable, nothing will be recorded:" << path << reason;
    m_startupWarning =
        tr("The database %1 cannot be used (%2): nothing can be recorded.").arg(path, reason);
    m_statements.clear();
    close();
}

void ImageDB::createTable()
{
    const bool began = beginBatch();
    for (const char *statementText :
         {kCreateUser, kCreateAlbum, kCreateImage, kCreateAlbumIndex, kCreateImageIndex})
        exec(sql(statementText));
    if (began && !endBatch())
        LOG_ERROR << database().lastError().text();
}

void ImageDB::loadDB(const QString &path)
{
    QSqlQuery query(database());
    query.prepare(sql(kAttach));
    // Read-only, so that a transaction that takes the write lock does not
    // wait for this second handle on the same file to take it too.
    QUrl uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    uri.setQuery(QStringLiteral("mode=ro"));
    query.bindValue(QStringLiteral(":path"), uri.toString(QUrl::FullyEncoded));
    if (!query.exec())
        LOG_ERROR << kAttach << query.lastError().text();
}

void ImageDB::unloadDB()
{
    QSqlQuery query(database());
    if (!query.exec(sql(kDetach)))
        LOG_ERROR << kDetach << query.lastError().text();
    if (!query.exec(sql(kVacuum)))
        LOG_ERROR << kVacuum << query.lastError().text();
}

// ---------------------------------------------------------------------------
// Calls from any thread.

int ImageDB::updateUser(const QString &id, const QString &nicky)
{
    const QVariant answer = call(
        &ImageDB::signalUpdateUserFinish,
        [&](quint64 request) { emit signalUpdateUser(request, id, nicky); }, -1);
    return answer.isValid() ? answer.toInt() : -1;
}

bool ImageDB::updateAlbum(int userKey, RemoteAlbum &album)
{
    const QVariantList answer =
        call(
            &ImageDB::signalUpdateAlbumFinish,
            [&](quint64 request) { emit signalUpdateAlbum(request, userKey, album); }, QVariant())
            .toList();
    if (answer.size() != 2)
        return false;
    album = answer.at(1).value<RemoteAlbum>();
    return answer.at(0).toBool();
}

bool ImageDB::updateImage(int albumKey, RemoteImage &image)
{
    const QVariantList answer =
        call(
            &ImageDB::signalUpdateImageFinish,
            [&](quint64 request) { emit signalUpdateImage(request, albumKey, image); }, QVariant())
            .toList();
    if (answer.size() != 2)
        return false;
    image = answer.at(1).value<RemoteImage>();
    return answer.at(0).toBool();
}

bool ImageDB::isImageSuccess(const RemoteImage &image)
{
    if (m_successes.contains(image))
        return true;
    return call(
               &ImageDB::signalIsImageSuccessFinish,
               [&](quint64 request) { emit signalIsImageSuccess(request, image); }, false)
        .toBool();
}

void ImageDB::setImageSuccess(const RemoteImage &image)
{
    const bool usable = isUsable();
    // Only the clock here: the image workers must not wait, and formatting
    // through the system locale is not safe from several threads at once (a
    // worker's first time came out empty).
    const bool wake = m_successes.add({image, QDateTime::currentMSecsSinceEpoch()}, usable);
    if (!usable)
        return;
    if (m_broker.isServiceThread()) {
        saveImageSuccess();
        return;
    }
    // Images that complete while a write is under way share the next one.
    if (wake)
        QMetaObject::invokeMethod(this, &ImageDB::slotWriteSuccesses, Qt::QueuedConnection);
}

WeiboUserVector ImageDB::getLatestUsers(int count)
{
    LOG_TRACE << "signalGetLatestUsers:" << count;
    const WeiboUserVector users =
        call(
            &ImageDB::signalGetLatestUsersFinish,
            [&](quint64 request) { emit signalGetLatestUsers(request, count); }, QVariant())
            .value<WeiboUserVector>();
    LOG_TRACE << "getLatestUsers:" << users.size();
    return users;
}

int ImageDB::getPageCount(int pageSize)
{
    return call(
               &ImageDB::signalGetPageCountFinish,
               [&](quint64 request) { emit signalGetPageCount(request, pageSize); }, 0)
        .toInt();
}

AlbumPage ImageDB::getPage(int page, int pageSize)
{
    return call(
               &ImageDB::signalGetPageFinish,
               [&](quint64 request) { emit signalGetPage(request, page, pageSize); }, QVariant())
        .value<AlbumPage>();
}

void ImageDB::exportImage(int userKey, const QString &nicky)
{
    if (!isUsable())
        return;
    // The settings belong to the caller's thread; read them here.
    Config *config = Config::instance();
    emit signalExportImage(userKey, nicky, config->saveDir(), config->textEditor());
}

void ImageDB::removeUser(int userKey)
{
    if (!isUsable())
        return;
    emit signalRemoveUser(userKey);
}

void ImageDB::clearAll()
{
    // The completed images answer isImageSuccess() without queueing, so they
    // are forgotten at once; the tables follow in queue order.
    m_successes.clear();
    if (isUsable())
        QTimer::singleShot(0, this, &ImageDB::slotClearAll);
}

bool ImageDB::batchRequest(BatchAction action)
{
    // Already in the service thread: a request to ourselves would only go round.
    if (m_broker.isServiceThread()) {
        switch (action) {
        case BatchBegin:
            return beginBatch();
        case BatchCommit:
            return endBatch();
        case BatchRollback:
            abortBatch();
            return true;
        }
        return false;
    }
    return call(
               &ImageDB::signalBatchFinish,
               [&](quint64 request) { emit signalBatch(request, int(action)); }, false)
        .toBool();
}

bool ImageDB::transaction()
{
    return batchRequest(BatchBegin);
}

bool ImageDB::commit()
{
    return batchRequest(BatchCommit);
}

bool ImageDB::rollback()
{
    return batchRequest(BatchRollback);
}

void ImageDB::flushImageSuccess()
{
    call(
        &ImageDB::signalSaveImageSuccessFinish,
        [&](quint64 request) { emit signalSaveImageSuccess(request); }, QVariant());
}

void ImageDB::setSaveInterval(int msec)
{
    if (msec <= 0)
        return;
    m_saveInterval = msec;
    QMetaObject::invokeMethod(
        this,
        [this, msec] {
            if (m_timer)
                m_timer->start(msec);
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// Service thread.

void ImageDB::slotInitialize()
{
    LOG_TRACE << "db connect 2";
    initialize(m_path, m_requestedConnection);

    // Answers are stored as soon as they are made: a queued hop inside this
    // thread would cost a turn of the event loop on every call.

    connect(this, &ImageDB::signalUpdateUserResult, this, &ImageDB::slotUpdateUserResult,
            Qt::DirectConnection);
    connect(this, &ImageDB::signalUpdateAlbumResult, this, &ImageDB::slotUpdateAlbumResult,
            Qt::DirectConnection);
    connect(this, &ImageDB::signalUpdateImageResult, this, &ImageDB::slotUpdateImageResult,
            Qt::DirectConnection);
    connect(this, &ImageDB::signalIsImageSuccessResult, this, &ImageDB::slotIsImageSuccessResult,
            Qt::DirectConnection);
    connect(this, &ImageDB::signalGetLatestUsersResult, this, &ImageDB::slotGetLatestUsersResult,
            Qt::DirectConnection);
    connect(this, &ImageDB::signalGetPageCountResult, this, &ImageDB::slotGetPageCountResult,
            Qt::DirectConnection);
    connect(this, &ImageDB::signalGetPageResult, this, &ImageDB::slotGetPageResult,
            Qt::DirectConnection);
    connect(this, &ImageDB::signalBatchResult, this, &ImageDB::slotBatchResult,
            Qt::DirectConnection);
    connect(this, &ImageDB::signalSaveImageSuccessResult, this,
            &ImageDB::slotSaveImageSuccessResult, Qt::DirectConnection);

    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &ImageDB::slotTimerUpdate);
    m_timer->start(m_saveInterval.load());
    emit signalInitFinish();
}

void ImageDB::slotFinilize()
{
    delete m_timer;
    m_timer = nullptr;
    if (m_batchDepth > 0) {
        // A caller that began a batch and never ended it: keep its work.
        LOG_ERROR << "Unfinished batch at shutdown, depth" << m_batchDepth;
        m_batchDepth = 1;
        endBatch();
    }
    if (isUsable()) {
        saveImageSuccess();
        m_statements.clear();
        unloadDB();
    }
    m_statements.clear();
    close();
    if (m_ownerThread)
        moveToThread(m_ownerThread);
}

QSqlQuery ImageDB::statement(const QString &text)
{
    const auto it = m_statements.constFind(text);
    if (it != m_statements.constEnd())
        return it.value();
    QSqlQuery query(database());
    query.setForwardOnly(true);
    // A statement that does not prepare (no schema, broken file) is tried
    // afresh next time instead of being kept; its exec() then fails and logs.
    if (query.prepare(text))
        m_statements.insert(text, query);
    else
        LOG_ERROR << text << query.lastError().text();
    return query;
}

bool ImageDB::execute(const char *text, QString *error)
{
    QSqlQuery query(database());
    if (query.exec(sql(text)))
        return true;
    if (error)
        *error = query.lastError().text();
    return false;
}

bool ImageDB::beginBatch()
{
    QString error;
    if (m_batchDepth == 0 && !execute(kBeginImmediate, &error)) {
        LOG_ERROR << "BEGIN failed:" << error;
        return false;
    }
    ++m_batchDepth;
    return true;
}

bool ImageDB::endBatch()
{
    if (m_batchDepth == 0)
        return false;
    if (--m_batchDepth > 0)
        return true;
    if (Sqlite::commit())
        return true;
    LOG_ERROR << "COMMIT failed:" << database().lastError().text();
    // Leaving the transaction open would swallow every later write.
    Sqlite::rollback();
    return false;
}

bool ImageDB::commitOpenWork()
{
    // Commits what the open batch has done so far and carries the batch on in
    // a new transaction, so that its callers see no difference.
    bool committed = Sqlite::commit();
    if (!committed) {
        LOG_ERROR << "COMMIT failed:" << database().lastError().text();
        Sqlite::rollback();
    }
    QString error;
    if (!execute(kBeginImmediate, &error))
        LOG_ERROR << "BEGIN failed:" << error;
    return committed;
}

void ImageDB::abortBatch()
{
    if (m_batchDepth == 0)
        return;
    // Inside a batch shared with other callers only the failed statement is
    // lost, and it changed nothing; the shared batch goes on.
    if (--m_batchDepth == 0)
        Sqlite::rollback();
}

int ImageDB::lookUpInt(const QString &text, const QString &name, const QVariant &value)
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

int ImageDB::getUserKey(const QString &id)
{
    return lookUpInt(sql(kGetUserKey), QStringLiteral(":id"), id);
}

int ImageDB::getAlbumKey(const RemoteAlbum &album)
{
    return lookUpInt(sql(kGetAlbumKey), QStringLiteral(":url"), album.album_url);
}

int ImageDB::getAlbumNextIndex(int albumKey)
{
    return lookUpInt(sql(kGetAlbumNextIndex), QStringLiteral(":key_id"), albumKey);
}

bool ImageDB::addAlbumNextIndex(int albumKey)
{
    QSqlQuery query = statement(sql(kAddAlbumNextIndex));
    FinishGuard guard(query);
    query.bindValue(QStringLiteral(":key_id"), albumKey);
    if (!query.exec()) {
        LOG_ERROR << kAddAlbumNextIndex << query.lastError().text();
        return false;
    }
    return true;
}

int ImageDB::getImageIndex(const RemoteImage &image)
{
    return lookUpInt(sql(kGetImageIndex), QStringLiteral(":key_id"), image.key);
}

int ImageDB::getImageKey(const RemoteImage &image)
{
    return lookUpInt(sql(kGetImageKey), QStringLiteral(":url"), encipher(image.url));
}

void ImageDB::slotUpdateUser(quint64 request, const QString &id, const QString &nicky)
{
    const bool began = beginBatch();
    int key = getUserKey(id);
    if (key == -1) {
        QSqlQuery query = statement(sql(kInsertUser));
        FinishGuard guard(query);
        query.bindValue(QStringLiteral(":id"), id);
        query.bindValue(QStringLiteral(":nicky"), nicky);
        if (query.exec()) {
            key = query.lastInsertId().toInt();
            // A user whose insert was not committed does not exist.
            if (began && !endBatch())
                key = -1;
        } else {
            LOG_ERROR << kInsertUser << query.lastError().text();
            if (began)
                abortBatch();
            key = -1;
        }
    } else {
        QSqlQuery query = statement(sql(kTouchUser));
        FinishGuard guard(query);
        query.bindValue(QStringLiteral(":key_id"), key);
        if (!query.exec())
            LOG_ERROR << kTouchUser << query.lastError().text();
        if (began)
            endBatch();
    }
    emit signalUpdateUserResult(request, key);
}

void ImageDB::slotUpdateAlbum(quint64 request, int user_key, RemoteAlbum album)
{
    int key = getAlbumKey(album);
    if (key != -1) {
        album.key = key;
        emit signalUpdateAlbumResult(request, true, album);
        return;
    }
    // Another process may record the same album between the look-up and the
    // insert: look again once the write lock is held.
    if (!beginBatch()) {
        emit signalUpdateAlbumResult(request, false, album);
        return;
    }
    key = getAlbumKey(album);
    if (key != -1) {
        endBatch();
        album.key = key;
        emit signalUpdateAlbumResult(request, true, album);
        return;
    }
    QSqlQuery query = statement(sql(kInsertAlbum));
    FinishGuard guard(query);
    query.bindValue(QStringLiteral(":user_key"), user_key);
    query.bindValue(QStringLiteral(":url"), album.album_url);
    query.bindValue(QStringLiteral(":title"), album.title);
    bool result = false;
    if (query.exec()) {
        key = query.lastInsertId().toInt();
        query.finish();
        result = endBatch();
        if (result)
            album.key = key;
    } else {
        LOG_ERROR << kInsertAlbum << query.lastError().text();
        abortBatch();
    }
    emit signalUpdateAlbumResult(request, result, album);
}

void ImageDB::slotUpdateImage(quint64 request, int album_key, RemoteImage image)
{
    const int key = getImageKey(image);
    if (key != -1) {
        const bool result = knownImage(key, image);
        emit signalUpdateImageResult(request, result, image);
        return;
    }
    // Reading next_index and moving it on is one step: another process
    // recording into the same album in between would hand out the same number.
    if (!beginBatch()) {
        emit signalUpdateImageResult(request, false, image);
        return;
    }
    bool result = false;
    RemoteImage recorded = image;
    const int again = getImageKey(image);
    if (again != -1) {
        result = knownImage(again, recorded);
        endBatch();
    } else if (newImage(album_key, recorded)) {
        result = endBatch();
    } else {
        abortBatch();
    }
    // A failed call leaves the caller's image as it was.
    emit signalUpdateImageResult(request, result, result ? recorded : image);
}

bool ImageDB::knownImage(int key, RemoteImage &image)
{
    image.key = key;
    const int index = getImageIndex(image);
    image.index_in_album = index;
    return index != -1;
}

bool ImageDB::newImage(int albumKey, RemoteImage &image)
{
    const int next = getAlbumNextIndex(albumKey);
    if (next == -1) {
        LOG_ERROR << "Next index error.";
        return false;
    }
    if (!addAlbumNextIndex(albumKey)) {
        LOG_ERROR << "Add album index error.";
        return false;
    }
    QSqlQuery query = statement(sql(kInsertImage));
    FinishGuard guard(query);
    query.bindValue(QStringLiteral(":album_key"), albumKey);
    query.bindValue(QStringLiteral(":index_in_album"), next);
    query.bindValue(QStringLiteral(":url"), encipher(image.url));
    query.bindValue(QStringLiteral(":abstract"), image.abstract);
    query.bindValue(QStringLiteral(":directory"), image.directory);
    if (!query.exec()) {
        LOG_ERROR << kInsertImage << query.lastError().text();
        return false;
    }
    image.key = query.lastInsertId().toInt();
    image.index_in_album = next;
    return true;
}

void ImageDB::slotIsImageSuccess(quint64 request, const RemoteImage &image)
{
    QSqlQuery query = statement(sql(kIsImageSuccess));
    FinishGuard guard(query);
    query.bindValue(QStringLiteral(":url"), encipher(image.url));
    bool result = false;
    if (!query.exec())
        LOG_ERROR << kIsImageSuccess << query.lastError().text();
    else if (query.next())
        result = !query.value(0).isNull();
    emit signalIsImageSuccessResult(request, result);
}

void ImageDB::slotTimerUpdate()
{
    // Writes that failed before (another process held the lock too long).
    if (m_successes.hasPending())
        saveImageSuccess();
}

void ImageDB::slotWriteSuccesses()
{
    // A wake-up that arrives after the service has ended finds nothing to do.
    if (m_broker.isServiceThread() && isUsable())
        saveImageSuccess();
}

void ImageDB::saveImageSuccess()
{
    int generation = 0;
    const QVector<SuccessQueue::Entry> entries = m_successes.takePending(&generation);
    QVector<RemoteImage> written;
    QVector<SuccessQueue::Entry> retry;
    if (!entries.isEmpty()) {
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
        const bool committed = began && (inBatch ? commitOpenWork() : endBatch());
        if (committed) {
            for (const SuccessQueue::Entry &entry : qAsConst(stamped))
                written.append(entry.image);
        } else {
            retry += stamped;
        }
    }
    m_successes.settle(generation, written, retry);
}

ImageDB::Stamp ImageDB::stampSuccess(const SuccessQueue::Entry &entry)
{
    QSqlQuery query = statement(sql(kStampSuccess));
    FinishGuard guard(query);
    query.bindValue(QStringLiteral(":success_time"), localTime(entry.completed));
    query.bindValue(QStringLiteral(":url"), encipher(entry.image.url));
    if (!query.exec()) {
        LOG_ERROR << kStampSuccess << query.lastError().text();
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

void ImageDB::slotSaveImageSuccess(quint64 request)
{
    saveImageSuccess();
    emit signalSaveImageSuccessResult(request);
}

void ImageDB::slotBatch(quint64 request, int action)
{
    bool result = false;
    switch (action) {
    case BatchBegin:
        result = beginBatch();
        break;
    case BatchCommit:
        result = endBatch();
        break;
    case BatchRollback:
        abortBatch();
        result = true;
        break;
    default:
        break;
    }
    emit signalBatchResult(request, result);
}

void ImageDB::slotGetLatestUsers(quint64 request, int count)
{
    LOG_TRACE << "slotGetLatestUsers:" << count;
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
    emit signalGetLatestUsersResult(request, users);
}

void ImageDB::slotGetPageCount(quint64 request, int page_size)
{
    int pages = 0;
    if (page_size < 1) {
        LOG_ERROR << "Invalid page size" << page_size;
    } else {
        QSqlQuery query = statement(sql(kUserCount));
        FinishGuard guard(query);
        if (!query.exec()) {
            LOG_ERROR << kUserCount << query.lastError().text();
        } else if (query.next()) {
            const int count = query.value(0).toInt();
            pages = qMax(1, (count + page_size - 1) / page_size);
        }
    }
    emit signalGetPageCountResult(request, pages);
}

void ImageDB::slotGetPage(quint64 request, int page, int page_size)
{
    AlbumPage items;
    if (page < 0 || page_size < 1) {
        LOG_ERROR << "Invalid page" << page << page_size;
        emit signalGetPageResult(request, items);
        return;
    }

    QSqlQuery users = statement(sql(kUserPage));
    FinishGuard usersGuard(users);
    users.bindValue(QStringLiteral(":start"), qint64(page) * page_size);
    users.bindValue(QStringLiteral(":size"), page_size);
    if (!users.exec()) {
        LOG_ERROR << kUserPage << users.lastError().text();
        emit signalGetPageResult(request, items);
        return;
    }

    const QSqlRecord record = users.record();
    const int keyColumn = record.indexOf(QStringLiteral("key_id"));
    const int idColumn = record.indexOf(QStringLiteral("id"));
    const int nickyColumn = record.indexOf(QStringLiteral("nicky"));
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
    emit signalGetPageResult(request, items);
}

void ImageDB::slotRemoveUser(int key)
{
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

void ImageDB::slotClearAll()
{
    m_successes.clear();
    for (const char *statementText : kClearAll)
        exec(sql(statementText));
}

void ImageDB::slotExportImage(int key, const QString &nicky, const QString &folder,
                              const QString &editor)
{
    QTemporaryFile temp;
    if (!temp.open()) {
        LOG_ERROR << "Open temp file error." << temp.errorString();
        return;
    }

    QSqlQuery albums = statement(sql(kUserAlbums));
    FinishGuard albumsGuard(albums);
    albums.bindValue(QStringLiteral(":user_key"), key);
    if (!albums.exec()) {
        LOG_ERROR << kUserAlbums << albums.lastError().text();
        return;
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
            temp.write(
                (m_cipher.decryptText(url.toString()) + QStringLiteral("\r\n")).toLocal8Bit());
        }
        images.finish();
    }
    albums.finish();

    // The nickname comes from the service's pages: it may name one file inside
    // the save folder and nothing else.
    const int maxName = kMaxFileNameBytes - int(sizeof(kListSuffix) - 1);
    const QString name = safeFileName(nicky, QString::number(key), maxName);
    const QString path = folder + name + QLatin1String(kListSuffix);
    if (!temp.flush()) {
        LOG_ERROR << "Write temp file error." << temp.errorString();
        return;
    }
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        LOG_ERROR << "Can not replace the list file" << path;
        return;
    }
    if (!QFile::copy(temp.fileName(), path)) {
        LOG_ERROR << "Can not write the list file" << path;
        return;
    }
    if (!QProcess::startDetached(editor, {path}))
        LOG_ERROR << "Can not start the text editor" << editor << path;
}

void ImageDB::storeAnswer(quint64 request, const QVariant &answer,
                          void (ImageDB::*finishSignal)(quint64))
{
    m_broker.answer(request, answer, [&] { emit(this->*finishSignal)(request); });
}

void ImageDB::slotUpdateUserResult(quint64 request, int key_id)
{
    storeAnswer(request, key_id, &ImageDB::signalUpdateUserFinish);
}

void ImageDB::slotUpdateAlbumResult(quint64 request, bool result, const RemoteAlbum &album)
{
    storeAnswer(request, QVariantList{result, QVariant::fromValue(album)},
                &ImageDB::signalUpdateAlbumFinish);
}

void ImageDB::slotUpdateImageResult(quint64 request, bool result, const RemoteImage &image)
{
    storeAnswer(request, QVariantList{result, QVariant::fromValue(image)},
                &ImageDB::signalUpdateImageFinish);
}

void ImageDB::slotIsImageSuccessResult(quint64 request, bool result)
{
    storeAnswer(request, result, &ImageDB::signalIsImageSuccessFinish);
}

void ImageDB::slotGetLatestUsersResult(quint64 request, const WeiboUserVector &users)
{
    LOG_TRACE << "slotGetLatestUsersResult:" << users.size();
    storeAnswer(request, QVariant::fromValue(users), &ImageDB::signalGetLatestUsersFinish);
}

void ImageDB::slotGetPageCountResult(quint64 request, int page_count)
{
    storeAnswer(request, page_count, &ImageDB::signalGetPageCountFinish);
}

void ImageDB::slotGetPageResult(quint64 request, const AlbumPage &page)
{
    storeAnswer(request, QVariant::fromValue(page), &ImageDB::signalGetPageFinish);
}

void ImageDB::slotBatchResult(quint64 request, bool result)
{
    storeAnswer(request, result, &ImageDB::signalBatchFinish);
}

void ImageDB::slotSaveImageSuccessResult(quint64 request)
{
    storeAnswer(request, true, &ImageDB::signalSaveImageSuccessFinish);
}
