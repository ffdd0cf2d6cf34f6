#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "DemoSite.h"
#include "cli/GetSandbox.h"
#include "cli/ManifestCheck.h"
#include "common/ClosedPort.h"
#include "common/TestCa.h"
#include "common/TestEnvironment.h"

#include <sys/stat.h>

namespace {

const QString kUser = QStringLiteral("4000000001");
const QString kUnparsable = QStringLiteral("4000000002");
const QString kSlowList = QStringLiteral("4000000003");
const QString kLateList = QStringLiteral("4000000004");
const QString kHugeList = QStringLiteral("4000000005");
const QString kMissingUser = QStringLiteral("4000000099");

QStringList lines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestGetList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void listsAlbums();
    void exitCodes_data();
    void exitCodes();
    void notSignedIn();
    void pageThatDoesNotParse();
    void optionsLeaveConfigAlone();
    void unreadableConfigIsKeptAside();
    void badRateLimitIsSaid();
    void cookieFileThatIsNoFile();
    void listHasADeadline_data();
    void listHasADeadline();
    void listTooLargeSaysSo();
    void refusedCertificateIsNamed();

private:
    QStringList withSite(const QStringList &arguments) const;

    DemoSite m_site;
};

void TestGetList::initTestCase()
{
    QVERIFY2(QFileInfo(testing::getProgram()).isExecutable(), qPrintable(testing::getProgram()));
    QVERIFY(m_site.listen());
    DemoUser user = testing::demoUser(kUser, QStringLiteral("列表"), {3, 1, 2});
    user.albums[0].title = QStringLiteral("西湖");
    user.albums[1].title = QStringLiteral("问题");
    user.albums[1].question = true;
    // A title that would drive the terminal if printed as it is.
    user.albums[2].title = QStringLiteral("红\x1b[31m色\t标题\u202e反");
    SiteModel model;
    model.users = {user, testing::demoUser(kUnparsable, QStringLiteral("坏页"), {1}),
                   testing::demoUser(kSlowList, QStringLiteral("慢"), {1, 2}),
                   testing::demoUser(kLateList, QStringLiteral("迟"), {1}),
                   testing::demoUser(kHugeList, QStringLiteral("大"), {1})};
    m_site.setSite(model);
    m_site.addPage(QStringLiteral("/") + kUnparsable + QStringLiteral("/albums"),
                   "<html><body><p>Nothing to see here.</p></body></html>");
}

QStringList TestGetList::withSite(const QStringList &arguments) const
{
    return QStringList({QStringLiteral("--photo-root"), m_site.baseUrl()}) + arguments;
}

void TestGetList::listsAlbums()
{
    testing::GetSandbox sandbox;
    const testing::GetResult result = sandbox.run(withSite({kUser}));
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(lines(result.out),
             QStringList({QStringLiteral("1\t西湖\t3"), QStringLiteral("2\t问题\t0"),
                          QStringLiteral("3\t红 [31m色 标题反\t2")}));
    QVERIFY(!result.out.contains(QChar(0x1b)));
    QVERIFY(result.err.contains(QStringLiteral("列表")));

    // Listing downloads nothing; it runs in the working folder like the window.
    QVERIFY(QFileInfo::exists(sandbox.work() + QStringLiteral("/config.ini")));
    QVERIFY(QFileInfo::exists(sandbox.work() + QStringLiteral("/runtime.dat")));
    for (const RecordedRequest &request : m_site.requests())
        QVERIFY2(!request.target.contains("/large/"), request.target.constData());
}

