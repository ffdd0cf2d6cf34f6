#pragma once

#include <QByteArray>
#include <QString>

#include "SiteModel.h"

// The site's pages, in the markup of the service's own pages. Links are
// absolute, made from the root the client asked for ("http://host:port/").
class SitePages final
{
public:
    static constexpr int imagesPerPage = 30;

    static QByteArray homePage(const QString &root, const SiteModel &site);
    static QByteArray profilePage(const QString &root, const DemoUser &user, bool signedIn);
    static QByteArray albumListPage(const QString &root, const DemoUser &user, bool signedIn);
    static QByteArray albumPage(const QString &root, const DemoUser &user, const DemoAlbum &album,
                                bool signedIn, int renderDelayMs);

    // Paths below the root, without the leading "/".
    static QString profilePath(const QString &userId);
    static QString albumListPath(const QString &userId);
    static QString albumPath(const QString &userId, int albumId);
    static QString coverPath(const QString &userId, int albumId);
    static QString avatarPath(const QString &userId);
    static QString smallPath(const QString &file);
    static QString largePath(const QString &file);
};
