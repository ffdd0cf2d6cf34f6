#include "SocketFence.h"

#include <QMutex>

#include "ProxyRoute.h"

namespace {

QMutex g_fenceLock;
HostFence g_fence({}, {});

HostFence currentFence()
{
    QMutexLocker locker(&g_fenceLock);
    return g_fence;
}

} // namespace

void SocketFence::install(const HostFence &fence)
{
    {
        QMutexLocker locker(&g_fenceLock);
        g_fence = fence;
    }
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Qt owns the factory from here on.
    QNetworkProxyFactory::setApplicationProxyFactory(new SocketFence());
}

QList<QNetworkProxy> SocketFence::queryProxy(const QNetworkProxyQuery &query)
{
    // Requests of the network managers ask as UrlRequest; their own sockets are told their proxy.
    if (query.queryType() != QNetworkProxyQuery::TcpSocket)
        return {ProxyRoute::current().choose(query.url()).proxy};
    if (currentFence().allowsHost(query.peerHostName()))
        return {ProxyRoute::current().choose(QString(), query.peerHostName()).proxy};
    HostFence::reportBlocked(query.peerHostName(), QStringLiteral("a page's web socket"));
    // A caching proxy cannot tunnel: the socket finds no proxy it can use and gives up.
    return {QNetworkProxy(QNetworkProxy::HttpCachingProxy)};
}
