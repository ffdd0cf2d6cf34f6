#include "CookieImport.h"

#include <QFileInfo>

#include "CookieJar.h"
#include "FirefoxCookieStore.h"
#include "FirefoxProfiles.h"
#include "Logger/Logger.h"
#include "NetscapeCookieFile.h"
#include "ServiceCookies.h"

namespace {

// Chromium and the browsers made from it keep their cookies encrypted with a key in the
// desktop's keyring (GNOME's Secret Service, KWallet).
const char *const kChromiumFamily[] = {"chromium", "chromium-browser", "chrome", "google-chrome",
                                       "brave",    "brave-browser",    "edge",   "microsoft-edge",
                                       "opera",    "vivaldi"};

QString numbered(const QList<int> &lines)
{
    QStringList numbers;
    for (const int line : lines)
        numbers.append(QString::number(line));
    return numbers.join(QStringLiteral(", "));
}

} // namespace

Outcome<CookieImport::Source> CookieImport::browserSource(const QString &text)
{
    const QString browser = text.section(QLatin1Char(':'), 0, 0).trimmed().toLower();
    const QString profile = text.section(QLatin1Char(':'), 1);
    if (browser == QLatin1String("firefox"))
        return firefox(profile);
    for (const char *name : kChromiumFamily) {
        if (browser == QLatin1String(name))
            return Failure::of(
                Failure::Kind::Invalid,
                tr("%1 keeps its cookies encrypted with a key in the desktop's keyring, which "
                   "this program does not read. Save them as a cookies.txt instead (with an "
                   "add-on that exports cookies.txt in the Netscape format, while signed in to "
                   "Weibo) and give that file with --cookies FILE.")
                    .arg(text.section(QLatin1Char(':'), 0, 0).trimmed()));
    }
    return Failure::of(Failure::Kind::Invalid,
                       tr("Cannot read the cookies of the browser %1: only firefox (or "
                          "firefox:PROFILE) is read; any other browser can save a cookies.txt "
                          "for --cookies FILE.")
                           .arg(text));
}

QString CookieImport::Report::summary() const
{
    return tr("Cookies taken from %1: %2 (%3).")
        .arg(from)
        .arg(taken)
        .arg(hosts.join(QStringLiteral(", ")));
}

QStringList CookieImport::Report::notes() const
{
    QStringList notes;
    if (!sessionCookies.isEmpty())
        notes.append(tr("Cookies among them that end with the browser session, used by this run "
                        "only (the cookie file keeps no such cookie): %1.")
                         .arg(sessionCookies.size()));
    QStringList left;
    if (foreign > 0)
        left.append(tr("of other sites: %1").arg(foreign));
    if (expired > 0)
        left.append(tr("expired: %1").arg(expired));
    if (malformed > 0)
        left.append(tr("not of a form the cookie file can keep: %1").arg(malformed));
    if (otherIdentities > 0)
        left.append(tr("of Firefox containers or isolated sites: %1").arg(otherIdentities));
    if (tooMany > 0)
        left.append(tr("beyond the first %1: %2").arg(ServiceCookies::kMaxTaken).arg(tooMany));
    if (!left.isEmpty())
        notes.append(tr("Cookies left out: %1.").arg(left.join(QStringLiteral("; "))));
    if (badLines > 0)
        notes.append(tr("Lines that hold no cookie, skipped: %1 (lines %2).")
                         .arg(badLines)
                         .arg(numbered(firstBadLines)));
    return notes;
}

Outcome<CookieImport::Report> CookieImport::run(const Source &source, CookieJar &jar,
                                                const QString &home, const QString &startedIn)
{
    ServiceCookies cookies = ServiceCookies::fromSettings();
    Report report;
    // The log stays English: it names the file or the profile's folder.
    QString logged;
    if (source.kind == Source::CookieFile) {
        const QString path = QDir::cleanPath(QDir(startedIn).absoluteFilePath(source.argument));
        report.from = QDir::toNativeSeparators(path);
        logged = report.from;
        const Outcome<NetscapeCookieFile::Summary> read = NetscapeCookieFile::read(path, cookies);
        if (!read)
            return read.failure();
        report.badLines = read->badLines;
        report.firstBadLines = read->firstBadLines;
    } else {
        const Outcome<FirefoxProfiles::Profile> profile =
            FirefoxProfiles::find(source.argument, home, startedIn);
        if (!profile)
            return profile.failure();
        report.from = tr("the Firefox profile %1 (%2)")
                          .arg(profile->name, QDir::toNativeSeparators(profile->folder));
        logged = QStringLiteral("Firefox profile ") + QDir::toNativeSeparators(profile->folder);
        const Outcome<FirefoxCookieStore::Summary> read =
            FirefoxCookieStore::read(profile->folder, cookies);
        if (!read)
            return read.failure();
        report.otherIdentities = read->otherIdentities;
    }
    report.taken = cookies.taken().size();
    report.hosts = cookies.hosts();
    report.foreign = cookies.foreign();
    report.expired = cookies.expired();
    report.malformed = cookies.malformed();
    report.tooMany = cookies.tooMany();
    for (const QNetworkCookie &cookie : cookies.taken()) {
        if (cookie.isSessionCookie())
            report.sessionCookies.append(cookie);
    }

    if (report.taken == 0) {
        QString why = report.notes().join(QLatin1Char(' '));
        return Failure::of(Failure::Kind::NotFound,
                           tr("%1 holds no cookie of Weibo that has not expired: sign in to "
                              "Weibo in that browser first, then export or import again.")
                                   .arg(report.from) +
                               (why.isEmpty() ? QString() : QLatin1Char(' ') + why));
    }
    const Outcome<void> adopted = jar.adopt(cookies.taken());
    if (!adopted)
        return Failure::of(Failure::Kind::Io,
                           tr("Cannot write the cookie file %1; it was left as it was.")
                               .arg(QDir::toNativeSeparators(jar.cookieFile())));

    // Counts and hosts only: the values are someone's sign-in.
    LOG_INFO.noquote() << QStringLiteral("Cookies imported from %1: %2 taken (%3), %4 for "
                                         "this run only; left out %5 of other sites, %6 "
                                         "expired, %7 malformed, %8 of other identities, %9 "
                                         "beyond the limit")
                              .arg(logged)
                              .arg(report.taken)
                              .arg(report.hosts.join(QStringLiteral(", ")))
                              .arg(report.sessionCookies.size())
                              .arg(report.foreign)
                              .arg(report.expired)
                              .arg(report.malformed)
                              .arg(report.otherIdentities)
                              .arg(report.tooMany);
    return report;
}
