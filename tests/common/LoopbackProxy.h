#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

#include <memory>

class QTcpServer;

namespace testing {

// A proxy on 127.0.0.1 for the tests, on a thread of its own (the tests wait for processes
// without running their event loop): HTTP (absolute-URI requests, forwarded one a connection,
// and CONNECT tunnels) and SOCKS5 (no authentication, CONNECT), told apart by the first byte a
// client sends. Every host it is asked for is reached at 127.0.0.1 on the port asked for, so
// that names no resolver knows can stand for the service's hosts. It keeps what passed through.
class LoopbackProxy final
{
public:
    struct Passed
    {
        // "GET", "CONNECT" (HTTP) or "SOCKS5".
        QByteArray method;
        QString host;
        quint16 port = 0;
        // The path of a forwarded request; empty for a tunnel.
        QByteArray path;
        // SOCKS5: "domain", "ipv4" or "ipv6", the form the client named the host in.
        QByteArray addressType;
    };

    LoopbackProxy();
    ~LoopbackProxy();

    bool listen();
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:PORT", "socks5h://127.0.0.1:PORT" ...
    QString url(const QString &scheme = QStringLiteral("http")) const;

    QList<Passed> passed() const;
    // The paths of the forwarded requests, in their order.
    QList<QByteArray> paths() const;
    void clear();

    // A port on 127.0.0.1 where nothing listens.
    static quint16 closedPort();

private:
    friend class ProxyConnection;
    void record(const Passed &passed);

    QThread m_thread;
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
    mutable QMutex m_lock;
    QList<Passed> m_passed;
};

} // namespace testing
