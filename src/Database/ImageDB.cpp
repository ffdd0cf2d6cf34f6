#include "ImageDB.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSemaphore>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QUrl>

#include "Common/Config.h"
#include "Database/DatabaseFile.h"
#include "Database/ListExport.h"
#include "Logger/Logger.h"
#include "base/lazy_instance.h"

namespace {

base::LazyInstance<ImageDB> g_imageDB;

QMutex g_settingsLock;
ImageDB::Settings g_settings;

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

// Another process on the same file (the window and the command-line program)
// holds the write lock for a few milliseconds at a time.
constexpr int kBusyTimeoutMs = 5000;

QString sql(const char *text)
{
    return QString::fromLatin1(text);
}

} // namespace

void ImageDB::setSettings(const Settings &settings)
{
    QMutexLocker locker(&g_settingsLock);
    g_settings = settings;
}

ImageDB::Settings ImageDB::settings()
{
    QMutexLocker locker(&g_settingsLock);
    return g_settings;
}

ImageDB *ImageDB::instance()
{
    return g_imageDB.get();
}

ImageDB::ImageDB()
    : ImageDB(Config::databasePath())
{
    setWriteFailureLimit(settings().writeFailureLimitMs);
}

ImageDB::ImageDB(const QString &path, int saveIntervalMs, const QString &connectionName)
    : Sqlite(nullptr)
    , m_path(path)
    , m_requestedConnection(connectionName)
    , m_store(database(), settings().cipher, m_successes)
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
    qRegisterMetaType<ImageDB::Work>("ImageDB::Work");
    connect(this, &ImageDB::signalCall, this, &ImageDB::slotCall, Qt::QueuedConnection);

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
    const Outcome<void> opened = openDatabase(path, connectionName);
    if (!opened) {
        refuse(path, opened.errorText());
        return false;
    }
    m_usable = true;
    return true;
}

