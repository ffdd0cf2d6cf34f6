#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include "Common/Records.h"
#include "Service/TransferWatchdog.h"

class HttpClient;
class QTemporaryFile;
class QTimer;

// Fetches and reads the maker's version file. Lives on the version checker's
// thread: it is moved there before its first start, and everything it makes
// (connection, timer, temporary file) is made and deleted there.
class XmlDownload final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(XmlDownload)

public:
    // Seconds without data before an attempt is given up.
    static constexpr int kTimeoutSeconds = 15;
    static constexpr int kMaxRetries = 6;
    static constexpr int kRetryDelay = 1000;
    static constexpr int kWatchdogInterval = 1000;
    // The file is a few hundred bytes; a larger answer is not it. No more than this (and a
    // byte to see that there is more) is read off the connection before it is checked.
    static constexpr qint64 kMaxBytes = 64 * 1024;

    // The part of the file no other part of the program uses, kept as read.
    struct ConfigInfo
    {
        int major = 0;
        int minor = 0;
        quint32 crc = 0;
        QString url;
    };

    explicit XmlDownload(QObject *parent = nullptr);
    ~XmlDownload() override;

    // Set before the start, from the thread that owns the checker.
    void setUrl(const QUrl &url) { m_url = url; }
    QUrl url() const { return m_url; }
    // "version/107/" on the maker's site.
    static QUrl versionUrl();

    bool parseXmlVersion();
    bool checkTimeout();
    bool getVersion(VersionFormat &version) const;
    ConfigInfo configInfo() const { return m_config; }
    bool isFinished() const { return m_finished; }
    bool result() const { return m_result; }
    int retryCount() const { return m_retryCount; }

    // Tuning for tests; set before the start.
    void setRetryDelay(int msec) { m_retryDelay = msec; }
    void setWatchdogInterval(int msec) { m_watchdogInterval = msec; }

signals:
    void finished(bool result);

public slots:
    void startDownload();
    bool tryDownload();
    void emitFinished(bool result);
    void downloadFinished();
    void downloadReadyRead();
    void waitTimerUpdate();
    // Runs on the ending thread itself (direct connection to its finished()),
    // while that thread can still delete what it made.
    void slotThreadFinished();

private:
    void removeTempFile();

    QUrl m_url;
    HttpClient *m_http = nullptr;
    // An attempt has been sent and its end not yet handled.
    bool m_running = false;
    QTemporaryFile *m_tempFile = nullptr;
    qint32 m_bytesThisAttempt = 0;
    qint32 m_bytesTotal = 0;
    QTimer *m_timer = nullptr;
    // Silence for kTimeoutSeconds ticks ends an attempt.
    TransferWatchdog m_watchdog;
    qint32 m_retryCount = 0;
    bool m_finished = true;
    bool m_result = false;
    VersionFormat m_version;
    ConfigInfo m_config;
    int m_retryDelay = kRetryDelay;
    int m_watchdogInterval = kWatchdogInterval;
};
