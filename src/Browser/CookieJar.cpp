#include "CookieJar.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryFile>
#include <QWebSettings>

#include <algorithm>
#include <memory>
#include <mutex>

#include "AutoSaver.h"
#include "Common/Config.h"
#include "Common/SettingsFile.h"
#include "Common/UserStore.h"
#include "Logger/Logger.h"

namespace {

constexpr quint32 kCookieListVersion = 23;
// A cookie file holds a few kilobytes; one far larger is something else, and would be read
// whole.
constexpr qint64 kMaxCookieFileBytes = 16 * 1024 * 1024;

const char kCookiesKey[] = "cookies";
const char kExceptionsGroup[] = "Exceptions";
const char kBlockKey[] = "block";
const char kAllowKey[] = "allow";
const char kAllowForSessionKey[] = "allowForSession";

const char kPolicyGroup[] = "cookies";
const char kAcceptKey[] = "acceptCookies";
const char kKeepKey[] = "keepCookiesUntil";

const QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const QFileDevice::Permissions kOwnerOnlyFolder = kOwnerOnlyFile | QFileDevice::ExeOwner;

// The cookie list as QSettings writes it, up to the list's own data: the one stored value a
// cookie file holds.
const QByteArray kCookieListHead =
    QByteArrayLiteral("@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x16QList<QNetworkCookie>\\0");

void registerCookieListType()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaTypeStreamOperators<QList<QNetworkCookie>>("QList<QNetworkCookie>");
    });
}

bool privateBrowsing()
{
    // The global web settings need a GUI application; a jar used without one has no
    // private browsing to honour.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    return QWebSettings::globalSettings()->testAttribute(QWebSettings::PrivateBrowsingEnabled);
}

bool sortedContains(const QStringList &sorted, const QString &host)
{
    return std::binary_search(sorted.cbegin(), sorted.cend(), host);
}

int rawLength(const QNetworkCookie &cookie)
{
    return cookie.toRawForm(QNetworkCookie::Full).size();
}

int rawLength(const QList<QNetworkCookie> &cookies)
{
    int sum = 0;
    for (const QNetworkCookie &cookie : cookies)
        sum += rawLength(cookie);
    return sum;
}

// Keeps the smallest cookies that together stay below the limit. Sizes are cut by a
// threshold, so cookies of the size that does not fit all go together.
void trimToSize(QList<QNetworkCookie> &cookies)
{
    QVector<int> lengths;
    lengths.reserve(cookies.size());
    for (const QNetworkCookie &cookie : qAsConst(cookies))
        lengths.append(rawLength(cookie));
    std::sort(lengths.begin(), lengths.end());

    int sum = 0;
    int limit = 0;
    int previous = 0;
    for (const int length : qAsConst(lengths)) {
        if (sum + length >= CookieJar::kMaxCookieBytes) {
            if (length == limit)
                limit = previous;
            break;
        }
        previous = limit;
        limit = length;
        sum += length;
    }

    for (int i = cookies.size() - 1; i >= 0; --i) {
        if (rawLength(cookies.at(i)) > limit)
            cookies.removeAt(i);
    }
}

template <typename Enum> QString enumKey(Enum value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(value));
}

