#include "FencedNetwork.h"

#include <QNetworkRequest>
#include <QWebFrame>
#include <QWebPage>

#include "Common/Config.h"
#include "Logger/Logger.h"
#include "Service/RefusedReply.h"

FencedNetwork::FencedNetwork(QObject *parent)
    : QNetworkAccessManager(parent)
{}

FencedNetwork::~FencedNetwork() = default;

bool FencedNetwork::isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

HostFence FencedNetwork::fence()
{
    const Config *config = Config::instance();
    return HostFence({config->mainRoot(), config->photoRoot()}, config->allowedDomains());
}

QString FencedNetwork::pageOf(const QNetworkRequest &request)
{
    QUrl page;
    if (auto *frame = qobject_cast<QWebFrame *>(request.originatingObject())) {
        page = frame->page() ? frame->page()->mainFrame()->url() : frame->url();
        if (page.isEmpty())
            page = frame->requestedUrl();
    }
    if (page.isEmpty())
        page = QUrl(QString::fromLatin1(request.rawHeader("Referer")));
    const QString text =
        page.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    return text.isEmpty() ? QStringLiteral("an unknown page") : text;
}

QNetworkReply *FencedNetwork::createRequest(Operation op, const QNetworkRequest &request,
                                            QIODevice *outgoingData)
{
    if (!isWebAddress(request.url()))
        return refuseScheme(op, request);
    if (QNetworkReply *refused = refuseOutsideFence(op, request))
        return refused;
    QNetworkReply *reply =
        QNetworkAccessManager::createRequest(op, withManualRedirects(request), outgoingData);
    // Connected before the engine connects: it follows the redirect as it reads these headers.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (target.isValid())
            emit redirected(reply->url(), reply->url().resolved(target));
    });
    return reply;
}

QNetworkReply *FencedNetwork::refuseScheme(Operation op, const QNetworkRequest &request)
{
    LOG_DEBUG << "Web page: refused a request for" << request.url().scheme() << "address";
    return new RefusedReply(op, request, QNetworkReply::ProtocolUnknownError,
                            tr("Only web addresses are loaded"), this);
}

QNetworkReply *FencedNetwork::refuseOutsideFence(Operation op, const QNetworkRequest &request)
{
    const QUrl url = request.url();
    if (fence().allows(url))
        return nullptr;
    HostFence::reportBlocked(url.host(), pageOf(request));
    return new RefusedReply(op, request, QNetworkReply::ContentAccessDenied,
                            tr("Only the service's own sites are loaded"), this);
}

QNetworkRequest FencedNetwork::withManualRedirects(QNetworkRequest request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    return request;
}
