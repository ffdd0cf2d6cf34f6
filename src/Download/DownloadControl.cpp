#include "DownloadControl.h"

#include <QNetworkCookieJar>
#include <QTimer>

#include "Browser/CookieJar.h"
#include "Database/ImageDB.h"
#include "Download/AlbumControl.h"
#include "Logger/Logger.h"
#include "Service/SlowDownWatch.h"
#include "Transfer/ImageControl.h"

DownloadControl::DownloadControl(QObject *parent)
    : QObject(parent)
    , m_albumControl(new AlbumControl(this))
    , m_imageControl(new ImageControl(this))
    , m_slowDownWatch(new SlowDownWatch(this))
{
    // Progress reaches the window through its queue.
    qRegisterMetaType<RunProgress>("RunProgress");
    qRegisterMetaType<RunSummary>("RunSummary");
    m_albumControl->setImageControl(m_imageControl);
    m_imageControl->setPagesDoneCheck([this] { return m_albumControl->allPagesDone(); });
    initialize();

    connect(m_imageControl, &ImageControl::finishedImage, this, &DownloadControl::startGetNextAlbum,
            Qt::QueuedConnection);
    connect(m_albumControl, &AlbumControl::showMessage, this, &DownloadControl::receiveMessage,
            Qt::QueuedConnection);
    connect(m_imageControl, &ImageControl::showMessage, this, &DownloadControl::receiveMessage,
            Qt::QueuedConnection);
    connect(m_imageControl, &ImageControl::imageFailed, this,
            [this](const RemoteImage &image, const QString &reason) {
                noteImageFailure(reason);
                emit imageFailed(image, reason);
            });
    connect(m_albumControl, &AlbumControl::pageFailed, this,
            [this](int page, const QString &reason) {
                emit pageFailed(m_run.albumCounter, m_albumControl->album(), page, reason);
            });
    connect(m_albumControl, &AlbumControl::albumGivenUp, this, [this](const QString &reason) {
        emit albumFailed(m_run.albumCounter, m_albumControl->album(), reason);
    });
    // The album's pauses are those of the hosts its pages and images come from.
    connect(m_albumControl, &AlbumControl::usesHosts, m_slowDownWatch,
            [this](const QStringList &hosts) {
                for (const QString &host : hosts)
                    m_slowDownWatch->followHost(host);
            });
    // A pause of the service shows on the run line, which gets its text back afterwards.
    connect(m_slowDownWatch, &SlowDownWatch::showMessage, this, &DownloadControl::showMessage);
    connect(this, &DownloadControl::showMessage, m_slowDownWatch, &SlowDownWatch::noteMessage);
    connect(m_slowDownWatch, &SlowDownWatch::limitReached, this, &DownloadControl::giveUpAlbum,
            Qt::QueuedConnection);
}

DownloadControl::~DownloadControl()
{
    // The image control's workers must not outlive the album control they ask.
    m_imageControl->setPagesDoneCheck({});
}

void DownloadControl::initialize()
{
    LOG_TRACE << "initialize";
    m_running = false;
    m_albums.clear();
    m_selectedAlbums = 0;
    m_run = RunCounts();
    m_summary = RunSummary();
    ++m_runSerial;
    m_albumControl->Initialize();
    m_imageControl->initialize();
}

void DownloadControl::setAlbums(const QVector<RemoteAlbum> &albums)
{
    m_albums = albums;
    m_selectedAlbums = albums.size();
}

void DownloadControl::setCache(QAbstractNetworkCache *cache)
{
    m_albumControl->setCache(cache);
}

void DownloadControl::setCookieJar(QNetworkCookieJar *jar)
{
    m_cookieJar = jar;
    m_albumControl->setCookieJar(jar);
}

void DownloadControl::setPageStartDelay(int msec)
{
    m_albumControl->setPageStartDelay(msec);
}

void DownloadControl::setRetryDelay(int msec)
{
    m_imageControl->setRetryDelay(msec);
}

const RunTarget &DownloadControl::target() const
{
    return m_albumControl->target();
}

