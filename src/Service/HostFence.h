#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// What the web engine may reach: the hosts of the service's roots, and hosts under the service's
// own domains. The engine is old and gets no more security fixes; the person it is for signs in
// inside it, so its pages talk to the service alone. Every request of the pages is judged here
// (FencedNetwork, SocketFence); what the program fetches itself (covers, images, the version file)
// is not. Any thread.
class HostFence final
{
public:
    // roots: addresses whose hosts are allowed as they stand (an address literal only this way);
    // domains: names whose every subdomain is allowed too, matched label by label.
    HostFence(const QStringList &roots, const QStringList &domains);

    // An http or https address of an allowed host.
    bool allows(const QUrl &url) const;
    // host as a URL holds it (Unicode or ACE, any case, an IPv6 address without brackets).
    bool allowsHost(const QString &host) const;

    // The domains as they are matched: ASCII (punycode), lower case; entries that name no
    // domain are left out (and logged once).
    QStringList domains() const { return m_domains; }

    // Logs "Blocked a request to HOST from PAGE" the first time host is blocked in this run, so
    // that a domain the service moved to shows in the log without flooding it.
    static void reportBlocked(const QString &host, const QString &page);
    // Test hook: every host is reported once more.
    static void forgetReported();

private:
    QStringList m_rootNames;
    QList<QHostAddress> m_rootAddresses;
    QStringList m_domains;
};
