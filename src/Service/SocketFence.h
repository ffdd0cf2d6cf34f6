#pragma once

#include <QNetworkProxy>

#include "Service/HostFence.h"

// The web engine opens a page's web sockets as plain sockets, past the page's network manager;
// a plain socket asks the application's proxy factory where to connect, and this factory is the
// fence for it. A socket to a host that HostFence keeps in gets only a proxy that cannot carry a
// connection, so it fails at once, without even looking the host up; every other question gets
// the route of ProxyRoute: this is the application's one proxy factory, for the requests of every
// network manager too. The program's own plain sockets (the image workers') are told their proxy
// from ProxyRoute and never ask the factory. Qt does not ask the factory about loopback addresses
// and "localhost": those connect as they always did. Any thread.
class SocketFence final : public QNetworkProxyFactory
{
public:
    // Makes the fence the application's proxy factory, once per process, and lets the sockets
    // reach only the hosts fence allows (each call replaces the fence of the last); the programs
    // call it before their first request, every web page before its engine can open a socket.
    static void install(const HostFence &fence);

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;

private:
    SocketFence() = default;
};
