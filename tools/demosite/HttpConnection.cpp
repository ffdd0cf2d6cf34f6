#include "HttpConnection.h"

#include <QTcpSocket>

#include <algorithm>
#include <cmath>
#include <limits>

#include "PatternBody.h"

namespace {

// Generous for a browser's cookies, small enough that garbage cannot grow forever.
constexpr int maxHeadBytes = 64 * 1024;
constexpr qint64 maxBodyBytes = 16 * 1024 * 1024;
// What the connection hands the socket at a time, and how much it lets wait there.
constexpr qint64 pieceBytes = 64 * 1024;
constexpr qint64 highWaterBytes = 256 * 1024;

} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, Handler handler, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_handler(std::move(handler))
{
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::slotReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::pump);
    connect(&m_dripTimer, &QTimer::timeout, this, &HttpConnection::sendMoreBody);
    m_paceTimer.setSingleShot(true);
    m_paceTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_paceTimer, &QTimer::timeout, this, &HttpConnection::pump);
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
    const qint64 length = m_reply.bodyLength();
    qint64 limit = length < 0 ? std::numeric_limits<qint64>::max() : length;
    if (m_reply.stallAfter >= 0)
        limit = std::min(limit, m_reply.stallAfter);
    if (m_reply.closeAfter >= 0)
        limit = std::min(limit, m_reply.closeAfter);
    m_bodyToSend = m_headOnly ? 0 : limit == std::numeric_limits<qint64>::max() ? -1 : limit;
    m_bodySent = 0;
    m_chunked = (length < 0 || m_reply.chunked) && m_reply.sendContentLength;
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
    if (m_chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else if (m_reply.sendContentLength)
        head += "Content-Length: " + QByteArray::number(m_reply.bodyLength()) + "\r\n";
    head += m_keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    head += "\r\n";
    m_socket->write(head);

    if (m_bodyToSend == 0) {
        finishReply();
        return;
    }
    if (m_reply.dripBytes > 0 && m_reply.dripIntervalMs > 0) {
        m_dripTimer.start(m_reply.dripIntervalMs);
        sendMoreBody();
        return;
    }
    // Bytes are earned only while a body is on its way, so an idle connection
    // saves up no burst for the next answer.
    m_paceClock.restart();
    m_pumping = true;
    pump();
}

void HttpConnection::sendMoreBody()
{
    qint64 portion = m_reply.dripBytes;
    if (m_bodyToSend >= 0)
        portion = std::min(portion, m_bodyToSend - m_bodySent);
    writeBody(bodyPiece(m_bodySent, portion));
    m_bodySent += portion;
    if (m_bodyToSend >= 0 && m_bodySent >= m_bodyToSend) {
        m_dripTimer.stop();
        finishReply();
    }
}

void HttpConnection::pump()
{
    if (!m_pumping || m_silent)
        return;
    while (m_bodyToSend < 0 || m_bodySent < m_bodyToSend) {
        // The rest goes out when the socket has drained (bytesWritten) or the pace allows.
        if (m_socket->bytesToWrite() >= highWaterBytes)
            return;
        qint64 wanted = pieceBytes;
        if (m_bodyToSend >= 0)
            wanted = std::min(wanted, m_bodyToSend - m_bodySent);
        if (m_reply.bytesPerSecond > 0) {
            const qint64 allowed = paceAllowance();
            // Small writes only where the piece itself is small, so that a slow pace
            // still costs few wake-ups.
            const qint64 worthWriting =
                std::min(wanted, std::max<qint64>(1, m_reply.bytesPerSecond / 200));
            if (allowed < worthWriting) {
                const double missing = double(worthWriting - allowed);
                m_paceTimer.start(
                    std::max(1, int(std::ceil(missing * 1000.0 / m_reply.bytesPerSecond))));
                return;
            }
            wanted = std::min(wanted, allowed);
        }
        const QByteArray piece = bodyPiece(m_bodySent, wanted);
        if (piece.isEmpty())
            break;
        writeBody(piece);
        m_bodySent += piece.size();
        m_paceTokens -= piece.size();
    }
    m_pumping = false;
    finishReply();
}

// Tokens earned since the last look, kept to at most 50 ms worth so that a late
// timer costs nothing and a stalled reader gains no burst.
qint64 HttpConnection::paceAllowance()
{
    const double rate = double(m_reply.bytesPerSecond);
    m_paceTokens = std::min(rate / 20.0, m_paceTokens + m_paceClock.nsecsElapsed() * rate / 1e9);
    m_paceClock.restart();
    return qint64(m_paceTokens);
}

QByteArray HttpConnection::bodyPiece(qint64 offset, qint64 length) const
{
    if (m_reply.stream)
        return m_reply.stream->read(m_reply.streamFirst + offset, length);
    return m_reply.body.mid(int(offset), int(length));
}

void HttpConnection::writeBody(const QByteArray &piece)
{
    if (m_chunked) {
        m_socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        return;
    }
    m_socket->write(piece);
}

void HttpConnection::finishReply()
{
    const qint64 length = m_reply.bodyLength();
    const bool stalled = !m_headOnly && m_reply.stallAfter >= 0 &&
                         (length < 0 || m_reply.stallAfter < length) &&
                         (m_reply.closeAfter < 0 || m_reply.stallAfter <= m_reply.closeAfter);
    // A chunked body that went out whole ends with its last chunk; one cut short never does.
    if (m_chunked && !m_headOnly && length >= 0 && m_bodySent >= length)
        m_socket->write("0\r\n\r\n");
    m_reply = HttpReply();
    m_pumping = false;
    m_paceTimer.stop();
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
