#include "ProxyWatch.h"

#include "Logger/Logger.h"
#include "Service/ProxyRoute.h"
#include "base/lazy_instance.h"

namespace {

base::LazyInstance<ProxyWatch> g_proxyWatch;

} // namespace

ProxyWatch *ProxyWatch::instance()
{
    return g_proxyWatch.get();
}

ProxyWatch::ProxyWatch()
{
    qRegisterMetaType<ProxyWatch::Failure>();
    if (QCoreApplication *app = QCoreApplication::instance())
        moveToThread(app->thread());
}

ProxyWatch::~ProxyWatch() = default;

namespace {

// What a failed request says of the proxy it went through; nothing when it says nothing.
std::optional<ProxyWatch::Kind> kindOf(const ProxyRoute::Choice &choice,
                                       QNetworkReply::NetworkError error, const QString &detail)
{
    if (choice.unusable)
        return ProxyWatch::Unusable;
    switch (error) {
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ConnectionRefusedError:
        return ProxyWatch::Refused;
    case QNetworkReply::ProxyNotFoundError:
        return ProxyWatch::NotFound;
    case QNetworkReply::HostNotFoundError:
        // Without a lookup of its own, the proxy is handed an address found here: the host
        // that was not found may be the service's.
        if (!(choice.proxy.capabilities() & QNetworkProxy::HostNameLookupCapability))
            return std::nullopt;
        return ProxyWatch::NotFound;
    case QNetworkReply::ProxyConnectionClosedError:
        return ProxyWatch::Closed;
    case QNetworkReply::ProxyTimeoutError:
        return ProxyWatch::NoAnswer;
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return ProxyWatch::SignInAsked;
    case QNetworkReply::UnknownProxyError:
        return ProxyWatch::Other;
    case QNetworkReply::UnknownNetworkError:
        // How Qt reports a SOCKS proxy that refuses ("Connection to proxy refused").
        if (choice.proxy.type() != QNetworkProxy::Socks5Proxy)
            return std::nullopt;
        return detail.contains(QLatin1String("refused"), Qt::CaseInsensitive) ? ProxyWatch::Refused
                                                                              : ProxyWatch::Other;
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<ProxyWatch::Failure>
ProxyWatch::failureOf(const QUrl &url, QNetworkReply::NetworkError error, const QString &detail)
{
    const ProxyRoute::Choice choice = ProxyRoute::current().choose(url);
    if (choice.isDirect() || error == QNetworkReply::NoError)
        return std::nullopt;
    const std::optional<Kind> kind = kindOf(choice, error, detail);
    if (!kind)
        return std::nullopt;
    Failure failure;
    failure.kind = *kind;
    failure.proxy = choice.name;
    failure.source = choice.source;
    failure.detail = detail;
    return failure;
}

std::optional<ProxyWatch::Failure> ProxyWatch::failureOf(const QNetworkReply *reply)
{
    return failureOf(reply->request().url(), reply->error(), reply->errorString());
}

QString ProxyWatch::describe(const Failure &failure)
{
    switch (failure.kind) {
    case Refused:
        return tr("the proxy %1 (%2) refused the connection").arg(failure.proxy, failure.source);
    case NotFound:
        return tr("the proxy %1 (%2) cannot be found").arg(failure.proxy, failure.source);
    case Closed:
        return tr("the proxy %1 (%2) closed the connection").arg(failure.proxy, failure.source);
    case NoAnswer:
        return tr("the proxy %1 (%2) did not answer in time").arg(failure.proxy, failure.source);
    case SignInAsked:
        return tr("the proxy %1 (%2) asks for a user name and password")
            .arg(failure.proxy, failure.source);
    case Unusable:
        return tr("%1 names no proxy the program can use: %2").arg(failure.source, failure.proxy);
    case Other:
        break;
    }
    return tr("the proxy %1 (%2) failed: %3").arg(failure.proxy, failure.source, failure.detail);
}

void ProxyWatch::watch(QNetworkReply *reply)
{
    if (ProxyRoute::current().choose(reply->request().url()).isDirect())
        return;
    connect(
        reply, &QNetworkReply::errorOccurred, this,
        [this, reply] {
            const std::optional<Failure> failure = failureOf(reply);
            if (!failure)
                return;
            LOG_WARN.noquote() << "Through the proxy" << failure->proxy
                               << "(" + failure->source + "):" << failure->detail
                               << reply->request().url().toString();
            emit failed(*failure);
        },
        Qt::DirectConnection);
}
