#include "ChromeWebPage.h"

#include "Logger/Logger.h"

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
