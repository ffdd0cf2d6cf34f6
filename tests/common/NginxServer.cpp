#include "NginxServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

namespace testing {

namespace {

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

bool NginxServer::isAvailable()
{
    return QFileInfo(program()).isExecutable();
}

NginxServer::NginxServer(const QString &root, const QString &extraServer)
    : m_root(QFileInfo(root).absoluteFilePath())
    , m_extraServer(extraServer)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

NginxServer::~NginxServer()
{
    stop();
}

QString NginxServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2/").arg(m_tls ? "https" : "http").arg(m_port);
}

bool NginxServer::writeConfig()
{
    const QString dir = m_dir.path();
    for (const char *folder : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi", "logs"})
        QDir().mkpath(dir + QLatin1Char('/') + QLatin1String(folder));

    QFile file(dir + QStringLiteral("/nginx.conf"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&file);
    // Workers of a root master would otherwise run as nobody and not see the
    // private temporary folders.
    if (::geteuid() == 0) {
        if (const passwd *user = ::getpwuid(::geteuid()))
            out << "user " << user->pw_name << ";\n";
    }
    out << "worker_processes 1;\n"
        << "pid " << dir << "/nginx.pid;\n"
        << "error_log " << dir << "/logs/error.log warn;\n"
        << "events { worker_connections 1024; }\n"
        << "http {\n"
        << "  types { image/jpeg jpg jpeg; image/png png; image/gif gif; text/html html; }\n"
        << "  default_type application/octet-stream;\n"
        << "  log_format pavona '$connection $connection_requests $status $uri "
           "\"$http_range\" $body_bytes_sent $server_protocol';\n"
        << "  access_log " << dir << "/logs/access.log pavona;\n"
        << "  client_body_temp_path " << dir << "/client_body;\n"
        << "  proxy_temp_path " << dir << "/proxy;\n"
        << "  fastcgi_temp_path " << dir << "/fastcgi;\n"
        << "  uwsgi_temp_path " << dir << "/uwsgi;\n"
        << "  scgi_temp_path " << dir << "/scgi;\n"
        << "  sendfile on;\n"
        << "  tcp_nopush on;\n"
        << "  keepalive_timeout 65;\n"
        << "  keepalive_requests 100000;\n"
        << "  server {\n"
        << "    listen 127.0.0.1:" << m_port << (m_tls ? " ssl http2" : "") << ";\n"
        << "    root " << m_root << ";\n";
    if (m_tls)
        out << "    ssl_certificate " << m_certificatePath << ";\n"
            << "    ssl_certificate_key " << m_keyPath << ";\n";
    out << "    " << m_extraServer << "\n"
        << "  }\n"
        << "}\n";
    return out.status() == QTextStream::Ok;
}

bool NginxServer::start()
{
    m_error.clear();
    if (!isAvailable()) {
        m_error = program() + QStringLiteral(" not found");
        return false;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    if (isRunning())
        return true;
    if (m_port == 0)
        m_port = freeLoopbackPort();
    if (m_port == 0 || !writeConfig()) {
        m_error = QStringLiteral("cannot prepare the configuration");
        return false;
    }
    const QString dir = m_dir.path();
    m_process.start(program(), {QStringLiteral("-e"), dir + QStringLiteral("/logs/error.log"),
                                QStringLiteral("-p"), dir + QLatin1Char('/'), QStringLiteral("-c"),
                                dir + QStringLiteral("/nginx.conf"), QStringLiteral("-g"),
                                QStringLiteral("daemon off;")});
    if (!m_process.waitForStarted(5000)) {
        m_error = m_process.errorString();
        return false;
    }
    if (!waitUntilListening(5000)) {
        m_error = QString::fromLocal8Bit(m_process.readAll()) + errorLog();
        stop();
        return false;
    }
    return true;
}

bool NginxServer::waitUntilListening(int msec)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < msec) {
        if (m_process.state() == QProcess::NotRunning)
            return false;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (socket.waitForConnected(200))
            return true;
        QThread::msleep(20);
    }
    return false;
}

void NginxServer::stop()
{
    if (!isRunning())
        return;
    // SIGTERM: nginx's fast shutdown, which closes open connections at once.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

QList<NginxServer::LogEntry> NginxServer::accessLog() const
{
    QList<LogEntry> entries;
    QFile file(m_dir.path() + QStringLiteral("/logs/access.log"));
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const int quote = line.indexOf(QLatin1Char('"'));
        const int endQuote = line.indexOf(QLatin1Char('"'), quote + 1);
        if (quote < 0 || endQuote < 0)
            continue;
        const QStringList head = line.left(quote).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (head.size() != 4)
            continue;
        LogEntry entry;
        entry.connection = head.at(0).toLongLong();
        entry.connectionRequests = head.at(1).toInt();
        entry.status = head.at(2).toInt();
        entry.uri = head.at(3);
        entry.range = line.mid(quote + 1, endQuote - quote - 1);
        const QStringList tail = line.mid(endQuote + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        entry.bytesSent = tail.value(0).toLongLong();
        entry.protocol = tail.value(1);
        entries.append(entry);
    }
    return entries;
}

QString NginxServer::errorLog() const
{
    QFile file(m_dir.path() + QStringLiteral("/logs/error.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

} // namespace testing