template <typename Enum> Enum enumFromKey(const QString &key, Enum fallback)
{
    bool ok = false;
    const int value = QMetaEnum::fromType<Enum>().keyToValue(key.toLatin1().constData(), &ok);
    return ok ? static_cast<Enum>(value) : fallback;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

QDataStream &operator<<(QDataStream &stream, const QList<QNetworkCookie> &cookies)
{
    stream << kCookieListVersion;
    stream << quint32(cookies.size());
    for (const QNetworkCookie &cookie : cookies)
        stream << cookie.toRawForm(QNetworkCookie::Full);
    return stream;
}

QDataStream &operator>>(QDataStream &stream, QList<QNetworkCookie> &cookies)
{
    cookies.clear();
    quint32 version = 0;
    stream >> version;
    if (stream.status() != QDataStream::Ok)
        return stream;
    if (version != kCookieListVersion) {
        LOG_WARN << "CookieJar: Unsupported cookie list version:" << version;
        return stream;
    }

    quint32 count = 0;
    stream >> count;
    for (quint32 i = 0; i < count && !stream.atEnd(); ++i) {
        QByteArray raw;
        stream >> raw;
        if (stream.status() != QDataStream::Ok)
            break;
        const QList<QNetworkCookie> parsed = QNetworkCookie::parseCookies(raw);
        // The bytes are someone's sign-in; the log gets their size only.
        if (parsed.isEmpty() && !raw.isEmpty())
            LOG_WARN << "CookieJar: Unable to parse saved cookie:" << raw.size() << "bytes";
        cookies += parsed;
    }
    return stream;
}

CookieJar::CookieJar(QObject *parent)
    : CookieJar(defaultCookieFile(), parent)
{}

CookieJar::CookieJar(const QString &cookieFile, QObject *parent, int saveIntervalMs)
    : QNetworkCookieJar(parent)
    , m_cookieFile(cookieFile)
    , m_saveTimer(
          new AutoSaver(this, saveIntervalMs > 0 ? saveIntervalMs : AutoSaver::kDefaultInterval))
{}

CookieJar::~CookieJar()
{
    if (m_loaded && m_keepPolicy == KeepUntilExit)
        clear();
    m_saveTimer->saveIfNecessary();
}

QString CookieJar::defaultCookieFile()
{
    return Config::dataDir() + QStringLiteral("/cookies.ini");
}

void CookieJar::ensureLoaded() const
{
    if (!m_loaded)
        const_cast<CookieJar *>(this)->load();
}

void CookieJar::load()
{
    if (m_loaded)
        return;
    registerCookieListType();

    QList<QNetworkCookie> cookies;
    const QFileInfo info(m_cookieFile);
    if (info.exists() && !info.isFile()) {
        // Opening a FIFO or a device to read it could wait for ever.
        LOG_WARN << "CookieJar: The cookie file" << m_cookieFile
                 << "is not a regular file - starting without cookies.";
        m_badFile = true;
    } else if (info.exists() && info.size() > kMaxCookieFileBytes) {
        LOG_WARN << "CookieJar: The cookie file" << m_cookieFile << "is" << info.size()
                 << "bytes, more than a cookie file holds - starting without cookies.";
        m_badFile = true;
    } else if (info.exists() && holdsStoredValues(m_cookieFile)) {
        // QSettings would trust the counts such a value claims.
        LOG_WARN << "CookieJar: The cookie file" << m_cookieFile
                 << "holds stored data other than a cookie list - starting without cookies.";
        m_badFile = true;
    } else if (info.exists()) {
        QSettings settings(m_cookieFile, QSettings::IniFormat);
        const QVariant stored = settings.value(QLatin1String(kCookiesKey));
        if (!info.isReadable() || settings.status() != QSettings::NoError) {
            LOG_WARN << "CookieJar: Unable to read the cookie file" << m_cookieFile
                     << "- starting without cookies.";
            m_badFile = true;
        } else if (stored.userType() != qMetaTypeId<QList<QNetworkCookie>>()) {
            LOG_WARN << "CookieJar: No cookie list in the cookie file" << m_cookieFile
                     << "- starting without cookies.";
            m_badFile = true;
        } else {
            cookies = stored.value<QList<QNetworkCookie>>();
            settings.beginGroup(QLatin1String(kExceptionsGroup));
            m_blockedCookies = settings.value(QLatin1String(kBlockKey)).toStringList();
            m_allowedCookies = settings.value(QLatin1String(kAllowKey)).toStringList();
            m_allowForSessionCookies =
                settings.value(QLatin1String(kAllowForSessionKey)).toStringList();
            settings.endGroup();
        }
    }
    setAllCookies(cookies);
    m_blockedCookies.sort();
    m_allowedCookies.sort();
    m_allowForSessionCookies.sort();

    m_loaded = true;
    loadSettings();
    emit cookiesChanged();
}

bool CookieJar::holdsStoredValues(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false; // said when QSettings cannot read it either
    return !SettingsFile(file.read(kMaxCookieFileBytes))
                .storedValueLines({kCookieListHead})
                .isEmpty();
}

void CookieJar::loadSettings()
{
    const auto store = UserStore::open();
    if (!store)
        return;
    store->beginGroup(QLatin1String(kPolicyGroup));
    m_acceptPolicy = enumFromKey(store->value(QLatin1String(kAcceptKey)).toString(),
                                 AcceptOnlyFromSitesNavigatedTo);
    m_keepPolicy = enumFromKey(store->value(QLatin1String(kKeepKey)).toString(), KeepUntilExpire);
    store->endGroup();

    if (m_keepPolicy == KeepUntilExit)
        setAllCookies(QList<QNetworkCookie>());
}

bool CookieJar::keepBadFileAside()
{
    // What could not be read may still matter to the user; keep it beside the new file, and
    // never write into it: it may be a FIFO or a device.
    const QString aside = Config::keepAside(m_cookieFile);
    if (aside.isEmpty()) {
        LOG_ERROR << "CookieJar: Unable to move the unreadable cookie file aside:" << m_cookieFile;
        return false;
    }
    if (QFileInfo(aside).isFile())
        QFile::setPermissions(aside, kOwnerOnlyFile);
    LOG_WARN << "CookieJar: The unreadable cookie file was kept as" << aside;
    m_badFile = false;
    return true;
}

void CookieJar::purgeOldCookies()
{
    // Session cookies stay in memory for the rest of the run; they are only left out of the
    // file.
    QList<QNetworkCookie> cookies = allCookies();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const int before = cookies.size();
    for (int i = cookies.size() - 1; i >= 0; --i) {
        const QNetworkCookie &cookie = cookies.at(i);
        if (!cookie.isSessionCookie() && cookie.expirationDate() < now)
            cookies.removeAt(i);
    }
    if (cookies.size() != before) {
        setAllCookies(cookies);
        emit cookiesChanged();
    }
}

bool CookieJar::save()
{
    // A save pending from before saving was turned off counts as done: retrying it would
    // only come back here.
    if (!m_loaded || !m_saveEnabled)
        return true;
    purgeOldCookies();
    savePolicies();

    const QString folder = QFileInfo(m_cookieFile).absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) {
            LOG_ERROR << "CookieJar: Unable to create the folder" << folder;
            return false;
        }
        QFile::setPermissions(folder, kOwnerOnlyFolder);
    }
    // Something other than a file put in its place since it was read goes aside as well.
    const QFileInfo existing(m_cookieFile);
    if (existing.exists() && !existing.isFile())
        m_badFile = true;
    if (m_badFile && !keepBadFileAside())
        return false;

    QList<QNetworkCookie> persistent;
    const QList<QNetworkCookie> cookies = allCookies();
    for (const QNetworkCookie &cookie : cookies) {
        if (!cookie.isSessionCookie())
            persistent.append(cookie);
    }

    // The settings class writes only to a path; it fills a private staging file, whose text
    // then replaces the cookie file in one step, so a crash never leaves half a file.
    QTemporaryFile staging(folder + QStringLiteral("/cookies-XXXXXX.tmp"));
    if (!staging.open()) {
        LOG_ERROR << "CookieJar: Unable to write the cookie file" << m_cookieFile;
        return false;
    }
    staging.close();
    {
        QSettings settings(staging.fileName(), QSettings::IniFormat);
        settings.setValue(QLatin1String(kCookiesKey), QVariant::fromValue(persistent));
        settings.beginGroup(QLatin1String(kExceptionsGroup));
        settings.setValue(QLatin1String(kBlockKey), m_blockedCookies);
        settings.setValue(QLatin1String(kAllowKey), m_allowedCookies);
        settings.setValue(QLatin1String(kAllowForSessionKey), m_allowForSessionCookies);
        settings.endGroup();
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            LOG_ERROR << "CookieJar: Unable to write the cookie file" << m_cookieFile;
            return false;
        }
    }
    QFile staged(staging.fileName());
    QSaveFile target(m_cookieFile);
    if (!staged.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly)) {
        LOG_ERROR << "CookieJar: Unable to write the cookie file" << m_cookieFile;
        return false;
    }
    target.setPermissions(kOwnerOnlyFile);
    target.write(staged.readAll());
    if (!target.commit()) {
        LOG_ERROR << "CookieJar: Unable to write the cookie file" << m_cookieFile;
        return false;
    }
    return true;
}

