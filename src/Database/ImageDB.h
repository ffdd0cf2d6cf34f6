#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <functional>
#include <optional>

#include "Common/Outcome.h"
#include "Common/Records.h"
#include "Database/ImageStore.h"
#include "Database/RequestBroker.h"
#include "Database/Sqlite.h"
#include "Database/SuccessQueue.h"

class QTimer;

// The database service: owns the connection on a thread of its own and serves
// every request there; RequestBroker carries the requests and their answers,
// ImageStore holds the statements, ListExport writes a user's list file.
// Calls other than the original ones run through one generic call (serve()):
// a new call is one function body, not a signal, a slot and an answer member.
// A database that cannot be used is set aside at start for a fresh one; when
// no usable one can be made, every call answers its failure value at once.
// Completed images reach the file at once after they are reported, several in
// one commit, so that a crash loses at most those reported in that moment.
// Records the database refuses (its disk is full) are lost neither: the store
// makes them again, RecordJournal keeps them for the next start, and
// signalCannotWrite() says when they have waited too long.
class ImageDB final : public Sqlite
{
    Q_OBJECT

public:
    static constexpr int kDefaultSaveInterval = 30000;
    // How long records may be refused (a full disk) before signalCannotWrite() says so;
    // the process-wide service takes [Advanced] MAX_UNWRITTEN_TIME.
    static constexpr int kDefaultWriteFailureLimit = 10000;
    // Completed images are written at most once in this many milliseconds: images that come
    // faster share a commit, which costs more than the images it holds.
    static constexpr int kSuccessWriteSpacing = 10;
    // Work that a call runs on the service thread.
    using Work = std::function<void()>;

    // What the services are made with, from the settings.
    struct Settings
    {
        // [Advanced] CIPHER_KEY: the form of the stored addresses.
        TextCipher cipher = TextCipher::forRecords();
        // [Advanced] MAX_UNWRITTEN_TIME, for the process-wide service (see
        // setWriteFailureLimit()).
        int writeFailureLimitMs = kDefaultWriteFailureLimit;
    };
    // The programs hand their settings down once, before the first call of instance(); until
    // then the defaults hold.
    static void setSettings(const Settings &settings);
    static Settings settings();

    // The process-wide service on "runtime.dat" in the working folder.
    static ImageDB *instance();

    ImageDB();
    // A service of its own on any database file, under the settings' cipher; the connection
    // name must be unique among the services alive at the same time.
    explicit ImageDB(const QString &path, int saveIntervalMs = kDefaultSaveInterval,
                     const QString &connectionName = QStringLiteral("default"));
    ~ImageDB() override;

    bool initialize(const QString &path, const QString &connectionName) override;

    // Whether the service has a database it can read and write. When not,
    // nothing is recorded and every call answers its failure value at once.
    bool isUsable() const { return m_usable.load(); }
    // What went wrong at start, in one line for the user: the broken database
    // that was set aside for a fresh one, or why none can be used. Empty when
    // all went well.
    QString startupWarning() const { return m_startupWarning; }
    // The journals of records beside the database that could not be taken in (damaged, made
    // for another file) and were set aside, or why no journal can be kept; one line each, in
    // English. They are logged as errors already.
    QStringList journalWarnings() const { return m_journalWarnings; }

    // Blocking calls, from any thread.
    int updateUser(const QString &id, const QString &nicky);
    // As updateUser(), but a user recorded before keeps its place among the recent users: for
    // runs that only look (a dry run).
    int lookUpUser(const QString &id, const QString &nicky);
    bool updateAlbum(int userKey, RemoteAlbum &album);
    bool updateImage(int albumKey, RemoteImage &image);
    bool isImageSuccess(const RemoteImage &image);
    WeiboUserVector getLatestUsers(int count);
    int getPageCount(int pageSize);
    AlbumPage getPage(int page, int pageSize);
    // Every recorded user (ID and nickname as recorded), in the order recorded. With folders,
    // also the folder name recorded for each (empty where none is).
    WeiboUserVector getUsers(QStringList *folders = nullptr);
    // Records the name the user's folder has below the save folder; false when it cannot.
    bool setUserFolder(const QString &userId, const QString &folder);
    // The albums recorded for the user of the album with this key, that one included, in the
    // order recorded, each with its key, title and address; none when the key is unknown. With
    // folders, also the folder name recorded for each (empty where none is).
    QVector<RemoteAlbum> getSiblingAlbums(int albumKey, QStringList *folders = nullptr);
    // Records the name the album's folder has below its user's folder; false when it cannot.
    bool setAlbumFolder(int albumKey, const QString &folder);
    // What the album's folder holds, for the numbers of the album's images recorded from now
    // on (see ImageStore::updateImage()); kept until the records are cleared.
    void noteAlbumFiles(int albumKey, const AlbumFiles &files);
    // How many images of the album are recorded and how many of them are complete; none when
    // it cannot be said.
    std::optional<AlbumImageCounts> getAlbumImageCounts(int albumKey);
    // What the album's last walk saw; none when it cannot be said.
    std::optional<AlbumWalk> getAlbumWalk(int albumKey);
    // Records what a walk of the album saw (see getAlbumWalk()); false when it cannot.
    bool setAlbumWalk(int albumKey, int statedCount, int pagesFailed);
    // A download of the user's albums has ended (it was not stopped): the export dialog shows
    // when, so that the user sees who is current.
    bool setLastDownload(const QString &userId);

