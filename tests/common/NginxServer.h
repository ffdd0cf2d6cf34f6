#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testing {

// Debian's nginx serving one folder on a free loopback port, with its
// configuration, pid file, logs and temporary folders in a folder of its own.
// The access log records, per request: connection number, requests on that
// connection, status, URI, the Range header and the body bytes sent.
class NginxServer final
{
public:
    static QString program() { return QStringLiteral("/usr/sbin/nginx"); }
    static bool isAvailable();

    // extraServer is inserted into the server block (locations and the like).
    explicit NginxServer(const QString &root, const QString &extraServer = QString());
    ~NginxServer();

    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    // Serves https (HTTP/2 where the client offers it, HTTP/1.1 otherwise) with this
    // certificate and key; set before the start.
    void setTls(const QString &certificatePath, const QString &keyPath)
    {
        m_tls = true;
        m_certificatePath = certificatePath;
        m_keyPath = keyPath;
    }

    // Starts, or starts again on the same port; true once the port accepts
    // connections. errorText() says why not.
    bool start();
    // Fast shutdown: open connections are dropped.
    void stop();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    quint16 port() const { return m_port; }
    QString baseUrl() const;
    QString errorText() const { return m_error; }

    struct LogEntry
    {
        qint64 connection = 0;
        int connectionRequests = 0;
        int status = 0;
        QString uri;
        QString range; // "-" when the request had none
        qint64 bytesSent = 0;
        QString protocol; // "HTTP/1.1", "HTTP/2.0"
    };
    // nginx writes a line when the request ends.
    QList<LogEntry> accessLog() const;
    QString errorLog() const;

private:
    bool writeConfig();
    bool waitUntilListening(int msec);

    QString m_root;
    QString m_extraServer;
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    bool m_tls = false;
    QString m_certificatePath;
    QString m_keyPath;
    QString m_error;
};

} // namespace testing
