#include "ImageControl.h"

#include <QThread>

#include "Browser/CookieJar.h"
#include "Download/ImageDownload.h"
#include "Logger/Logger.h"

ImageControl::ImageControl(QObject *parent)
    : QObject(parent)
    , m_busy(kWorkers, false)
{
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
        // The thread stays up from image to image; the worker's index comes back to the main
        // thread with the end of each.
        connect(
            download, &ImageDownload::finished, this, [this, i] { startNextImage(i); },
            Qt::QueuedConnection);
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
    m_queue.clear();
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
        m_queue.append(image);
        ++m_queuedInRun;
    }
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
    return m_queue.isEmpty() && m_queuedInRun == m_finishedInRun;
}

void ImageControl::startGetImage()
{
    if (!m_queue.isEmpty())
        m_running = true;
    LOG_TRACE << "Start get image.";
    for (int i = 0; i < kWorkers; ++i) {
        if (m_queue.isEmpty()) {
            LOG_TRACE << "No images to download.";
            return;
        }
        ImageDownload *download = m_downloads[i];
        QThread *thread = m_threads[i];
        if (m_busy[i] || !download->isFinished())
            continue;
        const RemoteImage image = m_queue.takeFirst();
        // The settings are read here, on the main thread, once an image.
        download->setImage(image, ImageLimits::fromConfig());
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
    if (!m_running || index < 0 || index >= kWorkers)
        return;
    // Not this worker's image: either counted already (a late signal after a stop) or
    // the worker has been given another since, still under way.
    if (!m_busy[index] || !m_downloads[index]->isFinished())
        return;
    countEnded(index);

    if (!m_queue.isEmpty()) {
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

void ImageControl::countEnded(int index)
{
    m_busy[index] = false;

    const ImageDownload *download = m_downloads[index];
    if (!download->result()) {
        ++m_failedInAlbum;
        ++m_failedInRun;
    } else if (download->outcome() == ImageDownload::Outcome::Notice) {
        ++m_noticesInAlbum;
        ++m_noticesInRun;
    }
    ++m_finishedInAlbum;
    ++m_finishedInRun;

    const QString text =
        m_failedInAlbum > 0
            ? tr("下载完成<font color=green> %1 </font>张图片，失败<font color=red> %2 </font>张")
                  .arg(m_finishedInAlbum)
                  .arg(m_failedInAlbum)
            : tr("下载完成<font color=green> %1 </font>张图片").arg(m_finishedInAlbum);
    emit showMessage(2, text);
    LOG_TRACE.noquote() << "msg:" << text;
    if (!download->result())
        emit imageFailed(download->image(), download->failureReason());
}

void ImageControl::abandonAlbum()
{
    LOG_TRACE << "Album given up.";
    for (int i = 0; i < kWorkers; ++i) {
        // An image that ended by itself before the stop still counts as it ended.
        const bool ended = m_busy[i] && m_downloads[i]->isFinished();
        m_downloads[i]->stop();
        m_threads[i]->quit();
        m_threads[i]->wait();
        if (ended)
            countEnded(i);
        m_busy[i] = false;
    }
    m_queue.clear();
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

QList<QNetworkCookie> ImageControl::cookiesOf(QNetworkCookieJar *jar)
{
    // Qt keeps the list of a plain jar to itself; the program's own jar shows it.
    if (const auto *own = qobject_cast<CookieJar *>(jar))
        return own->storedCookies();
    if (jar)
        LOG_TRACE << "A cookie jar that does not list its cookies: images go without";
    return {};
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
