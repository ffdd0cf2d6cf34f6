#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace testing {

// A server that never stops talking: every request is answered with a status line, the given
// headers and then the body's unit repeated for as long as the connection stays open, as fast
// as the other side reads. It runs on a thread of its own, so it keeps sending while the
// thread that asked is busy.
class EndlessServer final : public QObject
{
public:
    EndlessServer(const QByteArray &headers, const QByteArray &start, const QByteArray &unit)
        : m_headers(headers)
        , m_start(start)
        , m_unit(unit)
    {
        m_server.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_server,
            [this] {
                m_server.listen(QHostAddress::LocalHost);
                m_port = m_server.serverPort();
                QObject::connect(&m_server, &QTcpServer::newConnection, &m_server,
                                 [this] { accept(); });
            },
            Qt::BlockingQueuedConnection);
    }
    ~EndlessServer() override
    {
        QThread *home = thread();
        QMetaObject::invokeMethod(
            &m_server,
            [this, home] {
                m_server.close();
                qDeleteAll(m_server.children());
                m_server.moveToThread(home);
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_port) + path;
    }
    qint64 bytesSent() const
    {
        QMutexLocker lock(&m_mutex);
        return m_sent;
    }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                m_requests[socket] += socket->readAll();
                if (!m_requests[socket].contains("\r\n\r\n") ||
                    socket->property("talking").toBool())
                    return;
                socket->setProperty("talking", true);
                socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n" + m_headers + "\r\n");
                socket->write(m_start);
                auto *pump = new QTimer(socket);
                QObject::connect(pump, &QTimer::timeout, socket, [this, socket] {
                    while (socket->state() == QAbstractSocket::ConnectedState &&
                           socket->bytesToWrite() < 256 * 1024) {
                        socket->write(m_unit);
                        QMutexLocker lock(&m_mutex);
                        m_sent += m_unit.size();
                    }
                });
                pump->start(1);
            });
        }
    }

    QByteArray m_headers;
    QByteArray m_start;
    QByteArray m_unit;
    QThread m_thread;
    QTcpServer m_server;
    quint16 m_port = 0;
    QHash<QTcpSocket *, QByteArray> m_requests;
    mutable QMutex m_mutex;
    qint64 m_sent = 0;
};

} // namespace testing
