#pragma once

#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "Common/Records.h"

class CookieJar;
class QLineEdit;
class QNetworkDiskCache;
class QPushButton;
class WebView;

// The browser tab: a small browser in which the user signs in to the service. It owns the
// program's cookie jar and disk cache, which every background request shares, and keeps
// looking for the service's users on the page it shows.
class NavigatorView final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDetectInterval = 3000;

    explicit NavigatorView(QWidget *parent = nullptr);
    ~NavigatorView() override;

    // Both stay owned by the tab, also after they are handed to other network managers
    // (see SharedNetwork).
    QNetworkDiskCache *diskCache() const { return m_diskCache; }
    CookieJar *cookieJar() const { return m_cookieJar; }

    WebView *webView() const { return m_webView; }
    QLineEdit *locationEdit() const { return m_locationEdit; }
    QPushButton *detectButton() const { return m_detectButton; }

    // The service's home page: the main site root, read as an address typed by a user.
    static QUrl homeUrl();

    // The ID of the owner of the page of the last detection that found users; empty when that
    // page names none.
    QString pageOwnerId() const { return m_pageOwnerId; }

signals:
    void weiboUsersDetected(WeiboUserSet users);
    void networkConnected();
    // The user went to an address outside the service (see HostFence): the tab stays where it
    // was and hands it here, for the desktop's own browser.
    void foreignUrlRequested(const QUrl &url);
    // A status line of the window (the chain of showMessage, line 0).
    void showMessage(int index, const QString &msg);

public slots:
    void pageLoadFinished();
    void editLocation();
    void slotPopulateJavaScriptWindowObject();
    void JsCallback(bool result);
    void JsDebug(const QString &msg);
    void loadUrl(const QUrl &url);
    void btnNavigateWeibo();
    void btnNavigateUrl();
    void btnDetectPageID();
    void slotDetectPageID();

protected:
    // Notes the user's clicks and activating keys in the tab, its menus included, for the
    // page's UserGesture.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Q_DISABLE_COPY(NavigatorView)

    void applyWebSettings();
    void leaveForForeignHost(const QUrl &url, bool asked);
    void createToolBar();
    QString detectScript();

    WebView *m_webView = nullptr;
    QNetworkDiskCache *m_diskCache = nullptr;
    CookieJar *m_cookieJar = nullptr;
    QString m_detectScript;
    QLineEdit *m_locationEdit = nullptr;
    QPushButton *m_goButton = nullptr;
    QPushButton *m_homeButton = nullptr;
    QPushButton *m_detectButton = nullptr;
    bool m_locationEdited = false;
    QTimer *m_detectTimer = nullptr;
    QString m_pageOwnerId;
    // What page scripts may call: the bridge alone, never the tab's other slots.
    QPointer<QObject> m_scriptBridge;
};
