#pragma once

#include <QWebPage>

// A web page that introduces itself as a common desktop browser, so that the service serves
// the browser tab and every hidden page the pages that browser gets.
class ChromeWebPage final : public QWebPage
{
    Q_OBJECT

public:
    explicit ChromeWebPage(QObject *parent = nullptr);

    static QString userAgent();

    // What every page of the program may do: script, but no plug-ins, applets,
    // new windows, clipboard, local storage or access from local content.
    static void applyRestrictedSettings(QWebSettings *settings);

    // A hidden page has nobody to answer a dialog: its alerts, confirmations
    // and prompts are logged and answered "no" instead of opening a modal box.
    void setHeadless(bool headless) { m_headless = headless; }
    bool isHeadless() const { return m_headless; }

public slots:
    bool shouldInterruptJavaScript();

protected:
    QString userAgentForUrl(const QUrl &url) const override;
    void javaScriptAlert(QWebFrame *frame, const QString &msg) override;
    bool javaScriptConfirm(QWebFrame *frame, const QString &msg) override;
    bool javaScriptPrompt(QWebFrame *frame, const QString &msg, const QString &defaultValue,
                          QString *result) override;

private:
    Q_DISABLE_COPY(ChromeWebPage)

    bool m_headless = false;
};
