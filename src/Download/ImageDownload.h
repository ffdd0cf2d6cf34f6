#pragma once

#include <QList>
#include <QMutex>
#include <QNetworkCookie>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <deque>
#include <memory>

#include "Common/Records.h"
#include "Download/ImagePlacement.h"

class PartialFile;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class RunCookieJar;

// Fetches one image at a time into a hidden partial file in the album folder and
// renames it onto its final name once the answer has passed every check. Lives on
// a worker thread of the image control; reused for many images in turn.
class ImageDownload final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ImageDownload)

public:
    static constexpr int kWatchdogInterval = 1000;
    static constexpr int kRetryDelay = 1000;
    static constexpr qint64 kDiskCacheSize = 104857600;
    // A file name, extension and counter included, never exceeds this many bytes.
    static constexpr int kMaxNameBytes = ImagePlacement::kMaxNameBytes;
    // The most of an answer that waits in memory to be written: Qt reads no further
    // from the connection until it has been taken.
    static constexpr qint64 kReadBufferSize = 512 * 1024;
    // A notice that the image was removed is a short page; one larger than this is not one.
    static constexpr qint64 kMaxNoticeBytes = 1024 * 1024;

    // How the last image ended: a notice is the server's page saying the image is gone,
    // kept beside where the image would be; it does not count as the image downloaded.
    enum class Outcome { Failed, Saved, Notice };

    explicit ImageDownload(QObject *parent = nullptr);
    ~ImageDownload() override;

    // Main thread, only while the worker's thread is not running.
    void setImage(const RemoteImage &image);
    RemoteImage image() const { return m_image; }
    void setThreadIndex(int index) { m_threadIndex = index; }
    int threadIndex() const { return m_threadIndex; }
    // The cookies requests may carry, a copy for this worker alone; its own jar sends each
    // only to the hosts it belongs to. Kept until the next call; any thread.
    void setCookies(const QList<QNetworkCookie> &cookies);

    // Main thread: ends the current image without a finished signal.
    void stop();

    // Read once the image has ended (after its thread has ended, on the main thread).
    bool isFinished() const { return m_finished; }
    bool result() const { return m_result; }
    Outcome outcome() const { return Outcome(m_outcome.load()); }
    // Why the image failed, in a few words for the user ("No space left on device" and
    // the folder, "HTTP 404 Not Found"); empty unless it failed.
    QString failureReason() const { return m_failureReason; }
    // Where the image (or its notice) was saved; empty unless it was.
    QString savedFileName() const { return m_savedFileName; }

    // One watchdog tick; true when the image has been given up.
    bool checkTimeout();

    // The path the image would get if it were a file of the type its URL names (creating
    // its folder), or empty when the folder cannot be made.
    QString getSaveFileName();
    // The bare name before cleaning: caption or URL base name, with the number prefix.
    QString getBaseFileName() const;

    // The naming rules on their own: they read the file system (to pick a free
    // "(n)") but never create anything. extension is the image's, with its dot.
    static QString baseFileName(const RemoteImage &image, bool namePrefix, int nameType);
    static QString saveFileName(const RemoteImage &image, bool namePrefix, int nameType,
                                const QString &extension);
    // The record kept in place of an image that the server says is gone.
    static QString removedRecordName(const QString &saveFileName);
    // Partial files that ended processes left in an album folder go when the album is
    // walked again; returns how many.
    static int removeStalePartialFiles(const QString &folder);

    // Tuning for tests and benchmarks; set while the worker is idle. The watchdog's
    // interval is the "second" of every time limit (stall, speed floor, attempt cap).
    void setWatchdogInterval(int msec) { m_watchdogInterval = msec; }
    void setRetryDelay(int msec) { m_retryDelay = msec; }
    // Off unless asked for: an answer replayed from the HTTP cache is not the answer
    // the server just gave, so it must never be resumed or checked as one, and the
    // image is on disk anyway. Takes effect when the manager is made (first image).
    void setDiskCacheEnabled(bool enabled) { m_diskCacheEnabled = enabled; }

signals:
    void finished(int index, bool result);
    void showMessage(int index, const QString &msg);
    void abort();

public slots:
    void startDownload();
    bool tryDownload();
    void emitFinished(bool result);
    void downloadFinished();
    void downloadReadyRead();
    void waitTimerUpdate();
    void slotAbort();
    // The worker's thread is ending (direct connection, on that thread): whatever a
    // stop left behind is released while the thread's event dispatcher still exists.
    void slotThreadFinished();

private:
    QString logTag() const;
    bool prepareFolder(QString *error);
    void createNetwork();
    void applyCookies();
    void dropReply();
    bool restartPartialFile();
    bool sealPartialFile();
    void discardPartialFile();
    void checkAnswerStart();
    void takeAnswerData();
    void giveUpLater(const QString &reason);
    void giveUp();
    void fail(const QString &reason);
    bool placeImage(const QString &extension);
    bool placeNotice();
    bool completeImage();
    bool completeRemovedRecord();
    void attemptFailed();
    QString folderText() const;
    // The partial file's last error, with the folder, for the user.
    QString writeError() const;

    QNetworkAccessManager *m_manager = nullptr;
    RunCookieJar *m_cookieJar = nullptr;
    RemoteImage m_image;
    QNetworkReply *m_reply = nullptr;
    QUrl m_requestUrl;
    std::unique_ptr<PartialFile> m_partial;
    qint64 m_bytesThisAttempt = 0;
    qint64 m_bytesInFile = 0;
    int m_threadIndex = 0;
    QTimer *m_timer = nullptr;
    QTimer *m_retryTimer = nullptr;
    int m_idleSeconds = 0;
    std::atomic<bool> m_finished{true};
    std::atomic<bool> m_result{false};
    std::atomic<int> m_outcome{int(Outcome::Failed)};
    QString m_failureReason;
    QString m_savedFileName;
    int m_retryCount = 0;

    // How the current answer is taken: checked once, when its first data or its end
    // arrives. Bodies of error answers and of unusable partial answers are dropped.
    bool m_answerChecked = false;
    bool m_answerUsable = false;
    bool m_answerIsNotice = false;
    bool m_attemptRejected = false;
    // The service asked to slow down: the attempt is made again after the pause, uncounted.
    bool m_slowedDown = false;
    // When the current request went out (SlowDown's clock).
    qint64 m_sentAt = 0;
    qint64 m_requestedOffset = 0;
    qint64 m_expectedTotal = -1;
    QByteArray m_contentType;
    // Why the current attempt went wrong, for the user if it is the last one.
    QString m_lastError;
    // Set when this object aborted the reply (stall, speed floor, attempt cap).
    QString m_abortReason;
    // Set when no further attempt can help (too large, encoded): the image fails at once.
    QString m_giveUpReason;

    // The current attempt's clock, in watchdog ticks, and the bytes received at each of
    // the last ticks, for the speed floor.
    int m_attemptSeconds = 0;
    qint64 m_bytesReceived = 0;
    std::deque<qint64> m_byteSamples;

    QMutex m_cookieLock;
    QList<QNetworkCookie> m_cookies;
    bool m_cookiesChanged = false;

    // setImage() moves it on; a stop remembers which image it was meant for, so an
    // abort still queued when the next image starts is recognised as stale.
    std::atomic<quint64> m_imageSerial{0};
    std::atomic<quint64> m_abortSerial{0};

    std::atomic<int> m_watchdogInterval{kWatchdogInterval};
    std::atomic<int> m_retryDelay{kRetryDelay};
    std::atomic<bool> m_diskCacheEnabled{false};
};
