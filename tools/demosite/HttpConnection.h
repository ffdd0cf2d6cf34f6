#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

#include "HttpMessage.h"

class QTcpSocket;

// One client connection of the demo site: reads HTTP/1.1 requests one after
// another on the socket and writes each answer, misbehaving when the answer
// asks it to (delay, drip, stall, early close, a pace). A body goes out as the
// socket drains, so that even an endless one holds only a bounded buffer.
class HttpConnection final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(HttpConnection)

public:
    using Handler = std::function<HttpReply(const RecordedRequest &)>;

    HttpConnection(QTcpSocket *socket, Handler handler, QObject *parent = nullptr);
    ~HttpConnection() override;

private:
    void slotReadyRead();
    void processBuffer();
    bool takeRequest(RecordedRequest &request, bool &keepAlive);
    void startReply(const HttpReply &reply);
    void sendHead();
    void sendMoreBody();
    void pump();
    void writeBody(const QByteArray &piece);
    QByteArray bodyPiece(qint64 offset, qint64 length) const;
    qint64 paceAllowance();
    void finishReply();
    void failRequest(int status);

    QTcpSocket *m_socket;
    Handler m_handler;
    QByteArray m_buffer;
    QTimer m_dripTimer;
    QTimer m_paceTimer;

    bool m_busy = false;   // an answer is on its way; later requests wait in the buffer
    bool m_silent = false; // stalled on purpose or closing: nothing more is read or written
    HttpReply m_reply;
    bool m_keepAlive = true;
    bool m_headOnly = false;
    bool m_pumping = false; // the body goes out whenever the socket has room
    bool m_chunked = false;
    qint64 m_bodyToSend = 0; // -1: for ever
    qint64 m_bodySent = 0;
    // The pace's token bucket: bytes earned while a body is on its way.
    QElapsedTimer m_paceClock;
    double m_paceTokens = 0;
};
