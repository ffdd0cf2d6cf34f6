#include "XmlDownload.h"

#include <QDomDocument>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QTimer>

#include "Common/Config.h"
#include "Logger/Logger.h"
#include "Service/HttpClient.h"

namespace {

TransferWatchdog::Limits watchdogLimits()
{
    TransferWatchdog::Limits limits;
    limits.stallTicks = XmlDownload::kTimeoutSeconds;
    return limits;
}

} // namespace

XmlDownload::XmlDownload(QObject *parent)
    : QObject(parent)
    , m_watchdog(watchdogLimits())
{}

XmlDownload::~XmlDownload()
{
    // Normally gone with the thread's end; this covers a download whose thread
    // never got to run.
    slotThreadFinished();
}

QUrl XmlDownload::versionUrl()
{
    return QUrl::fromUserInput(Config::instance()->makerRoot() + QStringLiteral("version/107/"));
}

void XmlDownload::startDownload()
{
    m_finished = false;
    m_result = false;
    if (!m_http) {
        LOG_TRACE << "Create the connection.";
        m_http = new HttpClient();
        // Nothing more than this (and a byte to see that there is more) is read off the
        // connection until it has been taken, however much the server sends.
        m_http->setReadBufferSize(kMaxBytes + 1);
        // Direct: the size is checked as the data arrives, not after more has piled up behind
        // it. The end always comes through the event loop.
        connect(m_http, &HttpClient::readyRead, this, &XmlDownload::downloadReadyRead);
        connect(m_http, &HttpClient::finished, this, &XmlDownload::downloadFinished);
        m_timer = new QTimer();
        m_timer->setInterval(m_watchdogInterval);
        connect(m_timer, &QTimer::timeout, this, &XmlDownload::waitTimerUpdate);
    }
    m_retryCount = 0;
    m_bytesThisAttempt = 0;
    m_bytesTotal = 0;
    tryDownload();
}

bool XmlDownload::tryDownload()
{
    removeTempFile();
    m_tempFile = new QTemporaryFile();
    m_tempFile->setAutoRemove(false);
    if (!m_tempFile->open()) {
        LOG_ERROR << "Open temp file error." << m_tempFile->errorString();
        removeTempFile();
        emitFinished(false);
        return false;
    }

    QNetworkRequest request(m_url);
    // The announcement links somewhere: it must not come from a plain-text hop.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // As it is, so that the bytes counted are the bytes that are held.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setRawHeader("User-Agent", "Mozilla/5.0");
    LOG_TRACE << "Retry times:" << m_retryCount;
    m_bytesThisAttempt = 0;
    m_http->get(request);
    m_running = true;
    m_watchdog.restart();
    m_timer->start(m_watchdogInterval);
    return true;
}

void XmlDownload::downloadReadyRead()
{
    if (m_finished) {
        if (m_timer)
            m_timer->stop();
        LOG_ERROR << "Already cancelled.";
        return;
    }
    if (!m_tempFile || !m_http)
        return;
    const qint64 available = m_http->bytesAvailable();
    if (available <= 0)
        return;
    if (m_bytesThisAttempt + available > kMaxBytes) {
        LOG_ERROR << "Version file larger than" << kMaxBytes << "bytes:" << m_url.toString();
        removeTempFile();
        // Ends the exchange: its end is handled in downloadFinished(), from the event loop.
        m_http->abort();
        return;
    }
    QByteArray data(int(available), Qt::Uninitialized);
    const qint64 got = m_http->read(data.data(), available);
    if (got <= 0)
        return;
    data.truncate(int(got));
    m_bytesThisAttempt += qint32(got);
    m_bytesTotal += qint32(got);
    m_tempFile->write(data);
    m_tempFile->flush();
}

void XmlDownload::waitTimerUpdate()
{
    checkTimeout();
}

bool XmlDownload::checkTimeout()
{
    const qint64 waiting = m_http && m_http->isRunning() ? m_http->bytesAvailable() : 0;
    if (m_watchdog.tick(m_bytesThisAttempt + waiting) == TransferWatchdog::Verdict::Fine)
        return false;
    m_timer->stop();
    if (m_http)
        m_http->abort();
    if (m_retryCount >= kMaxRetries) {
        removeTempFile();
        m_finished = true;
        LOG_ERROR << "Max retry times. Timeout fail.";
        emitFinished(false);
        return true;
    }
    LOG_ERROR << "Timeout, retry.";
    return false;
}

