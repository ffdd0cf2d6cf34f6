#pragma once

#include <QString>

#include "SiteModel.h"

// How one page writes the addresses of the site's pages and files: absolute
// (from the root the client asked for, "http://host:port/") or in one of the
// relative forms that real pages use.
class SiteLinks final
{
public:
    // The folder below the root that pages of the `Base` style name in their <base>.
    static constexpr const char *basePath = "some/base/";

    // `pagePath`: the decoded path of the page itself, e.g. "/1234567890/albums/2".
    SiteLinks(const QString &root, LinkStyle style, const QString &pagePath);

    // `path` is below the root, without its leading "/".
    QString to(const QString &path) const;
    // The <base> element for the page's head; empty unless the style needs one.
    QString baseElement() const;
    const QString &root() const { return m_root; }

private:
    QString m_root;
    LinkStyle m_style;
    QString m_upToRoot; // "../" as often as the page's folder lies below the root
};
