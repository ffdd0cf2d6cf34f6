#include "HttpConnection.h"

#include <QTcpSocket>

#include <algorithm>

namespace {

// Generous for a browser's cookies, small enough that garbage cannot grow forever.
constexpr int maxHeadBytes = 64 * 1024;
constexpr qint64 maxBodyBytes = 16 * 1024 * 1024;

} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, Handler handler, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_handler(std::move(handler))
{
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::slotReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(&m_dripTimer, &QTimer::timeout, this, &HttpConnection::sendMoreBody);
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::slotReadyRead()
{
    if (m_silent) {
        m_socket->readAll();
        return;
    }
    m_buffer += m_socket->readAll();
    processBuffer();
}

void HttpConnection::processBuffer()
{
    while (!m_busy && !m_silent) {
        RecordedRequest request;
        bool keepAlive = true;
        if (!takeRequest(request, keepAlive))
            return;
        m_keepAlive = keepAlive;
        m_headOnly = request.method == "HEAD";
        startReply(m_handler(request));
    }
}

// Cuts one complete request off the front of the buffer; false while it is incomplete.
bool HttpConnection::takeRequest(RecordedRequest &request, bool &keepAlive)
{
    const int headEnd = m_buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (m_buffer.size() > maxHeadBytes)
            failRequest(431);
        return false;
    }
    const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/")) {
        failRequest(400);
        return false;
    }
    request.method = requestLine.at(0);
    request.target = requestLine.at(1);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        request.headers.append(
            qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
    }

    qint64 bodyLength = 0;
    if (request.hasHeader("Content-Length")) {
        bool ok = false;
        bodyLength = request.header("Content-Length").toLongLong(&ok);
        if (!ok || bodyLength < 0 || bodyLength > maxBodyBytes) {
            failRequest(400);
            return false;
        }
    }
    const qint64 total = headEnd + 4 + bodyLength;
    if (m_buffer.size() < total)
        return false;
    request.body = m_buffer.mid(headEnd + 4, int(bodyLength));
    m_buffer.remove(0, int(total));

    const QByteArray connection = request.header("Connection").toLower();
    if (requestLine.at(2) == "HTTP/1.0")
        keepAlive = connection.contains("keep-alive");
    else
        keepAlive = !connection.contains("close");
    return true;
}

void HttpConnection::startReply(const HttpReply &reply)
{
    m_busy = true;
    m_reply = reply;
    qint64 limit = m_reply.body.size();
    if (m_reply.stallAfter >= 0)
        limit = std::min(limit, m_reply.stallAfter);
    if (m_reply.closeAfter >= 0)
        limit = std::min(limit, m_reply.closeAfter);
    m_bodyToSend = m_headOnly ? QByteArray() : m_reply.body.left(int(limit));
    m_bodySent = 0;
    // An answer without a length, or one cut short, can only end with the connection.
    if (!m_reply.sendContentLength || m_reply.closeAfter >= 0)
        m_keepAlive = false;

    if (m_reply.delayMs > 0)
        QTimer::singleShot(m_reply.delayMs, this, &HttpConnection::sendHead);
    else
        sendHead();
}

void HttpConnection::sendHead()
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(m_reply.status) + ' ' +
                      HttpReply::reasonPhrase(m_reply.status) + "\r\n";
    for (const auto &field : qAsConst(m_reply.headers))
        head += field.first + ": " + field.second + "\r\n";
    if (m_reply.sendContentLength)
        head += "Content-Length: " + QByteArray::number(m_reply.body.size()) + "\r\n";
    head += m_keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    head += "\r\n";
    m_socket->write(head);

    if (m_reply.dripBytes > 0 && m_reply.dripIntervalMs > 0 && !m_bodyToSend.isEmpty()) {
        m_dripTimer.start(m_reply.dripIntervalMs);
        sendMoreBody();
        return;
    }
    m_socket->write(m_bodyToSend);
    m_bodySent = m_bodyToSend.size();
    finishReply();
}

void HttpConnection::sendMoreBody()
{
    const qint64 portion = std::min<qint64>(m_reply.dripBytes, m_bodyToSend.size() - m_bodySent);
    m_socket->write(m_bodyToSend.constData() + m_bodySent, portion);
    m_bodySent += portion;
    if (m_bodySent >= m_bodyToSend.size()) {
        m_dripTimer.stop();
        finishReply();
    }
}

void HttpConnection::finishReply()
{
    const bool stalled = !m_headOnly && m_reply.stallAfter >= 0 &&
                         m_reply.stallAfter < m_reply.body.size() &&
                         (m_reply.closeAfter < 0 || m_reply.stallAfter <= m_reply.closeAfter);
    m_reply = HttpReply();
    m_bodyToSend.clear();
    if (stalled) {
        // Keep the connection open and say nothing more, as a hung server would.
        m_silent = true;
        return;
    }
    if (!m_keepAlive) {
        m_silent = true;
        m_socket->disconnectFromHost();
        return;
    }
    m_busy = false;
    // Queued, so that a run of pipelined requests does not recurse.
    QMetaObject::invokeMethod(this, &HttpConnection::processBuffer, Qt::QueuedConnection);
}

void HttpConnection::failRequest(int status)
{
    HttpReply reply;
    reply.status = status;
    m_keepAlive = false;
    m_headOnly = false;
    m_buffer.clear();
    startReply(reply);
}