void DownloadControl::start(const RunTarget &target)
{
    m_run = RunCounts();
    for (const RemoteAlbum &album : qAsConst(m_albums))
        m_run.imagesOfAlbumsAhead += qMax(album.count, 0);
    m_summary = RunSummary();
    ++m_runSerial;
    m_albumControl->setTarget(target);
    m_albumControl->Initialize();
    m_imageControl->initialize();
    // The jar lives on this thread; the workers send what it held when the run began.
    m_imageControl->setCookies(CookieJar::cookiesOf(m_cookieJar));
    m_running = true;
    m_lastProgress.clear();
    m_lastRunProgress.reset();
    startGetNextAlbum();
}

void DownloadControl::startGetNextAlbum()
{
    if (!m_running)
        return;

    // With albums still to come, this is the end of the one under way.
    if (m_albums.isEmpty() && (!m_albumControl->allPagesDone() || !m_imageControl->allImagesDone()))
        return;
    // The database keeps us waiting in an event loop, in which the run may be stopped.
    const quint64 serial = m_runSerial;
    if (m_run.albumUnderWay) {
        albumEnded();
        if (serial != m_runSerial)
            return;
    }

    if (m_albums.isEmpty()) {
        reportProgress();
        m_summary = countsNow();
        emit showMessage(-1, QString());
        const QString text = closingText(m_summary);
        emit showMessage(0, text);
        LOG_TRACE.noquote() << "msg:" << text;
        m_slowDownWatch->end();
        emit finishedAllAlbums(true);
        m_running = false;
        return;
    }

    const RemoteAlbum album = m_albums.takeFirst();
    ++m_run.albumCounter;
    m_run.imagesOfAlbumsAhead -= qMax(album.count, 0);

    if (album.count == 0) {
        ++(album.question ? m_run.albumsQuestion : m_run.albumsEmpty);
        // The title is the site's text, shown as rich text.
        const QString skipped =
            album.question ? tr("相册<font color=red> %1 </font>需要回答问题才能打开，已跳过")
                                 .arg(album.title.toHtmlEscaped())
                           : tr("相册<font color=green> %1 </font>没有图片，已跳过")
                                 .arg(album.title.toHtmlEscaped());
        emit showMessage(1, skipped);
        LOG_TRACE.noquote() << "msg:" << skipped;
        emit skippedAlbum(m_run.albumCounter, album);
        reportProgress();
        nextAlbumLater(kSkipDelay);
        return;
    }

    const AlbumRecord record = albumRecord(m_albumControl->imageDB(), album);
    if (serial != m_runSerial)
        return;
    if (!target().fullWalk && isUnchanged(album, record)) {
        ++m_run.albumsUnchanged;
        m_run.unchangedImages += record.complete;
        m_run.imagesOfAlbumsEnded += record.complete;
        const QString unchanged = tr("相册<font color=green> %1 </font>没有新图片，未重新读取")
                                      .arg(album.title.toHtmlEscaped());
        emit showMessage(1, unchanged);
        LOG_TRACE.noquote() << "msg:" << unchanged;
        emit unchangedAlbum(m_run.albumCounter, album);
        reportProgress();
        nextAlbumLater(0);
        return;
    }

    // The title is the site's text, shown as rich text.
    const QString text =
        tr("<b>准备下载<font color=green> %1 </font></b>...").arg(album.title.toHtmlEscaped());
    emit showMessage(0, text);
    LOG_TRACE.noquote() << "msg:" << text;
    emit startedAlbum(m_run.albumCounter, album);

    m_albumControl->setAlbum(album);
    m_albumControl->setAlbumNumber(m_run.albumCounter);
    const int wanted = newImagesWanted(album, record, target().fullWalk);
    m_albumControl->setNewImagesWanted(wanted);
    if (wanted > 0)
        LOG_TRACE.noquote() << "New images to find in" << album.title << ":" << wanted;
    m_run.albumUnderWay = true;
    m_run.record = record;
    m_slowDownWatch->begin();
    m_albumControl->startAnalyzeAlbum();
    reportProgress();
}

