#include "ImageDB.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>
#include <QSemaphore>
#include <QSqlError>
#include <QSqlRecord>
#include <QTemporaryFile>
#include <QTimer>

#include "Common/Config.h"
#include "Common/FileNames.h"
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
const char kSetSuccessTime[] =
    "UPDATE image SET success_time = :success_time WHERE key_id = :key_id;";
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

// How long both sides keep polling before they go to sleep. A call's answer
// usually comes back well within this, and sleeping threads are slow to wake.
constexpr qint64 kServiceSpinNs = 200000;
constexpr qint64 kCallerSpinNs = 100000;

// Serves posted events like QThread::exec(), but after the last one keeps
// polling for a short while before it sleeps, so that a caller waiting for an
// answer does not pay for waking this thread up.
class ServiceThread final : public QThread
{
public:
    void stop()
    {
        m_stop = true;
        if (QAbstractEventDispatcher *dispatcher = eventDispatcher())
            dispatcher->wakeUp();
    }

protected:
    void run() override
    {
        QAbstractEventDispatcher *dispatcher = eventDispatcher();
        QElapsedTimer idle;
        idle.start();
        while (!m_stop.load()) {
            if (dispatcher->processEvents(QEventLoop::AllEvents)) {
                idle.restart();
            } else if (idle.nsecsElapsed() < kServiceSpinNs) {
                // Polling must not keep a caller on the same core from running.
                QThread::yieldCurrentThread();
            } else {
                dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
                idle.restart();
            }
        }
        // Requests sent before the stop (a removal, an export) are still served.
        QCoreApplication::sendPostedEvents();
    }

private:
    std::atomic<bool> m_stop{false};
};

QString sql(const char *text)
{
    return QString::fromLatin1(text);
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

    m_thread = std::make_unique<ServiceThread>();
    m_thread->setObjectName(QStringLiteral("ImageDB"));
    moveToThread(m_thread.get());
    connect(m_thread.get(), &QThread::started, this, &ImageDB::slotInitialize,
            Qt::DirectConnection);
    connect(m_thread.get(), &QThread::finished, this, &ImageDB::slotFinilize, Qt::DirectConnection);

    // A plain wait rather than a local event loop: an event delivered meanwhile
    // could ask for instance() again and spin on the half-made instance forever.
    QSemaphore ready;
    const QMetaObject::Connection readyConnection = connect(
        this, &ImageDB::signalInitFinish, this, [&ready] { ready.release(); },
        Qt::DirectConnection);
    m_thread->start(QThread::InheritPriority);
    ready.acquire();
    disconnect(readyConnection);
    m_serving = true;
}

ImageDB::~ImageDB()
{
    m_serving = false;
    m_ownerThread = QThread::currentThread();
    static_cast<ServiceThread *>(m_thread.get())->stop();
    m_thread->wait();
}

bool ImageDB::initialize(const QString &path, const QString &connectionName)
{
    const bool opened = Sqlite::initialize(path, connectionName);
    // Room for the image table's URL index of a large collection, so that
    // look-ups and the timed save do not slow down as the collection grows.
    exec(QStringLiteral("PRAGMA cache_size = -16384;"));
    if (!hasTable(QStringLiteral("image")))
        createTable();
    loadDB(path);
    if (!opened || !hasTable(QStringLiteral("image"))) {
        LOG_ERROR << "Image database unavailable, nothing will be recorded:" << path
                  << database().lastError().text();
        return false;
    }
    return true;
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
    query.bindValue(QStringLiteral(":path"), path);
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

template <typename Emit>
QVariant ImageDB::call(void (ImageDB::*finishSignal)(quint64), Emit emitRequest,
                       const QVariant &failure)
{
    if (!isServing())
        return failure;
    const quint64 request = m_nextRequest.fetch_add(1, std::memory_order_relaxed);
    QEventLoop loop;
    connect(this, finishSignal, &loop, [&loop, request](quint64 done) {
        if (done == request)
            loop.quit();
    });
    emitRequest(request);
    if (!answeredSoon(request))
        loop.exec();
    QMutexLocker locker(&m_answerLock);
    return m_answers.take(request);
}

bool ImageDB::answeredSoon(quint64 request)
{
    // From the service thread itself nobody else would answer.
    if (QThread::currentThread() == m_thread.get())
        return false;
    QElapsedTimer timer;
    timer.start();
    quint64 seen = 0;
    for (unsigned round = 0;; ++round) {
        const quint64 answered = m_answered.load(std::memory_order_acquire);
        if (answered != seen) {
            seen = answered;
            QMutexLocker locker(&m_answerLock);
            if (m_answers.contains(request))
                return true;
        }
        if (round % 16 == 15) {
            if (timer.nsecsElapsed() >= kCallerSpinNs)
                return false;
            QThread::yieldCurrentThread();
        }
    }
}

void ImageDB::storeAnswer(quint64 request, const QVariant &answer,
                          void (ImageDB::*finishSignal)(quint64))
{
    {
        QMutexLocker locker(&m_answerLock);
        m_answers.insert(request, answer);
    }
    emit(this->*finishSignal)(request);
    // Only now may a polling caller go on: were it to drop its loop while the
    // finish event is being posted to it, both threads would fight over its
    // event queue.
    m_answered.fetch_add(1, std::memory_order_release);
}

bool ImageDB::isServing() const
{
    return m_serving.load();
}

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
    {
        QMutexLocker locker(&m_successLock);
        if (m_successSet.contains(image))
            return true;
    }
    return call(
               &ImageDB::signalIsImageSuccessFinish,
               [&](quint64 request) { emit signalIsImageSuccess(request, image); }, false)
        .toBool();
}

