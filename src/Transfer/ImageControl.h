#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

#include "Common/Records.h"
#include "Transfer/ImageDownload.h"

class QThread;
class QTimer;

// Runs the image downloads of a run: a queue filled page by page and a fixed pool
// of workers, each an ImageDownload on a thread of its own that stays up from image to
// image. The control hands images to idle workers; a busy one takes its next image from
// the queue itself as the last one ends, so that no image waits for the main thread.
// Lives on the main thread; every worker's end comes back here through the event queue,
// and only the main thread counts.
class ImageControl final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ImageControl)

public:
    static constexpr int kWorkers = 5;
    // Ends of images are counted (and shown) at most once in this many milliseconds.
    static constexpr int kCountSpacing = 10;

    explicit ImageControl(QObject *parent = nullptr);
    ~ImageControl() override;

    void initialize();
    void addImages(const QVector<RemoteImage> &images);
    // Images of the album that were found but cannot be fetched in this run (they could
    // not be recorded): counted as failed, so that the run does not pass for complete.
    void addFailedImages(int count);
    void startGetImage();
    void emitFinish(bool result);
    // Blocks until every worker thread has ended.
    void stop();
    // Ends the album at once (it has been given up): stops every worker, like stop(), but
    // keeps the run's counts; images that never ended are dropped from them. Emits
    // finishedImage(false).
    void abandonAlbum();
    void resetAlbumCounters();
    bool allImagesDone() const;

    // What the images a worker takes from now on are fetched and named under (from the run's
    // target); the defaults until set.
    void setLimits(const ImageLimits &limits);

    // Tells whether every page of the current album has been scraped (the album
    // control's allPagesDone()). Without one, the pages count as done.
    void setPagesDoneCheck(std::function<bool()> check) { m_pagesDone = std::move(check); }

    // The cookies image requests may carry in this run: a copy taken on the main thread
    // (the jar itself is not thread-safe), handed to every worker; each worker's own jar
    // sends a cookie only to the hosts it belongs to. Set while idle, before the run.
    void setCookies(const QList<QNetworkCookie> &cookies);
    QList<QNetworkCookie> cookies() const { return m_cookies; }

    bool isRunning() const { return m_running; }
    int queuedImages() const;
    int finishedInAlbum() const { return m_finishedInAlbum; }
    int failedInAlbum() const { return m_failedInAlbum; }
    int queuedInRun() const { return m_queuedInRun; }
    int finishedInRun() const { return m_finishedInRun; }
    int failedInRun() const { return m_failedInRun; }
    // Images the server answered with a page saying they are gone: finished, not failed,
    // and not downloaded either.
    int noticesInAlbum() const { return m_noticesInAlbum; }
    int noticesInRun() const { return m_noticesInRun; }

    ImageDownload *download(int index) const { return m_downloads.value(index); }
    QThread *thread(int index) const { return m_threads.value(index); }

    // Tuning for tests and benchmarks, passed to every worker; set while idle.
    void setWatchdogInterval(int msec);
    void setRetryDelay(int msec);

signals:
    void showMessage(int index, const QString &msg);
    void finishedImage(bool result);
    // An image has failed for good; reason says why in a few words (ImageDownload).
    void imageFailed(const RemoteImage &image, const QString &reason);

public slots:
    void receiveMessage(int index, const QString &msg);
    void startNextImage(int index);

private:
    struct Work;

    // Counts what the workers have reported and goes on with the queue or ends the album.
    void countEnds();
    // Counts what the workers have reported since the last look; how many.
    int countReported();
    // Counts one image that has ended, and says so on the image line.
    void countEnded(const ImageDownload::Ended &end);
    bool takeQueued(RemoteImage *image, ImageLimits *limits);
    void dropQueued();
    bool pagesDone() const { return !m_pagesDone || m_pagesDone(); }

    bool m_running = false;
    // The queue of images waiting for a worker, shared with the workers.
    std::unique_ptr<Work> m_work;
    QVector<QThread *> m_threads;
    QVector<ImageDownload *> m_downloads;
    // A worker is handed a new image only after its last one has been counted.
    QVector<bool> m_busy;
    std::function<bool()> m_pagesDone;
    QTimer *m_countTimer;
    QElapsedTimer m_lastCount;
    QSet<QString> m_urlsInAlbum;
    int m_finishedInAlbum = 0;
    int m_failedInAlbum = 0;
    int m_queuedInRun = 0;
    int m_finishedInRun = 0;
    int m_failedInRun = 0;
    int m_noticesInAlbum = 0;
    int m_noticesInRun = 0;
    QList<QNetworkCookie> m_cookies;
};
