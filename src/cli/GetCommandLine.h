#pragma once

#include <QCoreApplication>
#include <QList>
#include <QNetworkCookie>
#include <QString>
#include <QStringList>

#include <optional>

// What one run of pavona-weibo-get is asked to do.
struct GetOptions
{
    // The IDs given on the command line, in their order; one for a run of one user.
    QStringList userIds;
    // --users: a file of IDs ("-": standard input); empty when not given.
    QString usersFile;
    // Every user the database holds.
    bool recorded = false;
    // Read the album lists and say what a download would do, fetching no image.
    bool dryRun = false;
    // --proxy: the proxy for this run instead of [Advanced] PROXY; empty when not given.
    QString proxy;
    // --cookies FILE and --cookies-from-browser BROWSER[:PROFILE]: a sign-in to import first;
    // empty when not given.
    QString cookiesFile;
    QString cookiesFromBrowser;
    // Imported cookies that end with the browser session: the cookie file keeps none of them,
    // so each user's job takes them for this run.
    QList<QNetworkCookie> sessionCookies;
    bool all = false;
    QStringList albums; // indexes (from 1) or titles, as given
    QString saveDir;    // empty: SAVE_DIR of config.ini
    QString photoRoot;  // empty: the configured one
    std::optional<int> nameType;
    std::optional<bool> namePrefix;
    std::optional<int> waitTime;
    std::optional<int> retryTimes;
    std::optional<int> maxImageMb;
    // --limit-rate: bytes a second for all transfers of the run together, 0 for none.
    std::optional<qint64> maxRate;
    bool fullWalk = false; // read every album page by page, unchanged ones too
    // For tests, in milliseconds, the program's own unless given: the time the album list page
    // may take, the time a stop may take before the last resort ends the process, the delay
    // before a further album page starts and the one between two attempts at an image.
    std::optional<int> pageTimeoutMs;
    std::optional<int> stopBoundMs;
    std::optional<int> pageStartDelayMs;
    std::optional<int> retryDelayMs;

    // The user of a run of one user.
    QString userId;

    bool downloads() const { return !dryRun && (all || !albums.isEmpty()); }
    bool importsCookies() const { return !cookiesFile.isEmpty() || !cookiesFromBrowser.isEmpty(); }
    // A run that imports a sign-in and does nothing else.
    bool importsOnly() const { return userIds.isEmpty() && !isBatch(); }
    // More than the one ID of a single run: every user gets a heading and the run a total.
    bool isBatch() const { return userIds.size() > 1 || !usersFile.isEmpty() || recorded; }
};

// Reads the command line. Knows the settings' ranges, so that a value out of
// range is refused instead of being replaced silently.
class GetCommandLine final
{
    Q_DECLARE_TR_FUNCTIONS(GetCommandLine)

public:
    enum Outcome { Run, Help, Version, BadUsage };

    Outcome parse(const QStringList &arguments);

    const GetOptions &options() const { return m_options; }
    QString error() const { return m_error; }
    QString helpText() const { return m_helpText; }

    static bool isUserId(const QString &text);

private:
    GetOptions m_options;
    QString m_error;
    QString m_helpText;
};
