#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVector>

#include "Common/Records.h"

struct AlbumContext;
class ChromeWebPage;
class HiddenPageNetwork;
class ImageDB;
class PageParserBridge;
class QAbstractNetworkCache;
class QNetworkAccessManager;
class QNetworkCookieJar;
class QVariant;
class QWebPage;

// Loads one page into a hidden web page, injects the selector library and the
// subclass's parser script and lets the subclass read what the script found.
// Slow pages and failing scripts turn into bounded reloads and re-injections,
// all driven by one timer that ticks every second (tunable). A run ends with
// exactly one finished signal unless it is stopped or started without a url.
class PageParser : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PageParser)

public:
    explicit PageParser(QObject *parent = nullptr);
    ~PageParser() override;

    // The jar and the cache stay with whoever made them.
    virtual void setCache(QAbstractNetworkCache *cache);
    virtual void setCookieJar(QNetworkCookieJar *jar);

    void setUrl(const QString &url) { m_url = url; }
    QString url() const { return m_url; }

    // True while no run is in progress: the parser is free for the next page.
    bool isStopped() const { return m_stopped; }

    // The database the results are recorded in; the process-wide one unless
    // another is set. A database set here must outlive the parser's runs.
    void setImageDB(ImageDB *db) { m_imageDB = db; }
    ImageDB *imageDB() const;

    QWebPage *page() const;
    // The page's own network: web addresses only, no images, bounded answers.
    HiddenPageNetwork *pageNetwork() const { return m_pageNetwork; }
    // Loads started in the current run.
    int tries() const { return m_tries; }
    // What the photo list of an album page held in the last results read. Listed: the
    // photo items with an address to fetch; refused: those whose address was set aside
    // (neither http nor https); downloaded before: listed ones that an earlier run has
    // completed.
    int listedCount() const { return m_listing.listed; }
    int refusedCount() const { return m_listing.refused; }
    int downloadedBeforeCount() const { return m_listing.downloadedBefore; }
    // The web addresses of the listed images, in page order, those downloaded before included.
    const QStringList &listedAddresses() const { return m_listing.addresses; }
    // Why the last run failed, in a few words for a message (the page's time ran out, its
    // answer was refused, a script held the program); empty after a success.
    QString failureReason() const { return m_failureReason; }

    bool tryDownload();
    void stop();
    bool checkTimeout();

    virtual QString Tag() const = 0;
    virtual QString Script() const;
    virtual int MaxTryTimes() const;
    // Ticks a load may take; a tick is a second unless setTickInterval() says otherwise.
    virtual int TimeoutSeconds() const;

    static constexpr int kDefaultTickMs = 1000;
    // Tuning for tests and the command-line program's hidden option: the length of the tick
    // that counts a load's time and spaces the re-injections. Set while idle.
    void setTickInterval(int msec) { m_tickMs = qMax(1, msec); }
    int tickInterval() const { return m_tickMs; }

    // Every this many page loads of the process the engine's memory caches are emptied.
    static constexpr int kLoadsPerCacheClear = 10;
    // Page loads of every parser of the process so far.
    static int pageLoads();
    // At most this many page loads start in any one second, across the process: pages that
    // are read sooner must not press the service harder than before.
    static constexpr int kPageLoadsPerSecond = 3;
    // Tuning for tests that load many pages but are not about the pace: the pace of the
    // process, kPageLoadsPerSecond unless set.
    static void setPageLoadsPerSecond(int loads);
    // An address a page gave, as a browser uses it: the text as the document resolved it
    // (resolved), or as written, resolved against the document's base address. Only http and
    // https addresses are taken; others give an empty text and a log line naming what the
    // address was for. An address that was already absolute keeps its text, so that records of
    // earlier runs still match.
    QString pageAddress(const QString &resolved, const QString &written, const QString &what) const;

signals:
    void finished(bool result);
    void showMessage(int index, const QString &msg);
    // The page's address is asked for now, after any wait for the pace or a pause.
    void loadBegun();

public slots:
    void startDownload();
    void slotFinishDownload();
    void slotPopulateJavaScriptWindowObject();
    void JsCallback(bool result);
    void JsDebug(const QString &msg);
    void slotTimerUpdate();

