#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// What every request of the program to the service carries: the browser's identity and an
// answer left as sent, so that the bytes counted are the bytes that arrive and nothing small can
// grow into gigabytes on the way in. The reply reads at most a bounded buffer ahead, and the
// moment the request went out is kept for the pause keeper. The cookies are those of the
// manager's jar, which sends each only to its own hosts. Pages, covers, images and the command
// line's probe all go through here. Any thread.
class ServiceRequest final
{
public:
    // A long pause is waited out in steps of at most this, each looking at the pause again.
    static constexpr qint64 kLongestHoldMs = 3600 * 1000;

    static QString userAgent();

    // How long a request to url about to go out must wait for the pause of its host, at
    // most kLongestHoldMs; 0 to send it now.
    static int holdMs(const QUrl &url);

    explicit ServiceRequest(const QUrl &url);
    // A request the web engine made keeps its own headers and gains these.
    explicit ServiceRequest(const QNetworkRequest &request);

    // For what a caller adds (a range, a redirect policy) before sending.
    QNetworkRequest &request() { return m_request; }
    const QNetworkRequest &request() const { return m_request; }

    // Sends a GET through manager.
    QNetworkReply *get(QNetworkAccessManager *manager, qint64 readBufferBytes);
    // For a reply made otherwise (a manager's own createRequest): bounds its buffer.
    QNetworkReply *adopt(QNetworkReply *reply, qint64 readBufferBytes) const;

    // When the request went out, on the pause keeper's clock.
    qint64 sentAt() const { return m_sentAt; }

    // Why a reply of a request made here failed, for the user: Qt's own text, but for a
    // refused TLS handshake "the TLS handshake with HOST failed: " and the certificate's faults,
    // which Qt reports apart from the error.
    static QString errorText(const QNetworkReply *reply);

private:
    void applyPolicy();

    QNetworkRequest m_request;
    qint64 m_sentAt = 0;
};

// The headers of one answer of the service, read once, and the service's verdict on the pace.
struct ServiceAnswer
{
    int status = 0;
    QString reasonPhrase;
    // -1 when not stated (or not a number).
    qint64 contentLength = -1;
    QByteArray contentType;
    // Trimmed and in lower case; empty when the answer names none.
    QByteArray contentEncoding;
    // The transfer codings other than chunked, in lower case ("gzip"); empty when none.
    QByteArray transferEncoding;
    QByteArray contentRange;
    QByteArray retryAfter;
    // Where the answer came from, after any redirect, and where the request was sent.
    QUrl url;
    QUrl requestUrl;
    bool fromCache = false;

    static ServiceAnswer read(const QNetworkReply *reply);

    // Encoded otherwise than as sent, although nothing else was asked for.
    bool isEncoded() const;

    // Tells the pause keeper about this answer to a request sent at sentAt; what names the
    // request in the log. True when the
    // service asks to slow down: the request is to be made again after the pause and counts as
    // no try. The pause is the answering host's, and the requested host's when a redirect led
    // elsewhere, since the next request goes there first. An answer replayed from the cache is
    // not the service's word and is never reported.
    bool reportSlowDown(qint64 sentAt, const QString &what) const;
};
