#include "SiteLinks.h"

SiteLinks::SiteLinks(const QString &root, LinkStyle style, const QString &pagePath)
    : m_root(root)
    , m_style(style)
{
    if (style == LinkStyle::Base) {
        m_upToRoot = QStringLiteral("../").repeated(QString::fromLatin1(basePath).count('/'));
    } else if (style == LinkStyle::PageRelative) {
        // Relative to the page's folder: "/ID/albums/2" lies in "/ID/albums/", two below.
        const int depth = pagePath.left(pagePath.lastIndexOf(QLatin1Char('/')) + 1).count('/') - 1;
        m_upToRoot = QStringLiteral("../").repeated(std::max(0, depth));
    }
}

QString SiteLinks::to(const QString &path) const
{
    switch (m_style) {
    case LinkStyle::RootRelative:
        return QLatin1Char('/') + path;
    case LinkStyle::ProtocolRelative:
        return m_root.mid(m_root.indexOf(QLatin1String("//"))) + path;
    case LinkStyle::PageRelative:
    case LinkStyle::Base:
        return m_upToRoot + path;
    case LinkStyle::Absolute:
        break;
    }
    return m_root + path;
}

QString SiteLinks::baseElement() const
{
    if (m_style != LinkStyle::Base)
        return QString();
    return QStringLiteral("<base href=\"") + m_root + QLatin1String(basePath) +
           QStringLiteral("\">\n");
}
