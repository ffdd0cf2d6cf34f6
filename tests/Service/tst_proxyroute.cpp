#include <QNetworkProxyFactory>
#include <QTest>

#include "Common/Config.h"
#include "Service/ProxyRoute.h"
#include "Service/ProxyWatch.h"
#include "Service/SocketFence.h"
#include "common/TestEnvironment.h"

Q_DECLARE_METATYPE(QNetworkProxy::ProxyType)
Q_DECLARE_METATYPE(ProxyWatch::Kind)

namespace {

using Variables = QMap<QString, QString>;

QProcessEnvironment environmentOf(const Variables &variables)
{
    QProcessEnvironment environment;
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        environment.insert(it.key(), it.value());
    return environment;
}

// Puts the process's route back after a test.
class ScopedRoute final
{
public:
    explicit ScopedRoute(const ProxyRoute &route)
        : m_previous(ProxyRoute::current())
    {
        ProxyRoute::setCurrent(route);
    }
    ~ScopedRoute() { ProxyRoute::setCurrent(m_previous); }

private:
    ProxyRoute m_previous;
};

} // namespace

class TestProxyRoute : public QObject
{
    Q_OBJECT

private slots:
    void addresses_data();
    void addresses();
    void environment_data();
    void environment();
    void noProxy_data();
    void noProxy();
    void loopbackGoesStraight_data();
    void loopbackGoesStraight();
    void settingOverridesTheEnvironment();
    void unusableVariablesAreProblems();
    void theOneFactoryAnswersTheRoute();
    void failures_data();
    void failures();
};

void TestProxyRoute::addresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QNetworkProxy::ProxyType>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("proxyLooksUp");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    const auto http = QNetworkProxy::HttpProxy;
    const auto socks = QNetworkProxy::Socks5Proxy;
    QTest::newRow("http") << QStringLiteral("http://proxy.example:3128") << true << http
                          << QStringLiteral("http://proxy.example:3128") << true
                          << QStringLiteral("") << QStringLiteral("");
    QTest::newRow("no scheme, no port: http on 1080, as curl")
        << QStringLiteral(" proxy.example ") << true << http
        << QStringLiteral("http://proxy.example:1080") << true << QStringLiteral("")
        << QStringLiteral("");
    QTest::newRow("scheme in capitals") << QStringLiteral("HTTP://Proxy.Example:8080") << true
                                        << http << QStringLiteral("http://proxy.example:8080")
                                        << true << QStringLiteral("") << QStringLiteral("");
    QTest::newRow("socks5 looks host names up here")
        << QStringLiteral("socks5://127.0.0.1:9050") << true << socks
        << QStringLiteral("socks5://127.0.0.1:9050") << false << QStringLiteral("")
        << QStringLiteral("");
    QTest::newRow("socks5h leaves them to the proxy")
        << QStringLiteral("socks5h://tor.local:9050") << true << socks
        << QStringLiteral("socks5h://tor.local:9050") << true << QStringLiteral("")
        << QStringLiteral("");
    QTest::newRow("user and password, never shown")
        << QStringLiteral("http://me:p%40ss@proxy.example:3128") << true << http
        << QStringLiteral("http://proxy.example:3128") << true << QStringLiteral("me")
        << QStringLiteral("p@ss");
    QTest::newRow("IPv6") << QStringLiteral("http://[::1]:3128") << true << http
                          << QStringLiteral("http://[::1]:3128") << true << QStringLiteral("")
                          << QStringLiteral("");
    QTest::newRow("over TLS") << QStringLiteral("https://proxy.example:443") << false << http
                              << QStringLiteral("") << false << QStringLiteral("")
                              << QStringLiteral("");
    QTest::newRow("socks4") << QStringLiteral("socks4://proxy.example") << false << http
                            << QStringLiteral("") << false << QStringLiteral("")
                            << QStringLiteral("");
    QTest::newRow("over TLS, with a password")
        << QStringLiteral("https://me:secret@proxy.example:443") << false << http
        << QStringLiteral("") << false << QStringLiteral("") << QStringLiteral("");
    QTest::newRow("socks4, with a password")
        << QStringLiteral("socks4://me:secret@proxy.example") << false << http << QStringLiteral("")
        << false << QStringLiteral("") << QStringLiteral("");
    QTest::newRow("a bad port, with a password")
        << QStringLiteral("me:secret@proxy.example:99999") << false << http << QStringLiteral("")
        << false << QStringLiteral("") << QStringLiteral("");
    QTest::newRow("no host") << QStringLiteral("http://:3128") << false << http
                             << QStringLiteral("") << false << QStringLiteral("")
                             << QStringLiteral("");
}

