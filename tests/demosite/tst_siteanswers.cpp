// Answers the demo site gives instead of the page or file: redirects and the
// "slow down" statuses, per path and site-wide; what it records of requests;
// and the executable's site-wide flags.
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>

#include "DemoSite.h"
#include "RawHttp.h"
#include "common/TestEnvironment.h"

using namespace rawhttp;

Q_DECLARE_METATYPE(DemoFault)

namespace {

SiteModel answerSite()
{
    DemoImage image;
    image.file = QStringLiteral("a.jpg");
    image.width = 40;
    image.height = 30;
    DemoAlbum album;
    album.title = QStringLiteral("相册");
    album.images = {image};
    SiteModel site;
    site.users.append(DemoUser{QStringLiteral("1111111111"), QStringLiteral("测试"), {album}});
    return site;
}

const QStringList everyKindOfPath = {QStringLiteral("/"),
                                     QStringLiteral("/1111111111"),
                                     QStringLiteral("/1111111111/albums"),
                                     QStringLiteral("/1111111111/albums/1"),
                                     QStringLiteral("/large/a.jpg"),
                                     QStringLiteral("/small/a.jpg"),
                                     QStringLiteral("/cover/1111111111/1.jpg"),
                                     QStringLiteral("/fixture.html")};

} // namespace

class TestSiteAnswers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void redirects_data();
    void redirects();
    void redirectIsFollowedToTheFile();
    void slowDownOnOnePath_data();
    void slowDownOnOnePath();
    void faultLastsForMs();
    void faultSkipsTheFirstRequests();
    void siteWideSlowDown();
    void recordsEveryHeaderOnBothHostNames();
    void executableSiteWideFlags();

private:
    DemoSite m_site;
};

void TestSiteAnswers::initTestCase()
{
    QVERIFY(m_site.listen());
}

void TestSiteAnswers::init()
{
    m_site.setSite(answerSite());
    m_site.addPage(QStringLiteral("/fixture.html"), "<html><body>fixture</body></html>");
    m_site.setSlowDown(0);
    m_site.clearRequests();
}

void TestSiteAnswers::redirects_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("status"); // 0: the default
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QString>("location"); // PORT stands for the site's port

    QTest::newRow("image to a root-relative path")
        << QStringLiteral("/large/a.jpg") << QStringLiteral("/small/a.jpg") << 0 << QByteArray()
        << QStringLiteral("http://127.0.0.1:PORT/small/a.jpg");
    QTest::newRow("page to a relative path, as addressed")
        << QStringLiteral("/1111111111/albums") << QStringLiteral("login?from=albums") << 301
        << QByteArray("localhost:PORT")
        << QStringLiteral("http://localhost:PORT/login?from=albums");
    QTest::newRow("cover to another host")
        << QStringLiteral("/cover/1111111111/1.jpg") << QStringLiteral("http://127.0.0.2:9/c.jpg")
        << 307 << QByteArray() << QStringLiteral("http://127.0.0.2:9/c.jpg");
    QTest::newRow("fixture page, permanent")
        << QStringLiteral("/fixture.html") << QStringLiteral("/") << 308 << QByteArray()
        << QStringLiteral("http://127.0.0.1:PORT/");
}

void TestSiteAnswers::redirects()
{
    QFETCH(QString, path);
    QFETCH(QString, target);
    QFETCH(int, status);
    QFETCH(QByteArray, host);
    QFETCH(QString, location);
    const QByteArray port = QByteArray::number(m_site.port());
    DemoFault fault;
    fault.redirect = target;
    if (status != 0)
        fault.redirectStatus = status;
    fault.times = 1;
    m_site.setFault(path, fault);

    const RawAnswer answer =
        exchange(m_site.port(), path.toUtf8(), {}, 1500, QByteArray(host).replace("PORT", port));
    QCOMPARE(answer.status, status == 0 ? 302 : status);
    QCOMPARE(answer.header("Location"), location.toUtf8().replace("PORT", port));
    // Only the first request: then the path answers as it always does.
    QCOMPARE(exchange(m_site.port(), path.toUtf8()).status, 200);
}

void TestSiteAnswers::redirectIsFollowedToTheFile()
{
    DemoFault fault;
    fault.redirect = QStringLiteral("/large/a.jpg");
    m_site.setFault(QStringLiteral("/large/moved.jpg"), fault);
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(m_site.baseUrl() + QStringLiteral("large/moved.jpg")));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = manager.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(5000));
    QCOMPARE(reply->url(), QUrl(m_site.largeUrl(QStringLiteral("a.jpg"))));
    QCOMPARE(reply->readAll(), m_site.fileBytes(QStringLiteral("/large/a.jpg")));
    delete reply;
}

