#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QNetworkCookie>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

#include "Common/Outcome.h"
#include "Common/Records.h"
#include "Service/ServiceRequest.h"
#include "Service/TransferWatchdog.h"
#include "Transfer/AnswerCheck.h"
#include "Transfer/ImageEnding.h"
#include "Transfer/ImageLimits.h"
#include "Transfer/ImagePlacement.h"

class ContentDecoder;
class HttpClient;
class PartialFile;
class QTimer;
class RunCookieJar;

// Fetches one image at a time into a hidden partial file in the album folder and
// renames it onto its final name once the answer has passed every check. Lives on
// a worker thread of the image control; reused for many images in turn. What an
// answer is worth is AnswerCheck's to say and when a transfer has gone wrong the
// watchdog's; this class runs the attempts and moves the bytes, in large pieces.
class ImageDownload final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ImageDownload)

public:
    static constexpr int kWatchdogInterval = 1000;
    static constexpr int kRetryDelay = 1000;
    // A file name, extension and counter included, never exceeds this many bytes.
    static constexpr int kMaxNameBytes = ImagePlacement::kMaxNameBytes;
    // The most of an answer that waits in memory to be written: no more is read off the
    // connection until it has been taken.
    static constexpr qint64 kReadBufferSize = 512 * 1024;
    // What arrives is taken once this much waits, at the end, or at the latest after
    // kDrainDelay ms, and written in pieces of at most kWritePieceBytes: a few large
    // writes an image instead of one for every packet.
    static constexpr qint64 kDrainBytes = 64 * 1024;
    static constexpr qint64 kWritePieceBytes = 256 * 1024;
    static constexpr int kDrainDelay = 50;
    static constexpr qint64 kMaxNoticeBytes = AnswerCheck::kMaxNoticeBytes;

    // How the last image ended: a notice is the server's page saying the image is gone,
    // kept beside where the image would be; it does not count as the image downloaded.
    enum class Outcome { Failed, Saved, Notice };

    // Where the current attempt stands; one at a time.
    enum class Attempt {
        // No request is out.
        Idle,
        // Sent; the answer has not been judged yet.
        Waiting,
        // The body goes into the partial file as the image.
        TakingImage,
        // The body goes into the partial file as the server's notice.
        TakingNotice,
        // The attempt has failed (m_attemptReason); the rest of the body is dropped.
        Dropping,
        // The watchdog ended the attempt (m_attemptReason).
        TimedOut,
        // The service asked to slow down: asked again after the pause, uncounted.
        SlowedDown,
        // No attempt can help (m_attemptReason): the image fails.
        GivingUp,
    };

    // What the end of an image tells the control, made on the worker's thread as it ends.
    struct Ended
    {
        int index = 0;
        RemoteImage image;
        bool result = false;
        Outcome outcome = Outcome::Failed;
        QString failureReason;
        // The worker went on with another image at once.
        bool tookNext = false;
    };
    // Called on the worker's thread at the end of every image with what it came to; true with
    // the next image and its settings to go on with at once, so that the worker does not wait
    // for the main thread between images. Set before the worker's thread starts.
    using Handover = std::function<bool(Ended &ended, RemoteImage *next, ImageLimits *limits)>;

    explicit ImageDownload(QObject *parent = nullptr);
    ~ImageDownload() override;

    // Main thread, only while the worker is idle (isFinished()). limits: the settings the
    // image is fetched and named under.
    void setImage(const RemoteImage &image, const ImageLimits &limits);
    void setHandover(Handover handover) { m_handover = std::move(handover); }
    // The image being fetched; from another thread only while the worker is idle or before
    // it has started the image (a handover changes it on the worker's thread).
    RemoteImage image() const { return m_image; }
    ImageLimits limits() const { return m_limits; }
    void setThreadIndex(int index) { m_threadIndex = index; }
    int threadIndex() const { return m_threadIndex; }
    // The cookies requests may carry, a copy for this worker alone; its own jar sends each
    // only to the hosts it belongs to. Kept until the next call; any thread.
    void setCookies(const QList<QNetworkCookie> &cookies);

    // Main thread: ends the current image without a finished signal.
    void stop();

    // Read once the image has ended (after its finished signal, on the main thread).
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
    // ::Outcome: this class has an Outcome of its own (what became of the image).
    ::Outcome<void> prepareFolder();
    // The folder made where it is missing and taken as ready for the images after this one;
    // false when it cannot be, and the image has failed.
    bool readyFolder();
    void createNetwork();
    void applyCookies();
    void dropReply();
    bool restartPartialFile();
    bool sealPartialFile();
    void discardPartialFile();
    void judgeAnswer();
    void dropAttempt(const QString &reason, bool endReply);
    void giveUpLater(const QString &reason);
    // Takes what the reply holds; with all, everything, else only when kDrainBytes wait.
    void drain(bool all);
    bool takeBody(const char *data, qint64 size);
    bool writeBody(const char *data, qint64 size);
    void giveUp();
    void fail(const QString &reason);
    bool placeImage(const QString &extension);
    bool placeNotice();
    bool completeImage();
    bool completeRemovedRecord();
    void attemptFailed();
    QString watchdogReason(TransferWatchdog::Verdict verdict) const;
    QString folderText() const;
    // The partial file's last error, with the folder, for the user.
    QString writeError() const;

    // The worker's own connection and jar, made on its thread with the first image.
    HttpClient *m_http = nullptr;
    RunCookieJar *m_cookieJar = nullptr;
    RemoteImage m_image;
    ImageLimits m_limits;
    // The image's address, read once for all its attempts, and the one the current one asked.
    QUrl m_imageUrl;
    QUrl m_requestUrl;
    // The album folder the last image found or made.
    QString m_preparedFolder;
    std::unique_ptr<PartialFile> m_partial;
    // Body bytes of the current answer as they arrived (encoded, when it is), and the bytes
    // of the image in the partial file (decoded), which is where a resumed request starts.
    qint64 m_bytesThisAttempt = 0;
    qint64 m_bytesInFile = 0;
    // What the image's own structure says of the bytes in the partial file, walked as they
    // are written.
    ImageEnding m_ending;
    // The image's size as an answer of this image's run stated it; -1 while none has.
    qint64 m_knownTotal = -1;
    int m_threadIndex = 0;
    QTimer *m_timer = nullptr;
    QTimer *m_retryTimer = nullptr;
    QTimer *m_startTimer = nullptr;
    QTimer *m_drainTimer = nullptr;
    TransferWatchdog m_watchdog;
    std::atomic<bool> m_finished{true};
    std::atomic<bool> m_result{false};
    std::atomic<int> m_outcome{int(Outcome::Failed)};
    QString m_failureReason;
    QString m_savedFileName;
    int m_retryCount = 0;

    // The current attempt: where it stands and, once it has gone wrong, why.
    Attempt m_attempt = Attempt::Idle;
    QString m_attemptReason;
    // When the current request went out (SlowDown's clock), and where it asked to start.
    qint64 m_sentAt = 0;
    qint64 m_requestedOffset = 0;
    // The answer's headers, read once when its first bytes (or its end) arrive, and the
    // verdict on them.
    ServiceAnswer m_answer;
    bool m_answerRead = false;
    AnswerCheck::Result m_verdict;
    std::unique_ptr<ContentDecoder> m_decoder;
    // Every body byte read off the reply this attempt, kept or dropped, for the watchdog.
    qint64 m_bytesRead = 0;

    QMutex m_cookieLock;
    QList<QNetworkCookie> m_cookies;
    bool m_cookiesChanged = false;

    // setImage() moves it on; a stop remembers which image it was meant for, so an
    // abort still queued when the next image starts is recognised as stale.
    std::atomic<quint64> m_imageSerial{0};
    std::atomic<quint64> m_abortSerial{0};
    // The image startDownload() last began: a start asked for twice begins it once.
    quint64 m_startedSerial = 0;
    Handover m_handover;

    std::atomic<int> m_watchdogInterval{kWatchdogInterval};
    std::atomic<int> m_retryDelay{kRetryDelay};
};