void CookieJar::savePolicies()
{
    // The policies live in another store; a cookie file that cannot be written does not
    // hold them back.
    const auto store = UserStore::open();
    if (!store)
        return;
    store->beginGroup(QLatin1String(kPolicyGroup));
    store->setValue(QLatin1String(kAcceptKey), enumKey(m_acceptPolicy));
    store->setValue(QLatin1String(kKeepKey), enumKey(m_keepPolicy));
    store->endGroup();
}

void CookieJar::setSaveEnabled(bool enabled)
{
    m_saveEnabled = enabled;
}

void CookieJar::scheduleSave()
{
    if (m_saveEnabled)
        m_saveTimer->changeOccurred();
}

void CookieJar::changed()
{
    scheduleSave();
    emit cookiesChanged();
}

bool CookieJar::storeCookie(const QNetworkCookie &cookie, const QUrl &url)
{
    if (QNetworkCookieJar::setCookiesFromUrl(QList<QNetworkCookie>() << cookie, url))
        return true;
    if (m_acceptPolicy != AcceptAlways)
        return false;

    // Taken regardless of the domain rules; the same cookie arriving again replaces the
    // first copy instead of piling up.
    QNetworkCookie normalized = cookie;
    normalized.normalize(url);
    QList<QNetworkCookie> cookies = allCookies();
    for (int i = cookies.size() - 1; i >= 0; --i) {
        if (cookies.at(i).hasSameIdentifier(normalized))
            cookies.removeAt(i);
    }
    const bool expired = !normalized.isSessionCookie() &&
                         normalized.expirationDate() < QDateTime::currentDateTimeUtc();
    if (!expired)
        cookies.append(normalized);
    setAllCookies(cookies);
    return !expired;
}

