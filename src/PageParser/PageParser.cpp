#include "PageParser.h"

#include <QFile>
#include <QUrl>
#include <QVariant>
#include <QWebElement>
#include <QWebFrame>
#include <QWebSettings>
#include <QtGlobal>

#include <deque>

#include "Browser/ChromeWebPage.h"
#include "Browser/HiddenPageNetwork.h"
#include "Common/Config.h"
#include "Common/Log.h"
#include "Database/ImageDB.h"
#include "Logger/Logger.h"
#include "PageParser/AlbumContext.h"
#include "Service/ServiceRequest.h"
#include "Service/SharedNetwork.h"

#ifdef Q_OS_UNIX
#include <time.h>
#endif

#define PARSER_TRACE LOG_TRACE.noquote()
#define PARSER_ERROR LOG_ERROR.noquote()

// What page scripts can reach. A window object exposes every slot of its QObject
// (deleteLater, startDownload, stop...) to whatever page is loaded; this one only
// forwards the two calls of the parser scripts.
class PageParserBridge final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PageParserBridge)

public:
    explicit PageParserBridge(PageParser *parser)
        : QObject(parser)
        , m_parser(parser)
    {}

public slots:
    void JsCallback(bool result) { m_parser->bridgeCallback(this, result); }
    void JsDebug(const QString &msg) { m_parser->JsDebug(msg); }

private:
    PageParser *m_parser;
};

namespace {

const char kBlankPage[] = "about:blank";

void configure(QWebSettings *settings)
{
    // With image loading off the engine keeps every document that held an image alive for good.
    // The page's network refuses image requests at once instead, so no image is fetched either.
    settings->setAttribute(QWebSettings::AutoLoadImages, true);
    ChromeWebPage::applyRestrictedSettings(settings);
}

// Time this thread has worked, in milliseconds: a thread held by a script works all along,
// one that was merely not scheduled (a machine asleep) does not.
qint64 threadCpuMs()
{
#ifdef Q_OS_UNIX
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0)
        return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#endif
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

// A tick this late, with the thread working all the while, means that a script held the
// thread until the engine ended it.
qint64 stallThresholdMs(int tickMs)
{
    const int limit = ChromeWebPage::scriptTimeLimit();
    const int base = limit > 0 ? limit : ChromeWebPage::kDefaultScriptTimeLimitMs;
    return qMax<qint64>(tickMs + 500, qint64(base) * 4 / 5);
}

int g_pageLoads = 0;
int g_pageLoadsPerSecond = PageParser::kPageLoadsPerSecond;

} // namespace

PageParser::PageParser(QObject *parent)
    : QObject(parent)
    , m_page(new ChromeWebPage(this))
    , m_pageNetwork(new HiddenPageNetwork(this))
{
    m_page->setHeadless(true);
    configure(m_page->settings());
    m_page->setNetworkAccessManager(m_pageNetwork);
    m_network = m_pageNetwork;
    m_bridge = new PageParserBridge(this);
    connect(
        m_pageNetwork, &HiddenPageNetwork::replyRefused, this,
        [this](const QUrl &, const QString &reason, quint64 generation) {
            if (generation == m_loadSerial)
                abandonRun(QStringLiteral("Page given up: ") + reason);
        },
        Qt::QueuedConnection);
    connect(
        m_pageNetwork, &HiddenPageNetwork::slowDownAnswered, this,
        [this](const QUrl &, QObject *origin, quint64 generation) {
            if (generation == m_loadSerial && origin == m_page->mainFrame())
                waitOutSlowDown();
        },
        Qt::QueuedConnection);

    QWebFrame *frame = m_page->mainFrame();
    connect(frame, &QWebFrame::loadFinished, this, &PageParser::slotFinishDownload,
            Qt::QueuedConnection);
    connect(frame, &QWebFrame::javaScriptWindowObjectCleared, this,
            &PageParser::slotPopulateJavaScriptWindowObject, Qt::QueuedConnection);
    connect(&m_timer, &QTimer::timeout, this, &PageParser::slotTimerUpdate);

    m_loadTimer.setSingleShot(true);
    // A coarse timer may fire a few percent early, which would break the pace.
    m_loadTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_loadTimer, &QTimer::timeout, this, [this] { tryDownload(); });
    m_reparseTimer.setSingleShot(true);
    connect(&m_reparseTimer, &QTimer::timeout, this, &PageParser::slotFinishDownload);
}

