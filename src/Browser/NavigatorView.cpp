#include "NavigatorView.h"

#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkDiskCache>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWebElement>
#include <QWebFrame>
#include <QWebSettings>

#include <utility>

#include "ChromeWebPage.h"
#include "Common/Config.h"
#include "Common/Resources.h"
#include "CookieJar.h"
#include "FencedNetwork.h"
#include "Logger/Logger.h"
#include "Service/SharedNetwork.h"
#include "WebView.h"

// What page scripts can reach. A window object exposes every slot and property of its
// QObject, deleteLater included, to whatever page is shown; this one forwards the two calls
// of the detection script and nothing else.
class NavigatorScriptBridge final : public QObject
{
    Q_OBJECT

public:
    explicit NavigatorScriptBridge(NavigatorView *view)
        : QObject(view)
        , m_view(view)
    {}

public slots:
    void JsCallback(bool result) { m_view->JsCallback(result); }
    void JsDebug(const QString &msg) { m_view->JsDebug(msg); }

private:
    Q_DISABLE_COPY(NavigatorScriptBridge)

    NavigatorView *m_view;
};

namespace {

QIcon toolIcon(const QString &resource, QStyle::StandardPixmap fallback, const QStyle *style)
{
    return QFile::exists(resource) ? QIcon(resource) : style->standardIcon(fallback);
}

} // namespace

NavigatorView::NavigatorView(QWidget *parent)
    : QWidget(parent)
{
    initPavonaResources();

    m_webView = new WebView(this);
    auto *page = new ChromeWebPage(m_webView);
    // Before anything is loaded: every request of the tab passes the fence.
    auto *network = new FencedNetwork(page);
    page->setNetworkAccessManager(network);
    page->setKeepsForeignHostsOut(true);
    connect(network, &FencedNetwork::redirected, page, &ChromeWebPage::noteRedirect);
    connect(page, &ChromeWebPage::foreignNavigation, this, &NavigatorView::leaveForForeignHost);
    m_webView->setPage(page);
    applyWebSettings();

    // Pages never open a second window: every link loads here.
    page->setLinkDelegationPolicy(QWebPage::DelegateAllLinks);
    connect(page, &QWebPage::linkClicked, this, &NavigatorView::loadUrl);

    m_diskCache = SharedNetwork::createDiskCache(this);
    m_cookieJar = new CookieJar(this);
    SharedNetwork::attach(page->networkAccessManager(), m_cookieJar, m_diskCache);

    QWebFrame *frame = page->mainFrame();
    connect(frame, &QWebFrame::loadFinished, this, &NavigatorView::pageLoadFinished,
            Qt::QueuedConnection);
    connect(frame, &QWebFrame::javaScriptWindowObjectCleared, this,
            &NavigatorView::slotPopulateJavaScriptWindowObject, Qt::QueuedConnection);

    m_webView->load(homeUrl());

    m_locationEdit = new QLineEdit(Config::instance()->mainRoot(), this);
    m_locationEdit->setSizePolicy(QSizePolicy::Expanding,
                                  m_locationEdit->sizePolicy().verticalPolicy());
    connect(m_locationEdit, &QLineEdit::returnPressed, this, &NavigatorView::btnNavigateUrl,
            Qt::QueuedConnection);
    connect(m_locationEdit, &QLineEdit::textEdited, this, &NavigatorView::editLocation,
            Qt::QueuedConnection);

    createToolBar();
    m_webView->installEventFilter(this);
    m_locationEdit->installEventFilter(this);
    m_goButton->installEventFilter(this);

    m_detectTimer = new QTimer(this);
    m_detectTimer->setInterval(kDetectInterval);
    connect(m_detectTimer, &QTimer::timeout, this, &NavigatorView::slotDetectPageID);
    m_detectTimer->start();
}

NavigatorView::~NavigatorView() = default;

QUrl NavigatorView::homeUrl()
{
    return QUrl::fromUserInput(Config::instance()->mainRoot());
}

void NavigatorView::applyWebSettings()
{
    ChromeWebPage::applyRestrictedSettings(m_webView->settings());
}

