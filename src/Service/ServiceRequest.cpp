#include "ServiceRequest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslError>
#include <QStringList>

#include "Logger/Logger.h"
#include "Service/ProxyWatch.h"
#include "Service/SlowDown.h"

QString ServiceRequest::userAgent()
{
    return QStringLiteral("Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like "
                          "Gecko) Chrome/30.0.1599.101 Safari/537.36");
}

int ServiceRequest::holdMs(const QUrl &url)
{
    const qint64 left = SlowDown::instance()->remainingMs(SlowDown::hostOf(url));
    return int(qBound<qint64>(0, left, kLongestHoldMs));
}

ServiceRequest::ServiceRequest(const QUrl &url)
    : m_request(url)
{
    applyPolicy();
}

ServiceRequest::ServiceRequest(const QNetworkRequest &request)
    : m_request(request)
{
    applyPolicy();
}

void ServiceRequest::applyPolicy()
{
    m_request.setRawHeader("User-Agent", userAgent().toLatin1());
    // Left alone, Qt offers gzip and decodes on the fly: lengths and ranges would count other
    // bytes than the ones that arrive, and nothing would bound what a small answer expands to.
    m_request.setRawHeader("Accept-Encoding", "identity");
    m_sentAt = SlowDown::now();
}

QNetworkReply *ServiceRequest::get(QNetworkAccessManager *manager, qint64 readBufferBytes)
{
    m_sentAt = SlowDown::now();
    return adopt(manager->get(m_request), readBufferBytes);
}

namespace {

// Where a reply keeps the faults Qt found in the certificate, until its error names them.
const char kTlsFaults[] = "pavona_tls_faults";

} // namespace

QNetworkReply *ServiceRequest::adopt(QNetworkReply *reply, qint64 readBufferBytes) const
{
    // Qt reads no further from the connection than this until the data has been taken.
    reply->setReadBufferSize(readBufferBytes);
    ProxyWatch::instance()->watch(reply);
    // Never ignored: only kept, so that the failure can say what was wrong.
    QObject::connect(
        reply, &QNetworkReply::sslErrors, reply,
        [reply](const QList<QSslError> &errors) {
            QStringList faults;
            for (const QSslError &error : errors) {
                if (!faults.contains(error.errorString()))
                    faults.append(error.errorString());
            }
            reply->setProperty(kTlsFaults, faults.join(QStringLiteral("; ")));
            LOG_WARN.noquote() << "TLS:" << reply->url().host() << "-" << faults.join("; ");
        },
        Qt::DirectConnection);
    return reply;
}

QString ServiceRequest::errorText(const QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::SslHandshakeFailedError)
        return reply->errorString();
    QString faults = reply->property(kTlsFaults).toString();
    if (faults.isEmpty())
        faults = reply->errorString();
    return QStringLiteral("the TLS handshake with %1 failed: %2").arg(reply->url().host(), faults);
}

ServiceAnswer ServiceAnswer::read(const QNetworkReply *reply)
{
    ServiceAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    bool numeric = false;
    const qint64 length = reply->rawHeader("Content-Length").trimmed().toLongLong(&numeric);
    answer.contentLength = numeric && length >= 0 ? length : -1;
    answer.contentType = reply->rawHeader("Content-Type");
    answer.contentEncoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    answer.contentRange = reply->rawHeader("Content-Range");
    answer.retryAfter = reply->rawHeader("Retry-After");
    answer.url = reply->url();
    answer.requestUrl = reply->request().url();
    answer.fromCache = reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
    return answer;
}

bool ServiceAnswer::isEncoded() const
{
    return !contentEncoding.isEmpty() && contentEncoding != "identity";
}

bool ServiceAnswer::reportSlowDown(qint64 sentAt, const QString &what) const
{
    if (fromCache)
        return false;
    SlowDown *slowDown = SlowDown::instance();
    const bool slowedDown = slowDown->reportAnswer(url, status, retryAfter, sentAt, what);
    if (requestUrl.isValid() && SlowDown::hostOf(requestUrl) != SlowDown::hostOf(url))
        slowDown->reportAnswer(requestUrl, status, retryAfter, sentAt, what);
    return slowedDown;
}
