#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QList>
#include <QNetworkCookie>
#include <QString>
#include <QStringList>

#include "Common/Outcome.h"

class CookieJar;

// Signing in with the cookies of the user's own browser: reads a cookies.txt or a Firefox
// profile, takes the service's unexpired cookies (ServiceCookies) into the program's cookie
// jar and has the jar write its file at once, so that the window and every later run are
// signed in with them. Both programs import through here. Bad input changes nothing: the jar
// and its file stay as they were. Nothing it says or logs holds a cookie's value.
class CookieImport final
{
    Q_DECLARE_TR_FUNCTIONS(CookieImport)

public:
    struct Source
    {
        enum Kind { CookieFile, Firefox };
        Kind kind = CookieFile;
        // The file; or the Firefox profile (a name or a folder; empty: the default one).
        QString argument;
    };

    static Source cookieFile(const QString &path) { return {Source::CookieFile, path}; }
    static Source firefox(const QString &profile = QString()) { return {Source::Firefox, profile}; }
    // BROWSER[:PROFILE] as --cookies-from-browser takes it; the browsers whose cookies cannot be
    // read are refused with what to do instead.
    static Outcome<Source> browserSource(const QString &text);

    struct Report
    {
        // What was read, as the user named it.
        QString from;
        int taken = 0;
        // Of those taken: cookies that end with the browser session. The cookie file keeps
        // none of them, so they serve only the process that imported them.
        QList<QNetworkCookie> sessionCookies;
        QStringList hosts;
        int foreign = 0;
        int expired = 0;
        int malformed = 0;
        int tooMany = 0;
        int otherIdentities = 0;
        int badLines = 0;
        QList<int> firstBadLines;

        // "Took 4 cookies for weibo.com, sina.com.cn from FILE."
        QString summary() const;
        // What was left out, and why, one line each.
        QStringList notes() const;
    };

    // home: where Firefox's profiles are looked for; startedIn: what a relative path is taken
    // from.
    static Outcome<Report> run(const Source &source, CookieJar &jar,
                               const QString &home = QDir::homePath(),
                               const QString &startedIn = QDir::currentPath());
};
