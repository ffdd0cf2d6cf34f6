#pragma once

#include <QCoreApplication>
#include <QList>
#include <QString>

#include "Common/Outcome.h"
#include "ServiceCookies.h"

// Reads a cookies.txt, the Netscape cookie file that curl (-b, -c), wget (--load-cookies) and
// browser add-ons write: one cookie a line, seven fields apart by tabs
// (host, whether subdomains share it, path, whether it is for https only, expiry in seconds
// since 1970 with 0 for a session cookie, name, value); lines starting with "#" are comments,
// except that "#HttpOnly_" before a host marks a cookie scripts may not read. Every cookie is
// offered to the ServiceCookies given, which decides what is taken.
class NetscapeCookieFile final
{
    Q_DECLARE_TR_FUNCTIONS(NetscapeCookieFile)

public:
    // A cookie file of every site a browser knows stays well below this.
    static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;
    static constexpr int kMaxLineBytes = 16 * 1024;

    struct Summary
    {
        int cookieLines = 0;
        // Lines that are neither comments nor cookies, and the numbers of the first few.
        int badLines = 0;
        QList<int> firstBadLines;
    };

    // Fails when the file cannot be read whole (missing, no regular file, too large, an I/O
    // error) or holds no cookie line at all; then nothing was offered.
    static Outcome<Summary> read(const QString &path, ServiceCookies &cookies);

    // One line, without its line end; false when it is no cookie line. Comments and blank
    // lines are not asked about.
    static bool parseLine(const QByteArray &line, ServiceCookies::Candidate &candidate);
};