void TestProxyRoute::addresses()
{
    QFETCH(QString, text);
    QFETCH(bool, usable);
    QFETCH(QNetworkProxy::ProxyType, type);
    QFETCH(QString, name);
    QFETCH(bool, proxyLooksUp);
    QFETCH(QString, user);
    QFETCH(QString, password);

    const Outcome<ProxyRoute::Choice> parsed = ProxyRoute::parse(text, QStringLiteral("PROXY"));
    QCOMPARE(parsed.ok(), usable);
    const QString error = parsed ? QString() : parsed.errorText();
    const ProxyRoute::Choice choice =
        parsed ? *parsed : ProxyRoute::unusable(text, QStringLiteral("PROXY"));
    QCOMPARE(choice.source, QStringLiteral("PROXY"));
    QCOMPARE(choice.unusable, !usable);
    QCOMPARE(error.isEmpty(), usable);
    if (!usable) {
        QCOMPARE(parsed.kind(), Failure::Kind::Invalid);
        QVERIFY2(error.startsWith(QStringLiteral("PROXY is not a proxy the program can use")),
                 qPrintable(error));
        // Whatever is asked of it fails: it is never the way past the proxy the user named.
        QVERIFY(choice.proxy.type() != QNetworkProxy::NoProxy);
        QVERIFY(!choice.isDirect());
        // Named, but never with its password.
        QVERIFY2(!error.contains(QLatin1String("secret")), qPrintable(error));
        QVERIFY(!choice.name.contains(QLatin1String("secret")));
        if (text.contains(QLatin1String("me:secret@")))
            QVERIFY2(error.contains(QLatin1String("me:***@proxy.example")), qPrintable(error));
        return;
    }
    QCOMPARE(choice.proxy.type(), type);
    QCOMPARE(choice.name, name);
    QCOMPARE(bool(choice.proxy.capabilities() & QNetworkProxy::HostNameLookupCapability),
             proxyLooksUp);
    QCOMPARE(choice.proxy.user(), user);
    QCOMPARE(choice.proxy.password(), password);
    QVERIFY(!choice.name.contains(QLatin1String("me:")));
}

void TestProxyRoute::environment_data()
{
    QTest::addColumn<Variables>("variables");
    QTest::addColumn<QString>("url");
    // The proxy's name and the variable it came from; empty: straight.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("source");

    const QString p1 = QStringLiteral("http://one:1");
    const QString p2 = QStringLiteral("http://two:2");
    const QString http = QStringLiteral("http://photo.weibo.com/1/albums");
    const QString https = QStringLiteral("https://photo.weibo.com/1/albums");
    QTest::newRow("nothing set") << Variables() << http << QString() << QString();
    QTest::newRow("http_proxy for http")
        << Variables{{"http_proxy", p1}} << http << p1 << QStringLiteral("http_proxy");
    QTest::newRow("HTTP_PROXY is never read")
        << Variables{{"HTTP_PROXY", p1}} << http << QString() << QString();
    QTest::newRow("http_proxy is not for https")
        << Variables{{"http_proxy", p1}} << https << QString() << QString();
    QTest::newRow("https_proxy") << Variables{{"https_proxy", p1}} << https << p1
                                 << QStringLiteral("https_proxy");
    QTest::newRow("HTTPS_PROXY") << Variables{{"HTTPS_PROXY", p1}} << https << p1
                                 << QStringLiteral("HTTPS_PROXY");
    QTest::newRow("lower case first") << Variables{{"https_proxy", p1}, {"HTTPS_PROXY", p2}}
                                      << https << p1 << QStringLiteral("https_proxy");
    QTest::newRow("ALL_PROXY for a scheme without its own")
        << Variables{{"ALL_PROXY", p2}} << http << p2 << QStringLiteral("ALL_PROXY");
    QTest::newRow("all_proxy before ALL_PROXY") << Variables{{"all_proxy", p1}, {"ALL_PROXY", p2}}
                                                << https << p1 << QStringLiteral("all_proxy");
    QTest::newRow("a scheme's own before all_proxy")
        << Variables{{"https_proxy", p2}, {"all_proxy", p1}} << https << p2
        << QStringLiteral("https_proxy");
    QTest::newRow("empty counts as unset")
        << Variables{{"https_proxy", QString()}, {"all_proxy", p1}} << https << p1
        << QStringLiteral("all_proxy");
    QTest::newRow("socks in all_proxy")
        << Variables{{"all_proxy", QStringLiteral("socks5h://127.0.0.1:9050")}} << https
        << QStringLiteral("socks5h://127.0.0.1:9050") << QStringLiteral("all_proxy");
}

