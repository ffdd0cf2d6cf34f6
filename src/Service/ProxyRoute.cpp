#include "ProxyRoute.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

namespace {

// curl's default when a proxy address names no port.
constexpr quint16 kDefaultProxyPort = 1080;

QMutex g_currentLock;
ProxyRoute g_current;

// A proxy no connection gets through: nothing listens on port 0, so the request is refused
// at once, on this machine, instead of going straight past the proxy the user named.
QNetworkProxy unusableProxy()
{
    return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 0);
}

// The variable of this name, and its upper-case form unless lowerOnly; curl's order: lower
// case first. Empty values count as none.
QString variable(const QProcessEnvironment &environment, const QString &name, bool lowerOnly,
                 QString *usedName)
{
    const QString value = environment.value(name).trimmed();
    if (!value.isEmpty()) {
        *usedName = name;
        return value;
    }
    if (lowerOnly)
        return QString();
    const QString upper = name.toUpper();
    const QString upperValue = environment.value(upper).trimmed();
    if (!upperValue.isEmpty())
        *usedName = upper;
    return upperValue;
}

} // namespace

ProxyRoute::Choice ProxyRoute::unusable(const QString &text, const QString &source)
{
    Choice choice;
    choice.source = source;
    choice.proxy = unusableProxy();
    choice.name = withoutPassword(text.trimmed());
    choice.unusable = true;
    return choice;
}

