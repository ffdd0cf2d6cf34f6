// The rule of which hosts the web pages may reach, and the fence for the engine's plain sockets.
#include <QFile>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTest>

#include "Common/Config.h"
#include "Service/HostFence.h"
#include "Service/SocketFence.h"
#include "common/CaptureAppender.h"
#include "common/TestEnvironment.h"

using testing::CaptureAppender;

namespace {

// The service as the settings name it by default, with its roots on other hosts than the domains
// for the cases of the roots.
HostFence serviceFence()
{
    return HostFence(
        {QStringLiteral("http://127.0.0.1:4567/"), QStringLiteral("https://photo.example.net/")},
        Config::defaultAllowedDomains().split(QLatin1Char(',')) +
            QStringList{QStringLiteral("微博.example")});
}

bool canTunnel(const QNetworkProxy &proxy)
{
    return proxy.type() == QNetworkProxy::NoProxy ||
           (proxy.capabilities() & QNetworkProxy::TunnelingCapability);
}

} // namespace

class TestHostFence : public QObject
{
    Q_OBJECT

private:
    CaptureAppender *m_log = nullptr;

private slots:
    void initTestCase() { m_log = CaptureAppender::install(); }

    void init()
    {
        m_log->clear();
        HostFence::forgetReported();
    }

    void cleanup() { m_log->dumpIfFailed(); }

    void addresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");

