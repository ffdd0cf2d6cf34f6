#include "HttpClient.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <cstring>
#include <mutex>

#include "Logger/Logger.h"
#include "Service/ProxyWatch.h"
#include "Service/RateBudget.h"

#include <curl/curl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// A socket's notifiers stay from transfer to transfer while libcurl keeps the connection: every
// change of a notifier wakes the event loop once more, so a read notifier libcurl no longer asks
// for is left on until it fires (a kept connection that the server closes) and only then
// turned off; both go when libcurl closes the socket.
struct HttpClient::Watch
{
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;
    bool wantRead = false;
    bool wantWrite = false;
};

namespace {

// Debian's folder of trusted CAs, hashed, which Qt itself reads when nobody has given it a list.
const char kSystemCaFolder[] = "/etc/ssl/certs";
// libcurl's own piece size; larger pieces mean fewer calls for a fast body.
constexpr long kReceivePiece = 256 * 1024;
// Turns of libcurl for one readiness of a socket at most: 4 MiB of TLS records.
constexpr int kReadRounds = 256;
// A body on a slow line wakes the thread once this many milliseconds of it have come, at the
// rate measured since its head (after kLowWaterMeasureMs of it), and never for more than
// kMaxLowWater bytes; its last bytes wake it at once. A paced server sends a piece every few
// milliseconds, and every wake-up costs more than the piece.
constexpr qint64 kLowWaterHoldMs = 30;
constexpr qint64 kLowWaterMeasureMs = 10;
constexpr qint64 kMaxLowWater = 64 * 1024;
// Marks are kept to steps of this size, so that a steady line sets its mark once.
constexpr qint64 kLowWaterStep = 4096;

QString text(const char *source)
{
    return QCoreApplication::translate("HttpClient", source);
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isSecure(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

int portOf(const QUrl &url)
{
    return url.port(isSecure(url) ? 443 : 80);
}

QByteArray withoutLineEnd(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

void initialiseCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The CAs of Qt's default configuration as PEM, made again only when that list changes. Empty
// while Qt has been given none and looks its CAs up in the system's folder as it needs them.
QByteArray defaultCaBundle()
{
    static QMutex lock;
    static QList<QSslCertificate> seen;
    static QByteArray pem;
    const QList<QSslCertificate> certificates =
        QSslConfiguration::defaultConfiguration().caCertificates();
    QMutexLocker locker(&lock);
    if (certificates != seen) {
        pem.clear();
        for (const QSslCertificate &certificate : certificates)
            pem += certificate.toPem();
        seen = certificates;
    }
    return pem;
}

bool isTlsFailure(CURLcode code)
{
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return true;
    default:
        return false;
    }
}

} // namespace

HttpClient::HttpClient(QObject *parent)
    : QObject(parent)
{
    initialiseCurl();
    m_errorBuffer = new char[CURL_ERROR_SIZE];
    m_errorBuffer[0] = '\0';
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &HttpClient::onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &HttpClient::onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    m_easy = curl_easy_init();

    m_curlTimer.setSingleShot(true);
    connect(&m_curlTimer, &QTimer::timeout, this, [this] {
        int running = 0;
        curl_multi_socket_action(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
        afterCurl();
    });
    m_notifyTimer.setSingleShot(true);
    connect(&m_notifyTimer, &QTimer::timeout, this, &HttpClient::afterCurl);
    m_rateTimer.setSingleShot(true);
    connect(&m_rateTimer, &QTimer::timeout, this, &HttpClient::resumeAfterRate);
    // A timer of this thread, not a posted call: it wakes no event loop.
    m_finishTimer.setSingleShot(true);
    connect(&m_finishTimer, &QTimer::timeout, this, [this] {
        if (m_phase == Phase::Done)
            emit finished();
    });
}

HttpClient::~HttpClient()
{
    removeTransfer();
    curl_easy_cleanup(m_easy);
    // Closes the kept connections, which takes their sockets off the watch; the notifiers go with
    // this object.
    curl_multi_cleanup(m_multi);
    qDeleteAll(m_watches);
    curl_slist_free_all(m_headerList);
    curl_slist_free_all(m_resolveList);
    delete[] m_errorBuffer;
}

void HttpClient::setReadBufferSize(qint64 bytes)
{
    m_readBufferSize = qMax<qint64>(bytes, 1);
}

void HttpClient::get(const QNetworkRequest &request)
{
    if (m_phase != Phase::Idle)
        drop();
    m_request = request;
    m_url = request.url();
    m_redirects = 0;
    m_visited.clear();
    start();
}

void HttpClient::start()
{
    m_finishTimer.stop();
    m_phase = Phase::Running;
    m_connection = Connection::None;
    m_headDone = false;
    m_statusRead = false;
    m_redirecting = false;
    m_headTooLong = false;
    m_redirectTo.clear();
    m_status = 0;
    m_reason.clear();
    m_version.clear();
    m_headers.clear();
    m_headBytes = 0;
    m_droppedBody = 0;
    m_addresses.clear();
    // Kept allocated from answer to answer: the body passes through it piece by piece.
    m_body.resize(0);
    if (m_body.capacity() < m_readBufferSize + kReceivePiece)
        m_body.reserve(int(m_readBufferSize + kReceivePiece));
    m_bodyRead = 0;
    m_paused = false;
    m_rateHeld = false;
    m_heldByRate = false;
    m_rateTimer.stop();
    m_newBytes = false;
    m_bodyLength = -1;
    m_bodyArrived = 0;
    // A kept connection's next answer may be shorter than any mark of the last one.
    setLowWater(1);
    m_error = Error::None;
    m_errorString.clear();

    const QString scheme = m_url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        complete(Error::Protocol, text("Not an http or https address: %1").arg(m_url.toString()));
        return;
    }
    m_route = ProxyRoute::current().choose(m_url);
    if (m_route.unusable) {
        complete(Error::Network, proxyFailure(QNetworkReply::UnknownProxyError, QString()));
        return;
    }
    if (!configure()) {
        complete(Error::Protocol,
                 text("The request cannot be made: %1").arg(QString::fromLocal8Bit(m_errorBuffer)));
        return;
    }
    curl_multi_add_handle(m_multi, m_easy);
    m_inMulti = true;
    m_connection = Connection::Connecting;
}

bool HttpClient::configure()
{
    curl_easy_reset(m_easy);
    m_errorBuffer[0] = '\0';
    CURL *easy = m_easy;
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    const QByteArray url = m_url.toEncoded(QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    // Every hop is followed here, with the cookies of its own host.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // The body arrives as sent; what is encoded is undone by the reader, bounded.
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(qMax(m_connectTimeoutMs, 1)));
    // Under the run's rate limit a piece is what the rate allows in an eighth of a second: none
    // waits long for its turn, and little is read off the connection ahead of the rate.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, long(RateBudget::shared()->pieceFor(kReceivePiece)));
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpClient::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpClient::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &HttpClient::onOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &HttpClient::onCloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &HttpClient::onConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);

    // TLS is always verified, against the CAs the pages trust. A plain address needs no CAs
    // (its redirect to https is configured as a hop of its own), nor a look at Qt's list.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    const QByteArray bundle = isSecure(m_url) ? defaultCaBundle() : QByteArray();
    if (bundle.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy, CURLOPT_CAPATH, kSystemCaFolder);
    } else {
        curl_blob blob;
        blob.data = const_cast<char *>(bundle.constData());
        blob.len = size_t(bundle.size());
        blob.flags = CURL_BLOB_COPY;
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }

