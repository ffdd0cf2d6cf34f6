#pragma once

#include <QObject>
#include <QString>

#include <atomic>

#include "Common/Records.h"

class QNetworkAccessManager;
class QNetworkReply;
class QFile;
class QTimer;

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
    static constexpr int kMaxNameBytes = 255;

    explicit ImageDownload(QObject *parent = nullptr);
    ~ImageDownload() override;

    // Main thread, only while the worker's thread is not running.
    void setImage(const RemoteImage &image);
    RemoteImage image() const { return m_image; }
    void setThreadIndex(int index) { m_threadIndex = index; }
    int threadIndex() const { return m_threadIndex; }

    // Main thread: ends the current image without a finished signal.
    void stop();

    bool isFinished() const { return m_finished; }
    bool result() const { return m_result; }

    // One watchdog tick; true when the image has been given up.
    bool checkTimeout();

    // The final path of the current image (creating its folder), or empty.
    QString getSaveFileName();
    // The bare name before cleaning: caption or URL base name, with the number prefix.
    QString getBaseFileName() const;

    // The naming rules on their own: they read the file system (to pick a free
    // "(n)") but never create anything.
    static QString baseFileName(const RemoteImage &image, bool namePrefix, int nameType);
    static QString saveFileName(const RemoteImage &image, bool namePrefix, int nameType);
    // The record kept in place of an image that the server says is gone.
    static QString removedRecordName(const QString &saveFileName);

    // Tuning for tests and benchmarks; set while the worker is idle.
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
    void createNetwork();
    void dropReply();
    QString partialFileName() const;
    bool openPartialFile();
    bool restartPartialFile();
    bool closePartialFile();
    void discardPartialFile();
    void checkAnswerStart();
    void takeAnswerData();
    bool moveIntoPlace(const QString &target, bool replace);
    bool completeImage();
    bool completeRemovedRecord();
    void attemptFailed();

    QNetworkAccessManager *m_manager = nullptr;
    RemoteImage m_image;
    QNetworkReply *m_reply = nullptr;
    QString m_saveFileName;
    QFile *m_partial = nullptr;
    qint64 m_bytesThisAttempt = 0;
    qint64 m_bytesInFile = 0;
    int m_threadIndex = 0;
    QTimer *m_timer = nullptr;
    QTimer *m_retryTimer = nullptr;
    int m_idleSeconds = 0;
    std::atomic<bool> m_finished{true};
    std::atomic<bool> m_result{false};
    int m_retryCount = 0;

    // How the current answer is taken: checked once, when its first data or its end
    // arrives. Bodies of error answers and of unusable partial answers are dropped.
    bool m_answerChecked = false;
    bool m_answerUsable = false;
    bool m_answerIsNotice = false;
    bool m_attemptRejected = false;
    qint64 m_requestedOffset = 0;
    qint64 m_expectedTotal = -1;

    // setImage() moves it on; a stop remembers which image it was meant for, so an
    // abort still queued when the next image starts is recognised as stale.
    std::atomic<quint64> m_imageSerial{0};
    std::atomic<quint64> m_abortSerial{0};

    std::atomic<int> m_watchdogInterval{kWatchdogInterval};
    std::atomic<int> m_retryDelay{kRetryDelay};
    std::atomic<bool> m_diskCacheEnabled{false};
};