void TestProxyRoute::environment()
{
    QFETCH(Variables, variables);
    QFETCH(QString, url);
    QFETCH(QString, name);
    QFETCH(QString, source);

    const ProxyRoute route =
        ProxyRoute::fromSetting(QString(), QStringLiteral("PROXY"), environmentOf(variables));
    QVERIFY(route.problems().isEmpty());
    const ProxyRoute::Choice choice = route.choose(QUrl(url));
    QCOMPARE(choice.name, name);
    QCOMPARE(choice.source, source);
    QCOMPARE(choice.proxy.type() == QNetworkProxy::NoProxy, name.isEmpty());
}

void TestProxyRoute::noProxy_data()
{
    QTest::addColumn<Variables>("variables");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("straight");

    const Variables example{{"no_proxy", QStringLiteral("example.com")}};
    QTest::newRow("the name itself") << example << QStringLiteral("example.com") << true;
    QTest::newRow("a subdomain") << example << QStringLiteral("photo.example.com") << true;
    QTest::newRow("not a name that only ends alike")
        << example << QStringLiteral("notexample.com") << false;
    QTest::newRow("not a parent") << Variables{{"no_proxy", "photo.example.com"}}
                                  << QStringLiteral("example.com") << false;
    QTest::newRow("in capitals") << example << QStringLiteral("Photo.EXAMPLE.com") << true;
    QTest::newRow("a host with a final dot")
        << example << QStringLiteral("photo.example.com.") << true;
    QTest::newRow("leading dot matches the domain too")
        << Variables{{"no_proxy", ".example.com"}} << QStringLiteral("example.com") << true;
    QTest::newRow("list with commas and spaces")
        << Variables{{"no_proxy", "a.org, b.org  c.org"}} << QStringLiteral("www.c.org") << true;
    QTest::newRow("star alone: every host")
        << Variables{{"no_proxy", "*"}} << QStringLiteral("weibo.com") << true;
    QTest::newRow("an address") << Variables{{"no_proxy", "192.168.1.5"}}
                                << QStringLiteral("192.168.1.5") << true;
    QTest::newRow("another address")
        << Variables{{"no_proxy", "192.168.1.5"}} << QStringLiteral("192.168.1.6") << false;
    QTest::newRow("a network") << Variables{{"no_proxy", "10.0.0.0/8"}}
                               << QStringLiteral("10.20.30.40") << true;
    QTest::newRow("outside the network")
        << Variables{{"no_proxy", "10.0.0.0/8"}} << QStringLiteral("11.0.0.1") << false;
    QTest::newRow("IPv6 without brackets")
        << Variables{{"no_proxy", "fd00::1"}} << QStringLiteral("fd00::1") << true;
    QTest::newRow("a domain does not match an address")
        << Variables{{"no_proxy", "example.com"}} << QStringLiteral("10.0.0.1") << false;
    QTest::newRow("NO_PROXY when no_proxy is unset")
        << Variables{{"NO_PROXY", "example.com"}} << QStringLiteral("example.com") << true;
}

void TestProxyRoute::noProxy()
{
    QFETCH(Variables, variables);
    QFETCH(QString, host);
    QFETCH(bool, straight);

    variables.insert(QStringLiteral("http_proxy"), QStringLiteral("http://proxy:3128"));
    const ProxyRoute route =
        ProxyRoute::fromSetting(QString(), QStringLiteral("PROXY"), environmentOf(variables));
    QCOMPARE(route.bypasses(host), straight);
    QCOMPARE(route.choose(QStringLiteral("http"), host).isDirect(), straight);
}

