#include "ChromeWebPage.h"

ChromeWebPage::ChromeWebPage(QObject *parent)
    : QWebPage(parent)
{}

QString ChromeWebPage::userAgent()
{
    return QStringLiteral("Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like "
                          "Gecko) Chrome/30.0.1599.101 Safari/537.36");
}

QString ChromeWebPage::userAgentForUrl(const QUrl &url) const
{
    Q_UNUSED(url)
    return userAgent();
}
