#include "ChromeWebPage.h"

#include <QWebSettings>

#include "Logger/Logger.h"

ChromeWebPage::ChromeWebPage(QObject *parent)
    : QWebPage(parent)
{}

QString ChromeWebPage::userAgent()
{
    return QStringLiteral("Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like "
                          "Gecko) Chrome/30.0.1599.101 Safari/537.36");
}

void ChromeWebPage::applyRestrictedSettings(QWebSettings *settings)
{
    settings->setAttribute(QWebSettings::PluginsEnabled, false);
    settings->setAttribute(QWebSettings::JavaEnabled, false);
    settings->setAttribute(QWebSettings::JavascriptEnabled, true);
    settings->setAttribute(QWebSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebSettings::JavascriptCanCloseWindows, false);
    settings->setAttribute(QWebSettings::DeveloperExtrasEnabled, false);
    settings->setAttribute(QWebSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebSettings::DnsPrefetchEnabled, true);
    settings->setAttribute(QWebSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebSettings::OfflineStorageDatabaseEnabled, false);
    settings->setAttribute(QWebSettings::OfflineWebApplicationCacheEnabled, false);
    settings->setAttribute(QWebSettings::LocalStorageEnabled, false);
    settings->setAttribute(QWebSettings::AcceleratedCompositingEnabled, false);
    settings->setAttribute(QWebSettings::SiteSpecificQuirksEnabled, false);
}

QString ChromeWebPage::userAgentForUrl(const QUrl &url) const
{
    Q_UNUSED(url)
    return userAgent();
}

void ChromeWebPage::javaScriptAlert(QWebFrame *frame, const QString &msg)
{
    if (!m_headless) {
        QWebPage::javaScriptAlert(frame, msg);
        return;
    }
    LOG_DEBUG << "Page alert ignored:" << msg.left(200);
}

bool ChromeWebPage::javaScriptConfirm(QWebFrame *frame, const QString &msg)
{
    if (!m_headless)
        return QWebPage::javaScriptConfirm(frame, msg);
    LOG_DEBUG << "Page confirmation refused:" << msg.left(200);
    return false;
}

bool ChromeWebPage::javaScriptPrompt(QWebFrame *frame, const QString &msg,
                                     const QString &defaultValue, QString *result)
{
    if (!m_headless)
        return QWebPage::javaScriptPrompt(frame, msg, defaultValue, result);
    LOG_DEBUG << "Page prompt refused:" << msg.left(200);
    return false;
}

bool ChromeWebPage::shouldInterruptJavaScript()
{
    // Nobody can be asked on a hidden page; a runaway script there is stopped.
    if (m_headless)
        return true;
    return QWebPage::shouldInterruptJavaScript();
}
