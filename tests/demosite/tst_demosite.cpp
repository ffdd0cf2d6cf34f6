#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>

#include "DemoSite.h"
#include "common/TestEnvironment.h"

namespace {

struct Fetched
{
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QList<QNetworkReply::RawHeaderPair> headers;

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &pair : headers) {
            if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
                return pair.second;
        }
        return QByteArray();
    }
};

Fetched fetch(QNetworkAccessManager &manager, const QString &url, const HeaderList &headers = {})
{
    QNetworkRequest request{QUrl(url)};
    for (const auto &field : headers)
        request.setRawHeader(field.first, field.second);
    QNetworkReply *reply = manager.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    Fetched result;
    if (!finished.wait(10000))
        return result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.error = reply->error();
    result.headers = reply->rawHeaderPairs();
    reply->deleteLater();
    return result;
}

// Reads one whole answer with blocking calls only: no event loop runs on this thread.
QByteArray blockingGet(quint16 port, const QByteArray &path)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return QByteArray();
    socket.write("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(5000))
        answer += socket.readAll();
    return answer;
}

} // namespace

class TestDemoSite : public QObject
{
    Q_OBJECT

private slots:
    void fixturePageIgnoresQueryAndUnknownIs404();
    void recordsRequestHeaders();
    void extraHeadersSetCookies();
    void answersWhileCallerBlocks();
    void keepAliveServesSeveralRequests();
    void pageDelay();
};

void TestDemoSite::fixturePageIgnoresQueryAndUnknownIs404()
{
    DemoSite site;
    QVERIFY(site.listen());
    QVERIFY(site.port() != 0);
    QCOMPARE(site.baseUrl(), QStringLiteral("http://127.0.0.1:%1/").arg(site.port()));
    site.addPage(QStringLiteral("/fixture/a.html"),
                 "<html><body>\xe4\xbd\xa0\xe5\xa5\xbd</body></html>");
    site.addPage(QStringLiteral("/data.txt"), "plain", "text/plain");

    QNetworkAccessManager manager;
    const Fetched page = fetch(manager, site.baseUrl() + QStringLiteral("fixture/a.html?x=1&y=2"));
    QCOMPARE(page.status, 200);
    QCOMPARE(page.body, QByteArray("<html><body>\xe4\xbd\xa0\xe5\xa5\xbd</body></html>"));
    QCOMPARE(page.header("Content-Type"), QByteArray("text/html; charset=utf-8"));
    QCOMPARE(page.header("Content-Length"), QByteArray::number(page.body.size()));

    QCOMPARE(fetch(manager, site.baseUrl() + QStringLiteral("data.txt")).header("Content-Type"),
             QByteArray("text/plain"));

    const Fetched missing = fetch(manager, site.baseUrl() + QStringLiteral("fixture/b.html"));
    QCOMPARE(missing.status, 404);
    // Nothing outside what the site holds is ever served, however the path is spelled.
    QCOMPARE(fetch(manager, site.baseUrl() + QStringLiteral("../../etc/passwd")).status, 404);
}

void TestDemoSite::recordsRequestHeaders()
{
    DemoSite site;
    QVERIFY(site.listen());
    site.addPage(QStringLiteral("/p"), "x");
    QNetworkAccessManager manager;
    fetch(manager, site.baseUrl() + QStringLiteral("p?q=%E4%B8%AD"),
          {qMakePair(QByteArray("RANGE"), QByteArray("bytes=10-")),
           qMakePair(QByteArray("User-Agent"), QByteArray("TestAgent/1.0"))});

    const QList<RecordedRequest> requests = site.requests();
    QCOMPARE(requests.size(), 1);
    const RecordedRequest &request = requests.first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, QByteArray("/p?q=%E4%B8%AD"));
    QCOMPARE(request.header("range"), QByteArray("bytes=10-"));
    QCOMPARE(request.header("user-agent"), QByteArray("TestAgent/1.0"));
    QVERIFY(request.header("X-Absent").isEmpty());
    QCOMPARE(site.requestsFor(QStringLiteral("/p")).size(), 1);

    site.clearRequests();
    QVERIFY(site.requests().isEmpty());
}

void TestDemoSite::extraHeadersSetCookies()
{
    DemoSite site;
    QVERIFY(site.listen());
    site.addPage(QStringLiteral("/login"), "ok", "text/html; charset=utf-8",
                 {qMakePair(QByteArray("Set-Cookie"), QByteArray("sid=abc; Path=/"))});
    site.addPage(QStringLiteral("/after"), "ok");

    QNetworkAccessManager manager;
    QCOMPARE(fetch(manager, site.baseUrl() + QStringLiteral("login")).status, 200);
    const QList<QNetworkCookie> cookies = manager.cookieJar()->cookiesForUrl(QUrl(site.baseUrl()));
    QCOMPARE(cookies.size(), 1);
    QCOMPARE(cookies.first().name(), QByteArray("sid"));
    QCOMPARE(cookies.first().value(), QByteArray("abc"));

    fetch(manager, site.baseUrl() + QStringLiteral("after"));
    QCOMPARE(site.requestsFor(QStringLiteral("/after")).value(0).header("Cookie"),
             QByteArray("sid=abc"));
}

void TestDemoSite::answersWhileCallerBlocks()
{
    DemoSite site;
    QVERIFY(site.listen());
    site.addPage(QStringLiteral("/blocked"), "still here");
    const QByteArray answer = blockingGet(site.port(), "/blocked");
    QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.constData());
    QVERIFY(answer.endsWith("\r\n\r\nstill here"));
}

void TestDemoSite::keepAliveServesSeveralRequests()
{
    DemoSite site;
    QVERIFY(site.listen());
    site.addPage(QStringLiteral("/one"), "1");
    site.addPage(QStringLiteral("/two"), "22");

    // Two pipelined requests on one connection, then an unknown path on the same one.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, site.port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write("GET /one HTTP/1.1\r\nHost: x\r\n\r\nGET /two HTTP/1.1\r\nHost: x\r\n\r\n"
                 "GET /three HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(5000))
        answer += socket.readAll();
    QCOMPARE(answer.count("HTTP/1.1 "), 3);
    const int one = answer.indexOf("\r\n\r\n1HTTP/1.1 200");
    const int two = answer.indexOf("\r\n\r\n22HTTP/1.1 404");
    QVERIFY2(one > 0 && two > one, answer.constData());
    QVERIFY(answer.contains("Connection: keep-alive"));
    QVERIFY(answer.contains("Connection: close"));
    QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
}

void TestDemoSite::pageDelay()
{
    DemoSite site;
    QVERIFY(site.listen());
    site.addPage(QStringLiteral("/slow"), "slow");
    site.setPageDelay(QStringLiteral("/slow"), 400);
    QElapsedTimer clock;
    clock.start();
    const QByteArray answer = blockingGet(site.port(), "/slow");
    QVERIFY(answer.endsWith("slow"));
    QVERIFY2(clock.elapsed() >= 350, QByteArray::number(clock.elapsed()).constData());
}

PAVONA_TEST_MAIN(TestDemoSite)
#include "tst_demosite.moc"