bool CookieJar::acceptsHost(const QString &host) const
{
    if (m_acceptPolicy == AcceptNever) {
        return sortedContains(m_allowedCookies, host) ||
               sortedContains(m_allowForSessionCookies, host);
    }
    return !sortedContains(m_blockedCookies, host);
}

bool CookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url)
{
    ensureLoaded();
    if (privateBrowsing())
        return false;

    if (!acceptsHost(url.host()))
        return false;

    const QDateTime soon = QDateTime::currentDateTimeUtc().addDays(kTimeLimitDays);
    bool stored = false;
    bool removed = false;
    for (QNetworkCookie cookie : cookieList) {
        if (m_keepPolicy == KeepUntilTimeLimit && !cookie.isSessionCookie() &&
            cookie.expirationDate() > soon)
            cookie.setExpirationDate(soon);
        const int before = allCookies().size();
        if (storeCookie(cookie, url))
            stored = true;
        else if (allCookies().size() < before)
            removed = true; // the site deleted a cookie, e.g. on signing out
    }

    if (stored || removed)
        changed();
    return stored;
}

QList<QNetworkCookie> CookieJar::cookiesForUrl(const QUrl &url) const
{
    ensureLoaded();
    if (privateBrowsing())
        return QList<QNetworkCookie>();

    QList<QNetworkCookie> cookies = QNetworkCookieJar::cookiesForUrl(url);
    if (rawLength(cookies) > kMaxCookieBytes)
        trimToSize(cookies);
    const_cast<CookieJar *>(this)->applyTimeLimit(cookies, url);
    return cookies;
}