    // Any thread, without waiting: the image is complete. isImageSuccess()
    // answers true for it from now on; the service writes it at once (within
    // about a tenth of a millisecond when none was written in the last
    // kSuccessWriteSpacing ms, else in one commit with every other image that
    // completes until that much time has passed since the last), and its row
    // keeps the time of this call (a row that has a time keeps that). A write
    // that fails is tried again with the next one, while refused about every
    // second, at the timed save, by flushImageSuccess() and at shutdown.
    void setImageSuccess(const RemoteImage &image);

    // Fire-and-forget; served in order before any later request of the caller. The list goes
    // into folder (the save folder, which ends with a separator) and opens in editor.
    void exportImage(int userKey, const QString &nicky, const QString &folder,
                     const QString &editor);
    void removeUser(int userKey);
    void clearAll();

    // Bracket a batch of requests in one transaction. Batches of interleaving
    // callers share the open transaction, which is committed when the last of
    // them ends; a rollback discards the work only when no other caller's batch
    // is open, and only what was done since completed images were last
    // written (their write commits the open work too). Carried into the
    // service thread like any other request.
    bool transaction() override;
    bool commit() override;
    bool rollback() override;

    // Writes every completed image still waiting now (blocking): on return,
    // every image reported before the call is on disk or its write failed.
    void flushImageSuccess();
    // Changes the interval of the running service's retries of failed writes.
    void setSaveInterval(int msec);
    int saveInterval() const { return m_saveInterval.load(); }
    // Records the database refuses (a full disk) are kept in memory and tried again about four
    // times within this limit, and kept beside the database for the next start; once they
    // have waited this long, signalCannotWrite() is emitted (once until they are written).
    void setWriteFailureLimit(int msec);
    int writeFailureLimit() const { return m_writeFailureLimit.load(); }
    // While records wait because the database refuses them: the line signalCannotWrite()
    // carries. Empty while all is written. Blocking.
    QString writeFailure();
    QString databaseFile() const { return m_path; }

    // Schema operations; service thread only.
    void createTable();
    void loadDB(const QString &path);
    // Without vacuum when the disk has no room for the copy it makes.
    void unloadDB(bool vacuum = true);

protected:
    bool event(QEvent *event) override;

signals:
    void signalInitFinish();
    void signalExportImage(int key, QString nicky, QString folder, QString editor);
    // From the service thread after exportImage(): the list file written (empty when none
    // could be), and whether the text editor started.
    void imageListExported(int userKey, const QString &path, bool editorStarted);
    void signalRemoveUser(int key);
    void signalUpdateUser(quint64 request, QString id, QString nicky);
    void signalUpdateAlbum(quint64 request, int user_key, RemoteAlbum album);
    void signalUpdateImage(quint64 request, int album_key, RemoteImage image);
    void signalIsImageSuccess(quint64 request, RemoteImage image);
    void signalGetLatestUsers(quint64 request, int count);
    void signalGetPageCount(quint64 request, int page_size);
    void signalGetPage(quint64 request, int page, int page_size);

    void signalUpdateUserResult(quint64 request, int key_id);
    void signalUpdateAlbumResult(quint64 request, bool result, RemoteAlbum album);
    void signalUpdateImageResult(quint64 request, bool result, RemoteImage image);
    void signalIsImageSuccessResult(quint64 request, bool result);
    void signalGetLatestUsersResult(quint64 request, WeiboUserVector users);
    void signalGetPageCountResult(quint64 request, int page_count);
    void signalGetPageResult(quint64 request, AlbumPage page);

