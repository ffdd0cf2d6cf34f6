#pragma once

#include <QNetworkProxy>

// The web engine opens a page's web sockets as plain sockets, past the page's network manager;
// a plain socket asks the application's proxy factory where to connect, and this factory is the
// fence for it. A socket to a host that HostFence keeps in gets only a proxy that cannot carry a
// connection, so it fails at once, without even looking the host up; every other question gets
// the answer Qt gave before. The program's own plain sockets (the image workers') name their
// proxy themselves and never ask it. Qt does not ask the factory about loopback addresses and
// "localhost": those connect as they always did. Any thread.
class SocketFence final : public QNetworkProxyFactory
{
public:
    // Makes the fence the application's proxy factory, once per process; the first web page
    // calls it before its engine can open a socket.
    static void install();

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;

private:
    explicit SocketFence(const QNetworkProxy &previous);

    // The application proxy in place before the fence.
    QNetworkProxy m_previous;
};
