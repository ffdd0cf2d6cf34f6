// The version check against a version file served by the local demo site, with
// retry delays and the watchdog shortened so that every limit is reached in
// well under a second.
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include "Common/Config.h"
#include "DemoSite.h"
#include "common/CaptureAppender.h"
#include "common/TestEnvironment.h"
#include "version/VersionChecker.h"
#include "version/XmlDownload.h"

namespace {

const QString kPath = QStringLiteral("/version/107/");

QByteArray versionFile(const QByteArray &version, const QByteArray &config,
                       const QByteArray &rootName = "root")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + rootName + ">" + version + config +
           "</" + rootName + ">\n";
}

QByteArray versionPart(int major, int minor, const QByteArray &tip = "新版本发布",
                       const QByteArray &url = "https://pavona.example/download/")
{
    return "<version><major>" + QByteArray::number(major) + "</major><minor>" +
           QByteArray::number(minor) + "</minor><tip>" + tip + "</tip><url>" + url +
           "</url></version>";
}

const QByteArray kConfigPart = "<config><major>1</major><minor>4</minor><crc>4023233417</crc>"
                               "<url>https://pavona.example/config/</url></config>";

// Attempts: the first one and seven retries before a failure is final; a time-out
// gives up one attempt earlier.
constexpr int kAttemptsOnFailure = 1 + XmlDownload::kMaxRetries + 1;
constexpr int kAttemptsOnTimeout = 1 + XmlDownload::kMaxRetries;

} // namespace

class TestVersionChecker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void readsTheVersionFile_data();
    void readsTheVersionFile();
    void failsAndRetries_data();
    void failsAndRetries();
    void recoversOnALaterAttempt();
    void remoteCloseCountsAsSuccess();
    void stalledReplyTimesOut();
    void destroyedWhileChecking();

private:
    std::unique_ptr<VersionChecker> makeChecker() const;
    int requests() const { return m_site.requestsFor(kPath).size(); }

    DemoSite m_site;
    testing::CaptureAppender *m_log = nullptr;
};

void TestVersionChecker::initTestCase()
{
    m_log = testing::CaptureAppender::install();
    QVERIFY(m_site.listen());
    Config::instance()->setMakerRoot(m_site.baseUrl());
}

void TestVersionChecker::init()
{
    m_log->clear();
    m_site.clearRequests();
    m_site.clearFault(kPath);
    m_site.removePage(kPath);
}

void TestVersionChecker::cleanup()
{
    m_log->dumpIfFailed();
}

std::unique_ptr<VersionChecker> TestVersionChecker::makeChecker() const
{
    auto checker = std::make_unique<VersionChecker>();
    checker->download()->setRetryDelay(10);
    checker->download()->setWatchdogInterval(5);
    return checker;
}

void TestVersionChecker::readsTheVersionFile_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("tip");

    // The checker announces whatever the file says; the window judges it.
    QTest::newRow("2.1") << 2 << 1 << versionFile(versionPart(2, 1), kConfigPart)
                         << QStringLiteral("新版本发布");
    QTest::newRow("3.0") << 3 << 0 << versionFile(versionPart(3, 0), kConfigPart)
                         << QStringLiteral("新版本发布");
    QTest::newRow("markup stays text")
        << 2 << 2
        << versionFile(versionPart(2, 2, "&lt;a href='x'&gt;点&lt;/a&gt; &amp; more"), kConfigPart)
        << QStringLiteral("<a href='x'>点</a> & more");
    QTest::newRow("number not a number")
        << 0 << 7 << versionFile(versionPart(2, 7).replace("<major>2", "<major>two"), kConfigPart)
        << QStringLiteral("新版本发布");
    QTest::newRow("namespaced, other elements around")
        << 2 << 3
        << versionFile("<note>x</note>" + versionPart(2, 3) + "<extra/>", kConfigPart + "<more/>",
                       "root xmlns=\"urn:pavona\"")
               .replace("</root xmlns=\"urn:pavona\">", "</root>")
        << QStringLiteral("新版本发布");
}

void TestVersionChecker::readsTheVersionFile()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QByteArray, body);
    QFETCH(QString, tip);

    m_site.addPage(kPath, body, "text/xml; charset=utf-8");
    auto checker = makeChecker();
    QSignalSpy announced(checker.get(), &VersionChecker::newVersion);
    checker->start();
    QCOMPARE(checker->download()->url().toString(),
             m_site.baseUrl() + QStringLiteral("version/107/"));
    QVERIFY(announced.wait(5000));
    const VersionFormat version = announced.first().first().value<VersionFormat>();
    QCOMPARE(version.major, major);
    QCOMPARE(version.minor, minor);
    QCOMPARE(version.tip, tip);
    QCOMPARE(version.url, QStringLiteral("https://pavona.example/download/"));
    const XmlDownload::ConfigInfo config = checker->download()->configInfo();
    QCOMPARE(config.major, 1);
    QCOMPARE(config.minor, 4);
    QCOMPARE(config.crc, 4023233417u);
    QCOMPARE(config.url, QStringLiteral("https://pavona.example/config/"));

    QCOMPARE(requests(), 1);
    QTRY_VERIFY(!checker->isRunning());
    // Once a run: a second start asks nothing.
    checker->start();
    QTest::qWait(50);
    QCOMPARE(requests(), 1);
    QCOMPARE(announced.size(), 1);
}

