// The version check against a version file served by the local demo site, with
// retry delays and the watchdog shortened so that every limit is reached in
// well under a second.
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <mutex>
#include <thread>

#include "Common/Config.h"
#include "DemoSite.h"
#include "common/CaptureAppender.h"
#include "common/ProcessMemory.h"
#include "common/ScriptedServer.h"
#include "common/TestCa.h"
#include "common/TestEnvironment.h"
#include "version/VersionChecker.h"
#include "version/XmlDownload.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Answers every request with the start of a version file and then chunks for ever, as fast as
// the other side takes them (blocking writes on a thread of its own), counting what each
// connection took.
class FloodServer final
{
public:
    FloodServer() = default;
    ~FloodServer()
    {
        m_stop = true;
        if (m_listener >= 0)
            ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }

    bool start()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) ||
            ::listen(m_listener, 16) ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length))
            return false;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
        return true;
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/version/107/").arg(m_port); }
    int connections() const { return m_connections; }
    qint64 mostSentOnAConnection() const { return m_most; }
    QByteArray lastRequest() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_request;
    }

private:
    void serve()
    {
        const QByteArray comment = "<!--" + QByteArray(4088, 'v') + "-->\n";
        QByteArray frames;
        for (int i = 0; i < 16; ++i)
            frames += QByteArray::number(comment.size(), 16) + "\r\n" + comment + "\r\n";
        const QByteArray start = "<?xml version=\"1.0\"?><root><version><major>2</major>";
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
                                "Transfer-Encoding: chunked\r\n\r\n" +
                                QByteArray::number(start.size(), 16) + "\r\n" + start + "\r\n";
        while (!m_stop) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                break;
            QByteArray request;
            char buffer[4096];
            while (!request.contains("\r\n\r\n")) {
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, int(got));
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_request = request;
            }
            ++m_connections;
            qint64 sent = 0;
            bool open = ::send(client, head.constData(), size_t(head.size()), MSG_NOSIGNAL) > 0;
            while (open && !m_stop) {
                const ssize_t put =
                    ::send(client, frames.constData(), size_t(frames.size()), MSG_NOSIGNAL);
                open = put > 0;
                sent += qMax<ssize_t>(put, 0);
                m_most = qMax<qint64>(m_most, sent);
            }
            ::close(client);
        }
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::atomic<qint64> m_most{0};
    mutable std::mutex m_mutex;
    QByteArray m_request;
};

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
    void endlessFileIsCutOff();
    void destroyedWhileChecking();
    void refusedCertificateIsNamed();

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

void TestVersionChecker::endlessFileIsCutOff()
{
    // A version file that never ends, in chunks as fast as loopback carries them, while the
    // checker's thread is busy for a moment after the first bytes (as a loaded machine's
    // is): every attempt ends at 64 KiB, and what the program takes off the connection
    // meanwhile stays bounded.
    FloodServer server;
    QVERIFY(server.start());
    auto checker = makeChecker();
    checker->download()->setUrl(QUrl(server.url()));
    QSignalSpy finished(checker->download(), &XmlDownload::finished);
    checker->start();
    QTRY_VERIFY_WITH_TIMEOUT(server.connections() > 0, 10000);
    QMetaObject::invokeMethod(checker->download(), [] { QThread::msleep(1000); });

    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().first().toBool(), false);
    // The kernel's socket buffers hold a few MB whatever the program does; an unbounded read
    // takes hundreds in the pause.
    QVERIFY2(server.mostSentOnAConnection() < 32 * 1024 * 1024,
             qPrintable(QString::number(server.mostSentOnAConnection())));
    const qint64 peakKb = testing::peakMemoryKiB(QCoreApplication::applicationPid());
    QVERIFY2(peakKb > 0 && peakKb < 300 * 1024, qPrintable(QString::number(peakKb)));
    QCOMPARE(m_log->count(QStringLiteral("Version file larger than")), kAttemptsOnFailure);
    QCOMPARE(server.connections(), kAttemptsOnFailure);
    // Asked for as it is, so that the bytes counted are the bytes that arrive.
    QVERIFY2(server.lastRequest().contains("\r\nAccept-Encoding: identity\r\n"),
             server.lastRequest().constData());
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

void TestVersionChecker::refusedCertificateIsNamed()
{
    // A maker's site whose certificate nothing here trusts: every attempt says why.
    testing::TestCa &ca = testing::TestCa::instance();
    QVERIFY2(ca.isValid(), qPrintable(ca.errorText()));
    testing::ScriptedServer server([](QTcpSocket *socket, const QByteArray &,
                                      int) { socket->write("HTTP/1.1 200 OK\r\n\r\n"); },
                                   ca.selfSigned(), ca.selfSignedKey());
    auto checker = makeChecker();
    checker->download()->setUrl(QUrl(server.url(QStringLiteral("/version/107/"))));
    QSignalSpy finished(checker->download(), &XmlDownload::finished);
    checker->start();
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.first().first().toBool(), false);
    QCOMPARE(m_log->count(QStringLiteral("the TLS handshake with 127.0.0.1 failed: SSL certificate "
                                         "problem: self-signed certificate")),
             kAttemptsOnFailure);
    QVERIFY(server.requests().isEmpty());
    QTRY_VERIFY(!checker->isRunning());
}

PAVONA_TEST_MAIN(TestVersionChecker)
#include "tst_versionchecker.moc"
