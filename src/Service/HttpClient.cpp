#include "HttpClient.h"

#include <QCoreApplication>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>

#include <cstring>

#include "Logger/Logger.h"
#include "Service/ProxyWatch.h"

namespace {

constexpr int kMaxLineBytes = 8 * 1024;
// Larger than any image a limit lets through; beyond it a chunk size is garbage.
constexpr qint64 kMaxChunkBytes = qint64(1) << 40;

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

// How a network manager would have named the socket's error, for ProxyWatch.
QNetworkReply::NetworkError replyError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyProtocolError:
        return QNetworkReply::UnknownProxyError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

QByteArray withoutLineEnd(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

HttpClient::HttpClient(QObject *parent)
    : QObject(parent)
{
    m_holdTimer.setSingleShot(true);
    connect(&m_holdTimer, &QTimer::timeout, this, &HttpClient::release);
}

HttpClient::~HttpClient()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void HttpClient::setReadBufferSize(qint64 bytes)
{
    m_readBufferSize = bytes;
    if (m_socket)
        m_socket->setReadBufferSize(bytes);
}

void HttpClient::get(const QNetworkRequest &request)
{
    if (m_phase != Phase::Idle)
        drop();
    m_request = request;
    m_url = request.url();
    m_redirects = 0;
    m_resent = false;
    start();
}

void HttpClient::start()
{
    ++m_exchange;
    m_sawBytes = false;
    m_headDone = false;
    m_statusRead = false;
    m_status = 0;
    m_reason.clear();
    m_http10 = false;
    m_headers.clear();
    m_headBytes = 0;
    m_keepAlive = false;
    m_framing = Framing::NoBody;
    m_left = 0;
    m_chunk = Chunk::Size;
    m_lastChunk = false;
    m_chunked.clear();
    m_chunkedRead = 0;
    m_error = Error::None;
    m_errorString.clear();
    release();
    m_seen = 0;

    const QString scheme = m_url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        m_phase = Phase::Connecting;
        complete(Error::Protocol, text("Not an http or https address: %1").arg(m_url.toString()));
        return;
    }
    m_route = ProxyRoute::current().choose(m_url);
    m_forward = !m_route.isDirect() && m_route.proxy.type() == QNetworkProxy::HttpProxy &&
                scheme == QLatin1String("http");
    QString key = scheme + QStringLiteral("://") + m_url.host() + QLatin1Char(':') +
                  QString::number(portOf(m_url));
    if (!m_route.isDirect())
        key += QStringLiteral(" via ") + QString::number(m_route.proxy.type()) + QLatin1Char(' ') +
               m_route.proxy.hostName() + QLatin1Char(':') + QString::number(m_route.proxy.port());
    // A connection is asked again only after an answer that ended where it said and left it
    // open, with nothing of it unread.
    if (m_socket && m_reusable && key == m_socketKey &&
        m_socket->state() == QAbstractSocket::ConnectedState && m_socket->bytesAvailable() == 0) {
        m_reusable = false;
        m_reused = true;
        sendRequest();
        return;
    }
    closeSocket();
    m_socketKey = key;
    m_reused = false;
    openSocket();
}

void HttpClient::openSocket()
{
    m_phase = Phase::Connecting;
    m_socketEnded = false;
    if (isSecure(m_url)) {
        auto *socket = new QSslSocket(this);
        m_socket = socket;
        connect(socket, &QSslSocket::encrypted, this, &HttpClient::sendRequest);
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QAbstractSocket::connected, this, &HttpClient::sendRequest);
    }
    m_socket->setReadBufferSize(m_readBufferSize);
    // Told its way here, it never asks the application's proxy factory, which fences the web
    // engine's own sockets (and reads the settings). An http address is asked of an HTTP proxy
    // whole, on a plain connection to it, as a network manager does.
    const bool direct = m_route.isDirect() || m_forward;
    m_socket->setProxy(direct ? QNetworkProxy(QNetworkProxy::NoProxy) : m_route.proxy);
    connect(m_socket, &QIODevice::readyRead, this, &HttpClient::onReadyRead);
    connect(m_socket, &QAbstractSocket::disconnected, this, &HttpClient::onSocketEnd);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &HttpClient::onSocketEnd);
    if (auto *secure = qobject_cast<QSslSocket *>(m_socket))
        secure->connectToHostEncrypted(m_url.host(), quint16(portOf(m_url)));
    else if (m_forward)
        m_socket->connectToHost(m_route.proxy.hostName(), m_route.proxy.port());
    else
        m_socket->connectToHost(m_url.host(), quint16(portOf(m_url)));
}