void TestVersionChecker::failsAndRetries_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("logged");

    QTest::newRow("no config") << versionFile(versionPart(2, 2), QByteArray()) << 0
                               << QStringLiteral("Error|no config");
    QTest::newRow("config without crc")
        << versionFile(versionPart(2, 2), QByteArray(kConfigPart).replace("crc>", "sum>")) << 0
        << QStringLiteral("Error|no config crc");
    QTest::newRow("no tip") << versionFile(versionPart(2, 2).replace("tip>", "note>"), kConfigPart)
                            << 0 << QStringLiteral("Error|no version tip");
    QTest::newRow("root named Root") << versionFile(versionPart(2, 2), kConfigPart, "Root") << 0
                                     << QStringLiteral("Error|no root");
    QTest::newRow("malformed") << QByteArray("<root><version><major>2</major>") << 0
                               << QStringLiteral("Error|Parse error at line:");
    QTest::newRow("not found") << versionFile(versionPart(2, 2), kConfigPart) << 404
                               << QStringLiteral("Error|Error:");
    QTest::newRow("too large") << versionFile(
                                      versionPart(2, 2, QByteArray(XmlDownload::kMaxBytes, 'x')),
                                      kConfigPart)
                               << 0 << QStringLiteral("Error|Version file larger than");
}

void TestVersionChecker::failsAndRetries()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, logged);

    m_site.addPage(kPath, body, "text/xml");
    if (status != 0) {
        DemoFault fault;
        fault.status = status;
        m_site.setFault(kPath, fault);
    }
    auto checker = makeChecker();
    QSignalSpy announced(checker.get(), &VersionChecker::newVersion);
    QSignalSpy finished(checker->download(), &XmlDownload::finished);
    checker->start();
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().first().toBool(), false);
    QVERIFY(m_log->contains(logged));
    QCOMPARE(requests(), kAttemptsOnFailure);
    QTRY_VERIFY(!checker->isRunning());
    QTest::qWait(30);
    QVERIFY(announced.isEmpty());
}

void TestVersionChecker::recoversOnALaterAttempt()
{
    m_site.addPage(kPath, versionFile(versionPart(2, 2), kConfigPart), "text/xml");
    DemoFault fault;
    fault.status = 500;
    fault.times = 2;
    m_site.setFault(kPath, fault);
    auto checker = makeChecker();
    QSignalSpy announced(checker.get(), &VersionChecker::newVersion);
    checker->start();
    QVERIFY(announced.wait(5000));
    QCOMPARE(announced.first().first().value<VersionFormat>().minor, 2);
    QCOMPARE(requests(), 3);
}

void TestVersionChecker::remoteCloseCountsAsSuccess()
{
    // The whole file arrives, then the server closes before the length it
    // announced: the reply ends with "remote host closed".
    const QByteArray file = versionFile(versionPart(2, 5), kConfigPart);
    m_site.addPage(kPath, file + QByteArray(200, '\n'), "text/xml");
    DemoFault fault;
    fault.closeAfter = file.size() + 10;
    m_site.setFault(kPath, fault);

    QNetworkAccessManager manager;
    QNetworkReply *probe = manager.get(QNetworkRequest(QUrl(m_site.baseUrl() + kPath.mid(1))));
    QSignalSpy probed(probe, &QNetworkReply::finished);
    QVERIFY(probed.wait(5000));
    QCOMPARE(probe->error(), QNetworkReply::RemoteHostClosedError);
    delete probe;

    auto checker = makeChecker();
    QSignalSpy announced(checker.get(), &VersionChecker::newVersion);
    checker->start();
    QVERIFY(announced.wait(5000));
    QCOMPARE(announced.first().first().value<VersionFormat>().minor, 5);
    // The test's own request and the checker's one attempt: no retry.
    QCOMPARE(requests(), 2);
}

void TestVersionChecker::stalledReplyTimesOut()
{
    m_site.addPage(kPath, versionFile(versionPart(2, 2), kConfigPart), "text/xml");
    DemoFault fault;
    fault.stallAfter = 20;
    m_site.setFault(kPath, fault);
    auto checker = makeChecker();
    QSignalSpy announced(checker.get(), &VersionChecker::newVersion);
    QSignalSpy finished(checker->download(), &XmlDownload::finished);
    checker->start();
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().first().toBool(), false);
    QCOMPARE(requests(), kAttemptsOnTimeout);
    QTRY_VERIFY(!checker->isRunning());
    QVERIFY(announced.isEmpty());
}

void TestVersionChecker::destroyedWhileChecking()
{
    m_site.addPage(kPath, versionFile(versionPart(2, 2), kConfigPart), "text/xml");
    DemoFault fault;
    fault.stallAfter = 20;
    m_site.setFault(kPath, fault);
    auto checker = std::make_unique<VersionChecker>();
    QSignalSpy announced(checker.get(), &VersionChecker::newVersion);
    checker->start();
    QTRY_COMPARE(requests(), 1);
    QThread *thread = checker->thread();
    QVERIFY(thread->isRunning());
    checker.reset();
    QTest::qWait(30);
    QVERIFY(announced.isEmpty());
}

PAVONA_TEST_MAIN(TestVersionChecker)
#include "tst_versionchecker.moc"