void CookieJar::applyTimeLimit(const QList<QNetworkCookie> &sent, const QUrl &url)
{
    // Cookies stored before the time limit was chosen get it when they are next sent. They
    // are changed where they lie: offering them to the base class again would turn a
    // host-only cookie into a second, domain-wide copy.
    if (m_keepPolicy != KeepUntilTimeLimit || sent.isEmpty() || !acceptsHost(url.host()))
        return;
    const QDateTime soon = QDateTime::currentDateTimeUtc().addDays(kTimeLimitDays);
    QList<QNetworkCookie> cookies = allCookies();
    bool limited = false;
    for (QNetworkCookie &cookie : cookies) {
        if (cookie.isSessionCookie() || cookie.expirationDate() <= soon)
            continue;
        const bool wasSent =
            std::any_of(sent.cbegin(), sent.cend(), [&cookie](const QNetworkCookie &other) {
                return other.hasSameIdentifier(cookie);
            });
        if (wasSent) {
            cookie.setExpirationDate(soon);
            limited = true;
        }
    }
    if (limited) {
        setAllCookies(cookies);
        changed();
    }
}

QList<QNetworkCookie> CookieJar::storedCookies() const
{
    ensureLoaded();
    return allCookies();
}

Outcome<void> CookieJar::adopt(const QList<QNetworkCookie> &cookies)
{
    ensureLoaded();
    const QList<QNetworkCookie> before = allCookies();
    for (const QNetworkCookie &cookie : cookies)
        insertCookie(cookie);
    if (m_saveEnabled && !save()) {
        setAllCookies(before);
        return Failure::of(Failure::Kind::Io,
                           QStringLiteral("Cannot write the cookie file ") + m_cookieFile);
    }
    emit cookiesChanged();
    return Outcome<void>::success();
}

void CookieJar::clear()
{
    ensureLoaded();
    setAllCookies(QList<QNetworkCookie>());
    changed();
}

CookieJar::AcceptPolicy CookieJar::acceptPolicy() const
{
    ensureLoaded();
    return m_acceptPolicy;
}

void CookieJar::setAcceptPolicy(AcceptPolicy policy)
{
    ensureLoaded();
    if (policy == m_acceptPolicy)
        return;
    m_acceptPolicy = policy;
    scheduleSave();
}

CookieJar::KeepPolicy CookieJar::keepPolicy() const
{
    ensureLoaded();
    return m_keepPolicy;
}

void CookieJar::setKeepPolicy(KeepPolicy policy)
{
    ensureLoaded();
    if (policy == m_keepPolicy)
        return;
    m_keepPolicy = policy;
    scheduleSave();
}

QStringList CookieJar::blockedCookies() const
{
    ensureLoaded();
    return m_blockedCookies;
}

void CookieJar::setBlockedCookies(const QStringList &hosts)
{
    ensureLoaded();
    m_blockedCookies = sorted(hosts);
    scheduleSave();
}

QStringList CookieJar::allowedCookies() const
{
    ensureLoaded();
    return m_allowedCookies;
}

void CookieJar::setAllowedCookies(const QStringList &hosts)
{
    ensureLoaded();
    m_allowedCookies = sorted(hosts);
    scheduleSave();
}

QStringList CookieJar::allowForSessionCookies() const
{
    ensureLoaded();
    return m_allowForSessionCookies;
}

void CookieJar::setAllowForSessionCookies(const QStringList &hosts)
{
    ensureLoaded();
    m_allowForSessionCookies = sorted(hosts);
    scheduleSave();
}

QList<QNetworkCookie> CookieJar::cookiesOf(QNetworkCookieJar *jar)
{
    // Qt keeps the list of a plain jar to itself; the program's own jar shows it.
    if (const auto *own = qobject_cast<CookieJar *>(jar))
        return own->storedCookies();
    if (jar)
        LOG_TRACE << "A cookie jar that does not list its cookies: images go without";
    return {};
}
