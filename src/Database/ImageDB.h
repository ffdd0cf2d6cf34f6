#pragma once

#include <QEventLoop>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QSqlQuery>
#include <QString>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <memory>

#include "Common/Records.h"
#include "Database/Sqlite.h"
#include "Database/TextCipher.h"

class QTimer;

// The database service: owns the connection on a thread of its own and serves
// every request there. Blocking calls wait in a local event loop of the calling
// thread (after a short poll, since most answers come back within microseconds);
// each request carries an id so that overlapping calls of one kind get their
// own answers. Completed images collect in memory and are written in one
// batch every save interval and at shutdown.
class ImageDB final : public Sqlite
{
    Q_OBJECT

public:
    static constexpr int kDefaultSaveInterval = 30000;

    // The process-wide service on "runtime.dat" in the working folder.
    static ImageDB *instance();

    ImageDB();
    // A service of its own on any database file; the connection name must be
    // unique among the services alive at the same time.
    explicit ImageDB(const QString &path, int saveIntervalMs = kDefaultSaveInterval,
                     const QString &connectionName = QStringLiteral("default"));
    ~ImageDB() override;

    bool initialize(const QString &path, const QString &connectionName) override;

    // Blocking calls, from any thread.
    int updateUser(const QString &id, const QString &nicky);
    bool updateAlbum(int userKey, RemoteAlbum &album);
    bool updateImage(int albumKey, RemoteImage &image);
    bool isImageSuccess(const RemoteImage &image);
    WeiboUserVector getLatestUsers(int count);
    int getPageCount(int pageSize);
    AlbumPage getPage(int page, int pageSize);

    // Local, thread-safe: no database access until the next save.
    void setImageSuccess(const RemoteImage &image);

    // Fire-and-forget; served in order before any later request of the caller.
    void exportImage(int userKey, const QString &nicky);
    void removeUser(int userKey);
    void clearAll();

    // Bracket a batch of requests in one transaction. Batches of interleaving
    // callers share the open transaction, which is committed when the last of
    // them ends; a rollback discards the work only when no other caller's batch
    // is open. Carried into the service thread like any other request.
    bool transaction() override;
    bool commit() override;
    bool rollback() override;

    // Writes the success set now instead of at the next tick (blocking).
    void flushImageSuccess();
    // Changes the save interval of the running service.
    void setSaveInterval(int msec);
    int saveInterval() const { return m_saveInterval.load(); }
    QString databaseFile() const { return m_path; }

    // Schema operations; service thread only.
    void createTable();
    void loadDB(const QString &path);
    void unloadDB();

signals:
    void signalInitFinish();
    void signalExportImage(int key, QString nicky, QString folder, QString editor);
    void signalRemoveUser(int key);
    void signalUpdateUser(quint64 request, QString id, QString nicky);
    void signalUpdateAlbum(quint64 request, int user_key, RemoteAlbum album);
    void signalUpdateImage(quint64 request, int album_key, RemoteImage image);
    void signalIsImageSuccess(quint64 request, RemoteImage image);
    void signalGetLatestUsers(quint64 request, int count);
    void signalGetPageCount(quint64 request, int page_size);
    void signalGetPage(quint64 request, int page, int page_size);
    void signalBatch(quint64 request, int action);
    void signalSaveImageSuccess(quint64 request);

    void signalUpdateUserResult(quint64 request, int key_id);
    void signalUpdateAlbumResult(quint64 request, bool result, RemoteAlbum album);
    void signalUpdateImageResult(quint64 request, bool result, RemoteImage image);
    void signalIsImageSuccessResult(quint64 request, bool result);
    void signalGetLatestUsersResult(quint64 request, WeiboUserVector users);
    void signalGetPageCountResult(quint64 request, int page_count);
    void signalGetPageResult(quint64 request, AlbumPage page);
    void signalBatchResult(quint64 request, bool result);
    void signalSaveImageSuccessResult(quint64 request);

    void signalUpdateUserFinish(quint64 request);
    void signalUpdateAlbumFinish(quint64 request);
    void signalUpdateImageFinish(quint64 request);
    void signalIsImageSuccessFinish(quint64 request);
    void signalGetLatestUsersFinish(quint64 request);
    void signalGetPageCountFinish(quint64 request);
    void signalGetPageFinish(quint64 request);
    void signalBatchFinish(quint64 request);
    void signalSaveImageSuccessFinish(quint64 request);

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
    void slotBatch(quint64 request, int action);
    void slotSaveImageSuccess(quint64 request);

    void slotUpdateUserResult(quint64 request, int key_id);
    void slotUpdateAlbumResult(quint64 request, bool result, const RemoteAlbum &album);
    void slotUpdateImageResult(quint64 request, bool result, const RemoteImage &image);
    void slotIsImageSuccessResult(quint64 request, bool result);
    void slotGetLatestUsersResult(quint64 request, const WeiboUserVector &users);
    void slotGetPageCountResult(quint64 request, int page_count);
    void slotGetPageResult(quint64 request, const AlbumPage &page);
    void slotBatchResult(quint64 request, bool result);
    void slotSaveImageSuccessResult(quint64 request);

private:
    Q_DISABLE_COPY(ImageDB)

    enum BatchAction { BatchBegin = 0, BatchCommit = 1, BatchRollback = 2 };

    // Runs one blocking request: emit(request id) is called once, then the
    // caller waits until finishSignal carries that id back.
    template <typename Emit>
    QVariant call(void (ImageDB::*finishSignal)(quint64), Emit emitRequest,
                  const QVariant &failure);
    void storeAnswer(quint64 request, const QVariant &answer,
                     void (ImageDB::*finishSignal)(quint64));
    bool answeredSoon(quint64 request);
    bool isServing() const;
    bool batchRequest(BatchAction action);

    // Service thread only.
    QSqlQuery statement(const QString &sql);
    bool beginBatch();
    bool endBatch();
    void abortBatch();
    int getUserKey(const QString &id);
    int getAlbumKey(const RemoteAlbum &album);
    int getAlbumNextIndex(int albumKey);
    bool addAlbumNextIndex(int albumKey);
    int getImageIndex(const RemoteImage &image);
    int getImageKey(const RemoteImage &image);
    int lookUpInt(const QString &sql, const QString &name, const QVariant &value);
    void saveImageSuccess();
    QString encipher(const QString &url) { return m_cipher.encryptText(url); }

    QString m_path;
    QString m_requestedConnection;
    TextCipher m_cipher;
    std::atomic<int> m_saveInterval;
    std::unique_ptr<QThread> m_thread;
    QThread *m_ownerThread = nullptr;
    QTimer *m_timer = nullptr;
    int m_batchDepth = 0;
    QHash<QString, QSqlQuery> m_statements;
    std::atomic<bool> m_serving{false};

    mutable QMutex m_successLock;
    QSet<RemoteImage> m_successSet;

    QMutex m_answerLock;
    QHash<quint64, QVariant> m_answers;
    std::atomic<quint64> m_nextRequest{1};
    std::atomic<quint64> m_answered{0};
};