void TestSiteAnswers::slowDownOnOnePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("retryAfter");
    QTest::newRow("429 on an image") << QStringLiteral("/large/a.jpg") << 429 << 30;
    QTest::newRow("418 on a cover") << QStringLiteral("/cover/1111111111/1.jpg") << 418 << -1;
    QTest::newRow("503 on an album page") << QStringLiteral("/1111111111/albums/1") << 503 << 0;
    QTest::newRow("429 on the album list") << QStringLiteral("/1111111111/albums") << 429 << 5;
}

void TestSiteAnswers::slowDownOnOnePath()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(int, retryAfter);
    DemoFault fault;
    fault.status = status;
    fault.retryAfter = retryAfter;
    fault.times = 2;
    m_site.setFault(path, fault);
    for (int i = 0; i < 2; ++i) {
        const RawAnswer answer = exchange(m_site.port(), path.toUtf8());
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.hasHeader("Retry-After"), retryAfter >= 0);
        if (retryAfter >= 0)
            QCOMPARE(answer.header("Retry-After"), QByteArray::number(retryAfter));
    }
    const RawAnswer after = exchange(m_site.port(), path.toUtf8());
    QCOMPARE(after.status, 200);
    QVERIFY(!after.hasHeader("Retry-After"));
}

void TestSiteAnswers::faultSkipsTheFirstRequests()
{
    // The second and third requests misbehave, from code and from a description alike.
    const QString path = QStringLiteral("/1111111111/albums/1");
    DemoFault fault;
    fault.status = 503;
    fault.skip = 1;
    fault.times = 2;
    const DemoFault described = DemoFault::fromJson(fault.toJson());
    QCOMPARE(described.skip, 1);
    m_site.setFault(path, described);
    QVector<int> statuses;
    for (int i = 0; i < 4; ++i)
        statuses.append(exchange(m_site.port(), path.toUtf8()).status);
    QCOMPARE(statuses, QVector<int>({200, 503, 503, 200}));
    m_site.clearFault(path);
}

void TestSiteAnswers::faultLastsForMs()
{
    // Set from code and from the site description alike.
    const QString image = QStringLiteral("/large/a.jpg");
    DemoFault fault;
    fault.status = 429;
    fault.forMs = 250;
    m_site.setFault(image, fault);
    SiteModel described = answerSite();
    described.users[0].albums[0].coverFault = fault;
    QCOMPARE(exchange(m_site.port(), image.toUtf8()).status, 429);
    m_site.setSite(described);
    m_site.setFault(image, fault);
    const QByteArray cover = "/cover/1111111111/1.jpg";
    QCOMPARE(exchange(m_site.port(), cover).status, 429);
    QCOMPARE(exchange(m_site.port(), image.toUtf8()).status, 429);
    QTest::qWait(300);
    QCOMPARE(exchange(m_site.port(), cover).status, 200);
    QCOMPARE(exchange(m_site.port(), image.toUtf8()).status, 200);
    // Setting it again starts the time afresh.
    m_site.setFault(image, fault);
    QCOMPARE(exchange(m_site.port(), image.toUtf8()).status, 429);
}

void TestSiteAnswers::siteWideSlowDown()
{
    m_site.setSlowDown(429, 12);
    for (const QString &path : everyKindOfPath) {
        const RawAnswer answer = exchange(m_site.port(), path.toUtf8());
        QVERIFY2(answer.status == 429, qPrintable(path));
        QCOMPARE(answer.header("Retry-After"), QByteArray("12"));
        QCOMPARE(answer.header("Content-Type"), QByteArray("text/html; charset=utf-8"));
    }
    // The site's own tooling keeps working, and a new site description keeps the setting.
    QCOMPARE(exchange(m_site.port(), "/manifest.json").status, 200);
    m_site.setSite(answerSite());
    QCOMPARE(exchange(m_site.port(), "/large/a.jpg").status, 429);

    m_site.setSlowDown(503, -1, 200);
    const RawAnswer during = exchange(m_site.port(), "/1111111111/albums/1");
    QCOMPARE(during.status, 503);
    QVERIFY(!during.hasHeader("Retry-After"));
    QTest::qWait(250);
    for (const QString &path : everyKindOfPath)
        QVERIFY2(exchange(m_site.port(), path.toUtf8()).status == 200, qPrintable(path));

    m_site.setSlowDown(418);
    QCOMPARE(exchange(m_site.port(), "/").status, 418);
    m_site.setSlowDown(0);
    QCOMPARE(exchange(m_site.port(), "/").status, 200);
}

