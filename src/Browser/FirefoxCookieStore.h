#pragma once

#include <QCoreApplication>
#include <QString>

#include "Common/Outcome.h"
#include "ServiceCookies.h"

// Reads the cookies of a Firefox profile from its cookies.sqlite (table moz_cookies). Firefox
// keeps the file open and locked while it runs, and a reader must never change it: the file,
// with its write-ahead log or journal, is copied into a private temporary folder, opened there
// read-only and removed afterwards. Cookies of containers and of isolated sites (a non-empty
// originAttributes) belong to other identities and are left out.
class FirefoxCookieStore final
{
    Q_DECLARE_TR_FUNCTIONS(FirefoxCookieStore)

public:
    // Each file copied; a cookie store of many years stays well below it.
    static constexpr qint64 kMaxFileBytes = 256 * 1024 * 1024;
    // Rows looked at; the rest of a store that large is not read.
    static constexpr int kMaxRows = 2000000;

    struct Summary
    {
        int rows = 0;
        // Rows of containers and isolated sites, left out.
        int otherIdentities = 0;
        // PRAGMA user_version: from 16 on, expiry is in milliseconds.
        int schemaVersion = 0;
    };

    // Offers every cookie of the profile folder's store to cookies; fails when there is no
    // store, it cannot be copied, is being written (Failure::Kind::Unavailable), is damaged or
    // is no cookie store of Firefox. On failure nothing was offered.
    static Outcome<Summary> read(const QString &profileFolder, ServiceCookies &cookies);
};
