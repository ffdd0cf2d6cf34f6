#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <optional>

#include "Common/Records.h"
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
    void start();
    void stop();
    void initialize();
    bool isRunning() const { return m_running; }

    // Shared with the browser tab so that the hidden pages are signed in.
    void setCache(QAbstractNetworkCache *cache);
    void setCookieJar(QNetworkCookieJar *jar);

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
    // Whether an album can be passed over: the album list states how many images it holds
    // (above 0), at least that many of its images are recorded as complete, and none of its
    // recorded images is incomplete. complete gets the images recorded as complete.
    static bool isUnchanged(ImageDB *db, const RemoteAlbum &album, int *complete = nullptr);
    // The run's closing text: albums handed over, images saved, failed images, unchanged
    // albums.
    static QString closingText(const RunSummary &summary);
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
        // An album has been handed to the album control and has not ended yet.
        bool albumUnderWay = false;
        // What the albums not yet started state, and what the albums that have ended turned
        // out to hold.
        int imagesOfAlbumsAhead = 0;
        int imagesOfAlbumsEnded = 0;
    };

    RunSummary countsNow() const;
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
    // Every album is read page by page, unchanged or not (Config::fullWalk at the start).
    bool m_fullWalk = false;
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
