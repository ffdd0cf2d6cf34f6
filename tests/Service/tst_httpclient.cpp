#include <QElapsedTimer>
#include <QNetworkCookieJar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include "Service/HttpClient.h"
#include "Service/ProxyRoute.h"
#include "common/ClosedPort.h"
#include "common/LoopbackProxy.h"
#include "common/ScriptedServer.h"
#include "common/TestCa.h"
#include "common/TestEnvironment.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

Q_DECLARE_METATYPE(HttpClient::Error)

namespace {

using Error = HttpClient::Error;

using testing::ScriptedServer;

// A listening socket on [::1]:port whose queue is full: the kernel drops every further SYN, as a
// half set-up IPv6 route at home does.
class DeadAddress final
{
public:
    explicit DeadAddress(quint16 port)
    {
        m_listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address = {};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(port);
        const int on = 1;
        ::setsockopt(m_listener, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 0) != 0)
            return;
        // The queue takes one; a second waits in vain and keeps it full.
        for (int i = 0; i < 2; ++i) {
            const int filler = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
            m_fillers.append(filler);
        }
        QTest::qWait(50);
        m_valid = true;
    }
    ~DeadAddress()
    {
        for (int filler : qAsConst(m_fillers))
            ::close(filler);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    bool isValid() const { return m_valid; }

private:
    int m_listener = -1;
    QList<int> m_fillers;
    bool m_valid = false;
};

// Sets the process's route for one test and puts the direct one back.
class RouteForTest final
{
public:
    explicit RouteForTest(const QString &proxy)
    {
        ProxyRoute::setCurrent(
            ProxyRoute::fromSetting(proxy, QStringLiteral("PROXY"), QProcessEnvironment()));
    }
    ~RouteForTest() { ProxyRoute::setCurrent(ProxyRoute()); }
};

void answerOk(QTcpSocket *socket, const QByteArray &, int)
{
    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
}

QNetworkRequest request(const QString &url, bool followRedirects = true)
{
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("User-Agent", "probe");
    if (followRedirects)
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

// Runs one exchange to its end and takes the whole body; false when it never ended.
bool fetch(HttpClient &connection, const QNetworkRequest &request, QByteArray *body)
{
    QSignalSpy finished(&connection, &HttpClient::finished);
    const auto take = [&connection, body] {
        char piece[4096];
        qint64 got = 0;
        while ((got = connection.read(piece, sizeof piece)) > 0)
            body->append(piece, int(got));
    };
    const QMetaObject::Connection reading =
        QObject::connect(&connection, &HttpClient::readyRead, take);
    connection.get(request);
    const bool ended = finished.wait(5000);
    QObject::disconnect(reading);
    take();
    // Exactly one end an exchange.
    QTest::qWait(20);
    return ended && finished.size() == 1;
}

// Answers with a head stating length bytes and then sends the body in pieces of pieceBytes,
// one every 5 ms, as a paced line does; after stopAfter pieces (all by default) it sends only
// tail, 100 ms after the last piece, and keeps the connection.
void sendPaced(QTcpSocket *socket, qint64 length, int pieceBytes, qint64 stopAfter = -1,
               const QByteArray &tail = QByteArray())
{
    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n");
    auto *timer = new QTimer(socket);
    auto sent = std::make_shared<qint64>(0);
    auto pieces = std::make_shared<qint64>(0);
    QObject::connect(timer, &QTimer::timeout, socket, [=] {
        if (*sent >= length || (stopAfter >= 0 && *pieces >= stopAfter)) {
            timer->stop();
            if (!tail.isEmpty())
                QTimer::singleShot(100, socket, [socket, tail] { socket->write(tail); });
            return;
        }
        const qint64 piece = qMin<qint64>(pieceBytes, length - *sent);
        socket->write(QByteArray(int(piece), 'p'));
        *sent += piece;
        ++*pieces;
    });
    timer->start(5);
}

} // namespace

// The image workers' own HTTP client against servers that answer byte by byte as scripted.
class TestHttpClient : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void keptOpenFromImageToImage();
    void staleConnectionIsAskedAgainOnce();
    void redirects();
    void redirectsRefused_data();
    void redirectsRefused();
    void cookiesComeAndGo();
    void unreadBodyIsBounded();
    void abortLeavesNothingToRead();
    void slowBodyWakesTheReaderSeldom();
    void bytesHeldUnderTheMarkCountAndCome();
    void tls_data();
    void tls();
    void deadFirstAddressIsPassedOver();
    void connectionThatNeverCame_data();
    void connectionThatNeverCame();
    void throughTheProxy_data();
    void throughTheProxy();
    void proxyFailuresAreNamed_data();
    void proxyFailuresAreNamed();
    void loopbackGoesStraightPastTheProxy();
};