void TestSiteAnswers::recordsEveryHeaderOnBothHostNames()
{
    m_site.addPage(QStringLiteral("/login"), "ok", "text/html; charset=utf-8",
                   {qMakePair(QByteArray("Set-Cookie"), QByteArray("sid=local; Path=/"))});
    const QString local = QStringLiteral("http://localhost:%1/").arg(m_site.port());
    QNetworkAccessManager manager;
    const auto get = [&manager](const QString &url, const HeaderList &headers) {
        QNetworkRequest request{QUrl(url)};
        for (const auto &field : headers)
            request.setRawHeader(field.first, field.second);
        QNetworkReply *reply = manager.get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(5000);
        const QByteArray body = reply->readAll();
        delete reply;
        return body;
    };
    get(local + QStringLiteral("login"), {});
    const QByteArray page = get(local + QStringLiteral("1111111111/albums"),
                                {qMakePair(QByteArray("User-Agent"), QByteArray("Agent/1")),
                                 qMakePair(QByteArray("Accept-Encoding"), QByteArray("identity")),
                                 qMakePair(QByteArray("RANGE"), QByteArray("bytes=5-"))});
    // Served under the name it was asked by, links included.
    QVERIFY(page.contains("href=\"" + local.toUtf8() + "1111111111/albums/1\""));
    get(m_site.baseUrl() + QStringLiteral("large/a.jpg"),
        {qMakePair(QByteArray("Cookie"), QByteArray("other=1"))});

    const RecordedRequest listed =
        m_site.requestsFor(QStringLiteral("/1111111111/albums")).value(0);
    QCOMPARE(listed.header("host"), QByteArray("localhost:") + QByteArray::number(m_site.port()));
    QCOMPARE(listed.header("user-agent"), QByteArray("Agent/1"));
    QCOMPARE(listed.header("accept-encoding"), QByteArray("identity"));
    QCOMPARE(listed.header("range"), QByteArray("bytes=5-"));
    QCOMPARE(listed.header("Cookie"), QByteArray("sid=local"));
    // The names as spelt: a test can tell "RANGE" from "Range".
    QVERIFY(std::any_of(listed.headers.cbegin(), listed.headers.cend(),
                        [](const auto &field) { return field.first == "RANGE"; }));
    const RecordedRequest image = m_site.requestsFor(QStringLiteral("/large/a.jpg")).value(0);
    QCOMPARE(image.header("Host"), QByteArray("127.0.0.1:") + QByteArray::number(m_site.port()));
    // The cookie of one name never reaches the other.
    QCOMPARE(image.header("Cookie"), QByteArray("other=1"));
}

void TestSiteAnswers::executableSiteWideFlags()
{
    const QString program = QCoreApplication::applicationDirPath() +
                            QStringLiteral("/../tools/demosite/pavona-demo-site");
    if (!QFileInfo(program).isExecutable())
        QSKIP("pavona-demo-site is not built next to the tests");
    QCOMPARE(QProcess::execute(program, {QStringLiteral("--generate"), QStringLiteral("1:1:1"),
                                         QStringLiteral("--links"), QStringLiteral("sideways")}),
             2);
    QCOMPARE(QProcess::execute(program, {QStringLiteral("--generate"), QStringLiteral("1:1:1"),
                                         QStringLiteral("--rate"), QStringLiteral("-5")}),
             2);

    QProcess process;
    process.start(program,
                  {QStringLiteral("--generate"), QStringLiteral("1:1:3"), QStringLiteral("--links"),
                   QStringLiteral("root-relative"), QStringLiteral("--slow-down"),
                   QStringLiteral("429"), QStringLiteral("--retry-after"), QStringLiteral("3"),
                   QStringLiteral("--slow-down-for"), QStringLiteral("600"),
                   QStringLiteral("--rate"), QStringLiteral("1000000"), QStringLiteral("--latency"),
                   QStringLiteral("150")});
    QVERIFY(process.waitForStarted(5000));
    QByteArray output;
    while (!output.contains("listening on") && process.waitForReadyRead(10000))
        output += process.readAll();
    const QByteArray user = output.split(' ').value(1);
    const quint16 port =
        quint16(output.mid(output.lastIndexOf(':') + 1).split('/').first().toUInt());
    QVERIFY2(port != 0, output.constData());

    const RawAnswer slowed = exchange(port, "/" + user + "/albums");
    QCOMPARE(slowed.status, 429);
    QCOMPARE(slowed.header("Retry-After"), QByteArray("3"));
    QVERIFY2(slowed.lastByteMs >= 140, QByteArray::number(slowed.lastByteMs).constData());
    QTRY_COMPARE_WITH_TIMEOUT(exchange(port, "/").status, 200, 5000);
    const RawAnswer list = exchange(port, "/" + user + "/albums");
    QCOMPARE(list.status, 200);
    QVERIFY(list.body.contains("href=\"/" + user + "/albums/1\""));
    // 150 ms before the first byte, then at most a megabyte a second.
    const RawAnswer image = exchange(port, "/large/" + user + "_1_1.jpg");
    const qint64 floorMs = 150 + image.body.size() / 1000;
    QVERIFY2(image.lastByteMs >= floorMs * 9 / 10,
             QByteArray::number(image.lastByteMs).constData());

    process.terminate();
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 0);
}

PAVONA_TEST_MAIN(TestSiteAnswers)
#include "tst_siteanswers.moc"
