#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include "Service/ProxyRoute.h"
#include "Service/ServiceRequest.h"

class QNetworkCookieJar;
class QSocketNotifier;

typedef void CURL;
typedef void CURLM;
struct curl_slist;

// The program's HTTP client for what it fetches itself (images, the version file), built on
// libcurl's multi interface and driven by the event loop of its user's thread: one exchange at a
// time, the connections kept by libcurl from request to request. HTTP/2 where a server offers it
// over TLS, HTTP/1.1 otherwise; both address families raced, with a connect time-out of its own;
// TLS verified against the CAs the pages trust (Qt's default configuration, or the system's
// folder). The body waits in a bounded buffer until the reader takes it: once that is full the
// transfer is paused and nothing more is read off the connection, so a server that sends without
// end fills that buffer and no more. Redirects are followed here, as the request's
// RedirectPolicyAttribute allows, so that every hop carries the jar's cookies for its own host and
// gives its Set-Cookie back; a loop, a redirect to another scheme and one too many are said as
// such. The request's headers are sent as they stand (ServiceRequest makes those of the service's
// requests). Connections go the way ProxyRoute says; a proxy that fails them is named (never with
// its password) and reported to ProxyWatch, as a network manager's request would be. Used on one
// thread.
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
        // A redirect that is not followed: to another scheme, a less safe one, a loop, or one
        // too many.
        Redirect,
        // abort() ended it.
        Aborted,
    };

    // Where a connection stands, for a caller that tells "no connection" from "no data".
    enum class Connection { None, Connecting, Connected };

    // The whole head of an answer may take this many bytes; one header line up to libcurl's
    // own limit (100 KiB).
    static constexpr int kMaxHeadBytes = 256 * 1024;
    static constexpr int kMaxRedirects = 20;
    // A redirect's own body is dropped; one larger than this is not waited for.
    static constexpr qint64 kMaxRedirectBody = 64 * 1024;
    static constexpr int kDefaultConnectTimeoutMs = 15000;

    explicit HttpClient(QObject *parent = nullptr);
    ~HttpClient() override;

    // The jar's cookies go with every request to their hosts; cookies the answers set go into
    // it. Not owned.
    void setCookieJar(QNetworkCookieJar *jar) { m_jar = jar; }
    // At most this much of an answer is read off the connection before the reader takes it.
    void setReadBufferSize(qint64 bytes);
    // How long a connection may take to be made (all addresses, the TLS handshake included).
    void setConnectTimeout(int msec) { m_connectTimeoutMs = msec; }
    // Tests: "host:port:address[,address...]" entries that stand for the resolver.
    void setHostAddresses(const QStringList &entries) { m_hostAddresses = entries; }

    // Sends a GET of request.url() with the request's headers. An exchange still running is
    // dropped first (without a signal).
    void get(const QNetworkRequest &request);
    // Ends the running exchange: what was buffered is gone and finished() follows.
    void abort();
    // Forgets the running exchange without a signal.
    void drop();

    // The exchange has been sent and has not ended yet.
    bool isRunning() const;
    Connection connection() const { return m_connection; }
    // "could not connect to HOST (ADDRESS): REASON" for a connection that is not there yet.
    QString notConnectedText(const QString &reason) const;
    // The answer's headers have been read.
    bool hasAnswer() const { return m_headDone; }
    // The status, headers and final address of the answer.
    ServiceAnswer answer() const;
    // A header of the answer, the values of repeated ones joined by ", "; empty when absent.
    QByteArray rawHeader(const QByteArray &name) const;
    // The HTTP version the answer came in: "1.0", "1.1" or "2".
    QByteArray httpVersion() const { return m_version; }
    // Whether the exchange has waited for the run's rate limit (RateBudget) since the last call.
    bool takeRateHold();
    // Body bytes that have arrived but wait in the kernel under the socket's low-water mark; the
    // mark is let go, so that they come on the next turn. For a watchdog, which must count them
    // as arrived.
    qint64 releaseHeldBytes();

    // Body bytes that can be read now. After finished() the rest of a whole (or broken-off)
    // answer stays readable until the next get(); after abort() nothing is.
    qint64 bytesAvailable() const;
    qint64 read(char *data, qint64 maxSize);
    QByteArray peek(qint64 maxSize) const;
    // The bytes that can be read now, in place, without a copy: valid until the next call of
    // this client; skip() takes them as read.
    const char *readable(qint64 *size) const;
    void skip(qint64 size);

    Error error() const { return m_error; }
    QString errorString() const { return m_errorString; }

