#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <optional>

#include "Common/Records.h"
#include "Common/RunTarget.h"
#include "Download/RunProgress.h"
#include "Download/RunSummary.h"

class AlbumControl;
class ImageControl;
class ImageDB;
class SlowDownWatch;
class QAbstractNetworkCache;
class QNetworkCookieJar;

// The download engine as the window sees it: runs the albums it is given one
// after another and is the hub of the status messages of everything below it.
class DownloadControl final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(DownloadControl)

public:
    static constexpr int kSkipDelay = 100;

    explicit DownloadControl(QObject *parent = nullptr);
    ~DownloadControl() override;

    void setAlbums(const QVector<RemoteAlbum> &albums);
    // Runs the albums of target's user, into its save folder, under its naming and limits.
    void start(const RunTarget &target);
    // The target of the run under way, or of the last one.
    const RunTarget &target() const;
    void stop();
    void initialize();
    bool isRunning() const { return m_running; }

    // Shared with the browser tab so that the hidden pages are signed in.
    void setCache(QAbstractNetworkCache *cache);
    void setCookieJar(QNetworkCookieJar *jar);

    // Tuning for tests, passed on to the album and the image control; set while idle.
    void setPageStartDelay(int msec);
    void setRetryDelay(int msec);

    // What the run under way has done so far; once it has ended or been stopped, what it
    // did, until the next start().
    RunSummary summary() const;
    // How far the run under way has come (see runProgressChanged).
    RunProgress progress() const;

    int selectedAlbums() const { return m_selectedAlbums; }
    int albumCounter() const { return m_run.albumCounter; }
    // Albums of this run that held nothing new and were not read again, and the complete
    // images they hold.
    int unchangedAlbums() const { return m_run.albumsUnchanged; }
    int unchangedImages() const { return m_run.unchangedImages; }
    // What the records say of an album before it is walked.
    struct AlbumRecord
    {
        // The counts below could be read.
        bool known = false;
        // Its images recorded, and those of them complete.
        int recorded = 0;
        int complete = 0;
        // The album list's count when the album was last walked (-1: not known), and the
        // pages that walk could not read.
        int lastStatedCount = -1;
        int pagesFailed = 0;
    };
    static AlbumRecord albumRecord(ImageDB *db, const RemoteAlbum &album);
    // Whether an album can be passed over: the album list states how many images it holds
    // (above 0), at least that many of its images are recorded as complete, none of its
    // recorded images is incomplete, and its last walk read every page it began and saw the
    // count the list states now.
    static bool isUnchanged(ImageDB *db, const RemoteAlbum &album);
    static bool isUnchanged(const RemoteAlbum &album, const AlbumRecord &record);
    // How many new images the walk of an album that is not unchanged looks for before it
    // ends: the album list's count less its complete images. -1, to walk to the end, when the
    // count cannot be read or is no more than the complete images, when the album holds
    // incomplete images, when its last walk left pages unread, or with fullWalk.
    static int newImagesWanted(const RemoteAlbum &album, const AlbumRecord &record, bool fullWalk);
    // The run's closing text. When something was lost: first every kind of image, page and
    // album that was lost, with its count (the failed images with their most common reason),
    // and the albums the service's pauses ended with pauseText(); then the albums downloaded
    // and images saved, and what was passed over for holding nothing. Only a run that lost
    // nothing is said to have succeeded.
    static QString closingText(const RunSummary &summary);
    // When the service's pauses ended albums: "服务器要求暂停到 HH:MM" and how many; empty
    // otherwise. For the window's closing text.
    static QString pauseText(const RunSummary &summary);
    // The run line after a stop: how many images the run kept, and how many failed and why.
    static QString stoppedText(const RunSummary &summary);
    AlbumControl *albumControl() const { return m_albumControl; }
    ImageControl *imageControl() const { return m_imageControl; }
    SlowDownWatch *slowDownWatch() const { return m_slowDownWatch; }

signals:
    void showMessage(int index, const QString &msg);
    void finishedAllAlbums(bool result);
    void stoppedAllAlbums(bool result);
    // An album is handed to the album control; number counts from 1 in the run.
    void startedAlbum(int number, const RemoteAlbum &album);
    // An album of image count 0 (one that asks a question before it opens) is passed over.
    void skippedAlbum(int number, const RemoteAlbum &album);
    // An album that holds nothing new is passed over without reading its pages.
    void unchangedAlbum(int number, const RemoteAlbum &album);
    // How far the run has come: images ended (downloaded or failed) of those queued so
    // far in the run, and the album under way (from 1) of the albums handed over.
    // Emitted when an album starts and whenever the counts change.
    void progressChanged(int finishedImages, int queuedImages, int albumNumber, int albumCount);
    // The same moments, with everything a display of how much is left needs; emitted
    // whenever any of it changes.
    void runProgressChanged(const RunProgress &progress);
    // The album was given up before it was done; reason says why in a few words.
    void albumFailed(int number, const RemoteAlbum &album, const QString &reason);
    // A page of the album under way could not be read (page 1 is the first).
    void pageFailed(int number, const RemoteAlbum &album, int page, const QString &reason);
    // An image has failed for good; reason says why in a few words.
    void imageFailed(const RemoteImage &image, const QString &reason);

public slots:
    void receiveMessage(int index, const QString &msg);
    void startGetNextAlbum();

private:
    // The run's own counts; the album control and the image control keep theirs.
    struct RunCounts
    {
        // Albums taken from the list so far; the number of the album under way.
        int albumCounter = 0;
        int albumsDownloaded = 0;
        int albumsUnchanged = 0;
        int albumsQuestion = 0;
        int albumsEmpty = 0;
        // The complete images of the unchanged albums.
        int unchangedImages = 0;
        // The complete images of albums whose walk ended once their new images were found,
        // on pages that were not read.
        int unreadImages = 0;
        int albumsPaused = 0;
        QDateTime pausedUntil;
        // What the records said of the album under way when it started.
        AlbumRecord record;
        // An album has been handed to the album control and has not ended yet.
        bool albumUnderWay = false;
        // What the albums not yet started state, and what the albums that have ended turned
        // out to hold.
        int imagesOfAlbumsAhead = 0;
        int imagesOfAlbumsEnded = 0;
        // How many images failed for each reason, and the reason of the most (the first to
        // reach that count).
        QHash<QString, int> failureReasons;
        QString commonFailureReason;
    };

    RunSummary countsNow() const;
    void noteImageFailure(const QString &reason);
    // The album under way has ended (done or given up).
    void albumEnded();
    void reportProgress();
    void nextAlbumLater(int delayMs);
    // The service's pauses held the album longer than the limit.
    void giveUpAlbum(const QString &reason);

    bool m_running = false;
    QVector<RemoteAlbum> m_albums;
    int m_selectedAlbums = 0;
    RunCounts m_run;
    // What the last run did, from its end or stop on.
    RunSummary m_summary;
    AlbumControl *m_albumControl;
    ImageControl *m_imageControl;
    SlowDownWatch *m_slowDownWatch;
    // The image workers get a copy of its cookies at each start.
    QPointer<QNetworkCookieJar> m_cookieJar;
    // A skipped album's successor waits briefly; that wait must not outlive its run.
    quint64 m_runSerial = 0;
    // What the progress signals last said, so that only changes are reported.
    QVector<int> m_lastProgress;
    std::optional<RunProgress> m_lastRunProgress;
};