Outcome<ProxyRoute::Choice> ProxyRoute::parse(const QString &text, const QString &source)
{
    Choice choice;
    choice.source = source;
    const QString trimmed = text.trimmed();
    const int separator = trimmed.indexOf(QLatin1String("://"));
    const QString scheme =
        separator < 0 ? QStringLiteral("http") : trimmed.left(separator).toLower();
    const QString rest = separator < 0 ? trimmed : trimmed.mid(separator + 3);
    const auto refuse = [&](const QString &why) {
        return Failure::of(Failure::Kind::Invalid,
                           tr("%1 is not a proxy the program can use (%2): %3")
                               .arg(source, why, withoutPassword(trimmed)));
    };

    QNetworkProxy::ProxyType type = QNetworkProxy::HttpProxy;
    bool remoteLookup = true;
    if (scheme == QLatin1String("socks5")) {
        type = QNetworkProxy::Socks5Proxy;
        remoteLookup = false;
    } else if (scheme == QLatin1String("socks5h")) {
        type = QNetworkProxy::Socks5Proxy;
    } else if (scheme != QLatin1String("http")) {
        return refuse(tr("use http://, socks5:// or socks5h://"));
    }

    const QUrl url(scheme + QLatin1String("://") + rest, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return refuse(tr("no host"));
    const int port = url.port(kDefaultProxyPort);
    if (port <= 0)
        return refuse(tr("no port"));

    QNetworkProxy proxy(type, url.host(), quint16(port), url.userName(QUrl::FullyDecoded),
                        url.password(QUrl::FullyDecoded));
    if (!remoteLookup)
        proxy.setCapabilities(proxy.capabilities() & ~QNetworkProxy::HostNameLookupCapability);
    choice.proxy = proxy;
    choice.name = nameOf(proxy);
    return choice;
}

QString ProxyRoute::withoutPassword(const QString &address)
{
    const int separator = address.indexOf(QLatin1String("://"));
    const int hostStart = separator < 0 ? 0 : separator + 3;
    int hostEnd = address.indexOf(QLatin1Char('/'), hostStart);
    if (hostEnd < 0)
        hostEnd = address.size();
    const int at = address.lastIndexOf(QLatin1Char('@'), hostEnd - 1);
    if (at < hostStart)
        return address;
    const QString userInfo = address.mid(hostStart, at - hostStart);
    const int colon = userInfo.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return address;
    return address.left(hostStart) + userInfo.left(colon) + QStringLiteral(":***") +
           address.mid(at);
}

bool ProxyRoute::isLoopback(const QString &host)
{
    QString name = host.toLower();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return true;
    const QHostAddress address(name);
    return !address.isNull() && address.isLoopback();
}

QString ProxyRoute::nameOf(const QNetworkProxy &proxy)
{
    QString scheme;
    switch (proxy.type()) {
    case QNetworkProxy::HttpProxy:
        scheme = QStringLiteral("http");
        break;
    case QNetworkProxy::Socks5Proxy:
        scheme = proxy.capabilities() & QNetworkProxy::HostNameLookupCapability
                     ? QStringLiteral("socks5h")
                     : QStringLiteral("socks5");
        break;
    default:
        return QString();
    }
    QUrl url;
    url.setScheme(scheme);
    url.setHost(proxy.hostName());
    url.setPort(proxy.port());
    return url.toString();
}

ProxyRoute ProxyRoute::fromSetting(const QString &setting, const QString &source,
                                   const QProcessEnvironment &environment)
{
    ProxyRoute route;
    if (!setting.trimmed().isEmpty()) {
        const Outcome<Choice> parsed = parse(setting, source);
        route.m_http = parsed ? *parsed : unusable(setting, source);
        route.m_https = route.m_http;
        if (!parsed)
            route.m_problems.append(parsed.errorText());
        return route;
    }

    // curl reads HTTP_PROXY in no case: a web server's CGI programs get the request's Proxy
    // header under that name.
    QString allName;
    const QString all = variable(environment, QStringLiteral("all_proxy"), false, &allName);
    const auto fromEnvironment = [&](const QString &name, bool lowerOnly) {
        QString used;
        QString value = variable(environment, name, lowerOnly, &used);
        if (value.isEmpty()) {
            value = all;
            used = allName;
        }
        if (value.isEmpty())
            return Choice();
        const Outcome<Choice> parsed = parse(value, used);
        if (parsed)
            return *parsed;
        if (!route.m_problems.contains(parsed.errorText()))
            route.m_problems.append(parsed.errorText());
        return unusable(value, used);
    };
    route.m_http = fromEnvironment(QStringLiteral("http_proxy"), true);
    route.m_https = fromEnvironment(QStringLiteral("https_proxy"), false);

    QString noProxyName;
    const QString noProxy = variable(environment, QStringLiteral("no_proxy"), false, &noProxyName);
    if (noProxy == QLatin1String("*")) {
        route.m_bypassAll = true;
        return route;
    }
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (QString entry : noProxy.split(separators, Qt::SkipEmptyParts)) {
        NoProxyEntry rule;
        if (entry.startsWith(QLatin1Char('[')) && entry.endsWith(QLatin1Char(']')))
            entry = entry.mid(1, entry.size() - 2);
        const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(entry);
        if (entry.contains(QLatin1Char('/')) && !subnet.first.isNull()) {
            rule.network = subnet.first;
            rule.prefix = subnet.second;
        } else if (QHostAddress address(entry); !address.isNull()) {
            rule.network = address;
        } else {
            while (entry.startsWith(QLatin1Char('.')))
                entry.remove(0, 1);
            while (entry.endsWith(QLatin1Char('.')))
                entry.chop(1);
            if (entry.isEmpty())
                continue;
            rule.domain = entry.toLower();
        }
        route.m_noProxy.append(rule);
    }
    return route;
}

bool ProxyRoute::bypasses(const QString &host) const
{
    if (m_bypassAll)
        return true;
    QString name = host.toLower();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    const QHostAddress address(name);
    for (const NoProxyEntry &rule : m_noProxy) {
        if (!rule.domain.isEmpty()) {
            if (address.isNull() &&
                (name == rule.domain || name.endsWith(QLatin1Char('.') + rule.domain)))
                return true;
        } else if (!address.isNull()) {
            if (rule.prefix < 0 ? address.isEqual(rule.network)
                                : address.isInSubnet(rule.network, rule.prefix))
                return true;
        }
    }
    return false;
}

ProxyRoute::Choice ProxyRoute::choose(const QString &scheme, const QString &host) const
{
    const Choice &choice =
        scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ? m_http : m_https;
    // As Qt does for its own connections: loopback never goes through a proxy.
    if (choice.isDirect() || bypasses(host) || isLoopback(host))
        return Choice();
    return choice;
}

QString ProxyRoute::description() const
{
    if (m_http.isDirect() && m_https.isDirect())
        return QStringLiteral("direct");
    const auto one = [](const Choice &choice) {
        return choice.isDirect() ? QStringLiteral("direct")
                                 : QStringLiteral("%1 (%2)").arg(choice.name, choice.source);
    };
    QString text = QStringLiteral("http: %1; https: %2").arg(one(m_http), one(m_https));
    if (m_bypassAll)
        text += QStringLiteral("; no_proxy: every host");
    else if (!m_noProxy.isEmpty())
        text += QStringLiteral("; no_proxy: %1 entries").arg(m_noProxy.size());
    return text;
}

ProxyRoute ProxyRoute::current()
{
    QMutexLocker locker(&g_currentLock);
    return g_current;
}

void ProxyRoute::setCurrent(const ProxyRoute &route)
{
    QMutexLocker locker(&g_currentLock);
    g_current = route;
}
