#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

#include "SiteLinks.h"
#include "SiteModel.h"

class PatternBody;

// The site's pages, in the markup of the service's own pages, with addresses
// written the way `SiteLinks` says.
class SitePages final
{
public:
    static constexpr int imagesPerPage = 30;

    // offerSignIn: the visitor is not signed in and could be, at /login.
    static QByteArray homePage(const SiteLinks &links, const SiteModel &site,
                               bool offerSignIn = false);
    // The sign-in form; error: why the last attempt failed.
    static QByteArray signInPage(const SiteLinks &links, bool signedIn, const QString &error);
    // What a signed-out visitor sees of a page that needs a sign-in.
    static QByteArray signedOutPage(const SiteLinks &links, const QString &title);
    static QByteArray profilePage(const SiteLinks &links, const DemoUser &user, bool signedIn);
    static QByteArray albumListPage(const SiteLinks &links, const DemoUser &user, bool signedIn);
    static QByteArray albumPage(const SiteLinks &links, const DemoUser &user,
                                const DemoAlbum &album, bool signedIn, int renderDelayMs);

    // A page of exactly `totalBytes`: the page, then a long comment (the page's
    // first bytes when it is larger).
    static std::shared_ptr<const PatternBody> largeBody(const QByteArray &page, qint64 totalBytes);
    // The page, then a comment that never closes.
    static std::shared_ptr<const PatternBody> endlessBody(const QByteArray &page);

    // Paths below the root, without the leading "/".
    static QString profilePath(const QString &userId);
    static QString albumListPath(const QString &userId);
    static QString albumPath(const QString &userId, int albumId);
    static QString coverPath(const QString &userId, int albumId);
    static QString avatarPath(const QString &userId);
    static QString smallPath(const QString &file);
    static QString largePath(const QString &file);
    static QString signInPath();

private:
    static constexpr qint64 fillerSegmentBytes = 65536;
};