void TestGetList::exitCodes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString site = m_site.baseUrl();
    const QString root = QStringLiteral("--photo-root");
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0
                          << QStringLiteral("--save-dir");
    QTest::newRow("help says what the retry limit counts")
        << QStringList{QStringLiteral("--help")} << 0
        << QStringLiteral("most N+2 times when its attempts fail");
    QTest::newRow("help names the exit codes")
        << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("4 another run is using");
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0
                             << QStringLiteral("pavona-weibo-get 2.1");
    QTest::newRow("no id") << QStringList{} << 2 << QStringLiteral("No user ID");
    QTest::newRow("short id") << QStringList{QStringLiteral("123456789")} << 2
                              << QStringLiteral("Not a user ID");
    QTest::newRow("letters in id")
        << QStringList{QStringLiteral("12345abcde")} << 2 << QStringLiteral("Not a user ID");
    QTest::newRow("album of two ids")
        << QStringList{QStringLiteral("--album"), QStringLiteral("1"), kUser, kMissingUser} << 2
        << QStringLiteral("--album chooses albums of one user");
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("--frobnicate"), kUser} << 2 << QStringLiteral("frobnicate");
    QTest::newRow("wait time too short")
        << QStringList{QStringLiteral("--wait-time"), QStringLiteral("4"), kUser} << 2
        << QStringLiteral("--wait-time must be 5 to 60");
    QTest::newRow("wait time not a number")
        << QStringList{QStringLiteral("--wait-time"), QStringLiteral("ten"), kUser} << 2
        << QStringLiteral("--wait-time");
    QTest::newRow("retries too many")
        << QStringList{QStringLiteral("--retry-times"), QStringLiteral("21"), kUser} << 2
        << QStringLiteral("--retry-times must be 3 to 20");
    QTest::newRow("image size zero")
        << QStringList{QStringLiteral("--max-image-size"), QStringLiteral("0"), kUser} << 2
        << QStringLiteral("--max-image-size must be 1 to 1048576 MiB, not 0");
    QTest::newRow("image size not a number")
        << QStringList{QStringLiteral("--max-image-size"), QStringLiteral("big"), kUser} << 2
        << QStringLiteral("--max-image-size must be");
    for (const char *rate : {"5X", "-1M", "512", "2048G", "1e6", ""}) {
        QTest::addRow("limit rate %s", rate)
            << QStringList{QStringLiteral("--limit-rate"), QString::fromLatin1(rate), kUser} << 2
            << QStringLiteral("--limit-rate takes bytes a second, with K, M or G");
    }
    QTest::newRow("limit rate, a list")
        << QStringList{root, site, QStringLiteral("--limit-rate"), QStringLiteral("1.5m"), kUser}
        << 0 << QStringLiteral("\t");
    QTest::newRow("page time-out zero")
        << QStringList{QStringLiteral("--page-timeout-ms"), QStringLiteral("0"), kUser} << 2
        << QStringLiteral("--page-timeout-ms must be 1 to 3600000, not 0");
    QTest::newRow("stop bound not a number")
        << QStringList{QStringLiteral("--stop-bound-ms"), QStringLiteral("soon"), kUser} << 2
        << QStringLiteral("--stop-bound-ms must be 1 to 3600000, not soon");
    QTest::newRow("name type") << QStringList{QStringLiteral("--name-type"),
                                              QStringLiteral("fancy"), kUser}
                               << 2 << QStringLiteral("abstract or original");
    QTest::newRow("prefix both ways")
        << QStringList{QStringLiteral("--prefix"), QStringLiteral("--no-prefix"), kUser} << 2
        << QStringLiteral("--no-prefix");
    QTest::newRow("all and album")
        << QStringList{QStringLiteral("--all"), QStringLiteral("--album"), QStringLiteral("1"),
                       kUser}
        << 2 << QStringLiteral("either --all or --album");
    QTest::newRow("bad photo root")
        << QStringList{root, QStringLiteral("ftp://example.org/"), kUser} << 2
        << QStringLiteral("Not an http");
    QTest::newRow("unknown album number")
        << QStringList{root, site, QStringLiteral("--album"), QStringLiteral("4"), kUser} << 2
        << QStringLiteral("No such album of 4000000001: 4");
    QTest::newRow("unknown album title")
        << QStringList{root, site, QStringLiteral("--album"), QStringLiteral("东湖"), kUser} << 2
        << QStringLiteral("No such album of 4000000001: 东湖");
    QTest::newRow("site unreachable")
        << QStringList{root, QStringLiteral("http://127.0.0.1:%1/").arg(testing::closedPort()),
                       kUser}
        << 3 << QStringLiteral("Cannot reach the album list");
    QTest::newRow("unknown user") << QStringList{root, site, kMissingUser} << 3
                                  << QStringLiteral("answered HTTP 404");
}