        QTest::newRow("root address, any port") << "http://127.0.0.1:1/x" << true;
        QTest::newRow("root address written as one number") << "http://2130706433/" << true;
        QTest::newRow("another loopback address") << "http://127.0.0.2:4567/" << false;
        QTest::newRow("IPv6 loopback") << "http://[::1]:4567/" << false;
        QTest::newRow("root name") << "https://photo.example.net/a/b" << true;
        QTest::newRow("root name only, not its subdomains")
            << "https://x.photo.example.net/" << false;
        QTest::newRow("a service domain") << "https://weibo.com/" << true;
        QTest::newRow("under a service domain") << "https://passport.weibo.com/signin" << true;
        QTest::newRow("deeper under it") << "http://wx1.img.sinaimg.cn/large/1.jpg" << true;
        QTest::newRow("any letter case") << "https://LOGIN.Sina.COM.cn/" << true;
        QTest::newRow("a full name with its dot") << "https://weibo.com./" << true;
        QTest::newRow("a longer label is not under it") << "https://evilweibo.com/" << false;
        QTest::newRow("the domain as a label of another")
            << "https://weibo.com.evil.example/" << false;
        QTest::newRow("sign-in name in the user part") << "http://weibo.com@evil.example/" << false;
        QTest::newRow("a lookalike letter") << QStringLiteral("https://w\u0435ibo.com/") << false;
        QTest::newRow("IDN domain, Unicode") << QStringLiteral("http://a.微博.example/") << true;
        QTest::newRow("IDN domain, punycode") << "http://a.xn--9krt00a.example/" << true;
        QTest::newRow("another address written as one number") << "http://0x7f000002/" << false;
        QTest::newRow("ftp") << "ftp://weibo.com/" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("ws") << "ws://weibo.com/" << false;
        QTest::newRow("no host") << "http:///x" << false;
    }

    void addresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        QCOMPARE(serviceFence().allows(QUrl(address)), allowed);
    }

    void domainEntries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("domain");
        QTest::newRow("blanks and case") << " Weibo.COM "
                                         << "weibo.com";
        QTest::newRow("a wildcard") << "*.sina.cn"
                                    << "sina.cn";
        QTest::newRow("a leading dot") << ".sinaimg.cn"
                                       << "sinaimg.cn";
        QTest::newRow("Unicode") << QStringLiteral("微博.example") << "xn--9krt00a.example";
        QTest::newRow("an address") << "127.0.0.2" << QString();
        QTest::newRow("an IPv6 address") << "::1" << QString();
        QTest::newRow("a number") << "2130706434" << QString();
        QTest::newRow("an address, not a domain") << "https://weibo.com/" << QString();
        QTest::newRow("an empty label") << "weibo..com" << QString();
    }

    void domainEntries()
    {
        QFETCH(QString, entry);
        QFETCH(QString, domain);
        const HostFence fence({}, {entry});
        QCOMPARE(fence.domains(), domain.isEmpty() ? QStringList() : QStringList{domain});
        QCOMPARE(m_log->count(QStringLiteral("names no domain")), domain.isEmpty() ? 1 : 0);
        if (domain.isEmpty()) {
            // An address among the domains reaches nothing.
            QVERIFY(!fence.allowsHost(entry.trimmed()));
        }
    }

    void blockedHostsAreLoggedOncePerRun()
    {
        HostFence::reportBlocked(QStringLiteral("evil.example"), QStringLiteral("http://a/"));
        HostFence::reportBlocked(QStringLiteral("EVIL.example"), QStringLiteral("http://b/"));
        HostFence::reportBlocked(QStringLiteral("other.example"), QStringLiteral("http://b/"));
        QCOMPARE(
            m_log->matching(QStringLiteral("Blocked a request to")),
            (QStringList{QStringLiteral("Blocked a request to evil.example from http://a/"),
                         QStringLiteral("Blocked a request to other.example from http://b/")}));
    }

    void settingsNameTheDomains()
    {
        testing::ScopedWorkingFolder folder;
        QVERIFY(folder.isValid());
        Config *config = Config::instance();
        auto loadWith = [&](const QByteArray &advanced) {
            QFile file(Config::configPath());
            if (!file.open(QIODevice::WriteOnly))
                return false;
            file.write("[General]\nUSER_LIMIT=10\n\n[Advanced]\nMAIN_ROOT=http://127.0.0.1:80/\n" +
                       advanced);
            file.close();
            config->load();
            return true;
        };

        // As the programs make the fence of their settings.
        const auto fence = [config] {
            return HostFence({config->mainRoot(), config->photoRoot()}, config->allowedDomains());
        };
        QVERIFY(loadWith("ALLOWED_DOMAINS=example.org, sina.cn\n"));
        QCOMPARE(config->allowedDomains(),
                 (QStringList{QStringLiteral("example.org"), QStringLiteral("sina.cn")}));
        QVERIFY(fence().allowsHost(QStringLiteral("www.example.org")));
        QVERIFY(!fence().allowsHost(QStringLiteral("weibo.com")));
        QVERIFY(fence().allowsHost(QStringLiteral("127.0.0.1")));

        for (const QByteArray &none : {QByteArray(), QByteArray("ALLOWED_DOMAINS=\n"),
                                       QByteArray("ALLOWED_DOMAINS=\" , \"\n")}) {
            QVERIFY(loadWith(none));
            QCOMPARE(config->allowedDomains(), Config::defaultAllowedDomains().split(','));
        }
        QVERIFY(fence().allowsHost(QStringLiteral("passport.weibo.com")));
        config->setMainRoot(QString());
    }

    void socketsMeetTheFence()
    {
        SocketFence::install(HostFence(
            {QStringLiteral("https://weibo.com/"), QStringLiteral("https://photo.weibo.com/")},
            Config::defaultAllowedDomains().split(QLatin1Char(','))));

        auto socketProxy = [](const char *host) {
            return QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(
                QString::fromLatin1(host), 443, QString(), QNetworkProxyQuery::TcpSocket));
        };
        QVERIFY(canTunnel(socketProxy("im.weibo.com").first()));
        QCOMPARE(socketProxy("im.weibo.com").first().type(), QNetworkProxy::NoProxy);
        QVERIFY(!canTunnel(socketProxy("fenced.invalid").first()));
        // The network managers' own questions are answered as before.
        QCOMPARE(QNetworkProxyFactory::proxyForQuery(
                     QNetworkProxyQuery(QUrl(QStringLiteral("https://fenced.invalid/"))))
                     .first()
                     .type(),
                 QNetworkProxy::NoProxy);

        // A socket to a host outside fails at once, before any look-up.
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("fenced.invalid"), 80);
        QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(socket.error(), QAbstractSocket::UnsupportedSocketOperationError);
        QCOMPARE(m_log->count(QStringLiteral("Blocked a request to fenced.invalid")), 1);
    }
};

PAVONA_TEST_MAIN(TestHostFence)
#include "tst_hostfence.moc"