PageParser::~PageParser()
{
    m_timer.stop();
    m_reparseTimer.stop();
    m_loadTimer.stop();
}

void PageParser::setCache(QAbstractNetworkCache *cache)
{
    SharedNetwork::attachCache(m_network, cache);
}

void PageParser::setCookieJar(QNetworkCookieJar *jar)
{
    SharedNetwork::attachCookieJar(m_network, jar);
}

ImageDB *PageParser::imageDB() const
{
    return m_imageDB ? m_imageDB : ImageDB::instance();
}

QWebPage *PageParser::page() const
{
    return m_page;
}

QString PageParser::Script() const
{
    return m_script;
}

int PageParser::MaxTryTimes() const
{
    return 6;
}

int PageParser::TimeoutSeconds() const
{
    return 15;
}

void PageParser::setPageLoadsPerSecond(int loads)
{
    g_pageLoadsPerSecond = qMax(1, loads);
}

int PageParser::pageLoads()
{
    return g_pageLoads;
}

void PageParser::startDownload()
{
    if (m_url.isEmpty()) {
        PARSER_ERROR << logTag() + QStringLiteral("Url is empty.");
        return;
    }
    LoadScript();
    renewBridge();
    m_tries = 0;
    m_listing = {};
    m_readAtTimeout = false;
    m_failureReason.clear();
    tryDownload();
}

bool PageParser::tryDownload()
{
    // A load held back (for the service's pause or the pace of page loads) comes here again
    // when its time has come.
    if (!m_loadTimer.isActive() && m_loadPending) {
        if (holdLoad())
            return true;
        m_loadPending = false;
        beginLoad();
        PARSER_TRACE << logTag() + QStringLiteral("url:") << m_url;
        return true;
    }
    if (m_tries > MaxTryTimes()) {
        PARSER_ERROR << logTag() + QStringLiteral("Max try times. Failed.");
        return false;
    }
    ++m_tries;
    PARSER_TRACE << logTag() + QStringLiteral("Try times:") << m_tries;

    stopTimers();
    m_paceReserved = false;
    m_delay = 0;
    m_stopped = false;
    ++m_loadSerial;
    m_pageNetwork->setGeneration(m_loadSerial);

    m_listing = {};
    ClearResult();
    StartAction();

    if (holdLoad())
        return true;
    beginLoad();
    PARSER_TRACE << logTag() + QStringLiteral("url:") << m_url;
    return true;
}

bool PageParser::holdLoad()
{
    // While the page's host has asked for a pause the page is not asked for; its time-out only
    // starts with its load.
    const int hold = ServiceRequest::holdMs(QUrl::fromUserInput(m_url));
    if (hold > 0) {
        PARSER_TRACE << logTag() + QStringLiteral("Load waits for the service's pause, ms:")
                     << hold;
        m_loadPending = true;
        // A place in the pace planned before the pause is long past when it ends.
        m_paceReserved = false;
        m_loadTimer.start(hold);
        return true;
    }
    if (m_paceReserved)
        return false;
    m_paceReserved = true;
    const qint64 wait = reservePageLoad();
    if (wait <= 0)
        return false;
    PARSER_TRACE << logTag() + QStringLiteral("Load waits for the pace of page loads, ms:") << wait;
    m_loadPending = true;
    m_loadTimer.start(int(wait));
    return true;
}

void PageParser::waitOutSlowDown()
{
    if (m_stopped || m_loadPending)
        return;
    PARSER_ERROR << logTag() +
                        QStringLiteral("The service asks to slow down: the page is loaded again "
                                       "after the pause; this load does not count as a try.");
    m_page->triggerAction(QWebPage::Stop);
    m_timer.stop();
    m_reparseTimer.stop();
    // The service's answer is no page to read, and its scripts must not run on meanwhile.
    clearPage();
    --m_tries;
    tryDownload();
}