void DownloadControl::albumEnded()
{
    m_run.albumUnderWay = false;
    int unread = 0;
    if (m_albumControl->walkEnd() == AlbumControl::WalkEnd::NewImagesFound) {
        // The pages not read hold only images recorded as complete.
        unread = qMax(0, m_run.record.complete - m_albumControl->skippedInAlbum());
        m_run.unreadImages += unread;
    }
    if (!m_albumControl->albumFailed()) {
        ++m_run.albumsDownloaded;
        // What the next run compares with: the count the list stated, and the pages that
        // could not be read.
        const RemoteAlbum &album = m_albumControl->album();
        if (ImageDB *db = m_albumControl->imageDB(); db && album.key >= 0)
            db->setAlbumWalk(album.key, album.count, m_albumControl->pagesFailed());
    }
    // From now on the album counts for what it turned out to hold.
    m_run.imagesOfAlbumsEnded +=
        m_imageControl->finishedInAlbum() + m_albumControl->skippedInAlbum() + unread;
}

RunSummary DownloadControl::summary() const
{
    return m_running ? countsNow() : m_summary;
}

RunSummary DownloadControl::countsNow() const
{
    RunSummary counts;
    counts.albums = m_selectedAlbums;
    counts.albumsDownloaded = m_run.albumsDownloaded;
    counts.albumsUnchanged = m_run.albumsUnchanged;
    counts.albumsQuestion = m_run.albumsQuestion;
    counts.albumsEmpty = m_run.albumsEmpty;
    counts.albumsFailed = m_albumControl->albumsFailedInRun();
    counts.albumsPaused = m_run.albumsPaused;
    counts.pausedUntil = m_run.pausedUntil;
    // Images that failed, or that the server said are gone, were not saved.
    counts.imagesFailed = m_imageControl->failedInRun();
    counts.imagesNotices = m_imageControl->noticesInRun();
    counts.imagesSaved =
        m_imageControl->finishedInRun() - counts.imagesFailed - counts.imagesNotices;
    // The images of albums not read again are downloaded before as well.
    counts.imagesSkipped =
        m_albumControl->skippedInRun() + m_run.unchangedImages + m_run.unreadImages;
    counts.pagesFailed = m_albumControl->pagesFailedInRun();
    counts.imageFailureReason = m_run.commonFailureReason;
    counts.otherImageFailureReasons = m_run.failureReasons.size() > 1;
    return counts;
}

void DownloadControl::noteImageFailure(const QString &reason)
{
    if (!m_running || reason.isEmpty())
        return;
    const int count = ++m_run.failureReasons[reason];
    if (count > m_run.failureReasons.value(m_run.commonFailureReason))
        m_run.commonFailureReason = reason;
}

RunProgress DownloadControl::progress() const
{
    RunProgress progress;
    progress.albumNumber = m_run.albumCounter;
    progress.albumCount = m_selectedAlbums;
    progress.queuedImages = m_imageControl->queuedInRun();
    progress.summary = summary();
    int underWay = 0;
    if (m_run.albumUnderWay) {
        const int stated = m_albumControl->statedImages();
        progress.albumStatedImages = stated >= 0 ? stated : m_albumControl->album().count;
        progress.albumEndedImages = m_imageControl->finishedInAlbum();
        progress.albumSkippedImages = m_albumControl->skippedInAlbum();
        underWay = qMax(qMax(progress.albumStatedImages, 0),
                        progress.albumEndedImages + progress.albumSkippedImages);
    }
    progress.statedImages = m_run.imagesOfAlbumsEnded + underWay + m_run.imagesOfAlbumsAhead;
    return progress;
}

void DownloadControl::nextAlbumLater(int delayMs)
{
    const quint64 serial = m_runSerial;
    QTimer::singleShot(delayMs, this, [this, serial] {
        if (serial == m_runSerial)
            startGetNextAlbum();
    });
}