void TestProxyRoute::loopbackGoesStraight_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("straight");
    QTest::newRow("127.0.0.1") << QStringLiteral("127.0.0.1") << true;
    QTest::newRow("elsewhere in 127/8") << QStringLiteral("127.8.9.10") << true;
    QTest::newRow("::1") << QStringLiteral("::1") << true;
    QTest::newRow("[::1]") << QStringLiteral("[::1]") << true;
    QTest::newRow("localhost") << QStringLiteral("LocalHost") << true;
    QTest::newRow("a name under localhost") << QStringLiteral("images.localhost") << true;
    QTest::newRow("a name that only ends alike") << QStringLiteral("notlocalhost") << false;
    QTest::newRow("another address") << QStringLiteral("10.1.2.3") << false;
    QTest::newRow("a name") << QStringLiteral("photo.weibo.com") << false;
}

void TestProxyRoute::loopbackGoesStraight()
{
    QFETCH(QString, host);
    QFETCH(bool, straight);
    const ProxyRoute route =
        ProxyRoute::fromSetting(QStringLiteral("http://proxy.example:3128"),
                                QStringLiteral("PROXY"), QProcessEnvironment());
    for (const QString &scheme : {QStringLiteral("http"), QStringLiteral("https")})
        QCOMPARE(route.choose(scheme, host).isDirect(), straight);
}

void TestProxyRoute::settingOverridesTheEnvironment()
{
    const QProcessEnvironment environment = environmentOf(
        {{"http_proxy", "http://env:1"}, {"https_proxy", "http://env:2"}, {"no_proxy", "*"}});
    const ProxyRoute route = ProxyRoute::fromSetting(QStringLiteral("socks5h://set:9"),
                                                     QStringLiteral("--proxy"), environment);
    for (const QString &url :
         {QStringLiteral("http://weibo.com/"), QStringLiteral("https://photo.weibo.com/")}) {
        const ProxyRoute::Choice choice = route.choose(QUrl(url));
        QCOMPARE(choice.name, QStringLiteral("socks5h://set:9"));
        QCOMPARE(choice.source, QStringLiteral("--proxy"));
    }
    QCOMPARE(ProxyRoute().choose(QUrl(QStringLiteral("http://weibo.com/"))).isDirect(), true);
}

void TestProxyRoute::unusableVariablesAreProblems()
{
    const ProxyRoute route = ProxyRoute::fromSetting(
        QString(), QStringLiteral("PROXY"),
        environmentOf({{"https_proxy", "https://corporate:443"}, {"http_proxy", "http://ok:1"}}));
    QCOMPARE(route.problems().size(), 1);
    QVERIFY2(route.problems().first().startsWith(
                 QStringLiteral("https_proxy is not a proxy the program can use")),
             qPrintable(route.problems().first()));
    // The requests it was meant for fail instead of going straight.
    const ProxyRoute::Choice https = route.choose(QUrl(QStringLiteral("https://weibo.com/")));
    QVERIFY(https.unusable);
    QCOMPARE(https.proxy.type(), QNetworkProxy::HttpProxy);
    QCOMPARE(https.proxy.hostName(), QStringLiteral("127.0.0.1"));
    QCOMPARE(https.proxy.port(), quint16(0));
    QCOMPARE(route.choose(QUrl(QStringLiteral("http://weibo.com/"))).name,
             QStringLiteral("http://ok:1"));
}