qint64 PageParser::reservePageLoad()
{
    // Starts planned so far, oldest first; those more than a window ago no longer count. The
    // window is a little longer than a second: a request leaves some milliseconds after its
    // start is planned here.
    constexpr qint64 windowMs = 1100;
    static QElapsedTimer clock;
    static std::deque<qint64> starts;
    if (!clock.isValid())
        clock.start();
    const qint64 now = clock.elapsed();
    while (!starts.empty() && now - starts.front() >= windowMs)
        starts.pop_front();
    qint64 at = now;
    if (starts.size() >= size_t(g_pageLoadsPerSecond))
        at = qMax(now, starts[starts.size() - size_t(g_pageLoadsPerSecond)] + windowMs);
    starts.push_back(at);
    return at - now;
}

void PageParser::beginLoad()
{
    // Memory the engine keeps for pages it showed; emptied now and then, it stays level.
    if (++g_pageLoads % kLoadsPerCacheClear == 0)
        QWebSettings::clearMemoryCaches();
    m_page->mainFrame()->setUrl(QUrl::fromUserInput(m_url));
    startTicking();
    emit loadBegun();
}

void PageParser::startTicking()
{
    m_tickClock.start();
    m_tickCpuMs = threadCpuMs();
    m_timer.start(m_tickMs);
}

void PageParser::stop()
{
    if (m_stopped)
        return;
    PARSER_TRACE << logTag() + QStringLiteral("Stop loading.");
    endLoad();
    // The page's own scripts and timers would run on; a hostile one could hold the program.
    clearPage();
}

void PageParser::abandonRun(const QString &reason)
{
    if (m_stopped)
        return;
    PARSER_ERROR << logTag() + reason;
    m_failureReason = reason;
    endLoad();
    TimeoutAction();
    EmitFinish(false);
    clearPage();
}

void PageParser::stopTimers()
{
    m_timer.stop();
    m_reparseTimer.stop();
    m_loadTimer.stop();
    m_loadPending = false;
}

void PageParser::endLoad()
{
    m_stopped = true;
    ++m_loadSerial;
    m_page->triggerAction(QWebPage::Stop);
    stopTimers();
}

void PageParser::clearPage()
{
    QWebFrame *frame = m_page->mainFrame();
    if (frame->url() != QUrl(QLatin1String(kBlankPage)))
        frame->setUrl(QUrl(QLatin1String(kBlankPage)));
}

bool PageParser::scriptHeldTheThread()
{
    const qint64 wallMs = m_tickClock.restart();
    const qint64 cpuNow = threadCpuMs();
    const qint64 cpuMs = cpuNow - m_tickCpuMs;
    m_tickCpuMs = cpuNow;
    // Held: the tick came late and the thread was busy meanwhile. On a crowded machine a
    // busy thread gets only its share of a processor, so a quarter of the time counts as
    // busy; a thread that waited (a suspended laptop, a swapping machine) uses almost none.
    const qint64 threshold = stallThresholdMs(m_tickMs);
    if (wallMs < threshold || cpuMs * 4 < wallMs)
        return false;
    abandonRun(QStringLiteral("A page script held the program for %1 ms until it was ended; "
                              "page given up.")
                   .arg(wallMs));
    return true;
}

bool PageParser::checkTimeout()
{
    ++m_delay;
    if (m_delay <= TimeoutSeconds())
        return false;

    m_page->triggerAction(QWebPage::Stop);
    m_timer.stop();
    m_readAtTimeout = ReadAtTimeout();
    if (m_readAtTimeout) {
        PARSER_TRACE << logTag() + QStringLiteral("Time is up; the page is taken as it stands.");
        FinishAction(true);
        return true;
    }
    if (tryDownload()) {
        PARSER_ERROR << logTag() + QStringLiteral("Timeout, retry");
        return false;
    }

    m_stopped = true;
    m_reparseTimer.stop();
    m_failureReason = QStringLiteral("The page did not show the expected content in time");
    m_failureReason +=
        m_tries > 1 ? QStringLiteral(", in %1 loads.").arg(m_tries) : QStringLiteral(".");
    TimeoutAction();
    EmitFinish(false);
    return true;
}