Outcome<void> ImageDB::openDatabase(const QString &path, const QString &connectionName)
{
    setConnectOptions(
        QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1;QSQLITE_OPEN_URI").arg(kBusyTimeoutMs));
    // A broken file is set aside once; what stands there then must do.
    for (int attempt = 0;; ++attempt) {
        const QString identity = DatabaseFile::identity(path);
        Outcome<void> inspected = DatabaseFile::inspectFile(path);
        if (inspected) {
            if (!Sqlite::initialize(path, connectionName)) {
                const Failure failure =
                    Failure::of(Failure::Kind::Unavailable, database().lastError().text());
                close();
                return failure;
            }
            inspected = DatabaseFile::inspect(database(), ImageStore::tables());
        }
        if (inspected)
            break;
        close();
        if (inspected.kind() != Failure::Kind::Damaged || attempt > 0)
            return inspected;
        const QString problem = inspected.errorText();
        const Outcome<QString> kept = DatabaseFile::setAside(path, identity);
        if (!kept)
            return Failure::of(
                kept.kind(),
                tr("%1, and it cannot be moved aside: %2").arg(problem, kept.errorText()));
        m_startupWarning =
            tr("The database %1 could not be used (%2); it was kept as %3 and a new one was made.")
                .arg(path, problem, *kept);
        // The window shows it, the command-line program prints it.
        LOG_WARN.noquote() << m_startupWarning;
    }
    return prepareConnection(path);
}

Outcome<void> ImageDB::prepareConnection(const QString &path)
{
    // Room for the image table's URL index of a large collection, so that
    // look-ups do not slow down as the collection grows.
    exec(sql(kCacheSize));
    {
        QSqlQuery mode(database());
        if (!mode.exec(sql(kWalMode)) || !mode.next() ||
            mode.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            LOG_WARN << "No write-ahead log, every commit waits for the disk:"
                     << mode.lastError().text();
    }
    exec(sql(kSynchronous));

    for (const DatabaseFile::Table &table : ImageStore::tables()) {
        if (!hasTable(table.name)) {
            createTable();
            break;
        }
    }
    for (const DatabaseFile::Table &table : ImageStore::tables()) {
        if (!hasTable(table.name))
            return Failure::of(Failure::Kind::Io,
                               tr("the table %1 cannot be made").arg(table.name));
    }
    m_store.addMissingColumns();
    const Outcome<QString> identity = m_store.canWrite();
    if (!identity)
        return Failure::of(identity.kind(),
                           tr("it cannot be written: %1").arg(identity.errorText()));
    loadDB(path);
    openJournal(path, *identity);
    return Outcome<void>::success();
}

void ImageDB::openJournal(const QString &path, const QString &identity)
{
    PendingRecords left;
    QStringList warnings;
    if (m_journal.open(path, identity, &left, &warnings))
        m_store.setJournal(&m_journal);
    // Records that are set aside will not be written: the default log must hear of it.
    for (const QString &warning : qAsConst(warnings))
        LOG_ERROR.noquote() << "Journal of records:" << warning;
    m_journalWarnings = warnings;
    if (!left.isEmpty()) {
        LOG_WARN << "Writing the records an earlier run could not write:" << left.writes.size()
                 << "writes," << left.successes.size() << "completed images";
        m_store.restore(left);
    }
}

void ImageDB::refuse(const QString &path, const QString &reason)
{
    LOG_ERROR << "Image database unavailable, nothing will be recorded:" << path << reason;
    m_startupWarning =
        tr("The database %1 cannot be used (%2): nothing can be recorded.").arg(path, reason);
    m_store.clear();
    close();
}

void ImageDB::createTable()
{
    const bool began = m_store.beginBatch();
    for (const char *statementText :
         {kCreateUser, kCreateAlbum, kCreateImage, kCreateAlbumIndex, kCreateImageIndex})
        exec(sql(statementText));
    if (began && !m_store.endBatch())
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

void ImageDB::unloadDB(bool vacuum)
{
    QSqlQuery query(database());
    if (!query.exec(sql(kDetach)))
        LOG_ERROR << kDetach << query.lastError().text();
    if (vacuum && !query.exec(sql(kVacuum)))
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

int ImageDB::lookUpUser(const QString &id, const QString &nicky)
{
    return ask("lookUpUser", -1, [&] { return m_store.updateUser(id, nicky, false); });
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
    // Only the clock here: the image workers must not wait.
    const bool wake = m_successes.add({image, QDateTime::currentMSecsSinceEpoch()}, usable);
    if (!usable)
        return;
    if (m_broker.isServiceThread()) {
        saveImageSuccess();
        return;
    }
    // Images that complete while a write is under way share the next one.
    if (wake)
        QMetaObject::invokeMethod(
            this,
            [this] {
                // A wake-up that arrives after the service has ended finds nothing to do.
                if (m_broker.isServiceThread() && isUsable())
                    successesWaiting();
            },
            Qt::QueuedConnection);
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

WeiboUserVector ImageDB::getUsers(QStringList *folders)
{
    if (folders)
        folders->clear();
    return ask("users", WeiboUserVector(), [&] { return m_store.users(folders); });
}

bool ImageDB::setUserFolder(const QString &userId, const QString &folder)
{
    return ask("setUserFolder", false, [&] { return m_store.setUserFolder(userId, folder); });
}

QVector<RemoteAlbum> ImageDB::getSiblingAlbums(int albumKey, QStringList *folders)
{
    if (folders)
        folders->clear();
    return ask("siblingAlbums", QVector<RemoteAlbum>(),
               [&] { return m_store.siblingAlbums(albumKey, folders); });
}

bool ImageDB::setAlbumFolder(int albumKey, const QString &folder)
{
    return ask("setAlbumFolder", false, [&] { return m_store.setAlbumFolder(albumKey, folder); });
}

void ImageDB::noteAlbumFiles(int albumKey, const AlbumFiles &files)
{
    serve("noteAlbumFiles", [&] { m_store.noteAlbumFiles(albumKey, files); });
}

std::optional<AlbumImageCounts> ImageDB::getAlbumImageCounts(int albumKey)
{
    return ask("albumImageCounts", std::optional<AlbumImageCounts>(),
               [&] { return m_store.albumImageCounts(albumKey); });
}

std::optional<AlbumWalk> ImageDB::getAlbumWalk(int albumKey)
{
    return ask("albumWalk", std::optional<AlbumWalk>(),
               [&] { return m_store.albumWalk(albumKey); });
}

bool ImageDB::setLastDownload(const QString &userId)
{
    return ask("setLastDownload", false, [&] { return m_store.setLastDownload(userId); });
}

bool ImageDB::setAlbumWalk(int albumKey, int statedCount, int pagesFailed)
{
    return ask("setAlbumWalk", false,
               [&] { return m_store.setAlbumWalk(albumKey, statedCount, pagesFailed); });
}

void ImageDB::exportImage(int userKey, const QString &nicky, const QString &folder,
                          const QString &editor)
{
    if (!isUsable())
        return;
    emit signalExportImage(userKey, nicky, folder, editor);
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

bool ImageDB::transaction()
{
    return ask("transaction", false, [&] { return m_store.beginBatch(); });
}

bool ImageDB::commit()
{
    return ask("commit", false, [&] { return m_store.endBatch(); });
}

bool ImageDB::rollback()
{
    return serve("rollback", [&] { m_store.abortBatch(); });
}

void ImageDB::flushImageSuccess()
{
    serve("flushImageSuccess", [&] { saveImageSuccess(); });
}

QString ImageDB::failureMessage() const
{
    return tr("the database cannot be written: %1 (%2)")
        .arg(m_store.failure(), QDir::toNativeSeparators(m_path));
}

QString ImageDB::writeFailure()
{
    return ask("writeFailure", QString(),
               [&] { return m_store.isFailing() ? failureMessage() : QString(); });
}

void ImageDB::setWriteFailureLimit(int msec)
{
    if (msec > 0)
        m_writeFailureLimit = msec;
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
    m_retryTimer = new QTimer(this);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, [this] {
        if (isUsable() && m_store.isFailing())
            saveImageSuccess();
    });
    m_successTimer = new QTimer(this);
    m_successTimer->setSingleShot(true);
    connect(m_successTimer, &QTimer::timeout, this, [this] {
        if (isUsable())
            writeSuccessesNow();
    });
    m_store.setFailureHandler([this](bool failing) { writeFailureChanged(failing); });
    initialize(m_path, m_requestedConnection);
    // What an earlier run left goes in before anything new.
    if (isUsable())
        saveImageSuccess();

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

    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &ImageDB::slotTimerUpdate);
    m_timer->start(m_saveInterval.load());
    emit signalInitFinish();
}

void ImageDB::slotFinilize()
{
    delete m_timer;
    m_timer = nullptr;
    delete m_retryTimer;
    m_retryTimer = nullptr;
    delete m_successTimer;
    m_successTimer = nullptr;
    m_store.endOpenBatch();
    if (isUsable()) {
        saveImageSuccess();
        m_store.keepRefused();
        m_store.clear();
        unloadDB(!m_store.isFailing());
    }
    m_store.setJournal(nullptr);
    m_journal.close();
    m_store.clear();
    close();
    if (m_ownerThread)
        moveToThread(m_ownerThread);
}

void ImageDB::saveImageSuccess()
{
    m_store.writeSuccesses();
}

bool ImageDB::event(QEvent *event)
{
    // What a request reads may depend on the images completed before it: those still waiting
    // for their commit go into the file first.
    if (event->type() == QEvent::MetaCall && m_successTimer && m_successTimer->isActive()) {
        m_successTimer->stop();
        writeSuccessesNow();
    }
    return Sqlite::event(event);
}

void ImageDB::successesWaiting()
{
    if (!m_successTimer || m_successTimer->isActive())
        return;
    const qint64 since =
        m_lastSuccessWrite.isValid() ? m_lastSuccessWrite.elapsed() : kSuccessWriteSpacing;
    if (since >= kSuccessWriteSpacing)
        writeSuccessesNow();
    else
        m_successTimer->start(int(kSuccessWriteSpacing - since));
}

void ImageDB::writeSuccessesNow()
{
    m_lastSuccessWrite.start();
    saveImageSuccess();
}

void ImageDB::writeFailureChanged(bool failing)
{
    if (!m_retryTimer)
        return;
    if (!failing) {
        m_retryTimer->stop();
        if (m_cannotWriteSaid)
            LOG_WARN << "The database can be written again:" << m_path;
        m_cannotWriteSaid = false;
        return;
    }
    const int limit = m_writeFailureLimit.load();
    if (!m_retryTimer->isActive())
        m_retryTimer->start(qBound(10, limit / 4, 1000));
    if (!m_cannotWriteSaid && m_store.failingForMs() >= limit) {
        m_cannotWriteSaid = true;
        const QString message = failureMessage();
        LOG_ERROR.noquote() << message;
        emit signalCannotWrite(message);
    }
}

void ImageDB::slotUpdateUser(quint64 request, const QString &id, const QString &nicky)
{
    emit signalUpdateUserResult(request, m_store.updateUser(id, nicky));
}

void ImageDB::slotUpdateAlbum(quint64 request, int user_key, RemoteAlbum album)
{
    const bool result = m_store.updateAlbum(user_key, album);
    emit signalUpdateAlbumResult(request, result, album);
}

void ImageDB::slotUpdateImage(quint64 request, int album_key, RemoteImage image)
{
    const bool result = m_store.updateImage(album_key, image);
    emit signalUpdateImageResult(request, result, image);
}

void ImageDB::slotIsImageSuccess(quint64 request, const RemoteImage &image)
{
    emit signalIsImageSuccessResult(request, m_store.isImageSuccess(image));
}

void ImageDB::slotGetLatestUsers(quint64 request, int count)
{
    LOG_TRACE << "slotGetLatestUsers:" << count;
    emit signalGetLatestUsersResult(request, m_store.latestUsers(count));
}

void ImageDB::slotGetPageCount(quint64 request, int page_size)
{
    emit signalGetPageCountResult(request, m_store.pageCount(page_size));
}

void ImageDB::slotGetPage(quint64 request, int page, int page_size)
{
    emit signalGetPageResult(request, m_store.page(page, page_size));
}

void ImageDB::slotRemoveUser(int key)
{
    m_store.removeUser(key);
}

void ImageDB::slotExportImage(int key, const QString &nicky, const QString &folder,
                              const QString &editor)
{
    ListExport list;
    QStringList urls;
    if (!list.open() || !m_store.userImageUrls(key, &urls)) {
        emit imageListExported(key, QString(), false);
        return;
    }
    for (const QString &url : qAsConst(urls))
        list.append(url);
    if (!list.save(folder, nicky, key)) {
        emit imageListExported(key, QString(), false);
        return;
    }
    emit imageListExported(key, list.path(), list.openWith(editor));
}

void ImageDB::slotTimerUpdate()
{
    // Writes that failed before (another process held the lock too long).
    if (m_successes.hasPending())
        saveImageSuccess();
}

void ImageDB::slotClearAll()
{
    m_successes.clear();
    m_store.forgetRefused();
    m_store.forgetAlbumFiles();
    for (const char *statementText : kClearAll)
        exec(sql(statementText));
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

void ImageDB::slotCall(quint64 request, const QByteArray &name, const ImageDB::Work &work)
{
    Q_UNUSED(name)
    work();
    storeAnswer(request, true, &ImageDB::signalCallFinish);
}
