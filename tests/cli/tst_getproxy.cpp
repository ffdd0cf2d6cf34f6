#include <QDirIterator>
#include <QFile>
#include <QTest>

#include "DemoSite.h"
#include "cli/GetSandbox.h"
#include "cli/ManifestCheck.h"
#include "common/LoopbackProxy.h"
#include "common/TestEnvironment.h"

namespace {

const QString kUser = QStringLiteral("6100000001");
// A name no resolver knows: only a proxy that carries the request can reach the site by it.
const QString kPhotoHost = QStringLiteral("photo.pavona.test");

void writeConfig(const testing::GetSandbox &sandbox, const QByteArray &advanced)
{
    QFile ini(sandbox.work() + QStringLiteral("/config.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Advanced]\n" + advanced);
}

} // namespace

class TestGetProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void everythingGoesThroughTheProxy_data();
    void everythingGoesThroughTheProxy();
    void refusingProxyIsNamed_data();
    void refusingProxyIsNamed();
    void unusableProxyIsRefused_data();
    void unusableProxyIsRefused();

private:
    QString photoRoot() const
    {
        return QStringLiteral("http://%1:%2/").arg(kPhotoHost).arg(m_site.port());
    }

    DemoSite m_site;
    testing::LoopbackProxy m_proxy;
};

void TestGetProxy::initTestCase()
{
    QVERIFY2(QFileInfo(testing::getProgram()).isExecutable(), qPrintable(testing::getProgram()));
    QVERIFY(m_site.listen());
    QVERIFY(m_proxy.listen());
    SiteModel model;
    model.users = {testing::demoUser(kUser, QStringLiteral("代理"), {3, 2})};
    m_site.setSite(model);
}

void TestGetProxy::init()
{
    m_site.clearRequests();
    m_proxy.clear();
}

void TestGetProxy::everythingGoesThroughTheProxy_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QByteArray>("kind");

    QTest::newRow("--proxy http") << QStringList{QStringLiteral("--proxy"), m_proxy.url()}
                                  << QByteArray() << QString() << QByteArray("GET");
    QTest::newRow("--proxy socks5h")
        << QStringList{QStringLiteral("--proxy"), m_proxy.url(QStringLiteral("socks5h"))}
        << QByteArray() << QString() << QByteArray("SOCKS5");
    QTest::newRow("PROXY") << QStringList()
                           << QByteArray("PROXY=" + m_proxy.url().toLatin1() + "\n") << QString()
                           << QByteArray("GET");
    QTest::newRow("http_proxy, PROXY empty")
        << QStringList() << QByteArray("PROXY=\n") << m_proxy.url() << QByteArray("GET");
}

void TestGetProxy::everythingGoesThroughTheProxy()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, config);
    QFETCH(QString, variable);
    QFETCH(QByteArray, kind);

    testing::GetSandbox sandbox;
    writeConfig(sandbox, config);
    QProcessEnvironment environment = sandbox.environment();
    if (!variable.isEmpty())
        environment.insert(QStringLiteral("http_proxy"), variable);
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(sandbox.work());
    process->start(testing::getProgram(), QStringList{QStringLiteral("--photo-root"), photoRoot(),
                                                      QStringLiteral("--all"), kUser} +
                                              arguments);
    const testing::GetResult result = testing::GetSandbox::finish(*process);
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(testing::summaryNumber(result.out, QStringLiteral("images downloaded")), 5);

    // The album list (its check and the page), the covers, the album pages and the images.
    const QList<RecordedRequest> requests = m_site.requests();
    QSet<QByteArray> seen;
    for (const RecordedRequest &request : requests)
        seen.insert(request.target);
    const QByteArray user = kUser.toLatin1();
    const QList<QByteArray> expected{"/" + user + "/albums", "/cover/" + user + "/1.jpg",
                                     "/cover/" + user + "/2.jpg", "/" + user + "/albums/1",
                                     "/" + user + "/albums/2"};
    for (const QByteArray &path : expected)
        QVERIFY2(seen.contains(path), path.constData());
    int images = 0;
    for (const QByteArray &path : qAsConst(seen))
        images += path.startsWith("/large/") ? 1 : 0;
    QCOMPARE(images, 5);

    // Every one of them came through the proxy, which was asked for the service's host.
    const QList<testing::LoopbackProxy::Passed> passed = m_proxy.passed();
    QVERIFY(!passed.isEmpty());
    for (const testing::LoopbackProxy::Passed &through : passed) {
        QCOMPARE(through.method, kind);
        QCOMPARE(through.host, kPhotoHost);
        QCOMPARE(through.port, m_site.port());
        if (kind == "SOCKS5")
            QCOMPARE(through.addressType, QByteArray("domain"));
    }
    if (kind == "GET")
        QCOMPARE(passed.size(), requests.size());
}