void PageParser::slotFinishDownload()
{
    // The blank document a stopped or abandoned run leaves holds nothing to read.
    if (m_page->mainFrame()->url() == QUrl(QLatin1String(kBlankPage)))
        return;
    PARSER_TRACE << logTag() + QStringLiteral("Got page delay:") << m_delay;
    if (m_stopped) {
        PARSER_ERROR << logTag() + QStringLiteral("Already cancelled.");
        return;
    }
    // The document of a load left for a pause: the next load has not begun yet.
    if (m_loadPending)
        return;
    QWebFrame *frame = m_page->mainFrame();
    frame->evaluateJavaScript(Config::instance()->jquery());
    frame->evaluateJavaScript(Script());
}

void PageParser::slotPopulateJavaScriptWindowObject()
{
    if (!m_bridge)
        m_bridge = new PageParserBridge(this);
    m_page->mainFrame()->addToJavaScriptWindowObject(QStringLiteral("PageParser"), m_bridge);
}

void PageParser::JsDebug(const QString &msg)
{
    // The text comes from the page: keep a hostile page from filling the log.
    PARSER_TRACE << logTag() + QStringLiteral("JS debug:") << msg.left(2000);
}

void PageParser::JsCallback(bool result)
{
    PARSER_TRACE << logTag() + QStringLiteral("Finish js:") << result << "Delay:" << m_delay;
    if (m_stopped) {
        PARSER_ERROR << logTag() + QStringLiteral("Already cancelled.");
        return;
    }
    if (m_loadPending) {
        PARSER_TRACE << logTag() + QStringLiteral("Callback before the load began; ignored.");
        return;
    }
    if (m_reading) {
        // A second copy of the script (the page finished loading twice) called back while
        // the first one's results are still being recorded.
        PARSER_ERROR << logTag() + QStringLiteral("Results are being read; callback ignored.");
        return;
    }

    // No time-out may strike while the database keeps us waiting: it would reload the page
    // and end the run underneath the results being recorded.
    const bool ticking = m_timer.isActive();
    m_timer.stop();
    m_reading = true;
    m_readingSerial = m_loadSerial;
    const bool accepted = FinishJsAction();
    m_reading = false;
    if (!resultsStillWanted()) {
        PARSER_ERROR << logTag() + QStringLiteral("Already cancelled.");
        return;
    }
    if (ticking)
        startTicking();

    if (accepted) {
        FinishAction(true);
        return;
    }

    PARSER_ERROR << logTag() + QStringLiteral("JS parse error.");
    if (!checkTimeout()) {
        PreReparseAction();
        // A re-injection waits one tick, as each rejected attempt counts one.
        m_reparseTimer.start(m_tickMs);
        return;
    }
    if (!m_readAtTimeout)
        Log::instance()->SaveWebPage(Tag(), m_page->mainFrame()->documentElement().toOuterXml());
}

void PageParser::slotTimerUpdate()
{
    if (scriptHeldTheThread())
        return;
    if (!checkTimeout())
        WaitAction();
    else if (!m_readAtTimeout)
        PARSER_ERROR << logTag() + QStringLiteral("Timeout:") << m_delay;
}

void PageParser::StartAction()
{
    emit showMessage(1, tr("正在分析页面信息..."));
}

bool PageParser::FinishJsAction()
{
    return true;
}

void PageParser::FinishAction(bool result)
{
    stopTimers();
    m_stopped = true;
    EmitFinish(result);
}

void PageParser::TimeoutAction()
{
    const QString msg = tr("分析页面信息超时");
    emit showMessage(1, msg);
    PARSER_ERROR << logTag() + QStringLiteral("msg:") << msg;
    emit showMessage(2, QString());
}

void PageParser::PreReparseAction()
{
    emit showMessage(2, tr("等待 %1 秒").arg(waitingSeconds()));
    PARSER_TRACE << logTag() + QStringLiteral("Parse error. Reparse later.");
}

void PageParser::WaitAction()
{
    emit showMessage(2, tr("等待 %1 秒").arg(waitingSeconds()));
}

bool PageParser::ReadAtTimeout()
{
    return false;
}

void PageParser::EmitFinish(bool result)
{
    PARSER_TRACE << logTag() + QStringLiteral("emit finished:") << result;
    emit finished(result);
}

void PageParser::loadScriptResource(const QString &path)
{
    if (!m_script.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        PARSER_ERROR << logTag() + QStringLiteral("Cannot read script:") << path;
        return;
    }
    m_script = QString::fromUtf8(file.readAll());
}