void HttpClient::closeSocket()
{
    m_holdTimer.stop();
    m_held = false;
    m_seen = 0;
    m_reusable = false;
    m_chunked.clear();
    m_chunkedRead = 0;
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

void HttpClient::sendRequest()
{
    if (!m_socket)
        return;
    m_phase = Phase::Head;
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    QByteArray target =
        m_url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray host = m_url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (m_url.port() != -1 && m_url.port() != (isSecure(m_url) ? 443 : 80))
        host += ':' + QByteArray::number(m_url.port());

    if (m_forward) {
        QUrl whole = m_url.adjusted(QUrl::RemoveFragment | QUrl::RemoveUserInfo);
        if (whole.path().isEmpty())
            whole.setPath(QStringLiteral("/"));
        target = whole.toEncoded();
    }
    QByteArray head = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    if (m_forward && !m_route.proxy.user().isEmpty()) {
        head += "Proxy-Authorization: Basic " +
                (m_route.proxy.user() + QLatin1Char(':') + m_route.proxy.password())
                    .toUtf8()
                    .toBase64() +
                "\r\n";
    }
    for (const QByteArray &name : m_request.rawHeaderList()) {
        if (name.compare("Host", Qt::CaseInsensitive) == 0 ||
            name.compare("Connection", Qt::CaseInsensitive) == 0 ||
            name.compare("Cookie", Qt::CaseInsensitive) == 0)
            continue;
        head += name + ": " + m_request.rawHeader(name) + "\r\n";
    }
    if (m_jar) {
        QList<QByteArray> pairs;
        for (const QNetworkCookie &cookie : m_jar->cookiesForUrl(m_url))
            pairs.append(cookie.toRawForm(QNetworkCookie::NameAndValueOnly));
        if (!pairs.isEmpty())
            head += "Cookie: " + pairs.join("; ") + "\r\n";
    }
    head += "Connection: Keep-Alive\r\n\r\n";
    m_socket->write(head);
}

bool HttpClient::isRunning() const
{
    return m_phase == Phase::Connecting || m_phase == Phase::Head || m_phase == Phase::Body;
}

void HttpClient::onReadyRead()
{
    if (!m_socket)
        return;
    if (m_phase == Phase::Head) {
        if (m_socket->bytesAvailable() > 0)
            m_sawBytes = true;
        if (!readHead())
            return;
    }
    if (!m_headDone || m_framing == Framing::NoBody) {
        // Bytes on a connection that has no answer to give are no answer: it is not asked again.
        if (m_phase == Phase::Idle || m_phase == Phase::Done)
            m_reusable = m_reusable && m_socket->bytesAvailable() == 0;
        return;
    }
    if (m_framing == Framing::Chunked)
        decodeChunks();
    else if (m_framing == Framing::Length && m_phase == Phase::Body &&
             m_socket->bytesAvailable() >= m_left)
        complete(Error::None);
    else
        maybeHold();
    if (bytesAvailable() > 0)
        emit readyRead();
}

void HttpClient::maybeHold()
{
    if (m_held || m_phase != Phase::Body || qobject_cast<QSslSocket *>(m_socket))
        return;
    const qint64 waiting = m_socket->bytesAvailable();
    const qint64 piece = waiting - m_seen;
    m_seen = waiting;
    const bool farFromTheEnd = m_framing == Framing::UntilClose ||
                               (m_framing == Framing::Length && m_left - waiting > kHoldBeforeEnd);
    // A fast body arrives in large pieces and is never held.
    if (waiting <= 0 || piece >= kSmallPiece || waiting >= kHoldBeforeEnd || !farFromTheEnd)
        return;
    m_held = true;
    m_socket->setReadBufferSize(waiting);
    m_holdTimer.start(kHoldMs);
}

void HttpClient::release()
{
    m_holdTimer.stop();
    if (!m_held)
        return;
    m_held = false;
    if (m_socket)
        m_socket->setReadBufferSize(m_readBufferSize);
}

bool HttpClient::readHead()
{
    while (m_phase == Phase::Head) {
        if (!m_socket->canReadLine()) {
            if (m_headBytes + m_socket->bytesAvailable() > kMaxHeadBytes) {
                closeSocket();
                complete(Error::Protocol, text("The answer's headers are too long"));
            }
            return false;
        }
        const QByteArray line = m_socket->readLine(kMaxLineBytes);
        m_headBytes += line.size();
        if (!line.endsWith('\n') || m_headBytes > kMaxHeadBytes) {
            closeSocket();
            complete(Error::Protocol, text("The answer's headers are too long"));
            return false;
        }
        if (!takeHeadLine(withoutLineEnd(line)))
            return false;
    }
    return m_headDone && m_phase != Phase::Head;
}

bool HttpClient::takeHeadLine(const QByteArray &line)
{
    if (!m_statusRead) {
        // "HTTP/1.1 200 OK"; the reason phrase may be empty.
        const int first = line.indexOf(' ');
        const QByteArray version = line.left(first);
        bool numeric = false;
        const int status = first > 0 ? line.mid(first + 1, 3).toInt(&numeric) : 0;
        if (!version.startsWith("HTTP/1.") || !numeric || status < 100 || status > 999) {
            closeSocket();
            complete(Error::Protocol,
                     text("Not an HTTP answer: %1").arg(QString::fromLatin1(line.left(60))));
            return false;
        }
        m_status = status;
        m_reason = line.mid(first + 5).trimmed();
        m_http10 = version == "HTTP/1.0";
        m_statusRead = true;
        return true;
    }
    if (line.isEmpty()) {
        // An interim answer (100 Continue and the like) comes before the real one.
        if (m_status >= 100 && m_status < 200 && m_status != 101) {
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
    if (colon <= 0) {
        closeSocket();
        complete(
            Error::Protocol,
            text("A malformed header in the answer: %1").arg(QString::fromLatin1(line.left(60))));
        return false;
    }
    m_headers.append(qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
    return true;
}

void HttpClient::headDone()
{
    m_headDone = true;
    storeCookies();
    const QByteArray connection = header("Connection").toLower();
    m_keepAlive = m_http10 ? connection.contains("keep-alive") : !connection.contains("close");

    const QByteArray transfer = header("Transfer-Encoding").toLower();
    if (m_status < 200 || m_status == 204 || m_status == 304) {
        m_framing = Framing::NoBody;
    } else if (transfer.contains("chunked")) {
        m_framing = Framing::Chunked;
    } else if (!header("Content-Length").isEmpty()) {
        // Every Content-Length given must say the same.
        qint64 length = -1;
        for (const auto &field : qAsConst(m_headers)) {
            if (field.first.compare("Content-Length", Qt::CaseInsensitive) != 0)
                continue;
            bool numeric = false;
            const qint64 value = field.second.trimmed().toLongLong(&numeric);
            if (!numeric || value < 0 || (length >= 0 && value != length)) {
                m_headDone = false;
                closeSocket();
                complete(Error::Protocol, text("The answer's Content-Length is not a length: %1")
                                              .arg(QString::fromLatin1(field.second.left(40))));
                return;
            }
            length = value;
        }
        m_framing = Framing::Length;
        m_left = length;
    } else {
        // No framing: the body ends with the connection.
        m_framing = Framing::UntilClose;
        m_keepAlive = false;
    }

    if (followRedirect())
        return;
    m_phase = Phase::Body;
    if (m_framing == Framing::NoBody || (m_framing == Framing::Length && m_left == 0))
        complete(Error::None);
}

bool HttpClient::followRedirect()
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
    const QUrl target = m_url.resolved(QUrl(QString::fromUtf8(location), QUrl::TolerantMode));
    const QString scheme = target.scheme().toLower();
    m_phase = Phase::Body;
    if (!target.isValid() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        complete(Error::Redirect, text("Redirected to %1, which is not an http or https address")
                                      .arg(QString::fromUtf8(location.left(200))));
        return true;
    }
    if (++m_redirects > kMaxRedirects) {
        complete(Error::Redirect, text("Too many redirects"));
        return true;
    }
    const bool lessSafe = isSecure(m_url) && !isSecure(target);
    const bool otherOrigin = target.scheme().toLower() != m_url.scheme().toLower() ||
                             target.host() != m_url.host() || portOf(target) != portOf(m_url);
    if ((policy == QNetworkRequest::NoLessSafeRedirectPolicy && lessSafe) ||
        (policy == QNetworkRequest::SameOriginRedirectPolicy && otherOrigin)) {
        complete(Error::Redirect, text("Redirect to %1 refused").arg(target.toString()));
        return true;
    }
    // The redirect's own body is of no use; the connection goes with it unless it has none.
    if (!(m_framing == Framing::NoBody || (m_framing == Framing::Length && m_left == 0)) ||
        !m_keepAlive)
        closeSocket();
    else
        m_reusable = true;
    m_url = target;
    m_resent = false;
    start();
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

void HttpClient::decodeChunks()
{
    // Starved: the socket holds nothing more to undo now (rather than the reader's buffer
    // being full).
    bool starved = false;
    while (m_socket && !m_lastChunk && m_phase == Phase::Body) {
        const qint64 room = m_readBufferSize - (m_chunked.size() - m_chunkedRead);
        if (room <= 0)
            break;
        if (m_chunk == Chunk::Data) {
            const qint64 wanted = qMin(qMin(m_left, m_socket->bytesAvailable()), room);
            if (wanted <= 0) {
                starved = true;
                break;
            }
            const int at = m_chunked.size();
            m_chunked.resize(at + int(wanted));
            const qint64 got = m_socket->read(m_chunked.data() + at, wanted);
            m_chunked.resize(at + int(qMax<qint64>(got, 0)));
            if (got <= 0) {
                starved = true;
                break;
            }
            m_left -= got;
            if (m_left == 0)
                m_chunk = Chunk::DataEnd;
            continue;
        }
        if (!m_socket->canReadLine()) {
            if (m_socket->bytesAvailable() > kMaxLineBytes) {
                closeSocket();
                complete(Error::Protocol, text("A malformed chunk in the answer"));
                return;
            }
            starved = true;
            break;
        }
        const QByteArray line = withoutLineEnd(m_socket->readLine(kMaxLineBytes));
        if (m_chunk == Chunk::DataEnd) {
            if (!line.trimmed().isEmpty()) {
                closeSocket();
                complete(Error::Protocol, text("A malformed chunk in the answer"));
                return;
            }
            m_chunk = Chunk::Size;
        } else if (m_chunk == Chunk::Size) {
            bool numeric = false;
            const qint64 size = line.split(';').first().trimmed().toLongLong(&numeric, 16);
            if (!numeric || size < 0 || size > kMaxChunkBytes) {
                closeSocket();
                complete(Error::Protocol, text("A malformed chunk in the answer"));
                return;
            }
            if (size == 0) {
                m_chunk = Chunk::Trailer;
            } else {
                m_left = size;
                m_chunk = Chunk::Data;
            }
        } else if (line.trimmed().isEmpty()) {
            // The end of the trailer, and of the answer.
            m_lastChunk = true;
            complete(Error::None);
            return;
        }
    }
    // The connection has ended and holds nothing more that could finish the body.
    if (starved && m_socketEnded && m_phase == Phase::Body)
        complete(Error::Network, text("The connection closed before the answer ended"));
}

void HttpClient::onSocketEnd()
{
    if (!m_socket || m_socketEnded)
        return;
    m_socketEnded = true;
    m_reusable = false;
    const bool closed = m_socket->error() == QAbstractSocket::RemoteHostClosedError ||
                        (m_socket->error() == QAbstractSocket::UnknownSocketError &&
                         m_socket->state() == QAbstractSocket::UnconnectedState);
    const QString why =
        closed ? text("The connection closed before the answer ended") : m_socket->errorString();
    if (m_phase == Phase::Connecting) {
        reportProxyFailure(m_socket->error(), m_socket->errorString());
        complete(Error::Network, m_socket->errorString());
        return;
    }
    // Whatever came with the end is read first.
    if (m_phase == Phase::Head || m_phase == Phase::Body)
        onReadyRead();
    if (m_phase == Phase::Head) {
        // The server had closed a connection kept open before the request reached it: the
        // request is sent once more on a new one, as nothing of an answer has come.
        if (!m_sawBytes && m_reused && !m_resent) {
            m_resent = true;
            closeSocket();
            start();
            return;
        }
        complete(Error::Network,
                 closed ? text("The connection closed before the answer came") : why);
        return;
    }
    if (m_phase != Phase::Body)
        return;
    switch (m_framing) {
    case Framing::UntilClose:
        complete(closed ? Error::None : Error::Network, closed ? QString() : why);
        break;
    case Framing::Length:
        if (m_socket->bytesAvailable() >= m_left)
            complete(Error::None);
        else
            complete(Error::Network, why);
        break;
    case Framing::Chunked:
        // What the reader has not taken yet may still hold the last chunk.
        decodeChunks();
        if (m_phase == Phase::Body && !closed)
            complete(Error::Network, why);
        break;
    case Framing::NoBody:
        break;
    }
}

void HttpClient::reportProxyFailure(QAbstractSocket::SocketError error, const QString &detail) const
{
    if (m_route.isDirect())
        return;
    const std::optional<ProxyWatch::Failure> failure =
        ProxyWatch::failureOf(m_url, replyError(error), detail);
    if (!failure)
        return;
    LOG_WARN.noquote() << "Through the proxy" << failure->proxy
                       << "(" + failure->source + "):" << failure->detail << m_url.toString();
    emit ProxyWatch::instance()->failed(*failure);
}

void HttpClient::complete(Error error, const QString &why)
{
    if (m_phase == Phase::Done || m_phase == Phase::Idle)
        return;
    m_phase = Phase::Done;
    m_error = error;
    m_errorString = why;
    m_reusable = error == Error::None && m_keepAlive && m_framing != Framing::UntilClose &&
                 m_socket && !m_socketEnded;
    const quint64 exchange = m_exchange;
    QMetaObject::invokeMethod(
        this,
        [this, exchange] {
            if (exchange == m_exchange)
                emit finished();
        },
        Qt::QueuedConnection);
}

void HttpClient::abort()
{
    if (m_phase == Phase::Idle)
        return;
    if (m_phase != Phase::Done)
        complete(Error::Aborted, text("Operation canceled"));
    closeSocket();
}

void HttpClient::drop()
{
    ++m_exchange;
    const bool clean = m_phase == Phase::Done && m_error == Error::None && bytesAvailable() == 0;
    if (m_phase != Phase::Idle && !clean)
        closeSocket();
    m_phase = Phase::Idle;
    m_headDone = false;
    m_chunked.clear();
    m_chunkedRead = 0;
}

ServiceAnswer HttpClient::answer() const
{
    ServiceAnswer answer;
    if (!m_headDone)
        return answer;
    answer.status = m_status;
    answer.reasonPhrase = QString::fromLatin1(m_reason);
    // A chunked answer's length is its chunks', whatever else it says.
    if (m_framing != Framing::Chunked) {
        bool numeric = false;
        const qint64 length = header("Content-Length").trimmed().toLongLong(&numeric);
        answer.contentLength = numeric && length >= 0 ? length : -1;
    }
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
    if (!m_headDone || (m_phase != Phase::Body && m_phase != Phase::Done))
        return 0;
    switch (m_framing) {
    case Framing::Chunked:
        return m_chunked.size() - m_chunkedRead;
    case Framing::Length:
        return m_socket ? qMin(m_socket->bytesAvailable(), m_left) : 0;
    case Framing::UntilClose:
        return m_socket ? m_socket->bytesAvailable() : 0;
    case Framing::NoBody:
        break;
    }
    return 0;
}

qint64 HttpClient::read(char *data, qint64 maxSize)
{
    const qint64 wanted = qMin(maxSize, bytesAvailable());
    if (wanted <= 0)
        return 0;
    if (m_framing == Framing::Chunked) {
        std::memcpy(data, m_chunked.constData() + m_chunkedRead, size_t(wanted));
        m_chunkedRead += int(wanted);
        if (m_chunkedRead == m_chunked.size()) {
            m_chunked.clear();
            m_chunkedRead = 0;
        } else if (m_chunkedRead >= m_readBufferSize / 2) {
            m_chunked.remove(0, m_chunkedRead);
            m_chunkedRead = 0;
        }
        // Room again: the framing still waiting in the socket can be undone.
        decodeChunks();
        return wanted;
    }
    // A held body is read at full size again.
    release();
    const qint64 got = m_socket->read(data, wanted);
    if (got > 0 && m_framing == Framing::Length)
        m_left -= got;
    m_seen = m_socket->bytesAvailable();
    return got;
}

QByteArray HttpClient::peek(qint64 maxSize) const
{
    const qint64 wanted = qMin(maxSize, bytesAvailable());
    if (wanted <= 0)
        return QByteArray();
    if (m_framing == Framing::Chunked)
        return m_chunked.mid(m_chunkedRead, int(wanted));
    return m_socket->peek(wanted);
}
