#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

#include <memory>

#include "Common/Outcome.h"
#include "Common/Records.h"
#include "Common/RunTarget.h"
#include "Download/RunSummary.h"
#include "GetCommandLine.h"
#include "ProgressReporter.h"

class CookieJar;
class CoverControl;
class DownloadControl;
class QNetworkDiskCache;

// One run of pavona-weibo-get: reads the user's album list as the window does,
// then lists the albums or downloads the chosen ones with the window's engine.
// Ends with finished(exit code).
class GetJob final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(GetJob)

public:
    enum ExitCode {
        Done = 0,
        // Some images, pages or albums failed.
        SomeFailed = 1,
        BadUsage = 2,
        ListUnreadable = 3,
        // Another process is using the working folder or the save folder.
        Locked = 4,
        // No database can be read and written in the working folder.
        DatabaseUnusable = 5,
        // The database could not be written during the run (its disk is full).
        DatabaseUnwritable = 6,
    };

    explicit GetJob(const GetOptions &options, QObject *parent = nullptr);
    ~GetJob() override;

    // What a dry run found a download would do with the albums.
    struct AlbumPlan
    {
        int toRead = 0;
        // What the albums to read state, in all.
        qint64 imagesStated = 0;
        int unchanged = 0;
        // Albums that ask a question, or state no image.
        int passedOver = 0;
    };

    void start();
    // SIGINT or SIGTERM: stop as the window's stop button does.
    void interrupt(int signalNumber);

    // Once finished: the albums the list held, what the download did, what a dry run found.
    int albumsListed() const { return m_albums.size(); }
    const RunSummary &summary() const { return m_summary; }
    const AlbumPlan &plan() const { return m_plan; }
    // The counts of a download as the summary prints them, one a line ("images downloaded: 3").
    static QStringList summaryLines(const RunSummary &run);

signals:
    void finished(int exitCode);

private:
    enum Stage { Idle, ReadingList, Downloading, Ended };

    void showPause(const QString &host, qint64 msLeft, int status);
    // A line on standard error that does not run into the progress bar.
    void printLine(const QString &line);
    void readAlbumList();
    void albumListRead(bool result);
    // Why the album list could not be read, as the run's last line says it.
    QString listFailure() const;
    void listAlbums();
    // The albums --album names, in the list's order; fails (NotFound) with the value that
    // names none.
    Outcome<QVector<RemoteAlbum>> selectAlbums() const;
    void planAlbums(const QVector<RemoteAlbum> &albums);
    void startDownload(const QVector<RemoteAlbum> &albums);
    void updateProgress();
    void downloadFinished();
    void printSummary();
    void end(int code, const QString &message = QString());
    // The records cannot be written: the run stops, keeping what it downloaded.
    void databaseUnwritable(const QString &message);

    GetOptions m_options;
    // The user of the run, the nickname once the list has given it.
    RunTarget m_target;
    Stage m_stage = Idle;
    QString m_listUrl;
    QVector<RemoteAlbum> m_albums;

    // Declared first, gone last: everything below uses the jar and the cache.
    std::unique_ptr<CookieJar> m_jar;
    std::unique_ptr<QNetworkDiskCache> m_cache;
    // Hosts whose pause in effect has been shown.
    QSet<QString> m_pausesShown;
    std::unique_ptr<CoverControl> m_covers;
    std::unique_ptr<DownloadControl> m_download;
    std::unique_ptr<ProgressReporter> m_progress;

    // What the download did, as the engine counted it.
    RunSummary m_summary;
    AlbumPlan m_plan;
    int m_failuresSeen = 0;
    int m_pageFailuresSeen = 0;
    bool m_ended = false;
};
