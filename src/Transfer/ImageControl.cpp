#include "ImageControl.h"

#include <QMutex>
#include <QThread>
#include <QTimer>

#include <utility>

#include "Logger/Logger.h"
#include "Transfer/ImageDownload.h"

// What the workers share with the control: the queue they take their next image from and the
// settings of its images, and the ends they report. The control fills and empties it on the
// main thread; each worker takes and reports on its own.
struct ImageControl::Work
{
    QMutex lock;
    // Taken from the front in constant time, however long it has grown.
    QList<RemoteImage> queue;
    ImageLimits limits;
    QVector<ImageDownload::Ended> ended;
    // The main thread has been told of ends it has not counted yet: ends that come meanwhile
    // are counted with them, without waking it once more.
    bool told = false;
};

ImageControl::ImageControl(QObject *parent)
    : QObject(parent)
    , m_work(std::make_unique<Work>())
    , m_busy(kWorkers, false)
    , m_countTimer(new QTimer(this))
{
    m_countTimer->setSingleShot(true);
    connect(m_countTimer, &QTimer::timeout, this, [this] {
        if (m_running)
            countEnds();
    });
    initialize();
    for (int i = 0; i < kWorkers; ++i) {
        auto *thread = new QThread(this);
        m_threads.append(thread);
        auto *download = new ImageDownload();
        download->setThreadIndex(i);
        m_downloads.append(download);

        // Runs on the ending worker thread itself, while its event dispatcher exists.
        connect(thread, &QThread::finished, download, &ImageDownload::slotThreadFinished,
                Qt::DirectConnection);
        // The thread stays up from image to image. At the end of each the worker reports it
        // and takes the next from the queue itself; its index comes back to the main thread.
        Work *work = m_work.get();
        download->setHandover(
            [this, work, i](ImageDownload::Ended &ended, RemoteImage *next, ImageLimits *limits) {
                bool tell = false;
                {
                    QMutexLocker locker(&work->lock);
                    ended.tookNext = !work->queue.isEmpty();
                    if (ended.tookNext) {
                        *next = work->queue.takeFirst();
                        *limits = work->limits;
                    }
                    work->ended.append(ended);
                    tell = !std::exchange(work->told, true);
                }
                if (ended.tookNext)
                    LOG_TRACE.nospace() << "[thread:" << i << "]"
                                        << " Image start index: " << next->index_in_album;
                if (tell)
                    QMetaObject::invokeMethod(
                        this, [this, i] { startNextImage(i); }, Qt::QueuedConnection);
                return ended.tookNext;
            });
        connect(download, &ImageDownload::showMessage, this, &ImageControl::receiveMessage,
                Qt::QueuedConnection);
        download->moveToThread(thread);
    }
}

ImageControl::~ImageControl()
{
    initialize();
    for (int i = 0; i < kWorkers; ++i) {
        QThread *thread = m_threads[i];
        ImageDownload *download = m_downloads[i];
        download->stop();
        thread->quit();
        thread->wait();

        // The download, its manager and timers are deleted on their own thread: run
        // it once more with nothing to do but that.
        disconnect(download, nullptr, this, nullptr);
        connect(thread, &QThread::started, download, &QObject::deleteLater);
        thread->start();
        thread->quit();
        thread->wait();
    }
}

void ImageControl::initialize()
{
    LOG_TRACE << "initialize";
    m_running = false;
    m_countTimer->stop();
    {
        QMutexLocker locker(&m_work->lock);
        m_work->queue.clear();
        m_work->ended.clear();
        m_work->told = false;
    }
    m_busy.fill(false);
    m_urlsInAlbum.clear();
    m_finishedInAlbum = 0;
    m_failedInAlbum = 0;
    m_queuedInRun = 0;
    m_finishedInRun = 0;
    m_failedInRun = 0;
    m_noticesInAlbum = 0;
    m_noticesInRun = 0;
}

void ImageControl::addImages(const QVector<RemoteImage> &images)
{
    for (const RemoteImage &image : images) {
        // A page that lists an image twice (or a later page that repeats one after
        // the album shifted) would send two workers after the same file.
        if (m_urlsInAlbum.contains(image.url)) {
            LOG_TRACE << "Duplicate image skipped:" << image.index_in_album;
            continue;
        }
        m_urlsInAlbum.insert(image.url);
        QMutexLocker locker(&m_work->lock);
        m_work->queue.append(image);
        ++m_queuedInRun;
    }
}

void ImageControl::setLimits(const ImageLimits &limits)
{
    QMutexLocker locker(&m_work->lock);
    m_work->limits = limits;
}

int ImageControl::queuedImages() const
{
    QMutexLocker locker(&m_work->lock);
    return m_work->queue.size();
}

bool ImageControl::takeQueued(RemoteImage *image, ImageLimits *limits)
{
    QMutexLocker locker(&m_work->lock);
    if (m_work->queue.isEmpty())
        return false;
    *image = m_work->queue.takeFirst();
    *limits = m_work->limits;
    return true;
}

void ImageControl::dropQueued()
{
    QMutexLocker locker(&m_work->lock);
    m_work->queue.clear();
}

void ImageControl::addFailedImages(int count)
{
    if (count <= 0)
        return;
    m_queuedInRun += count;
    m_finishedInRun += count;
    m_finishedInAlbum += count;
    m_failedInRun += count;
    m_failedInAlbum += count;
}

void ImageControl::resetAlbumCounters()
{
    m_finishedInAlbum = 0;
    m_failedInAlbum = 0;
    m_noticesInAlbum = 0;
    m_urlsInAlbum.clear();
}

bool ImageControl::allImagesDone() const
{
    return queuedImages() == 0 && m_queuedInRun == m_finishedInRun;
}