DownloadControl::AlbumRecord DownloadControl::albumRecord(ImageDB *db, const RemoteAlbum &album)
{
    AlbumRecord record;
    // An album never recorded says nothing about what is new.
    if (!db || album.key < 0)
        return record;
    const std::optional<AlbumImageCounts> counts = db->getAlbumImageCounts(album.key);
    if (!counts)
        return record;
    record.known = true;
    record.recorded = counts->recorded;
    record.complete = counts->complete;
    if (const std::optional<AlbumWalk> walk = db->getAlbumWalk(album.key)) {
        record.lastStatedCount = walk->statedCount;
        record.pagesFailed = walk->pagesFailed;
    }
    return record;
}

bool DownloadControl::isUnchanged(ImageDB *db, const RemoteAlbum &album)
{
    return isUnchanged(album, albumRecord(db, album));
}

bool DownloadControl::isUnchanged(const RemoteAlbum &album, const AlbumRecord &record)
{
    // A count that is unknown says nothing about what is new; one other than the last walk
    // saw may hide images removed and others added; a page that failed hid what it holds.
    if (!record.known || album.count <= 0 || record.pagesFailed > 0)
        return false;
    if (record.lastStatedCount >= 0 && record.lastStatedCount != album.count)
        return false;
    return record.complete >= album.count && record.recorded == record.complete;
}

int DownloadControl::newImagesWanted(const RemoteAlbum &album, const AlbumRecord &record,
                                     bool fullWalk)
{
    if (fullWalk || !record.known || album.count <= 0 || record.recorded != record.complete ||
        record.pagesFailed > 0)
        return -1;
    const int wanted = album.count - record.complete;
    return wanted > 0 ? wanted : -1;
}

namespace {

// The failed images with why most of them failed; the reason is the engine's own text, which
// may hold the service's album titles.
QString failedImagesText(const RunSummary &summary)
{
    QString text =
        DownloadControl::tr("<font color=red> %1 </font>张图片未能下载").arg(summary.imagesFailed);
    if (summary.imageFailureReason.isEmpty())
        return text;
    const QString reason = summary.imageFailureReason.toHtmlEscaped();
    return text + (summary.otherImageFailureReasons ? DownloadControl::tr("（%1 等）").arg(reason)
                                                    : DownloadControl::tr("（%1）").arg(reason));
}

} // namespace

QString DownloadControl::closingText(const RunSummary &summary)
{
    // What was lost comes first, so that a line too narrow for all of it never hides a loss
    // behind what was read; the albums the service's pauses ended are said with the pause.
    QStringList lost;
    if (summary.imagesFailed > 0)
        lost.append(failedImagesText(summary));
    if (summary.imagesNotices > 0)
        lost.append(tr("<font color=red> %1 </font>张已在服务器端删除").arg(summary.imagesNotices));
    if (summary.pagesFailed > 0)
        lost.append(tr("<font color=red> %1 </font>个分页未能读取").arg(summary.pagesFailed));
    const int failed = summary.albumsFailed - summary.albumsPaused;
    if (failed > 0)
        lost.append(tr("<font color=red> %1 </font>个相册未能下载").arg(failed));
    if (summary.albumsQuestion > 0)
        lost.append(tr("<font color=red> %1 </font>个相册需要回答问题，已跳过")
                        .arg(summary.albumsQuestion));
    const QString paused = pauseText(summary);
    if (!paused.isEmpty())
        lost.append(paused);

    // Albums that hold nothing to fetch are no loss.
    QString passed;
    if (summary.albumsEmpty > 0)
        passed += tr("，<font color=green> %1 </font>个相册没有图片").arg(summary.albumsEmpty);
    if (summary.albumsUnchanged > 0)
        passed +=
            tr("，<font color=green> %1 </font>个相册没有新图片").arg(summary.albumsUnchanged);

    const bool anythingDone = summary.albumsDownloaded > 0 || summary.imagesSaved > 0;
    if (lost.isEmpty()) {
        const QString done =
            anythingDone ? tr("<b>成功下载<font color=green> %1 </font>个相册<font color=green> %2 "
                              "</font>张图片")
                               .arg(summary.albumsDownloaded)
                               .arg(summary.imagesSaved)
                         : tr("<b>没有下载新图片");
        return done + passed + QStringLiteral("</b>");
    }
    // The service's pauses alone: nothing else to say.
    if (!anythingDone && passed.isEmpty() && lost.size() == 1 && !paused.isEmpty())
        return QStringLiteral("<b>") + paused + QStringLiteral("</b>");
    const QString done = anythingDone ? tr("已下载<font color=green> %1 </font>个相册<font "
                                           "color=green> %2 </font>张图片")
                                            .arg(summary.albumsDownloaded)
                                            .arg(summary.imagesSaved)
                                      : tr("没有下载新图片");
    return QStringLiteral("<b>") + lost.join(tr("，")) + tr("；") + done + passed +
           QStringLiteral("</b>");
}

