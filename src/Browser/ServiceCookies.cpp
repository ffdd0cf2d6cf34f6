#include "ServiceCookies.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <utility>

#include "FencedNetwork.h"

namespace {

// A year past which no expiry means anything more; larger numbers would overflow dates.
constexpr qint64 kLatestExpiry = 253402300799; // 9999-12-31 23:59:59 UTC
constexpr int kMaxNameBytes = 256;
constexpr int kMaxHostChars = 253;
constexpr int kMaxPathBytes = 1024;

// A token of HTTP: the characters a cookie's name may hold.
bool isToken(const QByteArray &text)
{
    static const QByteArray separators("()<>@,;:\\\"/[]?={} \t");
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7f && !separators.contains(c);
    });
}

// What a cookie's value may hold and still read back as it was written: printable ASCII without
// the characters that end or quote a value, blanks only inside it, and one pair of quotes
// around the whole of it at most.
bool isCookieValue(QByteArray text)
{
    if (text.size() >= 2 && text.startsWith('"') && text.endsWith('"'))
        text = text.mid(1, text.size() - 2);
    if (text.startsWith(' ') || text.endsWith(' '))
        return false;
    return std::all_of(text.cbegin(), text.cend(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7f && c != '"' && c != ';' && c != '\\';
    });
}

bool isCookiePath(const QByteArray &path)
{
    return path.startsWith('/') && path.size() <= kMaxPathBytes &&
           std::all_of(path.cbegin(), path.cend(), [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte > 0x20 && byte < 0x7f && c != ';';
           });
}

// The host in lower-case ASCII, without the dot a domain cookie's host may start with; empty
// when it is no host name or address.
QString normalizedHost(const QString &host)
{
    QString name = host.trimmed();
    if (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    if (name.isEmpty() || name.size() > kMaxHostChars)
        return QString();
    if (!QHostAddress(name).isNull())
        return name;
    name = QString::fromLatin1(QUrl::toAce(name)).toLower();
    static const QRegularExpression hostName(QStringLiteral("^[a-z0-9_-]+(\\.[a-z0-9_-]+)*$"));
    return hostName.match(name).hasMatch() ? name : QString();
}

} // namespace

ServiceCookies::ServiceCookies(HostFence fence, QDateTime now)
    : m_fence(std::move(fence))
    , m_now(std::move(now))
{}

ServiceCookies ServiceCookies::fromSettings()
{
    return ServiceCookies(FencedNetwork::fence());
}

bool ServiceCookies::wellFormed(const Candidate &candidate)
{
    return candidate.name.size() <= kMaxNameBytes &&
           candidate.name.size() + candidate.value.size() <= kMaxNameAndValueBytes &&
           isToken(candidate.name) && isCookieValue(candidate.value) &&
           isCookiePath(candidate.path.isEmpty() ? QByteArray("/") : candidate.path);
}

ServiceCookies::Verdict ServiceCookies::offer(const Candidate &candidate)
{
    ++m_offered;
    const QString host = normalizedHost(candidate.host);
    if (host.isEmpty() || !wellFormed(candidate)) {
        ++m_malformed;
        return Malformed;
    }
    if (!m_fence.allowsHost(host)) {
        ++m_foreign;
        return Foreign;
    }
    if (candidate.expires > 0 &&
        QDateTime::fromSecsSinceEpoch(std::min(candidate.expires, kLatestExpiry), Qt::UTC) <=
            m_now) {
        ++m_expired;
        return Expired;
    }

    QNetworkCookie cookie(candidate.name, candidate.value);
    // An address has no subdomains: its cookie is the address's alone.
    const bool domainWide = candidate.includeSubdomains && QHostAddress(host).isNull();
    cookie.setDomain(domainWide ? QLatin1Char('.') + host : host);
    cookie.setPath(
        QString::fromLatin1(candidate.path.isEmpty() ? QByteArray("/") : candidate.path));
    cookie.setSecure(candidate.secure);
    cookie.setHttpOnly(candidate.httpOnly);
    if (candidate.expires > 0)
        cookie.setExpirationDate(
            QDateTime::fromSecsSinceEpoch(std::min(candidate.expires, kLatestExpiry), Qt::UTC));

    // The cookie file keeps each cookie as the text of a Set-Cookie header: one that would read
    // back as anything else is not taken.
    const QList<QNetworkCookie> readBack =
        QNetworkCookie::parseCookies(cookie.toRawForm(QNetworkCookie::Full));
    if (readBack.size() != 1 || readBack.first().name() != cookie.name() ||
        readBack.first().value() != cookie.value() ||
        readBack.first().domain() != cookie.domain() || readBack.first().path() != cookie.path()) {
        ++m_malformed;
        return Malformed;
    }

    // A later line for the same cookie replaces an earlier one, as in a browser.
    for (int i = 0; i < m_taken.size(); ++i) {
        if (m_taken.at(i).hasSameIdentifier(cookie)) {
            m_taken[i] = cookie;
            return Taken;
        }
    }
    if (m_taken.size() >= kMaxTaken) {
        ++m_tooMany;
        return TooMany;
    }
    m_taken.append(cookie);
    return Taken;
}

QStringList ServiceCookies::hosts() const
{
    QSet<QString> hosts;
    for (const QNetworkCookie &cookie : m_taken) {
        QString domain = cookie.domain();
        if (domain.startsWith(QLatin1Char('.')))
            domain.remove(0, 1);
        hosts.insert(domain);
    }
    QStringList sorted(hosts.cbegin(), hosts.cend());
    sorted.sort();
    return sorted;
}