void TestHttpClient::answers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Error>("error");
    QTest::addColumn<qint64>("contentLength"); // as ServiceAnswer states it

    QTest::newRow("a length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
                              << false << 200 << QByteArray("hello") << Error::None << qint64(5);
    QTest::newRow("chunks, an extension and a trailer")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n"
                      "6\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n")
        << false << 200 << QByteArray("hello world") << Error::None << qint64(-1);
    QTest::newRow("chunks win over a length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "2\r\nok\r\n0\r\n\r\n")
        << false << 200 << QByteArray("ok") << Error::None << qint64(-1);
    QTest::newRow("the connection's end ends the body")
        << QByteArray("HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\nuntil the end") << true
        << 200 << QByteArray("until the end") << Error::None << qint64(-1);
    QTest::newRow("an interim answer first")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        << false << 200 << QByteArray("ok") << Error::None << qint64(2);
    QTest::newRow("bare line feeds")
        << QByteArray("HTTP/1.1 200 OK\nContent-Length: 2\n\nok") << false << 200
        << QByteArray("ok") << Error::None << qint64(2);
    QTest::newRow("no body for 204") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false
                                     << 204 << QByteArray() << Error::None << qint64(-1);
    QTest::newRow("an error page is an answer")
        << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone") << false << 404
        << QByteArray("gone") << Error::None << qint64(4);
    QTest::newRow("a length cut short: what came stays readable")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello") << true << 200
        << QByteArray("hello") << Error::Network << qint64(10);
    QTest::newRow("chunks cut short")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n") << true
        << 200 << QByteArray("hello") << Error::Network << qint64(-1);
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n") << false << 0 << QByteArray()
                              << Error::Protocol << qint64(-1);
    QTest::newRow("a header line of 9 KiB")
        << QByteArray("HTTP/1.1 200 OK\r\nX-Long: ") + QByteArray(9 * 1024, 'a') +
               "\r\nContent-Length: 2\r\n\r\nok"
        << false << 200 << QByteArray("ok") << Error::None << qint64(2);
    QTest::newRow("a header line of 99 KiB")
        << QByteArray("HTTP/1.1 200 OK\r\nX-Long: ") + QByteArray(99 * 1024, 'a') +
               "\r\nContent-Length: 2\r\n\r\nok"
        << false << 200 << QByteArray("ok") << Error::None << qint64(2);
    QTest::newRow("headers without end")
        << QByteArray("HTTP/1.1 200 OK\r\n") + QByteArray("X-Long: ") + QByteArray(60000, 'a') +
               "\r\n" + QByteArray("X-Long: ") + QByteArray(60000, 'a') + "\r\n" +
               QByteArray("X-Long: ") + QByteArray(60000, 'a') + "\r\n" + QByteArray("X-Long: ") +
               QByteArray(60000, 'a') + "\r\n" + QByteArray("X-Long: ") + QByteArray(60000, 'a') +
               "\r\n\r\n"
        << false << 0 << QByteArray() << Error::Protocol << qint64(-1);
    QTest::newRow("two lengths")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!")
        << false << 0 << QByteArray() << Error::Protocol << qint64(-1);
    QTest::newRow("a chunk size that is none")
        << QByteArray(
               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n")
        << false << 200 << QByteArray() << Error::Network << qint64(-1);
    QTest::newRow("closed before any answer")
        << QByteArray() << true << 0 << QByteArray() << Error::Network << qint64(-1);
}

void TestHttpClient::answers()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, closeAfter);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(Error, error);
    QFETCH(qint64, contentLength);

    ScriptedServer server([&](QTcpSocket *socket, const QByteArray &, int) {
        socket->write(answer);
        if (closeAfter)
            socket->disconnectFromHost();
    });
    HttpClient connection;
    QByteArray got;
    QVERIFY(fetch(connection, request(server.url(QStringLiteral("/a.jpg"))), &got));
    QVERIFY2(connection.error() == error, qPrintable(connection.errorString()));
    QCOMPARE(connection.answer().status, status);
    QCOMPARE(got, body);
    if (status != 0)
        QCOMPARE(connection.answer().contentLength, contentLength);
    if (error != Error::None)
        QVERIFY(!connection.errorString().isEmpty());
    QVERIFY(!connection.isRunning());
    // The request as it went out.
    const QByteArray sent = server.requests().value(0);
    QVERIFY(sent.startsWith("GET /a.jpg HTTP/1.1\r\n"));
    QVERIFY(sent.contains("\r\nUser-Agent: probe\r\n"));
    QVERIFY(sent.contains("\r\nHost: 127.0.0.1:"));
}