void TestGetList::exitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    testing::GetSandbox sandbox;
    const testing::GetResult result = sandbox.run(arguments);
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, exitCode);
    const QString shown = exitCode == 0 ? result.out : result.err;
    QVERIFY2(shown.contains(message), qPrintable(shown));
    // The options in milliseconds are for the tests alone.
    if (arguments.contains(QStringLiteral("--help")))
        QVERIFY(!shown.contains(QStringLiteral("-ms")));
    if (exitCode != 0) {
        // One clear line names the problem.
        const QStringList said = lines(result.err).filter(QStringLiteral("pavona-weibo-get: "));
        QCOMPARE(said.size(), 1);
        QVERIFY(said.first().contains(message));
        QVERIFY(result.out.isEmpty());
    }
    // Refused usage touches nothing: no settings file, no database.
    if (exitCode == 2 && !arguments.contains(QStringLiteral("--album")))
        QVERIFY(QDir(sandbox.work()).isEmpty());
}

void TestGetList::notSignedIn()
{
    m_site.setSignedIn(false);
    testing::GetSandbox sandbox;
    const testing::GetResult result = sandbox.run(withSite({QStringLiteral("--all"), kUser}));
    m_site.setSignedIn(true);
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(result.err.contains(QStringLiteral("pavona-weibo-get: Not signed in")),
             qPrintable(result.err));
    QVERIFY(!QFileInfo::exists(sandbox.saveRoot() + QStringLiteral("/列表/西湖")));
}

void TestGetList::pageThatDoesNotParse()
{
    testing::GetSandbox sandbox;
    // Time for the scraper's first full look at the page, a second after it loaded.
    const testing::GetResult result = sandbox.run(
        withSite({QStringLiteral("--page-timeout-ms"), QStringLiteral("2000"), kUnparsable}));
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(
        result.err.contains(QStringLiteral("pavona-weibo-get: Could not read the album list %1: ")
                                .arg(m_site.albumListUrl(kUnparsable))),
        qPrintable(result.err));
    QVERIFY(result.out.isEmpty());
    // One load of the list, and no other request for it.
    QCOMPARE(
        m_site.requestsFor(QStringLiteral("/") + kUnparsable + QStringLiteral("/albums")).size(),
        1);
}

void TestGetList::optionsLeaveConfigAlone()
{
    testing::GetSandbox sandbox;
    const QString ownFolder = sandbox.path(QStringLiteral("mine"));
    QVERIFY(QDir().mkpath(ownFolder));
    const QString configFile = sandbox.work() + QStringLiteral("/config.ini");
    {
        QSettings settings(configFile, QSettings::IniFormat);
        settings.setValue(QStringLiteral("SAVE_DIR"), QString(ownFolder + QLatin1Char('/')));
        settings.setValue(QStringLiteral("NAME_PREFIX"), 1);
        settings.setValue(QStringLiteral("NAME_TYPE"), 1);
        settings.setValue(QStringLiteral("USER_LIMIT"), 12);
        settings.setValue(QStringLiteral("WAIT_TIME"), 20);
        settings.setValue(QStringLiteral("RETRY_TIMES"), 8);
    }

    const testing::GetResult result = sandbox.run(
        withSite({QStringLiteral("--save-dir"), sandbox.path(QStringLiteral("elsewhere")),
                  QStringLiteral("--no-prefix"), QStringLiteral("--name-type"),
                  QStringLiteral("original"), QStringLiteral("--wait-time"), QStringLiteral("30"),
                  QStringLiteral("--retry-times"), QStringLiteral("10"), kUser}));
    QCOMPARE(result.exitCode, 0);

    QSettings settings(configFile, QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("SAVE_DIR")).toString(), ownFolder + QLatin1Char('/'));
    QCOMPARE(settings.value(QStringLiteral("NAME_PREFIX")).toInt(), 1);
    QCOMPARE(settings.value(QStringLiteral("NAME_TYPE")).toInt(), 1);
    QCOMPARE(settings.value(QStringLiteral("USER_LIMIT")).toInt(), 12);
    QCOMPARE(settings.value(QStringLiteral("WAIT_TIME")).toInt(), 20);
    QCOMPARE(settings.value(QStringLiteral("RETRY_TIMES")).toInt(), 8);
    // The folder given was used for this run, and made for it.
    QVERIFY(QFileInfo(sandbox.path(QStringLiteral("elsewhere/列表"))).isDir());
}

