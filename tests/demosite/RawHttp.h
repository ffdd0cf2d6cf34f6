#pragma once

// Raw HTTP for the demo site's tests: every byte and header the server sends is
// visible, chunked bodies are taken apart by hand, and gzip is undone with
// zlib itself, so that no client library smooths anything over.
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <cstring>

#include "HttpMessage.h"

#include <zlib.h>

namespace rawhttp {

struct RawAnswer
{
    int status = 0;
    HeaderList headers;
    QByteArray body;
    bool open = false; // the server still held the connection when we stopped listening
    qint64 lastByteMs = 0;

    bool hasHeader(const QByteArray &name) const { return !header(name).isNull(); }
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &field : headers) {
            if (field.first.compare(name, Qt::CaseInsensitive) == 0)
                return field.second;
        }
        return QByteArray();
    }
};

inline void parseHead(const QByteArray &head, RawAnswer &answer)
{
    const QList<QByteArray> lines = head.split('\n');
    answer.status = lines.first().split(' ').value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        answer.headers.append(
            qMakePair(lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed()));
    }
}

inline QByteArray requestText(quint16 port, const QByteArray &path, const QByteArray &extraLines,
                              const QByteArray &host = {})
{
    return "GET " + path + " HTTP/1.1\r\nHost: " +
           (host.isEmpty() ? "127.0.0.1:" + QByteArray::number(port) : host) +
           "\r\nConnection: close\r\n" + extraLines + "\r\n";
}

// One GET with "Connection: close"; reads until the server closes or stays
// silent for `idleMs`.
inline RawAnswer exchange(quint16 port, const QByteArray &path, const QByteArray &extraLines = {},
                          int idleMs = 1500, const QByteArray &host = {})
{
    RawAnswer answer;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return answer;
    QElapsedTimer clock;
    clock.start();
    socket.write(requestText(port, path, extraLines, host));
    QByteArray data;
    while (socket.waitForReadyRead(idleMs)) {
        data += socket.readAll();
        answer.lastByteMs = clock.elapsed();
    }
    data += socket.readAll();
    answer.open = socket.state() == QAbstractSocket::ConnectedState;

    const int headEnd = data.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return answer;
    parseHead(data.left(headEnd), answer);
    answer.body = data.mid(headEnd + 4);
    return answer;
}

// An answer read piece by piece, for bodies too large or too long to take whole.
class Stream
{
public:
    bool open(quint16 port, const QByteArray &path, const QByteArray &extraLines = {})
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        if (!m_socket.waitForConnected(5000))
            return false;
        m_socket.write(requestText(port, path, extraLines));
        while (m_buffer.indexOf("\r\n\r\n") < 0) {
            if (!m_socket.waitForReadyRead(5000))
                return false;
            m_buffer += m_socket.readAll();
        }
        const int headEnd = m_buffer.indexOf("\r\n\r\n");
        parseHead(m_buffer.left(headEnd), m_head);
        m_buffer.remove(0, headEnd + 4);
        m_chunked = m_head.header("Transfer-Encoding") == "chunked";
        return true;
    }
    const RawAnswer &head() const { return m_head; }

    // Up to `bytes` more body bytes (chunk framing removed); fewer when the
    // server closes or stays silent for five seconds.
    QByteArray read(qint64 bytes)
    {
        QByteArray out;
        while (out.size() < bytes) {
            if (m_chunked && m_chunkLeft == 0 && !startChunk())
                break;
            if (m_buffer.isEmpty() && !fill())
                break;
            qint64 take = std::min<qint64>(bytes - out.size(), m_buffer.size());
            if (m_chunked)
                take = std::min(take, m_chunkLeft);
            out += m_buffer.left(int(take));
            m_buffer.remove(0, int(take));
            if (m_chunked)
                m_chunkLeft -= take;
        }
        return out;
    }
    void close() { m_socket.abort(); }

private:
    bool fill()
    {
        if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(5000))
            return false;
        m_buffer += m_socket.readAll();
        return true;
    }
    // Reads the size line of the next chunk (after the previous chunk's CRLF).
    bool startChunk()
    {
        for (;;) {
            if (m_afterChunk && m_buffer.size() >= 2) {
                if (!m_buffer.startsWith("\r\n"))
                    return false;
                m_buffer.remove(0, 2);
                m_afterChunk = false;
            }
            const int line = m_buffer.indexOf("\r\n");
            if (!m_afterChunk && line >= 0) {
                bool ok = false;
                m_chunkLeft = m_buffer.left(line).toLongLong(&ok, 16);
                m_buffer.remove(0, line + 2);
                m_afterChunk = true;
                return ok && m_chunkLeft > 0;
            }
            if (!fill())
                return false;
        }
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
    RawAnswer m_head;
    bool m_chunked = false;
    qint64 m_chunkLeft = 0;
    bool m_afterChunk = false;
};

// What a gzip stream expands to, checked by zlib (CRC and length included).
struct Inflated
{
    bool complete = false; // the stream ended where it should, checksums correct
    qint64 size = 0;
    bool allZero = true;
    QByteArray start; // the first bytes, up to 1 MiB
};

inline Inflated inflateGzip(const QByteArray &compressed)
{
    Inflated result;
    z_stream stream{};
    if (inflateInit2(&stream, 16 + 15) != Z_OK)
        return result;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
    stream.avail_in = uInt(compressed.size());
    QByteArray out(1 << 20, Qt::Uninitialized);
    int code = Z_OK;
    while (code == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(out.data());
        stream.avail_out = uInt(out.size());
        code = inflate(&stream, Z_NO_FLUSH);
        const qint64 made = out.size() - qint64(stream.avail_out);
        if (result.start.size() < (1 << 20))
            result.start += out.left(int(std::min<qint64>(made, (1 << 20) - result.start.size())));
        static const QByteArray zeros(1 << 20, '\0');
        if (result.allZero && std::memcmp(out.constData(), zeros.constData(), size_t(made)) != 0)
            result.allZero = false;
        result.size += made;
        if (code == Z_BUF_ERROR && stream.avail_in == 0)
            break;
    }
    result.complete = code == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return result;
}

} // namespace rawhttp