void TestHttpClient::keptOpenFromImageToImage()
{
    ScriptedServer server([](QTcpSocket *socket, const QByteArray &request, int) {
        // The first answer of HTTP/1.0 without keep-alive ends its connection.
        if (request.startsWith("GET /old"))
            socket->write("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nold");
        else if (request.startsWith("GET /unread"))
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\nnot all of it");
        else
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew");
    });
    HttpClient connection;
    QByteArray body;
    for (int i = 0; i < 3; ++i) {
        QVERIFY(fetch(connection, request(server.url(QStringLiteral("/new%1").arg(i))), &body));
        connection.drop();
    }
    QCOMPARE(body, QByteArray("newnewnew"));
    QCOMPARE(server.connections(), 1);

    // An answer dropped before its end is not followed by another on the same connection.
    QSignalSpy arrived(&connection, &HttpClient::readyRead);
    connection.get(request(server.url(QStringLiteral("/unread"))));
    QVERIFY(arrived.wait(5000));
    connection.drop();
    QVERIFY(fetch(connection, request(server.url(QStringLiteral("/new3"))), &body));
    connection.drop();
    QCOMPARE(server.connections(), 2);

    QVERIFY(fetch(connection, request(server.url(QStringLiteral("/old"))), &body));
    connection.drop();
    QVERIFY(fetch(connection, request(server.url(QStringLiteral("/new4"))), &body));
    QCOMPARE(server.connections(), 3);
}

