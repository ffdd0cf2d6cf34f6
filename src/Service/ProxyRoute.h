#pragma once

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

#include "Common/Outcome.h"

// Where the program's connections go: straight to the host, or through a proxy. A proxy given
// in the settings ([Advanced] PROXY, or pavona-weibo-get --proxy) carries every connection;
// without one the environment decides, read as curl reads it: http_proxy (lower case only) for
// http, https_proxy or HTTPS_PROXY for https, all_proxy or ALL_PROXY for a scheme without its
// own, and no_proxy or NO_PROXY for the hosts that go straight. Loopback addresses and
// "localhost" never go through a proxy, as Qt sends none of its own there. A value, copied freely;
// current() is the route of the process, read by its one proxy factory (SocketFence) on any thread.
class ProxyRoute final
{
    Q_DECLARE_TR_FUNCTIONS(ProxyRoute)

public:
    // What one connection goes through.
    struct Choice
    {
        // NoProxy: straight to the host.
        QNetworkProxy proxy = QNetworkProxy(QNetworkProxy::NoProxy);
        // The proxy as the user may be shown it ("http://host:port", no password); empty when
        // direct.
        QString name;
        // Where it was given: "PROXY", "--proxy", or the environment variable's name.
        QString source;
        // The address given names no proxy the program can use: the connection is refused
        // rather than made past the proxy the user asked for.
        bool unusable = false;

        bool isDirect() const { return name.isEmpty(); }
    };

    // Straight to every host.
    ProxyRoute() = default;
    // setting (PROXY or --proxy, named source) when it is not empty, otherwise the
    // environment's variables.
    static ProxyRoute
    fromSetting(const QString &setting, const QString &source = QStringLiteral("PROXY"),
                const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

    // A proxy address: http://, socks5:// (host names looked up here) or socks5h:// (looked
    // up by the proxy), then an optional user:password@, the host and an optional :port (1080
    // when absent, as curl takes it); without a scheme, http. What cannot be used fails as
    // Invalid, saying why for the user (never with the password).
    static Outcome<Choice> parse(const QString &text, const QString &source);
    // The choice of an address that parse() refused: unusable, named without its password.
    static Choice unusable(const QString &text, const QString &source);
    // "http://host:port" of a proxy, without user or password.
    static QString nameOf(const QNetworkProxy &proxy);
    // A proxy address as given, its password (if any) shown as "***": "http://user:***@host".
    static QString withoutPassword(const QString &address);
    // Loopback addresses and "localhost" (and names under it), which always connect straight.
    static bool isLoopback(const QString &host);

    // For a request of this scheme ("http", "https"; anything else counts as https: a
    // tunnel) to this host.
    Choice choose(const QString &scheme, const QString &host) const;
    Choice choose(const QUrl &url) const { return choose(url.scheme(), url.host()); }
    // Whether no_proxy sends this host straight, as curl matches it: "*" for every host,
    // otherwise names separated by commas or spaces, each matching itself and its subdomains
    // (a leading dot is ignored), and addresses, also as a network ("10.0.0.0/8").
    bool bypasses(const QString &host) const;

    // What is wrong with the proxies given, one line each, for the user; empty when all can
    // be used.
    QStringList problems() const { return m_problems; }
    // The proxies in use, for the log: "http: http://host:port (http_proxy); ...", or
    // "direct".
    QString description() const;

    // The route of the process. Straight to every host until set.
    static ProxyRoute current();
    static void setCurrent(const ProxyRoute &route);

private:
    struct NoProxyEntry
    {
        QString domain;
        QHostAddress network;
        int prefix = -1;
    };

    Choice m_http;
    // Also for plain sockets (a tunnel through the proxy).
    Choice m_https;
    bool m_bypassAll = false;
    QVector<NoProxyEntry> m_noProxy;
    QStringList m_problems;
};