void TestGetProxy::refusingProxyIsNamed_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::newRow("http") << QStringLiteral("http");
    QTest::newRow("socks5h") << QStringLiteral("socks5h");
}

void TestGetProxy::refusingProxyIsNamed()
{
    QFETCH(QString, scheme);

    testing::GetSandbox sandbox;
    const QString proxy =
        QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(testing::LoopbackProxy::closedPort());
    const testing::GetResult result = sandbox.run(
        {QStringLiteral("--photo-root"), photoRoot(), QStringLiteral("--proxy"), proxy, kUser});
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(result.err.contains(QStringLiteral("pavona-weibo-get: Cannot reach the album list "
                                                "%1%2/albums: the proxy %3 (--proxy) refused the "
                                                "connection")
                                     .arg(photoRoot(), kUser, proxy)),
             qPrintable(result.err));
    QVERIFY(m_site.requests().isEmpty());
}

void TestGetProxy::unusableProxyIsRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("variable"); // NAME=VALUE for the environment; empty: none

    QTest::newRow("--proxy over TLS")
        << QStringList{QStringLiteral("--proxy"), QStringLiteral("https://corporate:443")}
        << QByteArray() << QStringLiteral("--proxy is not a proxy the program can use")
        << QString();
    QTest::newRow("PROXY socks4") << QStringList() << QByteArray("PROXY=socks4://old:1080\n")
                                  << QStringLiteral("PROXY is not a proxy the program can use")
                                  << QString();
    // A password is never printed, wherever the address came from.
    QTest::newRow("--proxy over TLS, with a password")
        << QStringList{QStringLiteral("--proxy"), QStringLiteral("https://me:secret@corporate:443")}
        << QByteArray() << QStringLiteral("--proxy is not a proxy the program can use")
        << QString();
    QTest::newRow("PROXY with a bad port and a password")
        << QStringList() << QByteArray("PROXY=http://me:secret@old:99999\n")
        << QStringLiteral("PROXY is not a proxy the program can use") << QString();
    QTest::newRow("http_proxy socks4, with a password")
        << QStringList() << QByteArray()
        << QStringLiteral("http_proxy is not a proxy the program can use")
        << QStringLiteral("http_proxy=socks4://me:secret@old:1080");
}

void TestGetProxy::unusableProxyIsRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, config);
    QFETCH(QString, message);
    QFETCH(QString, variable);

    testing::GetSandbox sandbox;
    if (!config.isEmpty())
        writeConfig(sandbox, config);
    if (!variable.isEmpty())
        sandbox.setVariable(variable.section(QLatin1Char('='), 0, 0),
                            variable.section(QLatin1Char('='), 1));
    const testing::GetResult result =
        sandbox.run(QStringList{QStringLiteral("--photo-root"), photoRoot(), kUser} + arguments);
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(QStringLiteral("pavona-weibo-get: ") + message),
             qPrintable(result.err));
    QVERIFY(m_site.requests().isEmpty());
    QVERIFY(m_proxy.passed().isEmpty());
    QVERIFY2(!QString(result.err + result.out).contains(QLatin1String("secret")),
             qPrintable(result.err));
    // Nor logged.
    QDirIterator logs(sandbox.path(QString()), {QStringLiteral("*.log")}, QDir::Files,
                      QDirIterator::Subdirectories);
    while (logs.hasNext()) {
        QFile log(logs.next());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY2(!log.readAll().contains("secret"), qPrintable(log.fileName()));
    }
}

PAVONA_TEST_MAIN(TestGetProxy)
#include "tst_getproxy.moc"
