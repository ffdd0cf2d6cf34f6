#include "HttpServer.h"

#include <QTcpServer>
#include <QTcpSocket>

HttpServer::HttpServer(HttpConnection::Handler handler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &HttpServer::slotNewConnection);
}

HttpServer::~HttpServer() = default;

bool HttpServer::listen(quint16 port)
{
    if (m_server->isListening())
        return false;
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 HttpServer::port() const
{
    return m_server->serverPort();
}

void HttpServer::slotNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // Head and body go out in separate writes; Nagle's algorithm would hold the
        // second until the client's delayed ACK, about 40 ms on a reused connection.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        new HttpConnection(socket, m_handler, this);
    }
}