protected:
    virtual void LoadScript() = 0;
    virtual void ClearResult() = 0;
    virtual void StartAction();
    virtual bool FinishJsAction();
    virtual void FinishAction(bool result);
    virtual void TimeoutAction();
    virtual void PreReparseAction();
    virtual void WaitAction();
    virtual void EmitFinish(bool result);
    // Asked when a load has had its time without a result: true when the page as it stands
    // is the result (it answered and plainly holds nothing to wait for), which ends the run
    // as read instead of loading the page again.
    virtual bool ReadAtTimeout();

    // Fills the script from a resource unless it has been read already.
    void loadScriptResource(const QString &path);
    void setScript(const QString &script) { m_script = script; }

    // A result variable of the parser script, read on the document element.
    QVariant evaluate(const QString &variable) const;
    // The network manager the subclass issues its own requests on.
    QNetworkAccessManager *networkManager() const { return m_network; }
    void setNetworkManager(QNetworkAccessManager *manager) { m_network = manager; }
    // The page has been read: its time-out no longer applies to what the subclass still does.
    void stopTicking() { m_timer.stop(); }
    // Ends the run as failed at once, with the reason in the log (and failureReason()) and
    // without another load: for pages that no reload will mend.
    void abandonRun(const QString &reason);
    // A subclass that knows better why its run failed says so (before EmitFinish()).
    void setFailureReason(const QString &reason) { m_failureReason = reason; }
    // Seconds this run has spent across all of its loads.
    int waitingSeconds() const;
    QString logTag() const;

    // While FinishJsAction() waits for the database, events keep coming: false
    // once the run it is reading for has been stopped or replaced, so that its
    // results are not handed to the next run.
    bool resultsStillWanted() const;

    // Reads an album page's photo list ("$return_images", "$return_refused"): turns the
    // script's image objects (members "url", "raw" and "abstract") into images filed under
    // the album's folder, and returns those that were never downloaded, in page order, not
    // recorded yet (the album walk records them in its order, which numbers them). Counts
    // what the list held (listedCount()...).
    QVector<RemoteImage> readListedImages(const AlbumContext &album);
    // The page has been taken as holding no photo list at all.
    void clearListing() { m_listing = {}; }

private:
    friend class PageParserBridge;

    struct Listing
    {
        int listed = 0;
        int refused = 0;
        int downloadedBefore = 0;
        QStringList addresses;
    };

    // Logs the addresses the script set aside as not to be fetched (not http or https).
    void logRefusedAddresses(const QVariantList &refused, const QString &what) const;
    QVector<RemoteImage> newImages(const QVariantList &elements, const QString &folder);

    void bridgeCallback(PageParserBridge *bridge, bool result);
    void renewBridge();
    // Every timer of the run, a held-back load included.
    void stopTimers();
    // The run is over: no load goes on and anything still on its way is stale.
    void endLoad();
    void clearPage();
    void beginLoad();
    void startTicking();
    // Holds the load back while the service's pause lasts, then for the pace of page loads;
    // false when it may begin now.
    bool holdLoad();
    // The page's own document was answered with a request to slow down.
    void waitOutSlowDown();
    static qint64 reservePageLoad();
    bool scriptHeldTheThread();

    ChromeWebPage *m_page;
    HiddenPageNetwork *m_pageNetwork;
    QNetworkAccessManager *m_network;
    QString m_url;
    bool m_stopped = true;
    QTimer m_timer;
    int m_tickMs = kDefaultTickMs;
    int m_delay = 0;
    QString m_script;
    int m_tries = 0;
    // The last time-out ended the run as read, not as failed.
    bool m_readAtTimeout = false;
    QString m_failureReason;

    ImageDB *m_imageDB = nullptr;
    Listing m_listing;
    QTimer m_reparseTimer;
    // Holds a load back for the pace of page loads.
    QTimer m_loadTimer;
    bool m_loadPending = false;
    bool m_paceReserved = false;
    // The object page scripts see as "PageParser"; a new one for every run, so
    // that scripts left running in an earlier run's document cannot report
    // into this one. Guarded: page scripts can delete it through deleteLater,
    // which every QObject offers them.
    QPointer<PageParserBridge> m_bridge;
    QList<QPointer<PageParserBridge>> m_retiredBridges;
    int m_callbackDepth = 0;
    bool m_reading = false;
    quint64 m_loadSerial = 0;
    quint64 m_readingSerial = 0;
    // Between two ticks: how long they were apart, and how much of it this thread worked.
    QElapsedTimer m_tickClock;
    qint64 m_tickCpuMs = 0;
};