    void signalUpdateUserFinish(quint64 request);
    void signalUpdateAlbumFinish(quint64 request);
    void signalUpdateImageFinish(quint64 request);
    void signalIsImageSuccessFinish(quint64 request);
    void signalGetLatestUsersFinish(quint64 request);
    void signalGetPageCountFinish(quint64 request);
    void signalGetPageFinish(quint64 request);

    // Every other blocking call: work to run on the service thread, named for whoever
    // watches ("transaction", "users" ...), and its end.
    void signalCall(quint64 request, QByteArray name, ImageDB::Work work);
    void signalCallFinish(quint64 request);

    // Records could not be written for longer than the limit: what is done from now on may not
    // be remembered. message is one line for the user ("the database cannot be written: disk
    // full (PATH)"). From the service thread.
    void signalCannotWrite(QString message);

private slots:
    void slotInitialize();
    void slotFinilize();
    void slotClearAll();
    void slotTimerUpdate();
    void slotExportImage(int key, const QString &nicky, const QString &folder,
                         const QString &editor);
    void slotRemoveUser(int key);
    void slotUpdateUser(quint64 request, const QString &id, const QString &nicky);
    void slotUpdateAlbum(quint64 request, int user_key, RemoteAlbum album);
    void slotUpdateImage(quint64 request, int album_key, RemoteImage image);
    void slotIsImageSuccess(quint64 request, const RemoteImage &image);
    void slotGetLatestUsers(quint64 request, int count);
    void slotGetPageCount(quint64 request, int page_size);
    void slotGetPage(quint64 request, int page, int page_size);

    void slotUpdateUserResult(quint64 request, int key_id);
    void slotUpdateAlbumResult(quint64 request, bool result, const RemoteAlbum &album);
    void slotUpdateImageResult(quint64 request, bool result, const RemoteImage &image);
    void slotIsImageSuccessResult(quint64 request, bool result);
    void slotGetLatestUsersResult(quint64 request, const WeiboUserVector &users);
    void slotGetPageCountResult(quint64 request, int page_count);
    void slotGetPageResult(quint64 request, const AlbumPage &page);

    void slotCall(quint64 request, const QByteArray &name, const ImageDB::Work &work);

private:
    Q_DISABLE_COPY(ImageDB)

    template <typename Emit>
    QVariant call(void (ImageDB::*finishSignal)(quint64), Emit emitRequest, const QVariant &failure)
    {
        return m_broker.call(this, finishSignal, emitRequest, failure);
    }
    // Runs work on the service thread and waits for it as the calls above do; false, with
    // nothing run, when the service takes no requests. name is a literal.
    template <typename Work> bool serve(const char *name, Work &&work)
    {
        if (m_broker.isServiceThread()) {
            work();
            return true;
        }
        const Work *held = &work;
        return call(
                   &ImageDB::signalCallFinish,
                   [&](quint64 request) {
                       emit signalCall(request, QByteArray::fromRawData(name, int(qstrlen(name))),
                                       [held] { (*held)(); });
                   },
                   false)
            .toBool();
    }
    // serve() for work that answers a value; failure when the service takes no requests.
    template <typename Result, typename Work>
    Result ask(const char *name, Result failure, Work &&work)
    {
        Result result = std::move(failure);
        serve(name, [&] { result = work(); });
        return result;
    }
    void storeAnswer(quint64 request, const QVariant &answer,
                     void (ImageDB::*finishSignal)(quint64));

    // Service thread only.
    Outcome<void> openDatabase(const QString &path, const QString &connectionName);
    Outcome<void> prepareConnection(const QString &path);
    void refuse(const QString &path, const QString &reason);
    void openJournal(const QString &path, const QString &identity);
    void saveImageSuccess();
    // Completed images wait: written now, or when kSuccessWriteSpacing has passed since the last
    // write.
    void successesWaiting();
    void writeSuccessesNow();
    void writeFailureChanged(bool failing);
    QString failureMessage() const;

    QString m_path;
    QString m_requestedConnection;
    SuccessQueue m_successes;
    ImageStore m_store;
    RecordJournal m_journal;
    std::atomic<int> m_saveInterval;
    std::atomic<int> m_writeFailureLimit{kDefaultWriteFailureLimit};
    RequestBroker m_broker;
    QThread *m_ownerThread = nullptr;
    QTimer *m_timer = nullptr;
    QTimer *m_retryTimer = nullptr;
    QTimer *m_successTimer = nullptr;
    QElapsedTimer m_lastSuccessWrite;
    bool m_cannotWriteSaid = false;
    std::atomic<bool> m_usable{false};
    QString m_startupWarning;
    QStringList m_journalWarnings;
};

Q_DECLARE_METATYPE(ImageDB::Work)