void TestGetList::unreadableConfigIsKeptAside()
{
    testing::GetSandbox sandbox;
    const QString configFile = sandbox.work() + QStringLiteral("/config.ini");
    const QByteArray garbage("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    {
        QFile file(configFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }

    const testing::GetResult result = sandbox.run(withSite({kUser}));
    QCOMPARE(result.exitCode, 0);
    const QStringList warnings =
        lines(result.err).filter(QStringLiteral("pavona-weibo-get: warning: "));
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(
                 QStringLiteral("%1 cannot be read (it holds binary data, not text); it was "
                                "kept as %1.bad and the default settings were written.")
                     .arg(configFile)),
             qPrintable(warnings.first()));
    QFile aside(configFile + QStringLiteral(".bad"));
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), garbage);
    QSettings settings(configFile, QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("RETRY_TIMES")).toInt(), 6);

    // Once is enough: the next run finds good settings.
    const testing::GetResult again = sandbox.run(withSite({kUser}));
    QCOMPARE(again.exitCode, 0);
    QVERIFY2(!again.err.contains(QStringLiteral("warning")), qPrintable(again.err));
}

void TestGetList::badRateLimitIsSaid()
{
    testing::GetSandbox sandbox;
    {
        QFile file(sandbox.work() + QStringLiteral("/config.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Advanced]\nMAX_RATE=5X\n");
    }
    const testing::GetResult result = sandbox.run(withSite({kUser}));
    QCOMPARE(result.exitCode, 0);
    const QStringList warnings =
        lines(result.err).filter(QStringLiteral("pavona-weibo-get: warning: "));
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(QStringLiteral("MAX_RATE=5X in config.ini is not used")),
             qPrintable(warnings.first()));

    // --limit-rate stands in for the setting: nothing to warn of.
    const testing::GetResult given =
        sandbox.run(withSite({QStringLiteral("--limit-rate"), QStringLiteral("2M"), kUser}));
    QCOMPARE(given.exitCode, 0);
    QVERIFY2(!given.err.contains(QStringLiteral("warning")), qPrintable(given.err));
}

void TestGetList::cookieFileThatIsNoFile()
{
    // Reading a FIFO would wait for a writer for ever.
    testing::GetSandbox sandbox;
    const QString folder = sandbox.path(QStringLiteral("data/pavona-weibo"));
    QVERIFY(QDir().mkpath(folder));
    const QString cookies = folder + QStringLiteral("/cookies.ini");
    QCOMPARE(::mkfifo(QFile::encodeName(cookies).constData(), 0600), 0);

    const testing::GetResult result = sandbox.run(withSite({kUser}), 20000);
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(lines(result.out).size(), 3);
    // Left as it was: the program never writes the cookie file.
    QVERIFY(!QFileInfo(cookies).isFile());
    QVERIFY(QFileInfo::exists(cookies));
}

void TestGetList::listHasADeadline_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<bool>("trickles");
    // The answer does not come for half a minute.
    QTest::newRow("held back") << kLateList << false;
    // It comes sixteen bytes at a time, twice a second, for ever (a slow-loris): a time-out
    // that starts again with every byte would never strike.
    QTest::newRow("trickling") << kSlowList << true;
}