void XmlDownload::downloadFinished()
{
    LOG_TRACE << "Xml download finished event.";
    if (m_timer)
        m_timer->stop();
    if (!m_http || !m_running)
        return;
    m_running = false;
    if (m_finished) {
        LOG_ERROR << "Already cancelled.";
        return;
    }

    // Data still buffered when the end was reported belongs to this attempt.
    downloadReadyRead();
    bool ok = false;
    const HttpClient::Error error = m_http->error();
    const int status = m_http->answer().status;
    // A file that arrived before the server closed early is as good as any: the parse decides.
    const bool brokenOff = error == HttpClient::Error::Network && m_http->hasAnswer();
    if (error != HttpClient::Error::None && !brokenOff)
        LOG_ERROR << "Error:" << m_http->errorString() << "Code:" << int(error);
    else if (status < 200 || status > 299)
        LOG_ERROR << "Error: HTTP" << status << m_http->answer().reasonPhrase << "Code:" << status;
    else
        ok = m_tempFile && m_tempFile->isOpen() && parseXmlVersion();
    m_http->drop();

    if (!ok) {
        const int taken = m_retryCount++;
        if (taken <= kMaxRetries) {
            LOG_ERROR << "xml version download error. Retry.";
            QTimer::singleShot(m_retryDelay, this, [this] { tryDownload(); });
            return;
        }
        removeTempFile();
        LOG_ERROR << "Max retry times. Failed.";
    }
    emitFinished(ok);
}

bool XmlDownload::parseXmlVersion()
{
    if (!m_tempFile)
        return false;
    m_tempFile->seek(0);
    const QByteArray bytes = m_tempFile->readAll();
    removeTempFile();
    m_bytesThisAttempt = 0;
    m_bytesTotal = 0;

    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    if (!document.setContent(bytes, true, &message, &line, &column)) {
        LOG_ERROR << "Parse error at line:" << line << "column:" << column << "msg:" << message;
        return false;
    }

    // Each element is the first child of its name; a missing one fails the file.
    const auto child = [](const QDomElement &parent, const char *name, const char *missing,
                          QDomElement &found) {
        found = parent.firstChildElement(QLatin1String(name));
        if (found.isNull()) {
            LOG_ERROR << missing;
            return false;
        }
        return true;
    };

    const QDomElement root = document.documentElement();
    if (root.isNull() || root.tagName() != QLatin1String("root")) {
        LOG_ERROR << "no root";
        return false;
    }
    QDomElement version, major, minor, tip, url;
    if (!child(root, "version", "no version", version) ||
        !child(version, "major", "no version major", major) ||
        !child(version, "minor", "no version minor", minor) ||
        !child(version, "tip", "no version tip", tip) ||
        !child(version, "url", "no version url", url))
        return false;
    m_version.major = major.text().trimmed().toInt();
    m_version.minor = minor.text().trimmed().toInt();
    m_version.tip = tip.text();
    m_version.url = url.text().trimmed();

    QDomElement config, configMajor, configMinor, crc, configUrl;
    if (!child(root, "config", "no config", config) ||
        !child(config, "major", "no config major", configMajor) ||
        !child(config, "minor", "no config minor", configMinor) ||
        !child(config, "crc", "no config crc", crc) ||
        !child(config, "url", "no config url", configUrl))
        return false;
    m_config.major = configMajor.text().trimmed().toInt();
    m_config.minor = configMinor.text().trimmed().toInt();
    m_config.crc = crc.text().trimmed().toUInt();
    m_config.url = configUrl.text().trimmed();
    return true;
}

bool XmlDownload::getVersion(VersionFormat &version) const
{
    version = m_version;
    return true;
}

void XmlDownload::emitFinished(bool result)
{
    m_result = result;
    m_finished = true;
    LOG_TRACE << "emit finished:" << result;
    emit finished(result);
}

void XmlDownload::slotThreadFinished()
{
    if (m_timer) {
        m_timer->stop();
        delete m_timer;
        m_timer = nullptr;
    }
    delete m_http;
    m_http = nullptr;
    removeTempFile();
}

void XmlDownload::removeTempFile()
{
    if (!m_tempFile)
        return;
    m_tempFile->close();
    m_tempFile->remove();
    delete m_tempFile;
    m_tempFile = nullptr;
}