QString DownloadControl::stoppedText(const RunSummary &summary)
{
    const QString failed =
        summary.imagesFailed > 0 ? tr("，") + failedImagesText(summary) : QString();
    return tr("<b><font color=red>用户终止下载</font>，已保存<font color=green> %1 "
              "</font>张图片")
               .arg(summary.imagesSaved) +
           failed + QStringLiteral("</b>");
}

QString DownloadControl::pauseText(const RunSummary &summary)
{
    if (summary.albumsPaused <= 0)
        return QString();
    return tr("<font color=red>服务器要求暂停到 %1</font>，<font color=red> %2 "
              "</font>个相册未能下载")
        .arg(SlowDownWatch::clockText(summary.pausedUntil))
        .arg(summary.albumsPaused);
}

void DownloadControl::giveUpAlbum(const QString &reason)
{
    // A verdict on an album that has ended since is stale.
    if (!m_running || !m_albumControl->isRunning() || m_slowDownWatch->reason() != reason)
        return;
    const RemoteAlbum album = m_albumControl->album();
    m_albumControl->giveUpAlbum(reason);
    const QDateTime resumeAt = m_slowDownWatch->resumeAt();
    ++m_run.albumsPaused;
    if (!m_run.pausedUntil.isValid() || resumeAt > m_run.pausedUntil)
        m_run.pausedUntil = resumeAt;
    // The title is the site's text, shown as rich text.
    const QString text =
        tr("服务器要求暂停到 %1（超过 %2 秒），相册<font color=red> %3 </font>未能下载")
            .arg(SlowDownWatch::clockText(resumeAt))
            .arg(SlowDownWatch::limitSeconds())
            .arg(album.title.toHtmlEscaped());
    emit showMessage(1, text);
    LOG_TRACE.noquote() << "msg:" << text;
    emit albumFailed(m_run.albumCounter, album, reason);
    m_slowDownWatch->end();
    // The next album follows through finishedImage.
    m_imageControl->abandonAlbum();
}

void DownloadControl::stop()
{
    if (!m_running)
        return;
    LOG_TRACE << "Stop";
    // Taken before the engine below forgets its counts.
    const RunSummary stopped = countsNow();
    m_albumControl->stop();
    m_imageControl->stop();
    m_slowDownWatch->end();
    initialize();
    m_summary = stopped;

    emit showMessage(-1, QString());
    emit showMessage(0, stoppedText(stopped));
    emit stoppedAllAlbums(true);
    m_running = false;
}

void DownloadControl::receiveMessage(int index, const QString &msg)
{
    emit showMessage(index, msg);
    // Every change of the image counts (a page's images queued, an image ended) is
    // followed by a message of the album or image control.
    reportProgress();
}

void DownloadControl::reportProgress()
{
    if (!m_running)
        return;
    const QVector<int> progress = {m_imageControl->finishedInRun(), m_imageControl->queuedInRun(),
                                   m_run.albumCounter, m_selectedAlbums};
    if (progress != m_lastProgress) {
        m_lastProgress = progress;
        emit progressChanged(progress[0], progress[1], progress[2], progress[3]);
    }
    const RunProgress now = this->progress();
    if (m_lastRunProgress && *m_lastRunProgress == now)
        return;
    m_lastRunProgress = now;
    emit runProgressChanged(now);
}