bool NavigatorView::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        static_cast<ChromeWebPage *>(m_webView->page())->noteUserGesture();
        break;
    case QEvent::KeyPress: {
        // The keys that follow a link, press a button or send a form; typing does not.
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)
            static_cast<ChromeWebPage *>(m_webView->page())->noteUserGesture();
        break;
    }
    case QEvent::ChildAdded:
        // The view's context menus: choosing "open link" there is a click of the user's too.
        if (watched == m_webView) {
            QObject *child = static_cast<QChildEvent *>(event)->child();
            if (qobject_cast<QMenu *>(child))
                child->installEventFilter(this);
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

namespace {

// The host as the window and the log name it; a host written in other scripts (a Cyrillic
// "е" in "wеibo.com" looks like the Latin one) with the form the network sees as well.
QString hostShown(const QUrl &url)
{
    const QString host = url.host().left(100);
    const QString ace = QString::fromLatin1(QUrl::toAce(url.host())).left(100);
    if (ace.isEmpty() || ace.compare(host, Qt::CaseInsensitive) == 0)
        return host;
    return host + QStringLiteral(" (") + ace + QLatin1Char(')');
}

} // namespace

void NavigatorView::leaveForForeignHost(const QUrl &url, bool asked)
{
    const QString host = hostShown(url);
    const QString shown =
        url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
            .toString()
            .left(200);
    // A page that sends itself elsewhere, again and again or a while after a click, with
    // nobody asking, must not open browser windows on the desktop.
    if (!asked) {
        LOG_INFO.noquote() << "A page went to another site by itself; not opened:" << shown
                           << "- host" << host;
        emit showMessage(0, tr("<b>%1</b> 不是微博的网站，未打开").arg(host.toHtmlEscaped()));
        return;
    }
    LOG_INFO.noquote() << "Handed to the desktop's browser:" << shown << "- host" << host;
    emit foreignUrlRequested(url);
    emit showMessage(
        0, tr("<b>%1</b> 不是微博的网站，已在系统浏览器中打开").arg(host.toHtmlEscaped()));
}

void NavigatorView::createToolBar()
{
    const QStyle *appStyle = style();

    m_goButton = new QPushButton(this);
    m_goButton->setIcon(
        toolIcon(QStringLiteral(":/icon/go-next.png"), QStyle::SP_ArrowRight, appStyle));
    m_goButton->setSizePolicy(QSizePolicy::Minimum, m_goButton->sizePolicy().verticalPolicy());
    connect(m_goButton, &QPushButton::clicked, this, &NavigatorView::btnNavigateUrl);

    m_homeButton = new QPushButton(this);
    m_homeButton->setIcon(
        toolIcon(QStringLiteral(":/icon/home.png"), QStyle::SP_DirHomeIcon, appStyle));
    connect(m_homeButton, &QPushButton::clicked, this, &NavigatorView::btnNavigateWeibo);

    m_detectButton = new QPushButton(tr("检测ID"), this);
    m_detectButton->setIcon(toolIcon(QStringLiteral(":/icon/searchfind.png"),
                                     QStyle::SP_FileDialogContentsView, appStyle));
    connect(m_detectButton, &QPushButton::clicked, this, &NavigatorView::btnDetectPageID);

    auto *toolBar = new QToolBar(this);
    toolBar->setStyleSheet(QStringLiteral("QToolBar {border: none;}"));
    toolBar->addAction(m_webView->pageAction(QWebPage::Back));
    toolBar->addAction(m_webView->pageAction(QWebPage::Forward));
    toolBar->addAction(m_webView->pageAction(QWebPage::Reload));
    toolBar->addAction(m_webView->pageAction(QWebPage::Stop));
    toolBar->addWidget(m_locationEdit);
    toolBar->addWidget(m_goButton);
    toolBar->addWidget(m_homeButton);
    toolBar->addWidget(m_detectButton);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolBar);
    layout->addWidget(m_webView);
}

QString NavigatorView::detectScript()
{
    if (m_detectScript.isEmpty()) {
        QFile file(QStringLiteral(":/js/UserDetect.js"));
        if (file.open(QIODevice::ReadOnly))
            m_detectScript = QString::fromUtf8(file.readAll());
        else
            LOG_ERROR << "Unable to read the user detection script.";
    }
    return m_detectScript;
}

void NavigatorView::loadUrl(const QUrl &url)
{
    m_webView->load(url);
}

void NavigatorView::btnNavigateWeibo()
{
    m_locationEdited = false;
    m_webView->load(homeUrl());
}

void NavigatorView::btnNavigateUrl()
{
    m_locationEdited = false;
    m_webView->load(QUrl::fromUserInput(m_locationEdit->text()));
    m_webView->setFocus();
}

void NavigatorView::editLocation()
{
    m_locationEdited = true;
}

void NavigatorView::pageLoadFinished()
{
    emit networkConnected();

    QWebFrame *frame = m_webView->page()->mainFrame();
    frame->evaluateJavaScript(Config::instance()->jquery());
    frame->evaluateJavaScript(detectScript());

    if (!m_locationEdited)
        m_locationEdit->setText(m_webView->url().toString());
}

void NavigatorView::slotPopulateJavaScriptWindowObject()
{
    // A page may have deleted the bridge through its deleteLater slot; it gets a new one.
    if (!m_scriptBridge)
        m_scriptBridge = new NavigatorScriptBridge(this);
    m_webView->page()->mainFrame()->addToJavaScriptWindowObject(QStringLiteral("PageParser"),
                                                                m_scriptBridge);
}

void NavigatorView::slotDetectPageID()
{
    m_webView->page()->mainFrame()->documentElement().evaluateJavaScript(
        QStringLiteral("do_page_parser()"));
}

void NavigatorView::btnDetectPageID()
{
    m_webView->triggerPageAction(QWebPage::Stop);
    slotDetectPageID();
}

void NavigatorView::JsCallback(bool result)
{
    QWebElement document = m_webView->page()->mainFrame()->documentElement();
    // A call from a page that has not got the detection script has nothing to read.
    if (!result) {
        const QVariant login = document.evaluateJavaScript(QStringLiteral("$is_login"));
        if (!login.isValid())
            return;
        Config::instance()->setLogin(login.toInt());
        emit weiboUsersDetected(WeiboUserSet());
        return;
    }

    const QVariant found = document.evaluateJavaScript(QStringLiteral("$return_users"));
    if (!found.isValid())
        return;
    WeiboUserSet users;
    const QVariantList entries = found.toList();
    for (const QVariant &entry : entries) {
        const QVariantMap fields = entry.toMap();
        WeiboUser user;
        user.id = fields.value(QStringLiteral("id")).toString();
        user.nicky = fields.value(QStringLiteral("nicky")).toString();
        // The first copy of a user keeps its nickname.
        if (!users.contains(user))
            users.insert(user);
    }
    m_pageOwnerId = document.evaluateJavaScript(QStringLiteral("$return_owner")).toString();
    emit weiboUsersDetected(users);
}

void NavigatorView::JsDebug(const QString &msg)
{
    // The text comes from the page: keep a hostile page from filling the log.
    LOG_TRACE << "JS debug:" << msg.left(2000);
}

#include "NavigatorView.moc"
