#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

namespace testing {

// A web server that stands for a site other than the service: it counts every connection and
// keeps the first line of every request, and answers each with a small body that suits the
// path (a script, a style sheet, a frame, anything else as text), so that a page would take
// what it fetched. Runs on the thread that made it; tests wait with the event loop running.
class CountingServer final : public QTcpServer
{
public:
    bool listen(const QHostAddress &address)
    {
        if (!QTcpServer::listen(address, 0))
            return false;
        connect(this, &QTcpServer::newConnection, this, &CountingServer::take);
        return true;
    }

    // "http://HOST:PORT" for host, which should name the address listened on.
    QString root(const QString &host) const
    {
        return QStringLiteral("http://%1:%2").arg(host).arg(serverPort());
    }

    int connections() const { return m_connections; }
    // "GET /path" for each request, in the order they came.
    QList<QByteArray> requests() const { return m_requests; }
    QList<QByteArray> paths() const
    {
        QList<QByteArray> paths;
        for (const QByteArray &line : m_requests)
            paths.append(line.mid(line.indexOf(' ') + 1));
        return paths;
    }
    void clear()
    {
        m_connections = 0;
        m_requests.clear();
    }

private:
    void take()
    {
        while (QTcpSocket *socket = nextPendingConnection()) {
            ++m_connections;
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_pending.remove(socket);
                socket->deleteLater();
            });
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
        }
    }

    void answer(QTcpSocket *socket)
    {
        QByteArray &pending = m_pending[socket];
        pending += socket->readAll();
        const int end = pending.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray firstLine = pending.left(pending.indexOf("\r\n"));
        m_pending.remove(socket);
        const QList<QByteArray> words = firstLine.split(' ');
        const QByteArray path = words.value(1);
        m_requests.append(words.value(0) + ' ' + path);

        QByteArray type = "text/plain";
        QByteArray body = "ok";
        if (path.endsWith(".js")) {
            type = "application/javascript";
            body = "window.foreignScript = 1;";
        } else if (path.endsWith(".css")) {
            type = "text/css";
            body = "body { color: red; }";
        } else if (path.endsWith(".html")) {
            type = "text/html";
            body = "<html><body>foreign frame</body></html>";
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type +
                      "\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    int m_connections = 0;
    QList<QByteArray> m_requests;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

} // namespace testing
