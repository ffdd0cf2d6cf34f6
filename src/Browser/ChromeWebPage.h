#pragma once

#include <QUrl>
#include <QWebPage>

#include "UserGesture.h"

// A web page that introduces itself as a common desktop browser, so that the service serves
// the browser tab and every hidden page the pages that browser gets.
class ChromeWebPage final : public QWebPage
{
    Q_OBJECT

public:
    // What one script task may take of the program's thread before the engine ends it: well
    // above what a page's own script needs, and short enough that a stop asked for meanwhile
    // still finishes in order.
    static constexpr int kDefaultScriptTimeLimitMs = 3000;

    explicit ChromeWebPage(QObject *parent = nullptr);

    // What every page of the program may do: script, but no plug-ins, applets,
    // new windows, clipboard, local storage or access from local content, and none of the
    // engine's features that the service's pages do without (WebGL, audio and video, pings,
    // notifications); the XSS auditor is on.
    static void applyRestrictedSettings(QWebSettings *settings);

    // The browser tab's page: where the top frame is sent (a link, a form, a redirect, a window
    // a click opens, an address typed, a script) and the address is outside HostFence, nothing
    // is loaded and foreignNavigation tells the tab, and whether the user asked for it (see
    // UserGesture). Hidden pages leave it off; their network refuses such hosts anyway.
    void setKeepsForeignHostsOut(bool keepOut) { m_keepsForeignHostsOut = keepOut; }
    bool keepsForeignHostsOut() const { return m_keepsForeignHostsOut; }

    // The user clicked in the tab, or pressed a key that follows links or sends forms.
    void noteUserGesture() { m_gesture.note(); }

    // A hidden page has nobody to answer a dialog: its alerts, confirmations
    // and prompts are logged and answered "no" instead of opening a modal box.
    void setHeadless(bool headless) { m_headless = headless; }
    bool isHeadless() const { return m_headless; }

    // The script engine reads its limit once, when the first page of the process is made;
    // a test hook, to be called before that. Every page of the process shares the limit.
    static void setScriptTimeLimit(int milliseconds);
    static int scriptTimeLimit();

    // Where a window that a page opened was sent (NewWindowCatcher in the source).
    void windowRequested(const QUrl &url);

signals:
    // The top frame was sent to an address outside the service, by the user (asked) or by the
    // page itself; the page stayed where it was.
    void foreignNavigation(const QUrl &url, bool asked);

public slots:
    // The answer to a request for from sent the engine on to to (FencedNetwork::redirected).
    void noteRedirect(const QUrl &from, const QUrl &to) { m_gesture.noteRedirect(from, to); }
    // The engine of this platform never asks: scripts are ended by its own time limit.
    bool shouldInterruptJavaScript();

protected:
    bool acceptNavigationRequest(QWebFrame *frame, const QNetworkRequest &request,
                                 NavigationType type) override;
    QWebPage *createWindow(WebWindowType type) override;
    QString userAgentForUrl(const QUrl &url) const override;
    void javaScriptAlert(QWebFrame *frame, const QString &msg) override;
    bool javaScriptConfirm(QWebFrame *frame, const QString &msg) override;
    bool javaScriptPrompt(QWebFrame *frame, const QString &msg, const QString &defaultValue,
                          QString *result) override;

private:
    Q_DISABLE_COPY(ChromeWebPage)

    static QObject *prepareEngine(QObject *parent);

    // Only a foreign address the user asked for may leave for the desktop.
    void leaveForForeignHost(const QUrl &url);

    bool m_headless = false;
    bool m_keepsForeignHostsOut = false;
    UserGesture m_gesture;
};
