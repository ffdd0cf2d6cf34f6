#include "GetJob.h"

#include <QNetworkDiskCache>
#include <QVariant>

#include <utility>

#include "Browser/CookieJar.h"
#include "Common/Config.h"
#include "Console.h"
#include "Database/FolderNames.h"
#include "Database/ImageDB.h"
#include "Download/CoverControl.h"
#include "Download/DownloadControl.h"
#include "Download/RunProgress.h"
#include "Logger/Logger.h"
#include "PageParser/CoverDownload.h"
#include "Service/SharedNetwork.h"
#include "Service/SlowDown.h"
#include "Service/SlowDownWatch.h"

namespace {

// Failed images whose reason is printed as they fail; the rest are in the log.
constexpr int kFailuresShown = 5;

QString countText(int count)
{
    return count < 0 ? QStringLiteral("?") : QString::number(count);
}

} // namespace

GetJob::GetJob(const GetOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_jar(std::make_unique<CookieJar>(nullptr))
    , m_cache(SharedNetwork::createDiskCache(nullptr))
    , m_covers(std::make_unique<CoverControl>())
    , m_download(std::make_unique<DownloadControl>())
{
    // The sign-in is made and kept by the window: writing back the copy read at
    // start-up could put an older sign-in over one made in the window meanwhile.
    m_jar->setSaveEnabled(false);
    // Imported with --cookies or --cookies-from-browser: the file keeps none of these.
    if (!m_options.sessionCookies.isEmpty())
        static_cast<void>(m_jar->adopt(m_options.sessionCookies));
    // A dry run saves nothing but the records of the user and the albums: no cover, no
    // folder, nothing in the cache.
    m_covers->scraper()->setListOnly(m_options.dryRun);
    if (!m_options.dryRun)
        m_covers->setCache(m_cache.get());
    m_covers->setCookieJar(m_jar.get());
    // A dead server or a missing user shows at once, from the list page's own answer; one that
    // keeps the page waiting gets as long as an image may.
    m_covers->setAnswerDeadline(Config::instance()->waitTime() * 1000);
    m_download->setCache(m_cache.get());
    m_download->setCookieJar(m_jar.get());
    if (m_options.pageStartDelayMs)
        m_download->setPageStartDelay(*m_options.pageStartDelayMs);
    if (m_options.retryDelayMs)
        m_download->setRetryDelay(*m_options.retryDelayMs);
    if (m_options.pageTimeoutMs) {
        // The load times out on the tick after TimeoutSeconds() ticks.
        CoverDownload *scraper = m_covers->scraper();
        scraper->setTickInterval(*m_options.pageTimeoutMs / (scraper->TimeoutSeconds() + 1));
    }

    connect(ImageDB::instance(), &ImageDB::signalCannotWrite, this, &GetJob::databaseUnwritable);
    // Every pause of the service shows, whatever the run is doing.
    connect(SlowDown::instance(), &SlowDown::paused, this,
            [this](const QString &host, qint64 msLeft, int status) {
                showPause(host, msLeft, status);
            });
    connect(SlowDown::instance(), &SlowDown::resumed, this,
            [this](const QString &host) { m_pausesShown.remove(host); });
    connect(m_download.get(), &DownloadControl::albumFailed, this,
            [this](int number, const RemoteAlbum &album, const QString &reason) {
                printLine(tr("pavona-weibo-get: album %1 (%2) given up: %3")
                              .arg(number)
                              .arg(Console::printable(album.title), reason));
            });
    connect(m_download.get(), &DownloadControl::pageFailed, this,
            [this](int number, const RemoteAlbum &album, int page, const QString &reason) {
                ++m_pageFailuresSeen;
                if (m_pageFailuresSeen > kFailuresShown + 1)
                    return;
                if (m_pageFailuresSeen > kFailuresShown) {
                    printLine(tr("pavona-weibo-get: further page failures are in the log only"));
                    return;
                }
                printLine(tr("pavona-weibo-get: page %1 of album %2 (%3) failed: %4")
                              .arg(page)
                              .arg(number)
                              .arg(Console::printable(album.title), Console::printable(reason)));
            });
    connect(m_covers.get(), &CoverControl::finishedCover, this, &GetJob::albumListRead);
    connect(m_download.get(), &DownloadControl::finishedAllAlbums, this, &GetJob::downloadFinished);
    connect(m_download.get(), &DownloadControl::startedAlbum, this,
            [this](int number, const RemoteAlbum &album) {
                if (m_progress)
                    m_progress->albumStarted(number, album.title);
                updateProgress();
            });
    connect(m_download.get(), &DownloadControl::skippedAlbum, this,
            [this](int number, const RemoteAlbum &album) {
                if (m_progress)
                    m_progress->albumSkipped(number, album.title, album.question);
            });
    connect(m_download.get(), &DownloadControl::unchangedAlbum, this,
            [this](int number, const RemoteAlbum &album) {
                if (m_progress)
                    m_progress->albumUnchanged(number, album.title);
            });
    connect(m_download.get(), &DownloadControl::runProgressChanged, this, &GetJob::updateProgress);
    connect(m_download.get(), &DownloadControl::imageFailed, this,
            [this](const RemoteImage &image, const QString &reason) {
                ++m_failuresSeen;
                if (m_failuresSeen > kFailuresShown + 1)
                    return;
                if (m_failuresSeen > kFailuresShown) {
                    printLine(tr("pavona-weibo-get: further failures are in the log only"));
                    return;
                }
                printLine(tr("pavona-weibo-get: image %1 in %2 failed: %3 (%4)")
                              .arg(image.index_in_album)
                              .arg(Console::printable(image.directory), Console::printable(reason),
                                   Console::printable(image.url)));
            });
}

GetJob::~GetJob()
{
    // The engine's pages and workers go before the jar and cache they use.
    m_download.reset();
    m_covers.reset();
}

void GetJob::start()
{
    m_target = RunTarget::fromSettings(*Config::instance(), m_options.userId);
    m_covers->setTarget(m_target);
    m_listUrl = albumListUrl(m_options.userId);
    LOG_TRACE.noquote() << "Album list:" << m_listUrl;
    readAlbumList();
}

void GetJob::showPause(const QString &host, qint64 msLeft, int status)
{
    if (m_pausesShown.contains(host) || m_stage == Ended)
        return;
    m_pausesShown.insert(host);
    printLine(tr("pavona-weibo-get: the service asks to slow down (HTTP %1); going on in %2 s "
                 "(%3)")
                  .arg(status)
                  .arg((msLeft + 999) / 1000)
                  .arg(host));
}

void GetJob::printLine(const QString &line)
{
    if (m_progress)
        m_progress->finish();
    Console::err(line);
}

void GetJob::readAlbumList()
{
    m_stage = ReadingList;
    Console::err(tr("Reading the album list of %1...").arg(m_options.userId));
    m_covers->setUrl(m_listUrl);
    m_covers->startGetCover();
}

void GetJob::albumListRead(bool result)
{
    if (m_stage != ReadingList)
        return;
    if (const std::optional<QString> nicky = m_covers->nicky())
        m_target.nicky = *nicky;
    if (!m_covers->signedIn()) {
        end(ListUnreadable, tr("Not signed in: sign in to Weibo in pavona-weibo's browser tab, "
                               "or bring the sign-in of your own browser with --cookies FILE or "
                               "--cookies-from-browser firefox, then try again."));
        return;
    }
    if (!result) {
        end(ListUnreadable, listFailure());
        return;
    }
    m_albums = m_covers->albums();
    if (!m_options.downloads() && !m_options.dryRun) {
        listAlbums();
        return;
    }
    const Outcome<QVector<RemoteAlbum>> selected = selectAlbums();
    if (!selected) {
        end(BadUsage, tr("No such album of %1: %2 (run without --album to list them)")
                          .arg(m_options.userId, Console::printable(selected.errorText())));
        return;
    }
    if (m_options.dryRun)
        planAlbums(*selected);
    else
        startDownload(*selected);
}

QString GetJob::listFailure() const
{
    const CoverControl &covers = *m_covers;
    switch (covers.failure()) {
    case CoverControl::Failure::Answered:
        return tr("The album list %1 answered HTTP %2 %3")
            .arg(m_listUrl, QString::number(covers.failedStatus()),
                 Console::printable(covers.failedPhrase()));
    case CoverControl::Failure::Unreachable:
        return tr("Cannot reach the album list %1: %2")
            .arg(m_listUrl, Console::printable(covers.failureReason()));
    case CoverControl::Failure::NoAnswer:
        return tr("The album list %1 did not answer within %2 seconds.")
            .arg(m_listUrl)
            .arg(Config::instance()->waitTime());
    case CoverControl::Failure::None:
    case CoverControl::Failure::Other:
        break;
    }
    if (!covers.failureReason().isEmpty())
        return tr("Could not read the album list %1: %2").arg(m_listUrl, covers.failureReason());
    return tr("Could not read the album list %1: the page did not have the expected content in "
              "time.")
        .arg(m_listUrl);
}

void GetJob::listAlbums()
{
    const QString nicky = Console::printable(m_target.nicky);
    Console::err(tr("%1 albums of %2 (%3): number, title, stated image count")
                     .arg(m_albums.size())
                     .arg(nicky, m_options.userId));
    for (int i = 0; i < m_albums.size(); ++i) {
        const RemoteAlbum &album = m_albums[i];
        Console::out(QString::number(i + 1) + QLatin1Char('\t') + Console::printable(album.title) +
                     QLatin1Char('\t') + countText(album.count));
    }
    end(Done);
}

void GetJob::planAlbums(const QVector<RemoteAlbum> &albums)
{
    const QString nicky = Console::printable(m_target.nicky);
    Console::err(tr("%1 albums of %2 (%3): number, title, stated image count, what a download "
                    "would do (read, unchanged, question, empty)")
                     .arg(albums.size())
                     .arg(nicky, m_options.userId));
    ImageDB *db = ImageDB::instance();
    const bool fullWalk = m_target.fullWalk;
    int number = 0;
    for (const RemoteAlbum &album : albums) {
        // Numbers are those of the list: the albums chosen follow it in its order.
        while (number < m_albums.size() && (m_albums.at(number).album_url != album.album_url ||
                                            m_albums.at(number).title != album.title))
            ++number;
        ++number;
        // As DownloadControl decides when the download runs.
        QString plan;
        if (album.count == 0 && album.question) {
            plan = QStringLiteral("question");
            ++m_plan.passedOver;
        } else if (album.count == 0) {
            plan = QStringLiteral("empty");
            ++m_plan.passedOver;
        } else if (!fullWalk && DownloadControl::isUnchanged(db, album)) {
            plan = QStringLiteral("unchanged");
            ++m_plan.unchanged;
        } else {
            plan = QStringLiteral("read");
            ++m_plan.toRead;
            m_plan.imagesStated += qMax(album.count, 0);
        }
        Console::out(QString::number(number) + QLatin1Char('\t') + Console::printable(album.title) +
                     QLatin1Char('\t') + countText(album.count) + QLatin1Char('\t') + plan);
    }
    end(Done);
}

Outcome<QVector<RemoteAlbum>> GetJob::selectAlbums() const
{
    // A dry run without --album looks at every album.
    if (m_options.all || m_options.albums.isEmpty())
        return m_albums;
    QVector<bool> chosen(m_albums.size(), false);
    for (const QString &value : m_options.albums) {
        bool isNumber = false;
        const int number = value.toInt(&isNumber);
        int found = -1;
        if (isNumber && number >= 1 && number <= m_albums.size())
            found = number - 1;
        for (int i = 0; found < 0 && i < m_albums.size(); ++i) {
            const QString &title = m_albums[i].title;
            if (title == value || Console::printable(title) == value)
                found = i;
        }
        if (found < 0)
            return Failure::of(Failure::Kind::NotFound, value);
        chosen[found] = true;
    }
    // In the order of the list, each once, as the window hands ticked albums over.
    QVector<RemoteAlbum> selected;
    for (int i = 0; i < m_albums.size(); ++i) {
        if (chosen[i])
            selected.append(m_albums[i]);
    }
    return selected;
}

void GetJob::startDownload(const QVector<RemoteAlbum> &albums)
{
    m_stage = Downloading;
    m_progress = std::make_unique<ProgressReporter>(albums.size(), Console::errIsTerminal());
    m_download->setAlbums(albums);
    m_download->start(m_target);
}

void GetJob::updateProgress()
{
    if (m_stage != Downloading || !m_progress)
        return;
    // Measured against what the album list states for the whole run, as the window's bar is, so
    // that the line says how much is left rather than how much has been found so far.
    const RunProgress progress = m_download->progress();
    const int done = progress.summary.imagesAccounted();
    m_progress->imagesChanged(done, qMax(qMax(progress.statedImages, progress.queuedImages), done));
}

void GetJob::downloadFinished()
{
    if (m_stage != Downloading)
        return;
    updateProgress();
    // The flush below waits in an event loop: a signal arriving there must find
    // the run over rather than stop an engine that has already finished.
    m_stage = Ended;
    m_summary = m_download->summary();
    ImageDB::instance()->flushImageSuccess();
    ImageDB::instance()->setLastDownload(m_options.userId);
    const QString unwritten = ImageDB::instance()->writeFailure();
    if (!unwritten.isEmpty())
        Console::err(QStringLiteral("pavona-weibo-get: ") + unwritten +
                     tr("; what was downloaded is kept."));
    printSummary();
    if (!unwritten.isEmpty())
        end(DatabaseUnwritable);
    else
        end(m_summary.anyFailed() ? SomeFailed : Done);
}

QStringList GetJob::summaryLines(const RunSummary &run)
{
    return {tr("albums: %1").arg(run.albums),
            tr("images downloaded: %1").arg(run.imagesSaved),
            tr("images failed: %1").arg(run.imagesFailed),
            tr("images removed on the server (notice saved): %1").arg(run.imagesNotices),
            tr("images skipped (downloaded before): %1").arg(run.imagesSkipped),
            tr("pages failed: %1").arg(run.pagesFailed),
            tr("albums failed: %1").arg(run.albumsFailed),
            tr("albums unchanged (not read again): %1").arg(run.albumsUnchanged)};
}

void GetJob::printSummary()
{
    if (m_progress)
        m_progress->finish();
    const RunSummary &run = m_summary;
    for (const QString &line : summaryLines(run))
        Console::out(line);
    Console::out(tr("folder: %1")
                     .arg(Console::printable(
                         FolderNames(ImageDB::instance())
                             .userPath(m_target.saveDir, m_target.userId, m_target.nicky))));
    if (run.albumsPaused > 0) {
        Console::err(tr("pavona-weibo-get: the service asks to pause until %1: %2 album(s) given "
                        "up; run again after that time")
                         .arg(SlowDownWatch::clockText(run.pausedUntil))
                         .arg(run.albumsPaused));
    }
}

void GetJob::interrupt(int signalNumber)
{
    const int code = 128 + signalNumber;
    LOG_TRACE << "Signal" << signalNumber;
    switch (m_stage) {
    case Idle:
        end(code);
        return;
    case Ended:
        // Either finished already or finishing: the run's own ending stands.
        return;
    case ReadingList:
        m_stage = Ended;
        m_covers->scraper()->stop();
        end(code, tr("Interrupted."));
        return;
    case Downloading: {
        m_stage = Ended;
        // Stops every page and worker; a file being received stays a hidden
        // partial file and never appears under its final name.
        m_download->stop();
        m_summary = m_download->summary();
        ImageDB::instance()->flushImageSuccess();
        if (m_progress)
            m_progress->finish();
        Console::err(tr("Interrupted; what was downloaded is kept and is skipped next time."));
        printSummary();
        end(code);
        return;
    }
    }
}

void GetJob::databaseUnwritable(const QString &message)
{
    const QString line = message + tr("; the run stops. What was downloaded is kept.");
    if (m_stage == ReadingList) {
        m_covers->scraper()->stop();
        end(DatabaseUnwritable, line);
    } else if (m_stage == Downloading) {
        m_stage = Ended;
        m_download->stop();
        m_summary = m_download->summary();
        if (m_progress)
            m_progress->finish();
        Console::err(QStringLiteral("pavona-weibo-get: ") + line);
        printSummary();
        end(DatabaseUnwritable);
    }
}

void GetJob::end(int code, const QString &message)
{
    // One run, one exit code: a second finished would race the first.
    if (m_ended)
        return;
    m_ended = true;
    m_stage = Ended;
    if (!message.isEmpty())
        Console::err(QStringLiteral("pavona-weibo-get: ") + message);
    LOG_TRACE << "Exit code" << code;
    QMetaObject::invokeMethod(
        this, [this, code] { emit finished(code); }, Qt::QueuedConnection);
}
