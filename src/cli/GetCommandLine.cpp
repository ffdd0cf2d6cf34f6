#include "GetCommandLine.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QUrl>

#include <utility>
#include <vector>

#include "Browser/CookieImport.h"
#include "Common/ByteRate.h"
#include "Service/ProxyRoute.h"

namespace {

constexpr int kMinWaitTime = 5;
constexpr int kMaxWaitTime = 60;
constexpr int kMinRetryTimes = 3;
constexpr int kMaxRetryTimes = 20;
// Config takes 1 MiB to 1 TiB.
constexpr int kMinImageMb = 1;
constexpr int kMaxImageMb = 1024 * 1024;
// Bounds of the options for tests, in milliseconds.
constexpr int kMinTestMs = 1;
constexpr int kMaxTestMs = 3600 * 1000;

std::optional<int> numberIn(const QString &text, int low, int high)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

// An option for the tests alone, in milliseconds: --help does not show it.
QCommandLineOption testOption(const char *name, const char *description)
{
    QCommandLineOption option(QString::fromLatin1(name), QString::fromLatin1(description),
                              QStringLiteral("MS"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}

} // namespace

bool GetCommandLine::isUserId(const QString &text)
{
    static const QRegularExpression id(QStringLiteral("^[0-9]{10}$"));
    return id.match(text).hasMatch();
}

GetCommandLine::Outcome GetCommandLine::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Lists the photo albums of Weibo users, or downloads them, without a window.\n"
           "Uses the settings, database and sign-in of pavona-weibo in the working folder.\n"
           "Several users are run one after another, and a total follows their summaries.\n"
           "Exit codes: 0 done, 1 some images, pages or albums failed, 2 bad usage,\n"
           "3 an album list could not be read, 4 another run is using the working folder\n"
           "or the save folder, 5 no usable database, 6 the database could not be written,\n"
           "130/143 stopped by SIGINT or SIGTERM."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption users(
        QStringLiteral("users"),
        tr("Also run the users listed in FILE, one ID a line (text after the ID and lines "
           "starting with # are comments; - reads standard input)."),
        tr("FILE"));
    const QCommandLineOption recorded(
        QStringLiteral("recorded"),
        tr("Also run every user the database holds (the users downloaded or listed before)."));
    const QCommandLineOption dryRun(
        QStringLiteral("dry-run"),
        tr("Read the album lists and say, per album, whether a download would read it and how "
           "many images it states; fetches no image and writes nothing but the records of "
           "the users and their albums."));
    const QCommandLineOption proxy(
        QStringLiteral("proxy"),
        tr("Fetch everything through this proxy (http://HOST:PORT, socks5://HOST:PORT or "
           "socks5h://HOST:PORT) instead of PROXY of config.ini or the system's."),
        tr("URL"));
    const QCommandLineOption cookies(
        QStringLiteral("cookies"),
        tr("Sign in with the cookies of FILE, a cookies.txt in the Netscape format (as curl, "
           "wget and browser add-ons write it): Weibo's cookies are kept in "
           "pavona-weibo's cookie file, so that this run, every later one and the window are "
           "signed in with them. Without an ID the run only imports them."),
        tr("FILE"));
    const QCommandLineOption cookiesFromBrowser(
        QStringLiteral("cookies-from-browser"),
        tr("The same with the cookies of Firefox: firefox for its default profile, "
           "firefox:PROFILE for another one (its name or folder). Chromium's cookies are "
           "encrypted: save them as a cookies.txt for --cookies."),
        tr("BROWSER"));
    const QCommandLineOption all(QStringLiteral("all"), tr("Download every album of the users."));
    const QCommandLineOption album(QStringLiteral("album"),
                                   tr("Download the album with this number (from the list) or "
                                      "title; may be given more than once."),
                                   tr("N|TITLE"));
    const QCommandLineOption saveDir(
        QStringLiteral("save-dir"),
        tr("Save albums under this folder (created when missing) instead of "
           "SAVE_DIR of config.ini."),
        tr("DIR"));
    const QCommandLineOption photoRoot(QStringLiteral("photo-root"),
                                       tr("Root of the photo site (scheme, host, path)."),
                                       tr("URL"));
    const QCommandLineOption nameType(QStringLiteral("name-type"),
                                      tr("Name files by the image's caption (abstract) or its own "
                                         "file name (original)."),
                                      tr("abstract|original"));
    const QCommandLineOption prefix(QStringLiteral("prefix"),
                                    tr("Put the image's number in front of its file name."));
    const QCommandLineOption noPrefix(QStringLiteral("no-prefix"),
                                      tr("Do not number the file names."));
    const QCommandLineOption waitTime(
        QStringLiteral("wait-time"),
        tr("Seconds a download may stall before it is retried, and the album list's page may "
           "take to load (%1 to %2).")
            .arg(kMinWaitTime)
            .arg(kMaxWaitTime),
        tr("S"));
    const QCommandLineOption retryTimes(
        QStringLiteral("retry-times"),
        tr("Retry limit (%1 to %2): an image is tried at most N+2 times when its attempts fail "
           "with an error, N+1 times when they stall (no data, or too little, for the wait "
           "time); with 3: 5 and 4.")
            .arg(kMinRetryTimes)
            .arg(kMaxRetryTimes),
        tr("N"));
    const QCommandLineOption maxImageSize(QStringLiteral("max-image-size"),
                                          tr("An image larger than this many MiB fails (%1 to %2).")
                                              .arg(kMinImageMb)
                                              .arg(kMaxImageMb),
                                          tr("MB"));
    const QCommandLineOption limitRate(
        QStringLiteral("limit-rate"),
        tr("The most all transfers of the run (images and covers) may take together, in bytes "
           "a second, as curl writes it: 500K, 2M (K, M and G in powers of 1024), 0 for no "
           "limit; instead of MAX_RATE of config.ini."),
        tr("RATE"));
    const QCommandLineOption fullWalk(
        QStringLiteral("full-walk"),
        tr("Read every album page by page, also albums that hold nothing new by their stated "
           "count and what was downloaded before (FULL_WALK)."));
    parser.addOptions({all, album, users, recorded, dryRun, saveDir, photoRoot, proxy, cookies,
                       cookiesFromBrowser, nameType, prefix, noPrefix, waitTime, retryTimes,
                       maxImageSize, limitRate, fullWalk});
    // Let the tests meet the program's time-outs and delays without waiting them out.
    const std::vector<std::pair<QCommandLineOption, std::optional<int> *>> testOptions{
        {testOption("page-timeout-ms", "Milliseconds the album list page may take."),
         &m_options.pageTimeoutMs},
        {testOption("stop-bound-ms", "Milliseconds a stop may take."), &m_options.stopBoundMs},
        {testOption("page-start-delay-ms", "Milliseconds before a further album page starts."),
         &m_options.pageStartDelayMs},
        {testOption("retry-delay-ms", "Milliseconds between two attempts at an image."),
         &m_options.retryDelayMs}};
    for (const auto &[option, value] : testOptions)
        parser.addOption(option);
    parser.addPositionalArgument(QStringLiteral("ID"), tr("The users' ten-digit IDs."),
                                 QStringLiteral("ID..."));
    m_helpText = parser.helpText();

    if (!parser.parse(arguments)) {
        m_error = parser.errorText();
        return BadUsage;
    }
    if (parser.isSet(help))
        return Help;
    if (parser.isSet(version))
        return Version;

    m_options.usersFile = parser.value(users);
    if (parser.isSet(users) && m_options.usersFile.isEmpty()) {
        m_error = tr("An empty --users value.");
        return BadUsage;
    }
    m_options.recorded = parser.isSet(recorded);
    m_options.dryRun = parser.isSet(dryRun);
    if (parser.isSet(cookies) && parser.isSet(cookiesFromBrowser)) {
        m_error = tr("Give either --cookies or --cookies-from-browser, not both.");
        return BadUsage;
    }
    m_options.cookiesFile = parser.value(cookies);
    if (parser.isSet(cookies) && m_options.cookiesFile.trimmed().isEmpty()) {
        m_error = tr("An empty --cookies value.");
        return BadUsage;
    }
    m_options.cookiesFromBrowser = parser.value(cookiesFromBrowser).trimmed();
    if (parser.isSet(cookiesFromBrowser) && m_options.cookiesFromBrowser.isEmpty()) {
        m_error = tr("An empty --cookies-from-browser value.");
        return BadUsage;
    }
    if (parser.isSet(cookiesFromBrowser)) {
        const ::Outcome<CookieImport::Source> source =
            CookieImport::browserSource(m_options.cookiesFromBrowser);
        if (!source) {
            m_error = source.errorText();
            return BadUsage;
        }
    }
    for (const QString &id : parser.positionalArguments()) {
        if (!isUserId(id)) {
            m_error = tr("Not a user ID (ten digits): %1").arg(id);
            return BadUsage;
        }
        if (!m_options.userIds.contains(id))
            m_options.userIds.append(id);
    }
    if (m_options.userIds.isEmpty() && !m_options.isBatch() && !m_options.importsCookies()) {
        m_error = tr("No user ID given.");
        return BadUsage;
    }
    if (!m_options.userIds.isEmpty())
        m_options.userId = m_options.userIds.first();

    m_options.all = parser.isSet(all);
    m_options.fullWalk = parser.isSet(fullWalk);
    m_options.albums = parser.values(album);
    if (m_options.importsOnly() &&
        (m_options.all || !m_options.albums.isEmpty() || m_options.dryRun)) {
        m_error = tr("No user ID given.");
        return BadUsage;
    }
    if (m_options.all && !m_options.albums.isEmpty()) {
        m_error = tr("Give either --all or --album, not both.");
        return BadUsage;
    }
    for (const QString &value : qAsConst(m_options.albums)) {
        if (value.trimmed().isEmpty()) {
            m_error = tr("An empty --album value.");
            return BadUsage;
        }
    }
    // Numbers and titles are those of one user's list.
    if (!m_options.albums.isEmpty() && m_options.isBatch()) {
        m_error = tr("--album chooses albums of one user: give one ID, without --users or "
                     "--recorded.");
        return BadUsage;
    }

    if (parser.isSet(proxy)) {
        m_options.proxy = parser.value(proxy).trimmed();
        if (m_options.proxy.isEmpty()) {
            m_error = tr("An empty --proxy value.");
            return BadUsage;
        }
        const auto parsed = ProxyRoute::parse(m_options.proxy, QStringLiteral("--proxy"));
        if (!parsed) {
            m_error = parsed.errorText();
            return BadUsage;
        }
    }

    m_options.saveDir = parser.value(saveDir);
    if (parser.isSet(saveDir) && m_options.saveDir.trimmed().isEmpty()) {
        m_error = tr("An empty --save-dir value.");
        return BadUsage;
    }

    if (parser.isSet(photoRoot)) {
        const QUrl url(parser.value(photoRoot), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            m_error = tr("Not an http or https URL: %1").arg(parser.value(photoRoot));
            return BadUsage;
        }
        m_options.photoRoot = url.toString();
    }

    if (parser.isSet(nameType)) {
        const QString type = parser.value(nameType);
        if (type == QLatin1String("abstract")) {
            m_options.nameType = 1;
        } else if (type == QLatin1String("original")) {
            m_options.nameType = 0;
        } else {
            m_error = tr("--name-type is abstract or original, not %1").arg(type);
            return BadUsage;
        }
    }

    if (parser.isSet(prefix) && parser.isSet(noPrefix)) {
        m_error = tr("Give either --prefix or --no-prefix, not both.");
        return BadUsage;
    }
    if (parser.isSet(prefix))
        m_options.namePrefix = true;
    else if (parser.isSet(noPrefix))
        m_options.namePrefix = false;

    if (parser.isSet(waitTime)) {
        m_options.waitTime = numberIn(parser.value(waitTime), kMinWaitTime, kMaxWaitTime);
        if (!m_options.waitTime) {
            m_error = tr("--wait-time must be %1 to %2 seconds, not %3")
                          .arg(kMinWaitTime)
                          .arg(kMaxWaitTime)
                          .arg(parser.value(waitTime));
            return BadUsage;
        }
    }
    if (parser.isSet(retryTimes)) {
        m_options.retryTimes = numberIn(parser.value(retryTimes), kMinRetryTimes, kMaxRetryTimes);
        if (!m_options.retryTimes) {
            m_error = tr("--retry-times must be %1 to %2, not %3")
                          .arg(kMinRetryTimes)
                          .arg(kMaxRetryTimes)
                          .arg(parser.value(retryTimes));
            return BadUsage;
        }
    }
    if (parser.isSet(maxImageSize)) {
        m_options.maxImageMb = numberIn(parser.value(maxImageSize), kMinImageMb, kMaxImageMb);
        if (!m_options.maxImageMb) {
            m_error = tr("--max-image-size must be %1 to %2 MiB, not %3")
                          .arg(kMinImageMb)
                          .arg(kMaxImageMb)
                          .arg(parser.value(maxImageSize));
            return BadUsage;
        }
    }
    if (parser.isSet(limitRate)) {
        const ::Outcome<qint64> rate = ByteRate::parse(parser.value(limitRate));
        if (!rate || parser.value(limitRate).trimmed().isEmpty()) {
            m_error = tr("--limit-rate takes bytes a second, with K, M or G for KiB, MiB or GiB "
                         "(500K, 2M), from 1K to 1024G, or 0 for no limit; not %1")
                          .arg(parser.value(limitRate));
            return BadUsage;
        }
        m_options.maxRate = rate.value();
    }
    for (const auto &[option, value] : testOptions) {
        if (!parser.isSet(option))
            continue;
        *value = numberIn(parser.value(option), kMinTestMs, kMaxTestMs);
        // Seen by the tests alone: not translated.
        if (!*value) {
            m_error = QStringLiteral("--%1 must be %2 to %3, not %4")
                          .arg(option.names().first())
                          .arg(kMinTestMs)
                          .arg(kMaxTestMs)
                          .arg(parser.value(option));
            return BadUsage;
        }
    }
    return Run;
}
