#include "HostFence.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>

#include "Logger/Logger.h"

namespace {

QMutex g_reportedMutex;
QSet<QString> g_reported;

bool firstTimeInThisRun(const QString &key)
{
    QMutexLocker locker(&g_reportedMutex);
    if (g_reported.contains(key))
        return false;
    g_reported.insert(key);
    return true;
}

QHostAddress addressOf(const QString &host)
{
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        return QHostAddress(host.mid(1, host.size() - 2));
    return QHostAddress(host);
}

// A host name in ASCII (punycode) and lower case, without the dot that may end a full name; empty
// when host is no well-formed name (an empty label, a blank, a slash, a colon).
QString asciiName(const QString &host)
{
    QString name = QString::fromLatin1(QUrl::toAce(host)).toLower();
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    static const QRegularExpression wellFormed(QStringLiteral("^[a-z0-9_-]+(\\.[a-z0-9_-]+)*$"));
    return wellFormed.match(name).hasMatch() ? name : QString();
}

// The resolver takes names such as "2130706433" or "0x7f.1" for addresses; no domain ends in a
// number. So an entry like that is no domain, and no name that reads as an address is under one.
bool readsAsAddress(const QString &name)
{
    static const QRegularExpression numeric(QStringLiteral("^([0-9]+|0x[0-9a-f]*)$"));
    return numeric.match(name.section(QLatin1Char('.'), -1)).hasMatch();
}

bool isUnder(const QString &name, const QString &domain)
{
    if (!name.endsWith(domain))
        return false;
    const int rest = name.size() - domain.size();
    return rest == 0 || name.at(rest - 1) == QLatin1Char('.');
}

} // namespace

HostFence::HostFence(const QStringList &roots, const QStringList &domains)
{
    for (const QString &root : roots) {
        // Read as the pages load them.
        const QString host = QUrl::fromUserInput(root.trimmed()).host();
        if (host.isEmpty())
            continue;
        const QHostAddress address = addressOf(host);
        if (!address.isNull()) {
            m_rootAddresses.append(address);
            continue;
        }
        const QString name = asciiName(host);
        if (!name.isEmpty())
            m_rootNames.append(name);
    }
    for (const QString &entry : domains) {
        QString text = entry.trimmed();
        if (text.startsWith(QLatin1String("*.")))
            text.remove(0, 2);
        else if (text.startsWith(QLatin1Char('.')))
            text.remove(0, 1);
        const QString name = asciiName(text);
        if (name.isEmpty() || !addressOf(text).isNull() || readsAsAddress(name)) {
            if (firstTimeInThisRun(QStringLiteral("domain ") + entry)) {
                LOG_WARN.noquote()
                    << QStringLiteral("ALLOWED_DOMAINS: \"%1\" names no domain and is left "
                                      "out (an address is reached only as a root's host)")
                           .arg(entry.left(200));
            }
            continue;
        }
        if (!m_domains.contains(name))
            m_domains.append(name);
    }
}

bool HostFence::allows(const QUrl &url) const
{
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           allowsHost(url.host());
}

bool HostFence::allowsHost(const QString &host) const
{
    if (host.isEmpty())
        return false;
    const QHostAddress address = addressOf(host);
    if (!address.isNull())
        return m_rootAddresses.contains(address);
    const QString name = asciiName(host);
    if (name.isEmpty())
        return false;
    if (m_rootNames.contains(name))
        return true;
    for (const QString &domain : m_domains) {
        if (isUnder(name, domain))
            return true;
    }
    return false;
}

void HostFence::reportBlocked(const QString &host, const QString &page)
{
    if (!firstTimeInThisRun(QStringLiteral("host ") + host.toLower()))
        return;
    LOG_ERROR.noquote()
        << QStringLiteral("Blocked a request to %1 from %2").arg(host.left(200), page.left(300));
}

void HostFence::forgetReported()
{
    QMutexLocker locker(&g_reportedMutex);
    g_reported.clear();
}
