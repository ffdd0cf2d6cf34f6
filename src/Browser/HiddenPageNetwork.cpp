#include "HiddenPageNetwork.h"

#include <QMetaObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include "Logger/Logger.h"
#include "Service/RefusedReply.h"
#include "Service/ServiceRequest.h"

namespace {

constexpr char kCutProperty[] = "pavonaCutOff";

} // namespace

HiddenPageNetwork::HiddenPageNetwork(QObject *parent)
    : FencedNetwork(parent)
{}

HiddenPageNetwork::~HiddenPageNetwork() = default;

bool HiddenPageNetwork::isImageAddress(const QUrl &url)
{
    static const QStringList extensions{QStringLiteral(".jpg"),  QStringLiteral(".jpeg"),
                                        QStringLiteral(".png"),  QStringLiteral(".gif"),
                                        QStringLiteral(".webp"), QStringLiteral(".bmp"),
                                        QStringLiteral(".ico")};
    const QString path = url.path();
    for (const QString &extension : extensions) {
        if (path.endsWith(extension, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QNetworkReply *HiddenPageNetwork::createRequest(Operation op, const QNetworkRequest &request,
                                                QIODevice *outgoingData)
{
    const QUrl url = request.url();
    if (!isWebAddress(url))
        return refuseScheme(op, request);
    if (QNetworkReply *refused = refuseOutsideFence(op, request))
        return refused;
    if (isImageAddress(url)) {
        return new RefusedReply(op, request, QNetworkReply::ContentAccessDenied,
                                tr("Images are not loaded"), this);
    }

    const ServiceRequest bounded(request);
    const qint64 sentAt = bounded.sentAt();
    QNetworkReply *reply =
        bounded.adopt(QNetworkAccessManager::createRequest(
                          op, withManualRedirects(bounded.request()), outgoingData),
                      kReadBufferBytes);

    // The engine asks for documents (pages and frames) as HTML first.
    const bool document = request.rawHeader("Accept").startsWith("text/html");
    const qint64 limit = document ? m_maxDocumentBytes : m_maxReplyBytes;
    const quint64 generation = m_generation;
    auto refuse = [this, reply, generation](const QString &reason) {
        if (!reply->isRunning() || reply->property(kCutProperty).toBool())
            return;
        reply->setProperty(kCutProperty, true);
        const QString text = reason + QStringLiteral(": ") + reply->url().toString().left(200);
        LOG_ERROR.noquote() << text;
        emit replyRefused(reply->url(), text, generation);
        // Not from inside the reply's own signal, which the page's loader is still to receive.
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    auto tooLarge = [refuse, limit](qint64 size) {
        if (size > limit)
            refuse(QStringLiteral("Answer cut off past %1 bytes (too large)").arg(limit));
    };
    QPointer<QObject> origin = request.originatingObject();
    connect(reply, &QNetworkReply::metaDataChanged, this,
            [this, reply, origin, generation, sentAt] {
                if (slowedDown(reply, sentAt))
                    emit slowDownAnswered(reply->url(), origin.data(), generation);
            });
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, refuse, tooLarge] {
        const ServiceAnswer answer = ServiceAnswer::read(reply);
        if (answer.isEncoded() && !answer.fromCache) {
            refuse(QStringLiteral("Compressed answer (%1) although none was asked for")
                       .arg(QString::fromLatin1(answer.contentEncoding.left(40))));
            return;
        }
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid())
            tooLarge(announced.toLongLong());
    });
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [tooLarge](qint64 received, qint64) { tooLarge(received); });
    return reply;
}

bool HiddenPageNetwork::slowedDown(QNetworkReply *reply, qint64 sentAt)
{
    if (reply->property(kCutProperty).toBool())
        return false;
    if (!ServiceAnswer::read(reply).reportSlowDown(sentAt, reply->url().toString()))
        return false;
    // Its page says nothing the page scripts could read; it is loaded again after the pause.
    reply->setProperty(kCutProperty, true);
    QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    return true;
}