signals:
    // Body bytes have arrived.
    void readyRead();
    // The exchange has ended: the whole answer has arrived (error() None), or it never will.
    // Always delivered through the event loop, never from inside a call of the reader's.
    void finished();

private:
    enum class Phase { Idle, Running, Done };

    struct Watch;

    static size_t onHeader(char *data, size_t size, size_t count, void *self);
    static size_t onBody(char *data, size_t size, size_t count, void *self);
    static int onSocket(CURL *easy, int socket, int what, void *self, void *watch);
    static int onTimer(CURLM *multi, long timeoutMs, void *self);
    static int onOpenSocket(void *self, int purpose, void *address);
    static int onCloseSocket(void *self, int socket);
    static int onConnected(void *self, char *primaryIp, char *localIp, int primaryPort,
                           int localPort);

    void start();
    bool configure();
    void holdForRate(int waitMs);
    void resumeAfterRate();
    void socketActivated(int socket, int action);
    void socketReady(int socket, int action);
    bool isWatchedForReading(int socket) const;
    void afterCurl();
    // A plain body of a known length is read once a few tens of milliseconds of it have come (or
    // its end has), not for every packet: the socket's low-water mark, never above what is still
    // missing.
    void updateLowWater();
    void setLowWater(int bytes);
    void takeMessages();
    void transferDone(int code);
    bool takeHeadLine(const QByteArray &line);
    void headDone();
    // True when the answer is a redirect to follow; m_redirectTo is then set.
    bool redirectWanted();
    void followRedirect();
    void storeCookies();
    QString failureText(int code, Error *error);
    QString proxyFailure(int networkError, const QString &detail);
    void complete(Error error, const QString &text = QString());
    void removeTransfer();
    QByteArray header(const QByteArray &name) const;

    CURLM *m_multi = nullptr;
    CURL *m_easy = nullptr;
    curl_slist *m_headerList = nullptr;
    curl_slist *m_resolveList = nullptr;
    bool m_inMulti = false;
    QHash<int, Watch *> m_watches;
    QTimer m_curlTimer;
    QTimer m_notifyTimer;
    QTimer m_finishTimer;
    QTimer m_rateTimer;
    char *m_errorBuffer = nullptr;

    QNetworkCookieJar *m_jar = nullptr;
    qint64 m_readBufferSize = 512 * 1024;
    int m_connectTimeoutMs = kDefaultConnectTimeoutMs;
    QStringList m_hostAddresses;

    QNetworkRequest m_request;
    QUrl m_url;
    ProxyRoute::Choice m_route;
    int m_redirects = 0;
    QSet<QString> m_visited;
    QUrl m_redirectTo;
    Phase m_phase = Phase::Idle;
    Connection m_connection = Connection::None;
    // The addresses the current exchange tried, in their order.
    QStringList m_addresses;

    // The answer.
    bool m_headDone = false;
    bool m_statusRead = false;
    bool m_redirecting = false;
    bool m_headTooLong = false;
    int m_status = 0;
    QByteArray m_reason;
    QByteArray m_version;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    int m_headBytes = 0;
    qint64 m_droppedBody = 0;

    // The body waiting for the reader from m_bodyRead on.
    QByteArray m_body;
    int m_bodyRead = 0;
    bool m_paused = false;
    // Paused until the rate limit has room again; and whether that happened since it was asked.
    bool m_rateHeld = false;
    bool m_heldByRate = false;
    bool m_newBytes = false;
    // Something of the answer came in libcurl's last turn.
    bool m_arrived = false;

    // The answer's body length where the bytes on the wire are the body's (plain HTTP/1.x, no
    // transfer coding), else -1; what of it has arrived, and since when.
    qint64 m_bodyLength = -1;
    qint64 m_bodyArrived = 0;
    QElapsedTimer m_bodyClock;
    // The transfer's socket and the low-water mark set on it (1, the kernel's own, when none).
    int m_socket = -1;
    int m_lowWater = 1;
    // The socket libcurl is reading in this turn, if any.
    int m_readingSocket = -1;

    Error m_error = Error::None;
    QString m_errorString;
};
