#include "LoopbackProxy.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include "common/ClosedPort.h"

namespace testing {

// One client connection of the proxy and, once it has said where to, its upstream one.
class ProxyConnection final : public QObject
{
public:
    ProxyConnection(LoopbackProxy *proxy, QTcpSocket *client)
        : QObject(client)
        , m_proxy(proxy)
        , m_client(client)
    {
        connect(client, &QTcpSocket::readyRead, this, &ProxyConnection::clientData);
        connect(client, &QTcpSocket::disconnected, this, [this] {
            if (m_upstream)
                m_upstream->disconnectFromHost();
            m_client->deleteLater();
        });
    }

private:
    enum State { Start, HttpHead, SocksGreeting, SocksRequest, Piping };

    void clientData()
    {
        m_buffer += m_client->readAll();
        while (true) {
            const State before = m_state;
            const int size = m_buffer.size();
            step();
            if (m_state == before && m_buffer.size() == size)
                return;
        }
    }

    void step()
    {
        switch (m_state) {
        case Start:
            if (m_buffer.isEmpty())
                return;
            m_state = m_buffer.at(0) == 5 ? SocksGreeting : HttpHead;
            return;
        case HttpHead:
            httpHead();
            return;
        case SocksGreeting:
            if (m_buffer.size() < 2 || m_buffer.size() < 2 + quint8(m_buffer.at(1)))
                return;
            m_buffer.remove(0, 2 + quint8(m_buffer.at(1)));
            m_client->write(QByteArray("\x05\x00", 2));
            m_state = SocksRequest;
            return;
        case SocksRequest:
            socksRequest();
            return;
        case Piping:
            if (m_upstream && m_upstreamReady && !m_buffer.isEmpty()) {
                m_upstream->write(m_buffer);
                m_buffer.clear();
            }
            return;
        }
    }

    void httpHead()
    {
        const int end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = m_buffer.left(end);
        m_buffer.remove(0, end + 4);
        QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> words = lines.takeFirst().trimmed().split(' ');
        LoopbackProxy::Passed passed;
        passed.method = words.value(0);
        if (passed.method == "CONNECT") {
            const QByteArray target = words.value(1);
            const int colon = target.lastIndexOf(':');
            passed.host = QString::fromLatin1(target.left(colon));
            passed.port = quint16(target.mid(colon + 1).toUInt());
            m_proxy->record(passed);
            openUpstream(passed.port, "HTTP/1.1 200 Connection established\r\n\r\n");
            return;
        }
        const QUrl url(QString::fromLatin1(words.value(1)));
        passed.host = url.host();
        passed.port = quint16(url.port(80));
        passed.path = url.path(QUrl::FullyEncoded).toLatin1();
        m_proxy->record(passed);
        QByteArray request = passed.method + ' ' + url.path(QUrl::FullyEncoded).toLatin1();
        if (url.hasQuery())
            request += '?' + url.query(QUrl::FullyEncoded).toLatin1();
        request += " HTTP/1.1\r\n";
        for (const QByteArray &line : qAsConst(lines)) {
            const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
            if (name == "connection" || name == "proxy-connection" || name == "keep-alive")
                continue;
            request += line.trimmed() + "\r\n";
        }
        // One request a connection: the end of the answer is the end of the connection.
        request += "Connection: close\r\n\r\n";
        m_buffer.prepend(request);
        openUpstream(passed.port, QByteArray());
    }

    void socksRequest()
    {
        if (m_buffer.size() < 5)
            return;
        const quint8 type = quint8(m_buffer.at(3));
        int addressSize = 0;
        LoopbackProxy::Passed passed;
        passed.method = "SOCKS5";
        if (type == 1) {
            addressSize = 4;
            passed.addressType = "ipv4";
        } else if (type == 4) {
            addressSize = 16;
            passed.addressType = "ipv6";
        } else {
            addressSize = 1 + quint8(m_buffer.at(4));
            passed.addressType = "domain";
        }
        if (m_buffer.size() < 4 + addressSize + 2)
            return;
        const QByteArray address = m_buffer.mid(4, addressSize);
        if (type == 1) {
            quint32 ip4 = 0;
            for (const char byte : address)
                ip4 = (ip4 << 8) | quint8(byte);
            passed.host = QHostAddress(ip4).toString();
        } else if (type == 4) {
            Q_IPV6ADDR raw;
            for (int i = 0; i < 16; ++i)
                raw.c[i] = quint8(address.at(i));
            passed.host = QHostAddress(raw).toString();
        } else {
            passed.host = QString::fromLatin1(address.mid(1));
        }
        passed.port = quint16((quint8(m_buffer.at(4 + addressSize)) << 8) |
                              quint8(m_buffer.at(5 + addressSize)));
        m_buffer.remove(0, 4 + addressSize + 2);
        m_proxy->record(passed);
        openUpstream(passed.port, QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    }

    void openUpstream(quint16 port, const QByteArray &greeting)
    {
        m_state = Piping;
        m_upstream = new QTcpSocket(this);
        connect(m_upstream, &QTcpSocket::connected, this, [this, greeting] {
            m_upstreamReady = true;
            if (!greeting.isEmpty())
                m_client->write(greeting);
            step();
        });
        connect(m_upstream, &QTcpSocket::readyRead, this,
                [this] { m_client->write(m_upstream->readAll()); });
        connect(m_upstream, &QTcpSocket::disconnected, this,
                [this] { m_client->disconnectFromHost(); });
        connect(m_upstream, &QTcpSocket::errorOccurred, this, [this] {
            if (!m_upstreamReady)
                m_client->disconnectFromHost();
        });
        m_upstream->connectToHost(QHostAddress::LocalHost, port);
    }

    LoopbackProxy *m_proxy;
    QTcpSocket *m_client;
    QTcpSocket *m_upstream = nullptr;
    bool m_upstreamReady = false;
    State m_state = Start;
    QByteArray m_buffer;
};

LoopbackProxy::LoopbackProxy()
{
    m_thread.setObjectName(QStringLiteral("LoopbackProxy"));
    m_thread.start();
}

LoopbackProxy::~LoopbackProxy()
{
    if (m_server)
        QMetaObject::invokeMethod(
            m_server, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

bool LoopbackProxy::listen()
{
    bool listening = false;
    QObject context;
    context.moveToThread(&m_thread);
    QMetaObject::invokeMethod(
        &context,
        [this, &listening] {
            m_server = new QTcpServer();
            QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this] {
                while (QTcpSocket *client = m_server->nextPendingConnection())
                    new ProxyConnection(this, client);
            });
            listening = m_server->listen(QHostAddress::LocalHost, 0);
            m_port = m_server->serverPort();
        },
        Qt::BlockingQueuedConnection);
    return listening;
}

QString LoopbackProxy::url(const QString &scheme) const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(m_port);
}

void LoopbackProxy::record(const Passed &passed)
{
    QMutexLocker locker(&m_lock);
    m_passed.append(passed);
}

QList<LoopbackProxy::Passed> LoopbackProxy::passed() const
{
    QMutexLocker locker(&m_lock);
    return m_passed;
}

QList<QByteArray> LoopbackProxy::paths() const
{
    QList<QByteArray> paths;
    for (const Passed &passed : this->passed()) {
        if (!passed.path.isEmpty())
            paths.append(passed.path);
    }
    return paths;
}

void LoopbackProxy::clear()
{
    QMutexLocker locker(&m_lock);
    m_passed.clear();
}

quint16 LoopbackProxy::closedPort()
{
    return testing::closedPort();
}

} // namespace testing
