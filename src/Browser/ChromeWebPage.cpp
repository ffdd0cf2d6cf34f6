#include "ChromeWebPage.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QNetworkRequest>
#include <QTimer>
#include <QWebFrame>
#include <QWebSettings>

#include "FencedNetwork.h"
#include "Logger/Logger.h"
#include "Service/HostFence.h"
#include "Service/ServiceRequest.h"
#include "Service/SocketFence.h"

namespace {

// The script engine's own time limit, read from the environment when the engine starts. Without
// it a page script that never returns holds the program's thread for good: the engine of this
// platform never asks shouldInterruptJavaScript().
constexpr char kScriptLimitVariable[] = "JSC_watchdog";

int g_scriptLimitMs = ChromeWebPage::kDefaultScriptTimeLimitMs;
bool g_limitVariableIsOurs = false;
bool g_engineStarted = false;

bool putScriptLimit()
{
    if (qEnvironmentVariableIsSet(kScriptLimitVariable)) {
        // Whoever set it knows better; keep it and go by it.
        g_scriptLimitMs = qEnvironmentVariableIntValue(kScriptLimitVariable);
        return false;
    }
    qputenv(kScriptLimitVariable, QByteArray::number(g_scriptLimitMs));
    g_limitVariableIsOurs = true;
    return true;
}

// Before main(): anything that touches the web engine (QWebSettings::globalSettings() does)
// starts it, and it reads the limit only then.
const bool g_scriptLimitPut = putScriptLimit();

// The engine checks its limit on a timer that it starts on a work thread of its own. Here that
// timer is a Qt timer with its interval cut to whole milliseconds, and a coarse one at that, so it
// may fire a little before the engine's deadline; the engine then takes it for a stale one,
// starts no other, and the script runs on for ever. The engine's work items get precise timers,
// a little longer, as they move to that thread.
class EngineTimerFix final : public QObject
{
public:
    explicit EngineTimerFix(QObject *parent)
        : QObject(parent)
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::ThreadChange ||
            qstrcmp(watched->metaObject()->className(), "WTF::WorkQueue::WorkItemQt") != 0)
            return false;
        QAbstractEventDispatcher *dispatcher =
            QAbstractEventDispatcher::instance(watched->thread());
        if (!dispatcher)
            return false;
        const QList<QAbstractEventDispatcher::TimerInfo> timers =
            dispatcher->registeredTimers(watched);
        for (const QAbstractEventDispatcher::TimerInfo &timer : timers) {
            dispatcher->unregisterTimer(timer.timerId);
            dispatcher->registerTimer(timer.timerId, timer.interval + kSlackMs, Qt::PreciseTimer,
                                      watched);
        }
        return false;
    }

private:
    static constexpr int kSlackMs = 2;
};

// What a page gets for a window that script opens on a click: never shown, it only learns where
// the window is sent, tells its opener and goes. It shares the opener's network, so whatever the
// opener writes into it is fenced in as well.
class NewWindowCatcher final : public QWebPage
{
public:
    explicit NewWindowCatcher(ChromeWebPage *opener)
        : QWebPage(opener)
        , m_opener(opener)
    {
        setNetworkAccessManager(opener->networkAccessManager());
        ChromeWebPage::applyRestrictedSettings(settings());
        settings()->setAttribute(QWebSettings::JavascriptEnabled, false);
        // A window opened without an address and never sent anywhere.
        QTimer::singleShot(kLifetimeMs, this, &QObject::deleteLater);
    }

protected:
    bool acceptNavigationRequest(QWebFrame *frame, const QNetworkRequest &request,
                                 NavigationType type) override
    {
        Q_UNUSED(frame)
        Q_UNUSED(type)
        const QUrl url = request.url();
        // The empty document a new window starts with.
        if (url.isEmpty() || url.toString() == QLatin1String("about:blank"))
            return true;
        m_opener->windowRequested(url);
        deleteLater();
        return false;
    }

private:
    static constexpr int kLifetimeMs = 10000;

    ChromeWebPage *m_opener;
};

} // namespace