    // The route is chosen here, for this hop; libcurl reads no variable of its own.
    if (m_route.isDirect()) {
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    } else {
        const QNetworkProxy &proxy = m_route.proxy;
        QByteArray address = proxy.hostName().toUtf8();
        if (address.contains(':'))
            address = '[' + address + ']';
        address += ':' + QByteArray::number(proxy.port());
        curl_easy_setopt(easy, CURLOPT_PROXY, address.constData());
        long type = CURLPROXY_HTTP;
        if (proxy.type() == QNetworkProxy::Socks5Proxy)
            type = proxy.capabilities() & QNetworkProxy::HostNameLookupCapability
                       ? CURLPROXY_SOCKS5_HOSTNAME
                       : CURLPROXY_SOCKS5;
        curl_easy_setopt(easy, CURLOPT_PROXYTYPE, type);
        if (!proxy.user().isEmpty()) {
            const QByteArray user = proxy.user().toUtf8();
            const QByteArray password = proxy.password().toUtf8();
            curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, user.constData());
            curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, password.constData());
        }
    }

    curl_slist_free_all(m_resolveList);
    m_resolveList = nullptr;
    for (const QString &entry : qAsConst(m_hostAddresses))
        m_resolveList = curl_slist_append(m_resolveList, entry.toUtf8().constData());
    curl_easy_setopt(easy, CURLOPT_RESOLVE, m_resolveList);

    curl_slist_free_all(m_headerList);
    m_headerList = nullptr;
    const auto add = [this](const QByteArray &line) {
        m_headerList = curl_slist_append(m_headerList, line.constData());
    };
    bool accept = false;
    for (const QByteArray &name : m_request.rawHeaderList()) {
        if (name.compare("Host", Qt::CaseInsensitive) == 0 ||
            name.compare("Connection", Qt::CaseInsensitive) == 0 ||
            name.compare("Cookie", Qt::CaseInsensitive) == 0)
            continue;
        accept = accept || name.compare("Accept", Qt::CaseInsensitive) == 0;
        add(name + ": " + m_request.rawHeader(name));
    }
    if (!accept)
        add("Accept:"); // libcurl's own "*/*" says nothing a server needs
    if (m_jar) {
        QList<QByteArray> pairs;
        for (const QNetworkCookie &cookie : m_jar->cookiesForUrl(m_url))
            pairs.append(cookie.toRawForm(QNetworkCookie::NameAndValueOnly));
        if (!pairs.isEmpty())
            add("Cookie: " + pairs.join("; "));
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_headerList);
    return true;
}