void TestHttpClient::staleConnectionIsAskedAgainOnce()
{
    // The server closes its side of a kept-open connection just as the next request reaches
    // it: the request goes again on a new connection, once.
    ScriptedServer server([](QTcpSocket *socket, const QByteArray &, int number) {
        if (number == 2) {
            socket->abort();
            return;
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    HttpClient connection;
    QByteArray body;
    QVERIFY(fetch(connection, request(server.url(QStringLiteral("/1"))), &body));
    connection.drop();
    QVERIFY(fetch(connection, request(server.url(QStringLiteral("/2"))), &body));
    QCOMPARE(connection.error(), Error::None);
    QCOMPARE(body, QByteArray("okok"));
    QCOMPARE(server.requests().size(), 3);
    QCOMPARE(server.connections(), 2);

    // A new connection that breaks is not asked again: the answer's error is the caller's.
    ScriptedServer rude([](QTcpSocket *socket, const QByteArray &, int) { socket->abort(); });
    QVERIFY(fetch(connection, request(rude.url(QStringLiteral("/x"))), &body));
    QCOMPARE(connection.error(), Error::Network);
    QCOMPARE(rude.requests().size(), 1);
}

void TestHttpClient::redirects()
{
    ScriptedServer server([](QTcpSocket *socket, const QByteArray &request, int) {
        if (request.startsWith("GET /moved "))
            socket->write("HTTP/1.1 302 Found\r\nLocation: /here?x=1\r\nContent-Length: 0\r\n\r\n");
        else if (request.startsWith("GET /loop"))
            socket->write(
                "HTTP/1.1 301 Moved\r\nLocation: /loop\r\nContent-Length: 5\r\n\r\nmoved");
        else if (request.startsWith("GET /nowhere"))
            socket->write(
                "HTTP/1.1 302 Found\r\nLocation: ftp://files/x\r\nContent-Length: 0\r\n\r\n");
        else
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhere");
    });
    HttpClient connection;
    QByteArray body;
    QVERIFY(fetch(connection, request(server.url(QStringLiteral("/moved"))), &body));
    QCOMPARE(connection.error(), Error::None);
    QCOMPARE(body, QByteArray("here"));
    QCOMPARE(connection.answer().url.toString(), server.url(QStringLiteral("/here?x=1")));
    QVERIFY(server.requests().last().startsWith("GET /here?x=1 HTTP/1.1"));

    // Not asked to follow: the redirect is the answer.
    body.clear();
    connection.drop();
    QVERIFY(fetch(connection, request(server.url(QStringLiteral("/moved")), false), &body));
    QCOMPARE(connection.answer().status, 302);
    QCOMPARE(connection.answer().url.toString(), server.url(QStringLiteral("/moved")));
}

void TestHttpClient::redirectsRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("requests");

    QTest::newRow("a loop") << "/loop"
                            << "Redirected in a loop" << 1;
    QTest::newRow("a loop of two") << "/ping"
                                   << "Redirected in a loop" << 2;
    QTest::newRow("a chain of 21") << "/chain/0"
                                   << "Too many redirects: more than 20" << 21;
    QTest::newRow("to a file") << "/file"
                               << "file:///etc/passwd, which is not an http or https "
                                  "address: refused"
                               << 1;
    QTest::newRow("to ftp") << "/nowhere"
                            << "ftp://files/x, which is not an http or https "
                               "address: refused"
                            << 1;
}

void TestHttpClient::redirectsRefused()
{
    QFETCH(QString, path);
    QFETCH(QString, said);
    QFETCH(int, requests);

    ScriptedServer server([](QTcpSocket *socket, const QByteArray &request, int) {
        QByteArray location;
        if (request.startsWith("GET /loop "))
            location = "/loop";
        else if (request.startsWith("GET /ping "))
            location = "/pong";
        else if (request.startsWith("GET /pong "))
            location = "/ping";
        else if (request.startsWith("GET /file "))
            location = "file:///etc/passwd";
        else if (request.startsWith("GET /nowhere "))
            location = "ftp://files/x";
        else if (request.startsWith("GET /chain/"))
            location =
                "/chain/" + QByteArray::number(request.mid(11).split(' ').first().toInt() + 1);
        socket->write("HTTP/1.1 302 Found\r\nLocation: " + location +
                      "\r\nContent-Length: 5\r\n\r\nmoved");
    });
    HttpClient connection;
    QByteArray body;
    QVERIFY(fetch(connection, request(server.url(path)), &body));
    QCOMPARE(connection.error(), Error::Redirect);
    QVERIFY2(connection.errorString().contains(said), qPrintable(connection.errorString()));
    QCOMPARE(server.requests().size(), requests);
    QVERIFY(body.isEmpty());
}

void TestHttpClient::cookiesComeAndGo()
{
    ScriptedServer server([](QTcpSocket *socket, const QByteArray &, int number) {
        if (number == 1)
            socket->write("HTTP/1.1 200 OK\r\nSet-Cookie: seen=1; Path=/\r\n"
                          "Content-Length: 0\r\n\r\n");
        else
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    QNetworkCookieJar jar;
    QNetworkCookie own("session", "abc");
    own.setDomain(QStringLiteral("127.0.0.1"));
    own.setPath(QStringLiteral("/"));
    QNetworkCookie foreign("other", "x");
    foreign.setDomain(QStringLiteral("example.org"));
    foreign.setPath(QStringLiteral("/"));
    jar.setCookiesFromUrl({own}, QUrl(QStringLiteral("http://127.0.0.1/")));
    jar.setCookiesFromUrl({foreign}, QUrl(QStringLiteral("http://example.org/")));
    HttpClient connection;
    connection.setCookieJar(&jar);
    QByteArray body;
    QVERIFY(fetch(connection, request(server.url(QStringLiteral("/1"))), &body));
    connection.drop();
    QVERIFY(fetch(connection, request(server.url(QStringLiteral("/2"))), &body));
    QVERIFY(server.requests().at(0).contains("\r\nCookie: session=abc\r\n"));
    QVERIFY(server.requests().at(1).contains("Cookie: "));
    QVERIFY(server.requests().at(1).contains("seen=1"));
    QVERIFY(!server.requests().at(1).contains("other=x"));
}

void TestHttpClient::unreadBodyIsBounded()
{
    // Four megabytes as fast as loopback takes them, none read: what waits stays bounded.
    constexpr qint64 kBuffer = 64 * 1024;
    const QByteArray big(4 * 1024 * 1024, 'b');
    ScriptedServer server([&big](QTcpSocket *socket, const QByteArray &, int) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(big.size()) +
                      "\r\n\r\n");
        socket->write(big);
    });
    HttpClient connection;
    connection.setReadBufferSize(kBuffer);
    QSignalSpy arrived(&connection, &HttpClient::readyRead);
    connection.get(request(server.url(QStringLiteral("/big"))));
    QVERIFY(arrived.wait(5000));
    QTest::qWait(200);
    QVERIFY(connection.isRunning());
    QVERIFY2(connection.bytesAvailable() <= kBuffer,
             qPrintable(QString::number(connection.bytesAvailable())));

    // Taken, it comes whole.
    QSignalSpy finished(&connection, &HttpClient::finished);
    qint64 total = 0;
    char piece[65536];
    for (int i = 0; i < 2000 && finished.isEmpty(); ++i) {
        qint64 got = 0;
        while ((got = connection.read(piece, sizeof piece)) > 0)
            total += got;
        QTest::qWait(1);
    }
    qint64 got = 0;
    while ((got = connection.read(piece, sizeof piece)) > 0)
        total += got;
    QCOMPARE(total, qint64(big.size()));
    QCOMPARE(connection.error(), Error::None);
}

void TestHttpClient::abortLeavesNothingToRead()
{
    ScriptedServer server([](QTcpSocket *socket, const QByteArray &, int) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
    });
    HttpClient connection;
    QSignalSpy arrived(&connection, &HttpClient::readyRead);
    QSignalSpy finished(&connection, &HttpClient::finished);
    connection.get(request(server.url(QStringLiteral("/part"))));
    QVERIFY(arrived.wait(5000));
    QCOMPARE(connection.bytesAvailable(), qint64(4));
    connection.abort();
    // The end comes through the event loop, once.
    QCOMPARE(finished.size(), 0);
    QVERIFY(finished.wait(1000));
    QTest::qWait(20);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(connection.error(), Error::Aborted);
    QCOMPARE(connection.bytesAvailable(), qint64(0));

    // A dropped exchange says nothing more.
    connection.get(request(server.url(QStringLiteral("/part"))));
    QVERIFY(arrived.wait(5000));
    connection.drop();
    QTest::qWait(50);
    QCOMPARE(finished.size(), 1);
}

void TestHttpClient::slowBodyWakesTheReaderSeldom()
{
    // 160 KB in pieces of 4 KB every 5 ms, and then a short answer on the same connection: the
    // reader is woken for several pieces at a time, and the mark the long body left on the socket
    // must not hold back the short answer (no more than a few bytes, and nothing after them).
    constexpr qint64 kLength = 160 * 1024;
    constexpr int kPiece = 4096;
    ScriptedServer server([](QTcpSocket *socket, const QByteArray &request, int) {
        if (request.startsWith("GET /long"))
            sendPaced(socket, kLength, kPiece);
        else
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    HttpClient connection;
    QSignalSpy arrived(&connection, &HttpClient::readyRead);
    QByteArray body;
    QVERIFY(fetch(connection, request(server.url(QStringLiteral("/long"))), &body));
    QCOMPARE(body.size(), int(kLength));
    QVERIFY2(arrived.size() < int(kLength / kPiece) / 2,
             qPrintable(QString::number(arrived.size())));
    connection.drop();

    for (int i = 0; i < 2; ++i) {
        QElapsedTimer clock;
        clock.start();
        body.clear();
        QVERIFY(fetch(connection, request(server.url(QStringLiteral("/short"))), &body));
        QCOMPARE(body, QByteArray("ok"));
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        connection.drop();
    }
    QCOMPARE(server.connections(), 1);
}

void TestHttpClient::bytesHeldUnderTheMarkCountAndCome()
{
    // A line that brought 4 KB every 5 ms and then one small piece, and no more: that piece
    // waits in the kernel under the mark, is counted as arrived when asked, and comes then.
    constexpr int kPiece = 4096;
    constexpr int kPieces = 30;
    constexpr int kLast = 1000;
    constexpr qint64 kLength = 1024 * 1024;
    const qint64 all =
        QByteArray("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(kLength) + "\r\n\r\n")
            .size() +
        kPieces * kPiece + kLast;
    qint64 written = 0;
    ScriptedServer server([&written](QTcpSocket *socket, const QByteArray &, int) {
        sendPaced(socket, kLength, kPiece, kPieces, QByteArray(kLast, 'l'));
        connect(socket, &QTcpSocket::bytesWritten, socket,
                [&written](qint64 bytes) { written += bytes; });
    });
    HttpClient connection;
    qint64 taken = 0;
    connect(&connection, &HttpClient::readyRead, [&] {
        char piece[65536];
        qint64 got = 0;
        while ((got = connection.read(piece, sizeof piece)) > 0)
            taken += got;
    });
    connection.get(request(server.url(QStringLiteral("/slow"))));
    // Every piece and the tail have gone; the tail has had time to arrive.
    QTRY_COMPARE_WITH_TIMEOUT(written, all, 5000);
    QTest::qWait(200);
    const qint64 held = connection.releaseHeldBytes();
    QVERIFY2(held >= kLast, qPrintable(QString::number(held)));
    QCOMPARE(taken + held, qint64(kPieces * kPiece + kLast));
    QTRY_COMPARE_WITH_TIMEOUT(taken, qint64(kPieces * kPiece + kLast), 2000);
    QVERIFY(connection.isRunning());
}

void TestHttpClient::tls_data()
{
    QTest::addColumn<bool>("trusted"); // the server's certificate is the test CA's
    QTest::addColumn<QString>("host"); // the name asked for, at 127.0.0.1
    QTest::addColumn<QString>("said"); // empty: the answer comes

    QTest::newRow("a certificate of the trusted CA") << true << "images.test"
                                                     << "";
    QTest::newRow("by address") << true << "127.0.0.1"
                                << "";
    QTest::newRow("a certificate nothing trusts")
        << false << "images.test"
        << "the TLS handshake with images.test failed: SSL certificate problem: self-signed "
           "certificate";
    QTest::newRow("a name the certificate does not hold")
        << true << "other.test"
        << "the TLS handshake with other.test failed: SSL: no alternative certificate subject "
           "name matches target host name 'other.test'";
}

void TestHttpClient::tls()
{
    QFETCH(bool, trusted);
    QFETCH(QString, host);
    QFETCH(QString, said);

    testing::TestCa &ca = testing::TestCa::instance();
    QVERIFY2(ca.isValid(), qPrintable(ca.errorText()));
    ca.trust();
    ScriptedServer server(answerOk, trusted ? ca.serverCertificate() : ca.selfSigned(),
                          trusted ? ca.serverKey() : ca.selfSignedKey());
    HttpClient connection;
    connection.setHostAddresses(
        {QStringLiteral("%1:%2:127.0.0.1").arg(host).arg(server.serverPort())});
    QByteArray body;
    QVERIFY(fetch(connection, request(server.url(QStringLiteral("/a.jpg"), host)), &body));
    if (said.isEmpty()) {
        QCOMPARE(connection.error(), Error::None);
        QCOMPARE(body, QByteArray("ok"));
        QCOMPARE(server.requests().size(), 1);
    } else {
        QCOMPARE(connection.error(), Error::Network);
        QVERIFY2(connection.errorString().startsWith(said), qPrintable(connection.errorString()));
        QVERIFY(server.requests().isEmpty());
    }
}

void TestHttpClient::deadFirstAddressIsPassedOver()
{
    ScriptedServer server(answerOk);
    DeadAddress dead(server.serverPort());
    if (!dead.isValid())
        QSKIP("no IPv6 loopback here, or its port is taken");
    HttpClient connection;
    connection.setHostAddresses(
        {QStringLiteral("dead.test:%1:[::1],127.0.0.1").arg(server.serverPort())});
    QElapsedTimer clock;
    clock.start();
    QByteArray body;
    QVERIFY(fetch(connection,
                  request(server.url(QStringLiteral("/a.jpg"), QStringLiteral("dead.test"))),
                  &body));
    QVERIFY2(connection.error() == Error::None, qPrintable(connection.errorString()));
    QCOMPARE(body, QByteArray("ok"));
    // The families are raced: the second starts a moment after the first, not after its time-out.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
}

void TestHttpClient::connectionThatNeverCame_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("said");
    const QString closed = QString::number(testing::closedPort());
    QTest::newRow("refused") << QStringLiteral("http://127.0.0.1:%1/a.jpg").arg(closed)
                             << "could not connect to 127.0.0.1 (127.0.0.1): Connection refused";
    QTest::newRow("no answer at the only address")
        << QStringLiteral("http://dead.test:PORT/a.jpg")
        << "could not connect to dead.test (::1): no connection in 0.4 s";
}

void TestHttpClient::connectionThatNeverCame()
{
    QFETCH(QString, url);
    QFETCH(QString, said);
    ScriptedServer server(answerOk);
    DeadAddress dead(server.serverPort());
    if (url.contains(QLatin1String("dead.test")) && !dead.isValid())
        QSKIP("no IPv6 loopback here, or its port is taken");
    url.replace(QLatin1String("PORT"), QString::number(server.serverPort()));
    HttpClient connection;
    connection.setConnectTimeout(400);
    connection.setHostAddresses({QStringLiteral("dead.test:%1:[::1]").arg(server.serverPort())});
    QByteArray body;
    QVERIFY(fetch(connection, request(url), &body));
    QCOMPARE(connection.error(), Error::Network);
    QVERIFY2(connection.errorString() == said, qPrintable(connection.errorString()));
    QVERIFY(connection.connection() != HttpClient::Connection::Connected);
}

void TestHttpClient::throughTheProxy_data()
{
    QTest::addColumn<QString>("scheme");    // of the proxy
    QTest::addColumn<bool>("secure");       // the image over https
    QTest::addColumn<QByteArray>("method"); // as the proxy saw it
    QTest::newRow("http, forwarded whole") << "http" << false << QByteArray("GET");
    QTest::newRow("https through an HTTP proxy's tunnel")
        << "http" << true << QByteArray("CONNECT");
    QTest::newRow("https through SOCKS5, the proxy looks up")
        << "socks5h" << true << QByteArray("SOCKS5");
}

void TestHttpClient::throughTheProxy()
{
    QFETCH(QString, scheme);
    QFETCH(bool, secure);
    QFETCH(QByteArray, method);
    testing::TestCa &ca = testing::TestCa::instance();
    QVERIFY2(ca.isValid(), qPrintable(ca.errorText()));
    ca.trust();
    ScriptedServer server(answerOk, secure ? ca.serverCertificate() : QSslCertificate(),
                          secure ? ca.serverKey() : QSslKey());
    testing::LoopbackProxy proxy;
    QVERIFY(proxy.listen());
    RouteForTest route(proxy.url(scheme));
    HttpClient connection;
    QByteArray body;
    // A name no resolver here knows: only the proxy can reach it.
    QVERIFY(fetch(connection,
                  request(server.url(QStringLiteral("/a.jpg"), QStringLiteral("images.test"))),
                  &body));
    QVERIFY2(connection.error() == Error::None, qPrintable(connection.errorString()));
    QCOMPARE(body, QByteArray("ok"));
    QCOMPARE(proxy.passed().size(), 1);
    QCOMPARE(proxy.passed().first().method, method);
    QCOMPARE(proxy.passed().first().host, QStringLiteral("images.test"));
}

void TestHttpClient::proxyFailuresAreNamed_data()
{
    QTest::addColumn<QString>("proxyAnswer"); // "refuse", "407", "close"
    QTest::addColumn<bool>("secure");
    QTest::addColumn<QString>("said");
    QTest::newRow("refused") << "refuse" << false << "refused the connection";
    QTest::newRow("refused under https") << "refuse" << true << "refused the connection";
    QTest::newRow("407 for an http address")
        << "407" << false << "asks for a user name and password";
    QTest::newRow("407 for the tunnel") << "407" << true << "asks for a user name and password";
    QTest::newRow("the tunnel closed") << "close" << true << "closed the connection";
}

void TestHttpClient::proxyFailuresAreNamed()
{
    QFETCH(QString, proxyAnswer);
    QFETCH(bool, secure);
    QFETCH(QString, said);
    ScriptedServer proxy([&proxyAnswer](QTcpSocket *socket, const QByteArray &, int) {
        if (proxyAnswer == QLatin1String("407")) {
            socket->write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                          "Proxy-Authenticate: Basic realm=\"x\"\r\nContent-Length: 4\r\n\r\nnope");
        } else {
            socket->abort();
        }
    });
    const quint16 port =
        proxyAnswer == QLatin1String("refuse") ? testing::closedPort() : proxy.serverPort();
    const QString name = QStringLiteral("http://127.0.0.1:%1").arg(port);
    RouteForTest route(QStringLiteral("http://me:secret@127.0.0.1:%1").arg(port));
    HttpClient connection;
    QByteArray body;
    const QString url = QStringLiteral("%1://images.test:1/a.jpg").arg(secure ? "https" : "http");
    QVERIFY(fetch(connection, request(url), &body));
    QCOMPARE(connection.error(), Error::Network);
    const QString text = connection.errorString();
    QVERIFY2(text.contains(QStringLiteral("the proxy %1 (PROXY) ").arg(name) + said),
             qPrintable(text));
    QVERIFY2(!text.contains(QLatin1String("secret")), qPrintable(text));
    QVERIFY(body.isEmpty());
    if (proxyAnswer != QLatin1String("refuse"))
        QVERIFY(ScriptedServer::header(proxy.requests().value(0), "Proxy-Authorization")
                    .startsWith("Basic "));
}

void TestHttpClient::loopbackGoesStraightPastTheProxy()
{
    ScriptedServer server(answerOk);
    RouteForTest route(QStringLiteral("http://127.0.0.1:%1").arg(testing::closedPort()));
    HttpClient connection;
    QByteArray body;
    for (const QString &host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        body.clear();
        connection.drop();
        connection.setHostAddresses(
            {QStringLiteral("localhost:%1:127.0.0.1").arg(server.serverPort())});
        QVERIFY(fetch(connection, request(server.url(QStringLiteral("/a.jpg"), host)), &body));
        QVERIFY2(connection.error() == Error::None, qPrintable(connection.errorString()));
        QCOMPARE(body, QByteArray("ok"));
    }
}

PAVONA_TEST_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