void ImageDB::setImageSuccess(const RemoteImage &image)
{
    QMutexLocker locker(&m_successLock);
    m_successSet.insert(image);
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
    // The settings belong to the caller's thread; read them here.
    Config *config = Config::instance();
    emit signalExportImage(userKey, nicky, config->saveDir(), config->textEditor());
}

void ImageDB::removeUser(int userKey)
{
    emit signalRemoveUser(userKey);
}

void ImageDB::clearAll()
{
    // The set answers isImageSuccess() without queueing, so it is emptied at
    // once; the tables follow in queue order.
    {
        QMutexLocker locker(&m_successLock);
        m_successSet.clear();
    }
    QTimer::singleShot(0, this, &ImageDB::slotClearAll);
}

bool ImageDB::batchRequest(BatchAction action)
{
    // Already in the service thread: a request to ourselves would only go round.
    if (QThread::currentThread() == m_thread.get()) {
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
    saveImageSuccess();
    m_statements.clear();
    unloadDB();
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

bool ImageDB::beginBatch()
{
    if (m_batchDepth == 0 && !Sqlite::transaction()) {
        LOG_ERROR << "BEGIN failed:" << database().lastError().text();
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
    const int key = getAlbumKey(album);
    if (key != -1) {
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
        album.key = query.lastInsertId().toInt();
        result = true;
    } else {
        LOG_ERROR << kInsertAlbum << query.lastError().text();
    }
    emit signalUpdateAlbumResult(request, result, album);
}

void ImageDB::slotUpdateImage(quint64 request, int album_key, RemoteImage image)
{
    bool result = false;
    const int key = getImageKey(image);
    if (key != -1) {
        image.key = key;
        const int index = getImageIndex(image);
        image.index_in_album = index;
        result = index != -1;
        emit signalUpdateImageResult(request, result, image);
        return;
    }

    const int next = getAlbumNextIndex(album_key);
    if (next == -1) {
        LOG_ERROR << "Next index error.";
        emit signalUpdateImageResult(request, false, image);
        return;
    }
    image.index_in_album = next;
    if (!addAlbumNextIndex(album_key)) {
        LOG_ERROR << "Add album index error.";
        emit signalUpdateImageResult(request, false, image);
        return;
    }

    QSqlQuery query = statement(sql(kInsertImage));
    FinishGuard guard(query);
    query.bindValue(QStringLiteral(":album_key"), album_key);
    query.bindValue(QStringLiteral(":index_in_album"), next);
    query.bindValue(QStringLiteral(":url"), encipher(image.url));
    query.bindValue(QStringLiteral(":abstract"), image.abstract);
    query.bindValue(QStringLiteral(":directory"), image.directory);
    if (query.exec()) {
        image.key = query.lastInsertId().toInt();
        result = true;
    } else {
        LOG_ERROR << kInsertImage << query.lastError().text();
    }
    emit signalUpdateImageResult(request, result, image);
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
    bool pending = false;
    {
        QMutexLocker locker(&m_successLock);
        pending = !m_successSet.isEmpty();
    }
    if (pending)
        saveImageSuccess();
}

void ImageDB::saveImageSuccess()
{
    QSet<RemoteImage> snapshot;
    {
        QMutexLocker locker(&m_successLock);
        snapshot = m_successSet;
    }
    if (snapshot.isEmpty())
        return;

    const QString now =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const bool began = beginBatch();
    QSqlQuery query = statement(sql(kSetSuccessTime));
    for (const RemoteImage &image : qAsConst(snapshot)) {
        const int key = getImageKey(image);
        if (key == -1) {
            LOG_ERROR << "Can not find image key." << image.url;
            continue;
        }
        query.bindValue(QStringLiteral(":success_time"), now);
        query.bindValue(QStringLiteral(":key_id"), key);
        if (!query.exec())
            LOG_ERROR << kSetSuccessTime << query.lastError().text();
        query.finish();
    }
    if (began)
        endBatch();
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
    {
        QMutexLocker locker(&m_successLock);
        m_successSet.clear();
    }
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