void ImageControl::startGetImage()
{
    {
        QMutexLocker locker(&m_work->lock);
        if (!m_work->queue.isEmpty())
            m_running = true;
    }
    LOG_TRACE << "Start get image.";
    for (int i = 0; i < kWorkers; ++i) {
        if (queuedImages() == 0) {
            LOG_TRACE << "No images to download.";
            return;
        }
        ImageDownload *download = m_downloads[i];
        QThread *thread = m_threads[i];
        if (m_busy[i] || !download->isFinished())
            continue;
        RemoteImage image;
        ImageLimits limits;
        if (!takeQueued(&image, &limits))
            return;
        download->setImage(image, limits);
        m_busy[i] = true;
        // A worker's thread starts with its first image and runs until the control stops.
        if (!thread->isRunning())
            thread->start(QThread::InheritPriority);
        QMetaObject::invokeMethod(download, &ImageDownload::startDownload, Qt::QueuedConnection);
        LOG_TRACE.nospace() << "[thread:" << i << "]"
                            << " Image start index: " << image.index_in_album;
    }
}

void ImageControl::startNextImage(int index)
{
    if (!m_running || index < 0 || index >= kWorkers) {
        // Whatever is left is counted with the next end a worker tells.
        QMutexLocker locker(&m_work->lock);
        m_work->told = false;
        return;
    }
    // Ends that come faster than kCountSpacing are counted together: the workers go on with
    // their next images by themselves, and this thread (the window's) has pages to read.
    const qint64 since = m_lastCount.isValid() ? m_lastCount.elapsed() : kCountSpacing;
    if (since < kCountSpacing) {
        if (!m_countTimer->isActive())
            m_countTimer->start(int(kCountSpacing - since));
        return;
    }
    countEnds();
}

void ImageControl::countEnds()
{
    m_countTimer->stop();
    m_lastCount.start();
    // What has ended since the last look; nothing when it was counted already (the ends of
    // several images may come with one call, and a late call after a stop finds none).
    if (countReported() == 0)
        return;

    if (queuedImages() > 0) {
        startGetImage();
        return;
    }
    LOG_TRACE << "image vector empty.";
    for (int i = 0; i < kWorkers; ++i) {
        if (m_busy[i] || !m_downloads[i]->isFinished()) {
            LOG_TRACE << "Not finished thread:" << i;
            return;
        }
    }
    if (pagesDone() && allImagesDone())
        emitFinish(true);
}

int ImageControl::countReported()
{
    QVector<ImageDownload::Ended> ended;
    {
        QMutexLocker locker(&m_work->lock);
        ended.swap(m_work->ended);
        m_work->told = false;
    }
    for (const ImageDownload::Ended &end : qAsConst(ended))
        countEnded(end);
    return ended.size();
}

void ImageControl::countEnded(const ImageDownload::Ended &end)
{
    // A worker that went on with another image stays busy.
    if (!end.tookNext)
        m_busy[end.index] = false;

    if (!end.result) {
        ++m_failedInAlbum;
        ++m_failedInRun;
    } else if (end.outcome == ImageDownload::Outcome::Notice) {
        ++m_noticesInAlbum;
        ++m_noticesInRun;
    }
    ++m_finishedInAlbum;
    ++m_finishedInRun;

    // Saved ones only: a failed image, or the server's notice that it is gone, is no download.
    QString text = tr("下载完成<font color=green> %1 </font>张图片")
                       .arg(m_finishedInAlbum - m_failedInAlbum - m_noticesInAlbum);
    if (m_failedInAlbum > 0)
        text += tr("，失败<font color=red> %1 </font>张").arg(m_failedInAlbum);
    if (m_noticesInAlbum > 0)
        text += tr("，<font color=red> %1 </font>张已在服务器端删除").arg(m_noticesInAlbum);
    emit showMessage(2, text);
    LOG_TRACE.noquote() << "msg:" << text;
    if (!end.result)
        emit imageFailed(end.image, end.failureReason);
}

void ImageControl::abandonAlbum()
{
    LOG_TRACE << "Album given up.";
    // Nothing more is taken from the queue from here on.
    dropQueued();
    for (int i = 0; i < kWorkers; ++i) {
        m_downloads[i]->stop();
        m_threads[i]->quit();
        m_threads[i]->wait();
    }
    // An image that ended by itself before the stop still counts as it ended.
    countReported();
    m_busy.fill(false);
    m_urlsInAlbum.clear();
    // Queued or stopped, they are the album's loss, not images the run still waits for.
    m_queuedInRun = m_finishedInRun;
    emitFinish(false);
}

void ImageControl::emitFinish(bool result)
{
    LOG_TRACE << "emit finishedImage(true)";
    // Idle before anyone hears of it: a receiver may start the next album at once.
    m_running = false;
    emit finishedImage(result);
}

void ImageControl::stop()
{
    LOG_TRACE << "Stop start.";
    dropQueued();
    for (int i = 0; i < kWorkers; ++i) {
        m_downloads[i]->stop();
        m_threads[i]->quit();
        m_threads[i]->wait();
    }
    initialize();
    LOG_TRACE << "Stop finish.";
}

void ImageControl::receiveMessage(int index, const QString &msg)
{
    emit showMessage(index, msg);
}

void ImageControl::setCookies(const QList<QNetworkCookie> &cookies)
{
    m_cookies = cookies;
    for (ImageDownload *download : qAsConst(m_downloads))
        download->setCookies(cookies);
}

void ImageControl::setWatchdogInterval(int msec)
{
    for (ImageDownload *download : qAsConst(m_downloads))
        download->setWatchdogInterval(msec);
}

void ImageControl::setRetryDelay(int msec)
{
    for (ImageDownload *download : qAsConst(m_downloads))
        download->setRetryDelay(msec);
}