void TestProxyRoute::theOneFactoryAnswersTheRoute()
{
    // The service's own domains, as the settings name them by default.
    SocketFence::install(HostFence({}, Config::defaultAllowedDomains().split(QLatin1Char(','))));
    const ScopedRoute scoped(ProxyRoute::fromSetting(QStringLiteral("http://proxy.example:3128")));
    const auto proxyFor = [](const QNetworkProxyQuery &query) {
        return QNetworkProxyFactory::proxyForQuery(query).value(0);
    };
    const QNetworkProxy page =
        proxyFor(QNetworkProxyQuery(QUrl(QStringLiteral("https://photo.weibo.com/1/albums"))));
    QCOMPARE(page.type(), QNetworkProxy::HttpProxy);
    QCOMPARE(page.hostName(), QStringLiteral("proxy.example"));
    QCOMPARE(page.port(), quint16(3128));
    // A page's web socket to the service goes the same way; one to a host outside is refused.
    QCOMPARE(proxyFor(QNetworkProxyQuery(QStringLiteral("weibo.com"), 443)).hostName(),
             QStringLiteral("proxy.example"));
    QCOMPARE(proxyFor(QNetworkProxyQuery(QStringLiteral("tracker.example"), 443)).type(),
             QNetworkProxy::HttpCachingProxy);
    // Qt never sends loopback through a proxy.
    QCOMPARE(proxyFor(QNetworkProxyQuery(QUrl(QStringLiteral("http://127.0.0.1:8080/")))).type(),
             QNetworkProxy::NoProxy);

    ProxyRoute::setCurrent(ProxyRoute());
    QCOMPARE(proxyFor(QNetworkProxyQuery(QUrl(QStringLiteral("https://photo.weibo.com/")))).type(),
             QNetworkProxy::NoProxy);
}

void TestProxyRoute::failures_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<bool>("proxyFailed");
    QTest::addColumn<ProxyWatch::Kind>("kind");
    QTest::addColumn<QString>("text");

    const QString http = QStringLiteral("http://127.0.0.1:9");
    QTest::newRow("HTTP proxy refused (Qt calls it a refused connection)")
        << http << QNetworkReply::ConnectionRefusedError << true << ProxyWatch::Refused
        << QStringLiteral("the proxy http://127.0.0.1:9 (PROXY) refused the connection");
    QTest::newRow("proxy host unknown")
        << QStringLiteral("http://nowhere.example:3128") << QNetworkReply::HostNotFoundError << true
        << ProxyWatch::NotFound
        << QStringLiteral("the proxy http://nowhere.example:3128 (PROXY) cannot be found");
    QTest::newRow("SOCKS refused")
        << QStringLiteral("socks5h://127.0.0.1:9") << QNetworkReply::UnknownNetworkError << true
        << ProxyWatch::Refused
        << QStringLiteral("the proxy socks5h://127.0.0.1:9 (PROXY) refused the connection");
    QTest::newRow("sign-in asked")
        << http << QNetworkReply::ProxyAuthenticationRequiredError << true
        << ProxyWatch::SignInAsked
        << QStringLiteral("the proxy http://127.0.0.1:9 (PROXY) asks for a user name and password");
    QTest::newRow("an unusable address")
        << QStringLiteral("https://corporate:443") << QNetworkReply::ConnectionRefusedError << true
        << ProxyWatch::Unusable
        << QStringLiteral("PROXY names no proxy the program can use: https://corporate:443");
    QTest::newRow("the service's own error") << http << QNetworkReply::ContentNotFoundError << false
                                             << ProxyWatch::Other << QStringLiteral("");
    QTest::newRow("host lookup of the service itself (socks5 looks up here)")
        << QStringLiteral("socks5://127.0.0.1:9") << QNetworkReply::HostNotFoundError << false
        << ProxyWatch::Other << QStringLiteral("");
    QTest::newRow("straight: never the proxy") << QString() << QNetworkReply::ConnectionRefusedError
                                               << false << ProxyWatch::Other << QStringLiteral("");
}

void TestProxyRoute::failures()
{
    QFETCH(QString, proxy);
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(bool, proxyFailed);
    QFETCH(ProxyWatch::Kind, kind);
    QFETCH(QString, text);

    const ScopedRoute scoped(
        ProxyRoute::fromSetting(proxy, QStringLiteral("PROXY"), QProcessEnvironment()));
    const std::optional<ProxyWatch::Failure> failure =
        ProxyWatch::failureOf(QUrl(QStringLiteral("https://photo.weibo.com/1/albums")), error,
                              QStringLiteral("Connection to proxy refused"));
    QCOMPARE(bool(failure), proxyFailed);
    if (!failure)
        return;
    QCOMPARE(failure->kind, kind);
    QCOMPARE(ProxyWatch::describe(*failure), text);
}

PAVONA_TEST_MAIN(TestProxyRoute)
#include "tst_proxyroute.moc"
