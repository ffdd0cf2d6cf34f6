#pragma once

#include <QObject>

#include "HttpConnection.h"

class QTcpServer;

// Accepts loopback connections and gives each one to an HttpConnection. Lives
// on the demo site's own thread.
class HttpServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(HttpServer)

public:
    explicit HttpServer(HttpConnection::Handler handler, QObject *parent = nullptr);
    ~HttpServer() override;

    bool listen(quint16 port);
    quint16 port() const;

private:
    void slotNewConnection();

    HttpConnection::Handler m_handler;
    QTcpServer *m_server;
};
