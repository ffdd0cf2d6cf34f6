#pragma once

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include "Common/Records.h"
#include "Common/RunTarget.h"
#include "PageParser/AlbumContext.h"

class AlbumAnalyze;
class AlbumPageDownload;
class ImageControl;
class ImageDB;
class PageParser;
class PageRecorder;
class QAbstractNetworkCache;
class QNetworkCookieJar;

// Downloads one album: its first page is analysed, the further pages are read
// three at a time, and the images of every page are recorded (which numbers them) in page
// order, a page read ahead of its turn waiting for those before it, and go to the image
// control once recorded. Ends the album through the image control once every page
// and every image is done. The walk ends sooner once a few pages in a row have
// listed no image it had not seen before, or once as many new images have been
// found as the album was known to have gained and a page after them lists only
// images recorded before: a count alone proves nothing when images were removed too.
class AlbumControl final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AlbumControl)

public:
    static constexpr int kPageScrapers = 3;
    static constexpr int kPageStartDelay = 1000;
    // The walk of an album ends after this many pages in a row (in page order) that list no
    // image, or none that the walk had not seen on an earlier page: an album that states far
    // more images than it holds, or whose pages all show the same photos, is not read to its
    // last page.
    static constexpr int kEmptyPagesToEnd = 3;

    explicit AlbumControl(QObject *parent = nullptr);
    // Takes over the given scrapers (kPageScrapers page scrapers), e.g. ones with
    // shorter time-outs.
    AlbumControl(AlbumAnalyze *analyzer, const QVector<AlbumPageDownload *> &pageScrapers,
                 QObject *parent = nullptr);
    ~AlbumControl() override;

    void Initialize();
    void startAnalyzeAlbum();
    void stop();
    // Ends the album as failed at once, keeping the run's counts (it counts in
    // albumsFailedInRun); the image control's side is the caller's.
    void giveUpAlbum(const QString &reason);
    bool allPagesDone() const;
    // The album's folder under the target's save folder (see FolderNames), created (and tagged
    // with the album's address) when missing; its name is recorded for the album.
    QString getAlbumSavePath() const;
    // The folder of the album under way, as it was made when the album started.
    QString albumFolder() const { return m_context.folder; }
    // The folder an album gets when no other album of its user, and no other user, has a
    // title or nickname that cleans to the same name; without touching the disk.
    static QString albumSavePath(const QString &saveDir, const QString &nicky,
                                 const QString &title);
    // The database the album's records are in (the analyzer's).
    ImageDB *imageDB() const;

    // Whose albums these are, where they go and how their images are named and fetched; set
    // before startAnalyzeAlbum(), kept across Initialize().
    void setTarget(const RunTarget &target) { m_target = target; }
    const RunTarget &target() const { return m_target; }
    void setAlbum(const RemoteAlbum &album) { m_context.album = album; }
    const RemoteAlbum &album() const { return m_context.album; }
    void setAlbumNumber(int number) { m_context.number = number; }
    int albumNumber() const { return m_context.number; }
    void setImageControl(ImageControl *control) { m_imageControl = control; }
    // How many images new to the records the walk of the next album looks for (the album
    // list's count less the complete images recorded): once that many are found, the pages
    // after them are read one at a time, and the walk ends at the first whose every photo is
    // recorded (images removed from the album leave room for more new ones than the count
    // says); a first page that states more images than the list did raises it by the
    // difference. -1: walk to the end (the default after Initialize()). Set before
    // startAnalyzeAlbum().
    void setNewImagesWanted(int count) { m_newImagesWanted = count; }
    int newImagesWanted() const { return m_newImagesWanted; }

    // Shared with the browser tab so that the hidden pages are signed in.
    void setCache(QAbstractNetworkCache *cache);
    void setCookieJar(QNetworkCookieJar *jar);

    // Tuning for tests: how long a page waits for its scraper to start, kPageStartDelay unless
    // set. Set while idle.
    void setPageStartDelay(int msec) { m_pageStartDelay = msec; }

    bool isRunning() const { return m_running; }
    AlbumAnalyze *analyzer() const { return m_analyzer; }
    AlbumPageDownload *pageScraper(int slot) const { return m_pageScrapers.value(slot); }

    // The album under way, or the last one; startAnalyzeAlbum() starts them again.
    int pageCount() const { return m_albumCounts.pageCount; }
    int pageIndex() const { return m_albumCounts.pageIndex; }
    int pagesFinished() const { return m_albumCounts.pagesFinished; }
    int pagesFailed() const { return m_albumCounts.pagesFailed; }
    // Pages of the album that were not read because the walk had ended before them.
    int pagesNotRead() const { return m_albumCounts.pagesNotRead; }
    // Why the walk ended before the album's last page, if it did.
    enum class WalkEnd { None, EmptyPages, RepeatedPages, NewImagesFound };
    WalkEnd walkEnd() const { return m_walk.end; }
    // Images new to the records that the album's pages have listed so far.
    int newImagesFound() const { return m_albumCounts.newImagesFound; }
    // Images its pages listed that had been downloaded before.
    int skippedInAlbum() const { return m_albumCounts.imagesSkipped; }
    // The images its first page states; -1 until that page has been read, or when the page
    // does not say.
    int statedImages() const { return m_albumCounts.statedImages; }
    // The album has been given up (no address, first page unreadable, giveUpAlbum()).
    bool albumFailed() const { return m_albumCounts.failed; }

    // Kept across the run's albums; Initialize() starts them again.
    // Images the pages of this run listed that had been downloaded before.
    int skippedInRun() const { return m_runCounts.imagesSkipped; }
    // Every image of these was lost without ever being tried, so the image
    // counts alone would call such a run a success.
    int pagesFailedInRun() const { return m_runCounts.pagesFailed; }
    // Albums whose first page could not be read, that had no address, or that were given up.
    int albumsFailedInRun() const { return m_runCounts.albumsFailed; }