QVariant PageParser::evaluate(const QString &variable) const
{
    return m_page->mainFrame()->documentElement().evaluateJavaScript(variable);
}

int PageParser::waitingSeconds() const
{
    return TimeoutSeconds() * (m_tries - 1) + m_delay;
}

QString PageParser::logTag() const
{
    return QLatin1Char('[') + Tag() + QLatin1Char(']');
}

bool PageParser::resultsStillWanted() const
{
    return !m_stopped && m_readingSerial == m_loadSerial;
}

QString PageParser::pageAddress(const QString &resolved, const QString &written,
                                const QString &what) const
{
    const QString asWritten = written.trimmed();
    const QString text = resolved.isEmpty() ? asWritten : resolved;
    if (text.isEmpty())
        return QString();
    QUrl url(text);
    if (url.isRelative())
        url = m_page->mainFrame()->baseUrl().resolved(url);
    if (!HiddenPageNetwork::isWebAddress(url)) {
        PARSER_ERROR << logTag() + QStringLiteral("Refused %1 address:").arg(what)
                     << text.left(200);
        return QString();
    }
    if (!asWritten.isEmpty() && QUrl(asWritten) == url)
        return asWritten;
    return url.toString(QUrl::FullyEncoded);
}

void PageParser::logRefusedAddresses(const QVariantList &refused, const QString &what) const
{
    for (const QVariant &address : refused) {
        PARSER_ERROR << logTag() + QStringLiteral("Refused %1 address:").arg(what)
                     << address.toString().left(200);
    }
}

QVector<RemoteImage> PageParser::readListedImages(const AlbumContext &album)
{
    const QVariantList refused = evaluate(QStringLiteral("$return_refused")).toList();
    logRefusedAddresses(refused, QStringLiteral("image"));
    const QVariantList elements = evaluate(QStringLiteral("$return_images")).toList();
    const QVector<RemoteImage> images = newImages(elements, album.folder);
    m_listing.listed = elements.size();
    m_listing.refused = refused.size();
    return images;
}

QVector<RemoteImage> PageParser::newImages(const QVariantList &elements, const QString &folder)
{
    // Resolved before the database makes us wait: the document may be gone afterwards.
    QVector<RemoteImage> found;
    for (const QVariant &element : elements) {
        const QVariantMap map = element.toMap();
        RemoteImage image;
        image.directory = folder;
        image.abstract = map.value(QStringLiteral("abstract")).toString();
        const QString resolved = map.value(QStringLiteral("url")).toString();
        const QString written = map.value(QStringLiteral("raw")).toString();
        if (resolved.isEmpty() && written.trimmed().isEmpty()) {
            PARSER_ERROR << logTag() + QStringLiteral("Image without url skipped:")
                         << image.abstract;
            continue;
        }
        image.url = pageAddress(resolved, written, QStringLiteral("image"));
        if (!image.url.isEmpty())
            found.append(image);
    }
    m_listing.addresses.clear();
    for (const RemoteImage &image : qAsConst(found))
        m_listing.addresses.append(image.url);

    // Numbers are handed out when the album walk records the page (in page order), not here.
    ImageDB *db = imageDB();
    QVector<RemoteImage> images;
    for (const RemoteImage &image : qAsConst(found)) {
        if (!db->isImageSuccess(image))
            images.append(image);
    }
    m_listing.downloadedBefore = found.size() - images.size();
    return images;
}

void PageParser::bridgeCallback(PageParserBridge *bridge, bool result)
{
    if (bridge != m_bridge) {
        PARSER_TRACE << logTag() + QStringLiteral("Finish js:") << result << "Delay:" << m_delay;
        PARSER_ERROR << logTag() + QStringLiteral("Already cancelled.");
        return;
    }
    ++m_callbackDepth;
    JsCallback(result);
    --m_callbackDepth;
}

void PageParser::renewBridge()
{
    // A bridge may be deleted only while no script call into it is on the stack.
    if (m_callbackDepth == 0) {
        for (const QPointer<PageParserBridge> &retired : qAsConst(m_retiredBridges))
            delete retired.data();
        m_retiredBridges.clear();
        delete m_bridge.data();
    } else {
        m_retiredBridges.append(m_bridge);
    }
    m_bridge = new PageParserBridge(this);
}

#include "PageParser.moc"
