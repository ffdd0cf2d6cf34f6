#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include "Common/Records.h"

class AlbumAnalyze;
class AlbumPageDownload;
class ImageControl;
class ImageDB;
class PageParser;
class QAbstractNetworkCache;
class QNetworkCookieJar;

// Downloads one album: its first page is analysed, the further pages are read
// three at a time, and the images of every page go to the image control as soon
// as the page is read. Ends the album through the image control once every page
// and every image is done, or once a few pages in a row have listed no image.
class AlbumControl final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AlbumControl)

public:
    static constexpr int kPageScrapers = 3;
    static constexpr int kPageStartDelay = 1000;
    // The walk of an album ends after this many pages in a row (in page order) that list no
    // image: an album that states far more images than it holds is not read to its last page.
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
    // The album's folder under the save folder (see FolderNames), created when missing.
    QString getAlbumSavePath() const;
    // The folder of the album under way, as it was made when the album started.
    QString albumFolder() const { return m_saveFolder; }
    // The folder an album gets when no other album of its user, and no other user, has a
    // title or nickname that cleans to the same name; without touching the disk.
    static QString albumSavePath(const QString &saveDir, const QString &nicky,
                                 const QString &title);
    // The database the album's records are in (the analyzer's).
    ImageDB *imageDB() const;

    void setAlbum(const RemoteAlbum &album) { m_album = album; }
    const RemoteAlbum &album() const { return m_album; }
    void setAlbumNumber(int number) { m_albumNumber = number; }
    int albumNumber() const { return m_albumNumber; }
    void setImageControl(ImageControl *control) { m_imageControl = control; }

    // Shared with the browser tab so that the hidden pages are signed in.
    void setCache(QAbstractNetworkCache *cache);
    void setCookieJar(QNetworkCookieJar *jar);

    bool isRunning() const { return m_running; }
    AlbumAnalyze *analyzer() const { return m_analyzer; }
    AlbumPageDownload *pageScraper(int slot) const { return m_pageScrapers.value(slot); }
    int pageCount() const { return m_pageCount; }
    int pageIndex() const { return m_pageIndex; }
    int pagesFinished() const { return m_pagesFinished; }
    int pagesFailed() const { return m_pagesFailed; }
    // Pages of the album that were not read because the walk had ended before them.
    int pagesNotRead() const { return m_pagesNotRead; }
    // Images the pages of this run listed that had been downloaded before.
    int skippedInRun() const { return m_skippedInRun; }
    // Every image of these was lost without ever being tried, so the image
    // counts alone would call such a run a success. Kept across the run's
    // albums; Initialize() starts them again.
    int pagesFailedInRun() const { return m_pagesFailedInRun; }
    // Albums whose first page could not be read, or that had no address.
    int albumsFailedInRun() const { return m_albumsFailedInRun; }

signals:
    void showMessage(int index, const QString &msg);
    void finishedAlbumAnalyze(bool result);

public slots:
    void receiveMessage(int index, const QString &msg);
    void finishAnalyzeAlbum(bool result);
    void startGetAlbumPage(bool result);
    void startNextAlbumPage(int id, bool result);

private:
    enum class PageOutcome { Images, NoImages, Failed };

    void setUp();
    void resetWalk();
    void completionCheck();
    void startPage(int slot);
    bool slotBusy(int slot) const { return m_slotPages.value(slot) != 0; }
    // Returns how many photo items the page listed.
    int countPageImages(const PageParser *parser, int newImages);
    // Returns true when the walk ended with this page.
    bool notePage(int page, PageOutcome outcome);
    void endWalk(int lastPage);

    bool m_running = false;
    AlbumAnalyze *m_analyzer = nullptr;
    QVector<AlbumPageDownload *> m_pageScrapers;
    ImageControl *m_imageControl = nullptr;
    RemoteAlbum m_album;
    int m_albumNumber = 0;
    QStringList m_pageUrls;
    int m_pageCount = 0;
    int m_pageIndex = 0;
    int m_pagesFinished = 0;
    int m_pagesFailed = 0;
    int m_pagesNotRead = 0;
    QString m_saveFolder;
    // The page each scraper has been given (0: none), and whether its load has begun.
    QVector<int> m_slotPages;
    QVector<bool> m_slotStarted;
    // What each page read so far brought, by page number.
    QMap<int, PageOutcome> m_outcomes;
    // Pages of m_outcomes that listed no image and are not counted as failed.
    int m_pagesWithoutImages = 0;
    int m_lastPageWithImages = 0;
    bool m_walkEnded = false;

    int m_skippedInRun = 0;
    int m_pagesFailedInRun = 0;
    int m_albumsFailedInRun = 0;
    // Page starts wait a second; one that was meant for an album that has been
    // stopped or replaced since must not start.
    quint64 m_albumSerial = 0;
};