bool HttpClient::isRunning() const
{
    return m_phase == Phase::Running;
}

QString HttpClient::notConnectedText(const QString &reason) const
{
    const QString addresses =
        m_addresses.isEmpty() ? text("no address") : m_addresses.join(QStringLiteral(", "));
    return text("could not connect to %1 (%2): %3").arg(m_url.host(), addresses, reason);
}

size_t HttpClient::onHeader(char *data, size_t size, size_t count, void *self)
{
    auto *client = static_cast<HttpClient *>(self);
    const size_t bytes = size * count;
    client->m_arrived = true;
    client->m_headBytes += int(bytes);
    if (client->m_headBytes > kMaxHeadBytes) {
        client->m_headTooLong = true;
        return 0;
    }
    if (!client->takeHeadLine(withoutLineEnd(QByteArray(data, int(bytes)))))
        return 0;
    return bytes;
}

bool HttpClient::takeHeadLine(const QByteArray &line)
{
    if (!m_statusRead) {
        // "HTTP/1.1 200 OK", "HTTP/2 200"; the reason phrase may be empty.
        const int first = line.indexOf(' ');
        bool numeric = false;
        const int status = first > 0 ? line.mid(first + 1, 3).toInt(&numeric) : 0;
        if (!line.startsWith("HTTP/") || !numeric)
            return true; // libcurl says what it is
        m_status = status;
        m_version = line.mid(5, first - 5);
        m_reason = line.mid(first + 5).trimmed();
        m_statusRead = true;
        m_headers.clear();
        return true;
    }
    if (line.isEmpty()) {
        // An interim answer (100 Continue and the like) comes before the real one.
        if (m_status >= 100 && m_status < 200) {
            m_statusRead = false;
            m_headers.clear();
            return true;
        }
        headDone();
        return true;
    }
    if ((line.startsWith(' ') || line.startsWith('\t')) && !m_headers.isEmpty()) {
        m_headers.last().second += ' ' + line.trimmed();
        return true;
    }
    const int colon = line.indexOf(':');
    if (colon <= 0)
        return true;
    m_headers.append(qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
    return true;
}

void HttpClient::headDone()
{
    storeCookies();
    // An HTTP proxy asked for an http address whole answers its own sign-in in its place.
    if (m_status == 407 && !m_route.isDirect() &&
        m_route.proxy.type() == QNetworkProxy::HttpProxy && !isSecure(m_url)) {
        m_redirecting = true;
        m_redirectTo.clear();
        m_errorString = proxyFailure(QNetworkReply::ProxyAuthenticationRequiredError,
                                     QStringLiteral("HTTP 407"));
        m_error = Error::Network;
        return;
    }
    // Lengths that disagree leave the body's end to whoever reads it: no answer.
    qint64 length = -1;
    for (const auto &field : qAsConst(m_headers)) {
        if (field.first.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        bool numeric = false;
        const qint64 value = field.second.trimmed().toLongLong(&numeric);
        if (!numeric || value < 0 || (length >= 0 && value != length)) {
            m_redirecting = true;
            m_redirectTo.clear();
            m_error = Error::Protocol;
            m_errorString = text("The answer's Content-Length is not a length: %1")
                                .arg(QString::fromLatin1(rawHeader("Content-Length").left(40)));
            return;
        }
        length = value;
    }
    if (redirectWanted()) {
        m_redirecting = true;
        return;
    }
    m_headDone = true;

    // Over TLS or HTTP/2 the bytes held by the library and their framing do not add up to what
    // is missing; answers without a body may state a length all the same.
    const bool bodyFollows = m_status >= 200 && m_status != 204 && m_status != 304;
    if (length >= 0 && bodyFollows && !isSecure(m_url) && m_version.startsWith("1.") &&
        header("Transfer-Encoding").isEmpty()) {
        // The socket being read right now; a head that came in a turn of libcurl's timer gets
        // no mark.
        const int socket = m_readingSocket;
        if (socket >= 0) {
            if (socket != m_socket) {
                setLowWater(1);
                m_socket = socket;
                m_lowWater = 1;
            }
            m_bodyLength = length;
            m_bodyArrived = 0;
            m_bodyClock.start();
        }
    }
}

bool HttpClient::redirectWanted()
{
    if (!isRedirect(m_status))
        return false;
    const int policy = m_request
                           .attribute(QNetworkRequest::RedirectPolicyAttribute,
                                      int(QNetworkRequest::ManualRedirectPolicy))
                           .toInt();
    const QByteArray location = header("Location");
    if (policy == QNetworkRequest::ManualRedirectPolicy || location.isEmpty())
        return false;
    // Every address this exchange has asked, for a loop to be seen as one.
    m_visited.insert(m_url.adjusted(QUrl::RemoveFragment).toString());
    const QUrl target = m_url.resolved(QUrl(QString::fromUtf8(location), QUrl::TolerantMode));
    const QString scheme = target.scheme().toLower();
    m_error = Error::Redirect;
    if (!target.isValid() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        m_errorString = text("Redirected to %1, which is not an http or https address: refused")
                            .arg(QString::fromUtf8(location.left(200)));
        return true;
    }
    if (m_visited.contains(target.adjusted(QUrl::RemoveFragment).toString())) {
        m_errorString = text("Redirected in a loop: %1 leads back to %2")
                            .arg(m_url.toString(), target.toString());
        return true;
    }
    if (m_redirects + 1 > kMaxRedirects) {
        m_errorString = text("Too many redirects: more than %1").arg(kMaxRedirects);
        return true;
    }
    const bool lessSafe = isSecure(m_url) && !isSecure(target);
    const bool otherOrigin = scheme != m_url.scheme().toLower() || target.host() != m_url.host() ||
                             portOf(target) != portOf(m_url);
    if ((policy == QNetworkRequest::NoLessSafeRedirectPolicy && lessSafe) ||
        (policy == QNetworkRequest::SameOriginRedirectPolicy && otherOrigin)) {
        m_errorString = text("Redirect to %1 refused").arg(target.toString());
        return true;
    }
    m_error = Error::None;
    m_redirectTo = target;
    return true;
}

void HttpClient::storeCookies()
{
    if (!m_jar)
        return;
    QList<QNetworkCookie> cookies;
    for (const auto &field : qAsConst(m_headers)) {
        if (field.first.compare("Set-Cookie", Qt::CaseInsensitive) == 0)
            cookies += QNetworkCookie::parseCookies(field.second);
    }
    if (!cookies.isEmpty())
        m_jar->setCookiesFromUrl(cookies, m_url);
}

size_t HttpClient::onBody(char *data, size_t size, size_t count, void *self)
{
    auto *client = static_cast<HttpClient *>(self);
    const size_t bytes = size * count;
    if (client->m_phase != Phase::Running)
        return 0;
    client->m_arrived = true;
    if (client->m_redirecting || !client->m_headDone) {
        // A redirect's (or a proxy's) own page is of no use.
        client->m_droppedBody += qint64(bytes);
        return client->m_droppedBody > kMaxRedirectBody ? 0 : bytes;
    }
    const qint64 waiting = client->m_body.size() - client->m_bodyRead;
    if (waiting >= client->m_readBufferSize) {
        client->m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // The run's total rate: the piece waits in libcurl (and the connection is not read) until
    // the budget has room for it.
    if (const int waitMs = RateBudget::shared()->take(qint64(bytes))) {
        client->holdForRate(waitMs);
        return CURL_WRITEFUNC_PAUSE;
    }
    if (client->m_bodyRead > 0 && client->m_bodyRead >= client->m_body.size() / 2) {
        client->m_body.remove(0, client->m_bodyRead);
        client->m_bodyRead = 0;
    }
    client->m_body.append(data, int(bytes));
    client->m_bodyArrived += qint64(bytes);
    client->m_newBytes = true;
    return bytes;
}

int HttpClient::onSocket(CURL *, int socket, int what, void *self, void *)
{
    auto *client = static_cast<HttpClient *>(self);
    Watch *watch = client->m_watches.value(socket);
    if (what == CURL_POLL_REMOVE) {
        if (watch) {
            watch->wantRead = false;
            watch->wantWrite = false;
            // A writable socket would fire at once and for ever.
            if (watch->write && watch->write->isEnabled())
                watch->write->setEnabled(false);
        }
        return 0;
    }
    if (!watch) {
        watch = new Watch;
        client->m_watches.insert(socket, watch);
    }
    watch->wantRead = what & CURL_POLL_IN;
    watch->wantWrite = what & CURL_POLL_OUT;
    const auto notifier = [client, socket](QSocketNotifier::Type type) {
        auto *made = new QSocketNotifier(socket, type, client);
        const int action = type == QSocketNotifier::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
        connect(made, &QSocketNotifier::activated, client,
                [client, socket, action] { client->socketActivated(socket, action); });
        return made;
    };
    if (watch->wantRead) {
        if (!watch->read)
            watch->read = notifier(QSocketNotifier::Read);
        else if (!watch->read->isEnabled())
            watch->read->setEnabled(true);
    }
    if (watch->wantWrite) {
        if (!watch->write)
            watch->write = notifier(QSocketNotifier::Write);
        else if (!watch->write->isEnabled())
            watch->write->setEnabled(true);
    } else if (watch->write && watch->write->isEnabled()) {
        watch->write->setEnabled(false);
    }
    return 0;
}

int HttpClient::onCloseSocket(void *self, int socket)
{
    auto *client = static_cast<HttpClient *>(self);
    if (socket == client->m_socket) {
        client->m_socket = -1;
        client->m_lowWater = 1;
    }
    if (Watch *watch = client->m_watches.take(socket)) {
        // Possibly from inside one of their own signals: they go once it has returned.
        for (QSocketNotifier *notifier : {watch->read, watch->write}) {
            if (!notifier)
                continue;
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
        delete watch;
    }
    return ::close(socket);
}

void HttpClient::socketActivated(int socket, int action)
{
    Watch *watch = m_watches.value(socket);
    if (!watch)
        return;
    const bool wanted = action == CURL_CSELECT_IN ? watch->wantRead : watch->wantWrite;
    if (!wanted) {
        // Left on while the connection waited in libcurl's pool; now it has something to say,
        // which libcurl hears when it takes the connection again.
        QSocketNotifier *notifier = action == CURL_CSELECT_IN ? watch->read : watch->write;
        notifier->setEnabled(false);
        return;
    }
    socketReady(socket, action);
}

int HttpClient::onTimer(CURLM *, long timeoutMs, void *self)
{
    auto *client = static_cast<HttpClient *>(self);
    if (timeoutMs < 0)
        client->m_curlTimer.stop();
    else
        client->m_curlTimer.start(int(timeoutMs));
    return 0;
}

int HttpClient::onOpenSocket(void *self, int, void *address)
{
    auto *client = static_cast<HttpClient *>(self);
    auto *where = static_cast<curl_sockaddr *>(address);
    const QHostAddress host(&where->addr);
    if (!host.isNull() && !client->m_addresses.contains(host.toString()))
        client->m_addresses.append(host.toString());
    return ::socket(where->family, where->socktype | SOCK_CLOEXEC, where->protocol);
}

int HttpClient::onConnected(void *self, char *, char *, int, int)
{
    static_cast<HttpClient *>(self)->m_connection = Connection::Connected;
    return CURL_PREREQFUNC_OK;
}

void HttpClient::socketReady(int socket, int action)
{
    int running = 0;
    m_readingSocket = action == CURL_CSELECT_IN ? socket : -1;
    curl_multi_socket_action(m_multi, curl_socket_t(socket), action, &running);
    // libcurl takes one TLS record (16 KiB) at a time; what has come meanwhile is taken at once,
    // not after another turn of the event loop each, which costs more than the record itself.
    // Once a turn brings nothing, the socket is empty (its read said so) and the loop waits.
    for (int round = 1; round < kReadRounds && action == CURL_CSELECT_IN && running > 0 &&
                        m_inMulti && !m_paused && m_arrived && isWatchedForReading(socket);
         ++round) {
        m_arrived = false;
        curl_multi_socket_action(m_multi, curl_socket_t(socket), action, &running);
    }
    m_arrived = false;
    m_readingSocket = -1;
    afterCurl();
}

bool HttpClient::isWatchedForReading(int socket) const
{
    const Watch *watch = m_watches.value(socket);
    return watch && watch->wantRead;
}

void HttpClient::afterCurl()
{
    takeMessages();
    if (m_newBytes) {
        m_newBytes = false;
        emit readyRead();
    }
    updateLowWater();
}

void HttpClient::updateLowWater()
{
    qint64 wanted = 1;
    // Bytes libcurl holds back while paused are not counted as arrived: no mark then.
    if (m_phase == Phase::Running && m_inMulti && m_bodyLength >= 0 && m_socket >= 0 && !m_paused &&
        !m_rateHeld) {
        const qint64 missing = m_bodyLength - m_bodyArrived;
        const qint64 elapsed = m_bodyClock.elapsed();
        if (missing > 1 && elapsed >= kLowWaterMeasureMs) {
            qint64 comes = qMin(m_bodyArrived * kLowWaterHoldMs / elapsed, kMaxLowWater);
            if (comes > kLowWaterStep)
                comes -= comes % kLowWaterStep;
            wanted = qBound<qint64>(1, comes, missing);
        }
    }
    // Lower at once, so that no byte waits for more than is missing; higher only by a step worth
    // a call.
    if (wanted < m_lowWater || wanted >= m_lowWater + qMax<qint64>(m_lowWater / 4, 2))
        setLowWater(int(wanted));
}

void HttpClient::setLowWater(int bytes)
{
    if (bytes == m_lowWater || m_socket < 0)
        return;
    if (::setsockopt(m_socket, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0)
        m_lowWater = bytes;
}

qint64 HttpClient::releaseHeldBytes()
{
    if (m_lowWater <= 1 || m_socket < 0)
        return 0;
    int queued = 0;
    if (::ioctl(m_socket, FIONREAD, &queued) != 0)
        queued = 0;
    setLowWater(1);
    return qMax(queued, 0);
}

void HttpClient::takeMessages()
{
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == m_easy && m_inMulti)
            transferDone(int(message->data.result));
    }
}

void HttpClient::transferDone(int code)
{
    removeTransfer();
    if (m_phase != Phase::Running)
        return;
    if (m_redirecting) {
        if (m_redirectTo.isValid())
            followRedirect();
        else
            complete(m_error, m_errorString);
        return;
    }
    if (code == CURLE_OK) {
        complete(Error::None);
        return;
    }
    Error error = Error::Network;
    const QString why = failureText(code, &error);
    complete(error, why);
}

void HttpClient::followRedirect()
{
    ++m_redirects;
    m_url = m_redirectTo;
    start();
}

QString HttpClient::failureText(int code, Error *error)
{
    const CURLcode curlCode = CURLcode(code);
    const QString detail = QString::fromLocal8Bit(m_errorBuffer).trimmed();
    const QString said =
        detail.isEmpty() ? QString::fromLatin1(curl_easy_strerror(curlCode)) : detail;
    long osError = 0;
    curl_easy_getinfo(m_easy, CURLINFO_OS_ERRNO, &osError);
    const QString osText = osError != 0 ? qt_error_string(int(osError)) : said;
    const bool connected = m_connection == Connection::Connected;
    *error = Error::Network;

    if (!m_route.isDirect() && !connected) {
        long connectCode = 0;
        curl_easy_getinfo(m_easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
        switch (curlCode) {
        case CURLE_COULDNT_CONNECT:
            return proxyFailure(QNetworkReply::ProxyConnectionRefusedError, osText);
        case CURLE_COULDNT_RESOLVE_PROXY:
            return proxyFailure(QNetworkReply::ProxyNotFoundError, said);
        case CURLE_OPERATION_TIMEDOUT:
            return proxyFailure(QNetworkReply::ProxyTimeoutError, said);
        default:
            break;
        }
        if (connectCode == 407)
            return proxyFailure(QNetworkReply::ProxyAuthenticationRequiredError,
                                QStringLiteral("HTTP 407"));
        if (connectCode >= 300)
            return proxyFailure(
                QNetworkReply::UnknownProxyError,
                text("it refused the tunnel to %1 (HTTP %2)").arg(m_url.host()).arg(connectCode));
        if (curlCode == CURLE_RECV_ERROR || curlCode == CURLE_GOT_NOTHING ||
            curlCode == CURLE_SEND_ERROR)
            return proxyFailure(QNetworkReply::ProxyConnectionClosedError, said);
        if (curlCode == CURLE_PROXY)
            return proxyFailure(QNetworkReply::UnknownProxyError, said);
    }

    if (isTlsFailure(curlCode))
        return text("the TLS handshake with %1 failed: %2").arg(m_url.host(), said);
    switch (curlCode) {
    case CURLE_COULDNT_CONNECT:
        return notConnectedText(osText);
    case CURLE_COULDNT_RESOLVE_HOST:
        return text("could not find the host %1").arg(m_url.host());
    case CURLE_OPERATION_TIMEDOUT:
        if (!connected)
            return notConnectedText(text("no connection in %1 s").arg(m_connectTimeoutMs / 1000.0));
        return said;
    case CURLE_GOT_NOTHING:
        return text("The connection closed before the answer came");
    case CURLE_PARTIAL_FILE:
        return text("The connection closed before the answer ended");
    case CURLE_WRITE_ERROR:
        if (m_headTooLong) {
            *error = Error::Protocol;
            return text("The answer's headers are too long: more than %1 KiB")
                .arg(kMaxHeadBytes / 1024);
        }
        return said;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_RANGE_ERROR:
        *error = Error::Protocol;
        return text("Not an HTTP answer the program reads: %1").arg(said);
    case CURLE_RECV_ERROR:
        if (!m_headDone && !m_statusRead && connected && osError == 0) {
            *error = Error::Protocol;
            return text("Not an HTTP answer the program reads: %1").arg(said);
        }
        return said;
    default:
        return said;
    }
}

QString HttpClient::proxyFailure(int networkError, const QString &detail)
{
    const std::optional<ProxyWatch::Failure> failure =
        ProxyWatch::failureOf(m_url, QNetworkReply::NetworkError(networkError), detail);
    if (!failure)
        return detail;
    LOG_WARN.noquote() << "Through the proxy" << failure->proxy
                       << "(" + failure->source + "):" << failure->detail << m_url.toString();
    emit ProxyWatch::instance()->failed(*failure);
    QString said = ProxyWatch::describe(*failure);
    if (failure->kind != ProxyWatch::Other && failure->kind != ProxyWatch::Unusable &&
        !detail.isEmpty())
        said += QStringLiteral(": ") + detail;
    return said;
}

void HttpClient::complete(Error error, const QString &why)
{
    if (m_phase != Phase::Running)
        return;
    removeTransfer();
    m_phase = Phase::Done;
    m_error = error;
    m_errorString = why;
    m_finishTimer.start(0);
}

void HttpClient::removeTransfer()
{
    m_curlTimer.stop();
    if (!m_inMulti)
        return;
    // While the socket is surely still open: libcurl may keep the connection for the next one.
    setLowWater(1);
    m_inMulti = false;
    curl_multi_remove_handle(m_multi, m_easy);
}

void HttpClient::abort()
{
    if (m_phase == Phase::Idle)
        return;
    if (m_phase == Phase::Running)
        complete(Error::Aborted, text("Operation canceled"));
    m_body.resize(0);
    m_bodyRead = 0;
}

void HttpClient::drop()
{
    removeTransfer();
    m_phase = Phase::Idle;
    m_headDone = false;
    m_body.resize(0);
    m_bodyRead = 0;
    m_paused = false;
    m_rateHeld = false;
    m_rateTimer.stop();
    m_notifyTimer.stop();
    m_finishTimer.stop();
}

void HttpClient::holdForRate(int waitMs)
{
    m_rateHeld = true;
    m_heldByRate = true;
    m_rateTimer.start(waitMs);
}

void HttpClient::resumeAfterRate()
{
    m_rateHeld = false;
    if (m_paused || !m_inMulti)
        return;
    curl_easy_pause(m_easy, CURLPAUSE_CONT);
    if (!m_notifyTimer.isActive())
        m_notifyTimer.start(0);
}

bool HttpClient::takeRateHold()
{
    const bool held = m_heldByRate || m_rateHeld;
    m_heldByRate = false;
    return held;
}

ServiceAnswer HttpClient::answer() const
{
    ServiceAnswer answer;
    if (!m_headDone)
        return answer;
    answer.status = m_status;
    answer.reasonPhrase = QString::fromLatin1(m_reason);
    // A transfer coding hides the length of what it codes.
    const QByteArray transfer = header("Transfer-Encoding").toLower();
    if (transfer.isEmpty()) {
        bool numeric = false;
        const qint64 length = header("Content-Length").trimmed().toLongLong(&numeric);
        answer.contentLength = numeric && length >= 0 ? length : -1;
    }
    QList<QByteArray> codings;
    for (const QByteArray &coding : transfer.split(',')) {
        const QByteArray name = coding.split(';').first().trimmed();
        if (!name.isEmpty() && name != "chunked" && name != "identity")
            codings.append(name);
    }
    answer.transferEncoding = codings.join(", ");
    answer.contentType = header("Content-Type");
    answer.contentEncoding = header("Content-Encoding").trimmed().toLower();
    answer.contentRange = header("Content-Range");
    answer.retryAfter = header("Retry-After");
    answer.url = m_url;
    answer.requestUrl = m_request.url();
    return answer;
}

QByteArray HttpClient::header(const QByteArray &name) const
{
    for (const auto &field : m_headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return QByteArray();
}

QByteArray HttpClient::rawHeader(const QByteArray &name) const
{
    QList<QByteArray> values;
    for (const auto &field : m_headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            values.append(field.second);
    }
    return values.join(", ");
}

qint64 HttpClient::bytesAvailable() const
{
    if (!m_headDone || m_phase == Phase::Idle)
        return 0;
    return m_body.size() - m_bodyRead;
}

qint64 HttpClient::read(char *data, qint64 maxSize)
{
    const qint64 wanted = qMin(maxSize, bytesAvailable());
    if (wanted <= 0)
        return 0;
    std::memcpy(data, m_body.constData() + m_bodyRead, size_t(wanted));
    skip(wanted);
    return wanted;
}

const char *HttpClient::readable(qint64 *size) const
{
    *size = bytesAvailable();
    return *size > 0 ? m_body.constData() + m_bodyRead : nullptr;
}

void HttpClient::skip(qint64 size)
{
    const qint64 wanted = qMin(size, bytesAvailable());
    if (wanted <= 0)
        return;
    m_bodyRead += int(wanted);
    if (m_bodyRead == m_body.size()) {
        m_body.resize(0);
        m_bodyRead = 0;
    }
    if (m_paused && m_inMulti && bytesAvailable() < m_readBufferSize) {
        // Room again: what libcurl holds comes now, and the connection is read once more
        // (once the rate allows).
        m_paused = false;
        if (m_rateHeld)
            return;
        curl_easy_pause(m_easy, CURLPAUSE_CONT);
        if (!m_notifyTimer.isActive())
            m_notifyTimer.start(0);
    }
}

QByteArray HttpClient::peek(qint64 maxSize) const
{
    const qint64 wanted = qMin(maxSize, bytesAvailable());
    if (wanted <= 0)
        return QByteArray();
    return m_body.mid(m_bodyRead, int(wanted));
}