ChromeWebPage::ChromeWebPage(QObject *parent)
    : QWebPage(prepareEngine(parent))
{
    // Redirects come before the new document; once it is shown the navigation is over.
    connect(mainFrame(), &QWebFrame::urlChanged, this, [this] { m_gesture.endNavigation(); });
    // The engine has read its limit; programs started from here (a browser opening a folder)
    // must not inherit it.
    if (g_limitVariableIsOurs) {
        qunsetenv(kScriptLimitVariable);
        g_limitVariableIsOurs = false;
    }
    g_engineStarted = true;
}

QObject *ChromeWebPage::prepareEngine(QObject *parent)
{
    static bool prepared = false;
    QCoreApplication *app = QCoreApplication::instance();
    if (!prepared && app) {
        prepared = true;
        app->installEventFilter(new EngineTimerFix(app));
    }
    // Before any page can open a web socket.
    SocketFence::install(FencedNetwork::fence());
    return parent;
}

void ChromeWebPage::setScriptTimeLimit(int milliseconds)
{
    if (g_engineStarted) {
        LOG_WARN << "The script engine runs already; its time limit stays" << g_scriptLimitMs
                 << "ms";
        return;
    }
    g_scriptLimitMs = milliseconds;
    qputenv(kScriptLimitVariable, QByteArray::number(milliseconds));
    g_limitVariableIsOurs = true;
}

int ChromeWebPage::scriptTimeLimit()
{
    return g_scriptLimitMs;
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
    settings->setAttribute(QWebSettings::XSSAuditingEnabled, true);
    settings->setAttribute(QWebSettings::WebGLEnabled, false);
    settings->setAttribute(QWebSettings::Accelerated2dCanvasEnabled, false);
    settings->setAttribute(QWebSettings::WebAudioEnabled, false);
    // The media player may open connections of its own for some addresses, past the network
    // manager; the service's pages are read and signed in to without it.
    settings->setAttribute(QWebSettings::MediaEnabled, false);
    settings->setAttribute(QWebSettings::MediaSourceEnabled, false);
    settings->setAttribute(QWebSettings::HyperlinkAuditingEnabled, false);
    settings->setAttribute(QWebSettings::NotificationsEnabled, false);
    settings->setAttribute(QWebSettings::WebSecurityEnabled, true);
    settings->setAttribute(QWebSettings::AllowRunningInsecureContent, false);
}

bool ChromeWebPage::acceptNavigationRequest(QWebFrame *frame, const QNetworkRequest &request,
                                            NavigationType type)
{
    // A frame inside the page that goes elsewhere meets the network's refusal instead; a link the
    // user follows in it is delegated and comes back here for the top frame.
    const bool topFrame = !frame || frame == mainFrame();
    const QUrl url = request.url();
    if (m_keepsForeignHostsOut && topFrame && FencedNetwork::isWebAddress(url)) {
        if (!FencedNetwork::fence().allows(url)) {
            leaveForForeignHost(url);
            return false;
        }
        // A navigation within the service uses the gesture up as well.
        m_gesture.allows(url);
    }
    return QWebPage::acceptNavigationRequest(frame, request, type);
}

void ChromeWebPage::leaveForForeignHost(const QUrl &url)
{
    const bool asked = m_gesture.allows(url);
    if (asked)
        m_gesture.endNavigation();
    emit foreignNavigation(url, asked);
}

QWebPage *ChromeWebPage::createWindow(WebWindowType type)
{
    Q_UNUSED(type)
    // Pages open no windows; the tab still learns where one that a click opened was to go.
    if (!m_keepsForeignHostsOut)
        return nullptr;
    return new NewWindowCatcher(this);
}

void ChromeWebPage::windowRequested(const QUrl &url)
{
    if (FencedNetwork::isWebAddress(url) && !FencedNetwork::fence().allows(url)) {
        leaveForForeignHost(url);
        return;
    }
    LOG_TRACE << "A page opened a window; not shown:"
              << url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toString().left(200);
}

QString ChromeWebPage::userAgentForUrl(const QUrl &url) const
{
    Q_UNUSED(url)
    return ServiceRequest::userAgent();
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