// The list page's own load answers for the list, once: no answer in the time an image may take
// ends the run with a clear line, however the answer keeps it waiting.
void TestGetList::listHasADeadline()
{
    QFETCH(QString, userId);
    QFETCH(bool, trickles);
    const QString list = QStringLiteral("/") + userId + QStringLiteral("/albums");
    if (trickles) {
        DemoFault trickle;
        trickle.dripBytes = 16;
        trickle.dripIntervalMs = 500;
        m_site.setFault(list, trickle);
    } else {
        m_site.setPageDelay(list, 30000);
    }
    m_site.clearRequests();
    QElapsedTimer timer;
    timer.start();
    testing::GetSandbox sandbox;
    const testing::GetResult result =
        sandbox.run(withSite({QStringLiteral("--wait-time"), QStringLiteral("5"), userId}));
    const qint64 elapsed = timer.elapsed();
    m_site.setPageDelay(list, 0);
    m_site.clearFault(list);
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(result.err.contains(QStringLiteral("pavona-weibo-get: The album list %1 did not "
                                                "answer within 5 seconds.")
                                     .arg(m_site.albumListUrl(userId))),
             qPrintable(result.err));
    QVERIFY2(elapsed >= 4000 && elapsed < 10000, qPrintable(QString::number(elapsed)));
    QCOMPARE(m_site.requestsFor(list).size(), 1);
}

void TestGetList::listTooLargeSaysSo()
{
    // An album list of 3 MiB is cut off at 2 MiB: the message says why, at once.
    DemoFault huge;
    huge.bodyBytes = 3 * 1024 * 1024;
    const QString path = QStringLiteral("/") + kHugeList + QStringLiteral("/albums");
    m_site.setFault(path, huge);
    testing::GetSandbox sandbox;
    QElapsedTimer clock;
    clock.start();
    const testing::GetResult result = sandbox.run(withSite({kHugeList}));
    m_site.clearFault(path);
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    const QStringList said = lines(result.err).filter(QStringLiteral("pavona-weibo-get: "));
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().contains(QStringLiteral("Could not read the album list")) &&
                 said.first().contains(QStringLiteral("too large")),
             qPrintable(result.err));
    QVERIFY(!result.err.contains(QStringLiteral("in time")));
}

void TestGetList::refusedCertificateIsNamed()
{
    // A photo site whose certificate nothing here trusts, served by openssl's own server (the
    // test waits for the child without an event loop of its own).
    testing::TestCa &ca = testing::TestCa::instance();
    QVERIFY2(ca.isValid(), qPrintable(ca.errorText()));
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    QTemporaryDir dir;
    QFile cert(dir.filePath(QStringLiteral("self.pem")));
    QFile key(dir.filePath(QStringLiteral("self.key")));
    QVERIFY(cert.open(QIODevice::WriteOnly) && cert.write(ca.selfSigned().toPem()) > 0);
    QVERIFY(key.open(QIODevice::WriteOnly) && key.write(ca.selfSignedKey().toPem()) > 0);
    cert.close();
    key.close();
    QProcess server;
    server.start(QStringLiteral("openssl"),
                 {QStringLiteral("s_server"), QStringLiteral("-quiet"), QStringLiteral("-www"),
                  QStringLiteral("-accept"), QStringLiteral("127.0.0.1:%1").arg(port),
                  QStringLiteral("-cert"), cert.fileName(), QStringLiteral("-key"),
                  key.fileName()});
    QVERIFY(server.waitForStarted());
    QTcpSocket ready;
    QTRY_VERIFY_WITH_TIMEOUT((ready.abort(), ready.connectToHost(QHostAddress::LocalHost, port),
                              ready.waitForConnected(200)),
                             5000);
    ready.abort();

    testing::GetSandbox sandbox;
    const testing::GetResult result = sandbox.run(
        {QStringLiteral("--photo-root"), QStringLiteral("https://127.0.0.1:%1/").arg(port), kUser});
    server.kill();
    server.waitForFinished();
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(result.err.contains(QStringLiteral("the TLS handshake with 127.0.0.1 failed: The "
                                                "certificate is self-signed, and untrusted")),
             qPrintable(result.err));
}

PAVONA_TEST_MAIN(TestGetList)
#include "tst_getlist.moc"