signals:
    void showMessage(int index, const QString &msg);
    void finishedAlbumAnalyze(bool result);
    // The album is about to use these hosts (as SlowDown names them) for its pages or images.
    void usesHosts(const QStringList &hosts);
    // A page of the album could not be read (page 1 is the first); reason says why.
    void pageFailed(int page, const QString &reason);
    // The album was given up before its walk began: no address, or a first page that could
    // not be read.
    void albumGivenUp(const QString &reason);

public slots:
    void receiveMessage(int index, const QString &msg);
    void finishAnalyzeAlbum(bool result);
    void startGetAlbumPage(bool result);
    void startNextAlbumPage(int id, bool result);

private slots:
    void queueRecorded(int page, const QVector<RemoteImage> &images, int unrecorded, int onDisk);

private:
    // Images: the page listed images the walk had not seen; Repeats: it listed only images
    // seen on earlier pages of the walk.
    enum class PageOutcome { Images, Repeats, NoImages, Failed };

    struct AlbumCounts
    {
        // Pages of the album including the first, the number of the last one handed out,
        // and how many have been read (successfully or not) and have failed.
        int pageCount = 0;
        int pageIndex = 0;
        int pagesFinished = 0;
        int pagesFailed = 0;
        int pagesNotRead = 0;
        int imagesSkipped = 0;
        int statedImages = -1;
        int newImagesFound = 0;
        // Images recorded and handed to the image control.
        int imagesQueued = 0;
        bool failed = false;
    };

    struct RunCounts
    {
        int imagesSkipped = 0;
        int pagesFailed = 0;
        int albumsFailed = 0;
    };

    // How the walk of the album's pages stands.
    struct PageWalk
    {
        // Further pages not yet handed to a scraper, taken from the front.
        QStringList pageUrls;
        // The page each scraper has been given (0: none), and whether its load has begun.
        QVector<int> slotPages = QVector<int>(kPageScrapers, 0);
        QVector<bool> slotStarted = QVector<bool>(kPageScrapers, false);
        // What each page read so far brought, by page number.
        QMap<int, PageOutcome> outcomes;
        // Pages of outcomes that listed no image and are not counted as failed.
        int pagesWithoutImages = 0;
        // The last page that listed any image, and the last one that listed one the walk had
        // not seen before.
        int lastPageWithImages = 0;
        int lastPageWithNewImages = 0;
        // Every image address the pages read so far have listed.
        QSet<QString> seen;
        // By page number: the images new to the records it brought, and the pages whose every
        // photo was recorded before (or listed on an earlier page).
        QMap<int, int> newImages;
        QSet<int> allRecorded;
        WalkEnd end = WalkEnd::None;
    };

    // What one page read brought to the walk.
    struct PageImages
    {
        // The images to record: new to the records, in page order.
        QVector<RemoteImage> toRecord;
        // Photo items listed, and of them those with an address to fetch; addresses the walk
        // had not seen before; of those, the images new to the records.
        int listed = 0;
        int fetchable = 0;
        int fresh = 0;
        int found = 0;
    };

    void setUp();
    // The album is starting, or the control goes idle.
    void resetAlbum();
    void completionCheck();
    void startPage(int slot);
    // The photos the first page's stated count places on the page.
    int expectedPhotos(int page) const;
    bool slotBusy(int slot) const { return m_walk.slotPages.value(slot) != 0; }
    // Counts what the page's list held and what of it is new to the walk.
    PageImages takePageImages(const PageParser *parser, const QVector<RemoteImage> &images);
    static PageOutcome outcomeOf(const PageImages &taken);
    void countPageFailed(int page, const QString &reason);
    void albumFailedNow(const QString &reason);
    // Returns true when the walk ended with this page.
    bool notePage(int page, PageOutcome outcome);
    // The walk ends after lastPage: later pages are not begun, and those being read stop.
    void endWalk(int lastPage, WalkEnd why);
    // Enough new images have been found and a page after them lists only recorded ones: later
    // pages are not begun, those being read stop.
    bool endWalkIfFound();
    // Enough new images have been found: the next page is begun only once the one being read
    // has ended, as it may be the page that ends the walk.
    bool lookingForTheEnd() const;
    bool anySlotBusy() const;
    void notePageImages(int page, const PageImages &taken, bool readable);
    void announceWalkEnd();

    bool m_running = false;
    int m_pageStartDelay = kPageStartDelay;
    AlbumAnalyze *m_analyzer = nullptr;
    PageRecorder *m_recorder = nullptr;
    QVector<AlbumPageDownload *> m_pageScrapers;
    ImageControl *m_imageControl = nullptr;
    RunTarget m_target;
    // The album as the download control gave it; its folder once it has started.
    AlbumContext m_context;
    AlbumCounts m_albumCounts;
    RunCounts m_runCounts;
    PageWalk m_walk;
    int m_newImagesWanted = -1;
    // Page starts wait a second; one that was meant for an album that has been
    // stopped or replaced since must not start.
    quint64 m_albumSerial = 0;
};
