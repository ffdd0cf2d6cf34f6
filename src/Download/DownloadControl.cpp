#include "DownloadControl.h"

#include <QNetworkCookieJar>
#include <QTimer>

#include "Common/Config.h"
#include "Database/ImageDB.h"
#include "Download/AlbumControl.h"
#include "Download/ImageControl.h"
#include "Logger/Logger.h"
#include "Service/SlowDownWatch.h"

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
    connect(m_imageControl, &ImageControl::imageFailed, this, &DownloadControl::imageFailed);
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

void DownloadControl::start()
{
    m_run = RunCounts();
    for (const RemoteAlbum &album : qAsConst(m_albums))
        m_run.imagesOfAlbumsAhead += qMax(album.count, 0);
    m_summary = RunSummary();
    m_fullWalk = Config::instance()->fullWalk();
    ++m_runSerial;
    m_albumControl->Initialize();
    m_imageControl->initialize();
    // The jar lives on this thread; the workers send what it held when the run began.
    m_imageControl->setCookies(ImageControl::cookiesOf(m_cookieJar));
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
    if (m_run.albumUnderWay)
        albumEnded();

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

    int complete = 0;
    if (!m_fullWalk && isUnchanged(m_albumControl->imageDB(), album, &complete)) {
        ++m_run.albumsUnchanged;
        m_run.unchangedImages += complete;
        m_run.imagesOfAlbumsEnded += complete;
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
    m_run.albumUnderWay = true;
    m_slowDownWatch->begin();
    m_albumControl->startAnalyzeAlbum();
    reportProgress();
}

void DownloadControl::albumEnded()
{
    m_run.albumUnderWay = false;
    if (!m_albumControl->albumFailed())
        ++m_run.albumsDownloaded;
    // From now on the album counts for what it turned out to hold.
    m_run.imagesOfAlbumsEnded +=
        m_imageControl->finishedInAlbum() + m_albumControl->skippedInAlbum();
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
    // Images that failed, or that the server said are gone, were not saved.
    counts.imagesFailed = m_imageControl->failedInRun();
    counts.imagesNotices = m_imageControl->noticesInRun();
    counts.imagesSaved =
        m_imageControl->finishedInRun() - counts.imagesFailed - counts.imagesNotices;
    // The images of albums not read again are downloaded before as well.
    counts.imagesSkipped = m_albumControl->skippedInRun() + m_run.unchangedImages;
    counts.pagesFailed = m_albumControl->pagesFailedInRun();
    return counts;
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

bool DownloadControl::isUnchanged(ImageDB *db, const RemoteAlbum &album, int *complete)
{
    // A count that is unknown, or an album never recorded, says nothing about what is new.
    if (!db || album.count <= 0 || album.key < 0)
        return false;
    int recorded = 0;
    int done = 0;
    if (!db->getAlbumImageCounts(album.key, recorded, done))
        return false;
    if (complete)
        *complete = done;
    return done >= album.count && recorded == done;
}

QString DownloadControl::closingText(const RunSummary &summary)
{
    QString text = tr("<b>成功下载<font color=green> %1 </font>个相册<font color=green> %2 "
                      "</font>张图片")
                       .arg(summary.albums)
                       .arg(summary.imagesSaved);
    if (summary.imagesFailed > 0)
        text += tr("，失败<font color=red> %1 </font>张").arg(summary.imagesFailed);
    if (summary.albumsUnchanged > 0)
        text += tr("，<font color=green> %1 </font>个相册没有新图片").arg(summary.albumsUnchanged);
    return text + QStringLiteral("</b>");
}

void DownloadControl::giveUpAlbum(const QString &reason)
{
    // A verdict on an album that has ended since is stale.
    if (!m_running || !m_albumControl->isRunning() || m_slowDownWatch->reason() != reason)
        return;
    const RemoteAlbum album = m_albumControl->album();
    m_albumControl->giveUpAlbum(reason);
    // The title is the site's text, shown as rich text.
    const QString text = tr("服务器要求暂停超过 %1 秒，相册<font color=red> %2 </font>未能下载")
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
    emit showMessage(0, tr("<b><font color=red>用户终止下载</font></b>"));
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
