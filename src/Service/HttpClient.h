#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>
#include <QUrl>

#include "Service/ProxyRoute.h"
#include "Service/ServiceRequest.h"

class QNetworkCookieJar;

// The program's own HTTP/1.1 client for what it fetches itself (images, the version file): one
// request at a time on a connection that is kept open from request to request, read on its
// user's own thread. The body waits in the socket's bounded buffer until the reader takes it,
// in pieces as large as it likes; nothing is handed from thread to thread on the way, so a
// server that sends without end fills that buffer and no more, however busy the machine is. It
// speaks what image hosts answer with: a length, chunks or the connection's end; redirects as the
// request's RedirectPolicyAttribute allows (none, or none to a less safe scheme); cookies of the
// jar, and those the answers set. The request's headers are sent as they stand (ServiceRequest
// makes those of the service's requests). Connections go the way ProxyRoute says: straight, through
// an HTTP proxy (an http address is asked of the proxy whole, an https one through its tunnel) or
// through a SOCKS5 proxy; a proxy that fails them is reported to ProxyWatch, as a network manager's
// request would be. Used on one thread.
class HttpClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(HttpClient)

public:
    enum class Error {
        None,
        // The connection could not be made, or broke (errorString() says how).
        Network,
        // What came back is no HTTP answer, or one this client does not read.
        Protocol,
        // A redirect that is not followed: to a less safe scheme, or one too many.
        Redirect,
        // abort() ended it.
        Aborted,
    };

    // An answer's status line and headers may take this many bytes; a longer head is no answer.
    static constexpr int kMaxHeadBytes = 64 * 1024;
    static constexpr int kMaxRedirects = 20;
    // A body that comes in small pieces, with much of it still to come, is left in the
    // kernel for this long after each piece, so that the reader wakes once for several.
    static constexpr int kHoldMs = 25;
    static constexpr qint64 kSmallPiece = 16 * 1024;
    static constexpr qint64 kHoldBeforeEnd = 64 * 1024;

    explicit HttpClient(QObject *parent = nullptr);
    ~HttpClient() override;

    // The jar's cookies go with every request to their hosts; cookies the answers set go into
    // it. Not owned.
    void setCookieJar(QNetworkCookieJar *jar) { m_jar = jar; }
    // At most this much of an answer is read off the connection before the reader takes it.
    void setReadBufferSize(qint64 bytes);

    // Sends a GET of request.url() with the request's headers. An exchange still running is
    // dropped first (without a signal).
    void get(const QNetworkRequest &request);
    // Ends the running exchange: what was buffered is gone and finished() follows.
    void abort();
    // Forgets the running exchange without a signal, and closes the connection if it was busy.
    void drop();

    // The exchange has been sent and has not ended yet.
    bool isRunning() const;
    // The answer's headers have been read.
    bool hasAnswer() const { return m_headDone; }
    // The status, headers and final address of the answer.
    ServiceAnswer answer() const;
    // A header of the answer, the values of repeated ones joined by ", "; empty when absent.
    QByteArray rawHeader(const QByteArray &name) const;

    // Body bytes that can be read now. After finished() the rest of a whole (or broken-off)
    // answer stays readable until the next get(); after abort() nothing is.
    qint64 bytesAvailable() const;
    qint64 read(char *data, qint64 maxSize);
    QByteArray peek(qint64 maxSize) const;

    Error error() const { return m_error; }
    QString errorString() const { return m_errorString; }

signals:
    // Body bytes have arrived.
    void readyRead();
    // The exchange has ended: the whole answer has arrived (error() None), or it never will.
    // Always delivered through the event loop, never from inside a call of the reader's.
    void finished();

private:
    enum class Phase { Idle, Connecting, Head, Body, Done };
    enum class Framing { NoBody, Length, Chunked, UntilClose };
    enum class Chunk { Size, Data, DataEnd, Trailer };

    void start();
    void openSocket();
    void closeSocket();
    void sendRequest();
    void onReadyRead();
    // The socket ended or failed (disconnected(), errorOccurred()).
    void onSocketEnd();
    bool readHead();
    bool takeHeadLine(const QByteArray &line);
    void headDone();
    bool followRedirect();
    void storeCookies();
    void decodeChunks();
    void reportProxyFailure(QAbstractSocket::SocketError error, const QString &detail) const;
    void checkComplete();
    void complete(Error error, const QString &text = QString());
    // After a small piece of a long plain-text body: no reading off the connection for a
    // moment. Qt reads no further while its buffer is "full", so the buffer is made so.
    void maybeHold();
    void release();
    QByteArray header(const QByteArray &name) const;

    QNetworkCookieJar *m_jar = nullptr;
    qint64 m_readBufferSize = 512 * 1024;
    QAbstractSocket *m_socket = nullptr;
    QString m_socketKey;
    bool m_reusable = false;
    bool m_reused = false;
    bool m_socketEnded = false;
    QTimer m_holdTimer;
    bool m_held = false;
    // Body bytes waiting in the socket at the last look.
    qint64 m_seen = 0;

    QNetworkRequest m_request;
    QUrl m_url;
    // Where the current request's connection goes, and whether an http address is asked of an
    // HTTP proxy whole (rather than through a tunnel).
    ProxyRoute::Choice m_route;
    bool m_forward = false;
    int m_redirects = 0;
    bool m_resent = false;
    Phase m_phase = Phase::Idle;
    quint64 m_exchange = 0;

    // The answer.
    bool m_sawBytes = false;
    bool m_headDone = false;
    bool m_statusRead = false;
    int m_status = 0;
    QByteArray m_reason;
    bool m_http10 = false;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    int m_headBytes = 0;
    bool m_keepAlive = false;
    Framing m_framing = Framing::NoBody;
    // Length: body bytes not yet read; Chunked: bytes left of the current chunk.
    qint64 m_left = 0;
    Chunk m_chunk = Chunk::Size;
    bool m_lastChunk = false;
    // A chunked body, its framing undone, waiting for the reader from m_chunkedRead on.
    QByteArray m_chunked;
    int m_chunkedRead = 0;

    Error m_error = Error::None;
    QString m_errorString;
};
