#include <QDir>
#include <QFile>
#include <QNetworkCookie>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cstdio>

#include "Common/Config.h"
#include "DemoSite.h"
#include "Service/ServiceRequest.h"
#include "Transfer/ImageControl.h"
#include "Transfer/ImageDownload.h"
#include "cli/ManifestCheck.h"
#include "common/CaptureAppender.h"
#include "common/ImageRun.h"
#include "common/ReceivingFiles.h"
#include "common/TestEnvironment.h"

namespace {

constexpr int kFiles = 12;
constexpr qint64 kImageBytes = 24 * 1024;

QString fileName(int i)
{
    return QStringLiteral("i%1.jpg").arg(i);
}

QString sitePath(int i)
{
    return QStringLiteral("/large/") + fileName(i);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int runningThreads(const ImageControl &control)
{
    int running = 0;
    for (int i = 0; i < ImageControl::kWorkers; ++i)
        running += control.thread(i)->isRunning() ? 1 : 0;
    return running;
}

QString doneText(int finished)
{
    return QStringLiteral("下载完成<font color=green> %1 </font>张图片").arg(finished);
}

QNetworkCookie cookie(const QByteArray &value, const QString &domain)
{
    QNetworkCookie cookie("session", value);
    cookie.setDomain(domain);
    cookie.setPath(QStringLiteral("/"));
    return cookie;
}

// Saved images, then those that failed and the server's notices that an image is gone.
QString doneText(int saved, int failed, int notices = 0)
{
    QString text = QStringLiteral("下载完成<font color=green> %1 </font>张图片，失败<font "
                                  "color=red> %2 </font>张")
                       .arg(saved)
                       .arg(failed);
    if (notices > 0)
        text += QStringLiteral("，<font color=red> %1 </font>张已在服务器端删除").arg(notices);
    return text;
}

} // namespace

class TestImageControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyQueueStartsNothing();
    void freeWorkersTakeImagesInOrder();
    void sameImageTwiceIsFetchedOnce();
    void atMostFiveAtOnce();
    void countsPerAlbumAndRun();
    void albumWaitsForItsPages();
    void sameCaptionsAtOnce();
    void stopMidRun();
    void downloadsDieOnTheirOwnThreads();
    void cookiesGoOnlyToTheirHosts();

private:
    // Images first..last of the site, saved into the test's folder.
    QVector<RemoteImage> images(int first, int last) const;
    void verifySaved(int first, int last) const;
    // The same fault on images first..last of the site.
    void setFaults(int first, int last, const DemoFault &fault);

    DemoSite m_site;
    QTemporaryDir m_saveRoot;
    QString m_dir;
    int m_round = 0;
    testing::CaptureAppender *m_log = nullptr;
};

void TestImageControl::setFaults(int first, int last, const DemoFault &fault)
{
    for (int i = first; i <= last; ++i)
        m_site.setFault(sitePath(i), fault);
}

void TestImageControl::initTestCase()
{
    m_log = testing::CaptureAppender::install();
    QVERIFY(m_saveRoot.isValid());
    QVERIFY(m_site.listen());
    SiteModel model;
    DemoUser user;
    user.id = QStringLiteral("1234567890");
    user.nickname = QStringLiteral("tester");
    DemoAlbum album;
    album.title = QStringLiteral("album");
    for (int i = 1; i <= kFiles; ++i) {
        DemoImage image;
        image.file = fileName(i);
        image.byteSize = kImageBytes;
        album.images.append(image);
    }
    user.albums.append(album);
    model.users.append(user);
    m_site.setSite(model);
    Config::instance()->setWaitTime(5);
    Config::instance()->setRetryTimes(3);
    Config::instance()->setNamePrefix(true);
    Config::instance()->setNameType(1);
}

void TestImageControl::init()
{
    m_dir = m_saveRoot.filePath(QStringLiteral("album%1").arg(++m_round));
    for (int i = 1; i <= kFiles; ++i)
        m_site.clearFault(sitePath(i));
    m_site.clearRequests();
    m_log->clear();
}

void TestImageControl::cleanup()
{
    m_log->dumpIfFailed();
}

QVector<RemoteImage> TestImageControl::images(int first, int last) const
{
    QVector<RemoteImage> result;
    for (int i = first; i <= last; ++i) {
        RemoteImage image;
        image.index_in_album = i;
        image.directory = m_dir;
        image.abstract = QStringLiteral("image");
        image.url = m_site.largeUrl(fileName(i)) + QStringLiteral("?r=%1").arg(m_round);
        result.append(image);
    }
    return result;
}

void TestImageControl::verifySaved(int first, int last) const
{
    for (int i = first; i <= last; ++i) {
        const QString path = QDir(m_dir).filePath(QStringLiteral("%1. image.jpg").arg(i));
        QVERIFY2(readAll(path) == m_site.fileBytes(sitePath(i)), qPrintable(path));
    }
}

void TestImageControl::emptyQueueStartsNothing()
{
    ImageControl control;
    control.startGetImage();
    QVERIFY(!control.isRunning());
    QCOMPARE(runningThreads(control), 0);
    QVERIFY(control.allImagesDone());
}

void TestImageControl::freeWorkersTakeImagesInOrder()
{
    DemoFault slow;
    slow.delayMs = 150;
    setFaults(1, 3, slow);
    ImageControl control;
    testing::ImageRun::prepare(control);
    QSignalSpy finished(&control, &ImageControl::finishedImage);
    control.addImages(images(1, 3));
    QCOMPARE(control.queuedInRun(), 3);
    control.startGetImage();
    QVERIFY(control.isRunning());
    QCOMPARE(control.queuedImages(), 0);
    for (int i = 0; i < ImageControl::kWorkers; ++i)
        QCOMPARE(control.thread(i)->isRunning() || !control.download(i)->isFinished(), i < 3);
    QCOMPARE(control.download(2)->image().index_in_album, 3);

    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().first().toBool(), true);
    QVERIFY(!control.isRunning());
    verifySaved(1, 3);
}

void TestImageControl::sameImageTwiceIsFetchedOnce()
{
    ImageControl control;
    testing::ImageRun::prepare(control);
    QSignalSpy finished(&control, &ImageControl::finishedImage);
    QVector<RemoteImage> listed = images(1, 2);
    listed += images(2, 3); // the second page repeats image 2
    control.addImages(listed);
    QCOMPARE(control.queuedInRun(), 3);
    control.startGetImage();
    QVERIFY(finished.wait(5000));
    QCOMPARE(control.finishedInRun(), 3);
    QCOMPARE(m_site.requestsFor(sitePath(2)).size(), 1);
    verifySaved(1, 3);

    // The next album may hold the same image again.
    control.resetAlbumCounters();
    control.addImages(images(2, 2));
    QCOMPARE(control.queuedInRun(), 4);
    control.initialize();
}

void TestImageControl::atMostFiveAtOnce()
{
    DemoFault slow;
    slow.delayMs = 150;
    setFaults(1, kFiles, slow);
    ImageControl control;
    testing::ImageRun::prepare(control);
    QSignalSpy finished(&control, &ImageControl::finishedImage);
    QSignalSpy messages(&control, &ImageControl::showMessage);

    int most = 0;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this,
            [&] { most = std::max(most, runningThreads(control)); });
    sampler.start(5);

    control.addImages(images(1, kFiles));
    control.startGetImage();
    QCOMPARE(runningThreads(control), ImageControl::kWorkers);
    QCOMPARE(control.queuedImages(), kFiles - ImageControl::kWorkers);
    // All busy: a second call hands out nothing.
    control.startGetImage();
    QCOMPARE(control.queuedImages(), kFiles - ImageControl::kWorkers);

    QVERIFY(finished.wait(10000));
    sampler.stop();
    QCOMPARE(most, ImageControl::kWorkers);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(control.finishedInAlbum(), kFiles);
    QCOMPARE(control.failedInRun(), 0);
    QVERIFY(control.allImagesDone());
    QCOMPARE(messages.size(), kFiles);
    QCOMPARE(messages.last().at(0).toInt(), 2);
    QCOMPARE(messages.last().at(1).toString(), doneText(kFiles));
    verifySaved(1, kFiles);
    // Every request was the image's own, sent once.
    for (int i = 1; i <= kFiles; ++i)
        QCOMPARE(m_site.requestsFor(sitePath(i)).size(), 1);
}

void TestImageControl::countsPerAlbumAndRun()
{
    ImageControl control;
    testing::ImageRun::prepare(control);
    QSignalSpy finished(&control, &ImageControl::finishedImage);
    QSignalSpy messages(&control, &ImageControl::showMessage);
    QSignalSpy failures(&control, &ImageControl::imageFailed);

    // First album: every image fails, and the album still ends.
    DemoFault missing;
    missing.status = 404;
    setFaults(1, 3, missing);
    control.addImages(images(1, 3));
    control.startGetImage();
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.takeFirst().first().toBool(), true);
    QCOMPARE(messages.last().at(1).toString(), doneText(0, 3));
    // Each failure comes with its image and why.
    QCOMPARE(failures.size(), 3);
    QSet<int> failedIndexes;
    for (const QList<QVariant> &failure : qAsConst(failures)) {
        failedIndexes.insert(failure.at(0).value<RemoteImage>().index_in_album);
        QCOMPARE(failure.at(1).toString(), QStringLiteral("HTTP 404 Not Found"));
    }
    QCOMPARE(failedIndexes, QSet<int>({1, 2, 3}));

    // Second album: seven images, the fourth of them missing and the second answered
    // with the site's notice that it is gone; counted per album.
    m_site.setFault(sitePath(7), missing);
    DemoFault notice;
    notice.contentType = QByteArray("text/html");
    m_site.setFault(sitePath(5), notice);
    control.resetAlbumCounters();
    QCOMPARE(control.noticesInAlbum(), 0);
    control.addImages(images(4, 10));
    control.startGetImage();
    QVERIFY(finished.wait(10000));
    QCOMPARE(messages.last().at(1).toString(), doneText(5, 1, 1));
    QCOMPARE(control.finishedInAlbum(), 7);
    QCOMPARE(control.failedInAlbum(), 1);
    QCOMPARE(control.noticesInAlbum(), 1);
    QCOMPARE(control.queuedInRun(), 10);
    QCOMPARE(control.finishedInRun(), 10);
    QCOMPARE(control.failedInRun(), 4);
    QCOMPARE(control.noticesInRun(), 1);
    QCOMPARE(failures.size(), 4);
    verifySaved(4, 4);
    verifySaved(6, 6);
    verifySaved(8, 10);
    QVERIFY(!QFileInfo::exists(QDir(m_dir).filePath(QStringLiteral("7. image.jpg"))));
    QVERIFY(QFileInfo::exists(
        QDir(m_dir).filePath(QStringLiteral("5. image.jpg(服务器端已删除).txt"))));

    control.initialize();
    QCOMPARE(control.queuedInRun(), 0);
    QCOMPARE(control.finishedInRun(), 0);
    QCOMPARE(control.failedInRun(), 0);
    QCOMPARE(control.noticesInRun(), 0);
}

void TestImageControl::albumWaitsForItsPages()
{
    ImageControl control;
    testing::ImageRun::prepare(control);
    bool pagesDone = false;
    control.setPagesDoneCheck([&pagesDone] { return pagesDone; });
    QSignalSpy finished(&control, &ImageControl::finishedImage);
    QSignalSpy messages(&control, &ImageControl::showMessage);

    control.addImages(images(1, 2));
    control.startGetImage();
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 2, 5000);
    QTest::qWait(100);
    QVERIFY(finished.isEmpty());
    QVERIFY(control.allImagesDone());

    // The last page brings one more image; its end closes the album.
    pagesDone = true;
    control.addImages(images(3, 3));
    control.startGetImage();
    QVERIFY(finished.wait(5000));
    QCOMPARE(control.finishedInRun(), 3);
}

void TestImageControl::sameCaptionsAtOnce()
{
    // Five images of one caption, named by caption, all in flight together: each
    // must end up under a name of its own.
    Config::instance()->setNamePrefix(false);
    DemoFault slow;
    slow.delayMs = 100;
    setFaults(1, 5, slow);
    ImageControl control;
    testing::ImageRun::prepare(control);
    QSignalSpy finished(&control, &ImageControl::finishedImage);
    control.addImages(images(1, 5));
    control.startGetImage();
    const bool ended = finished.wait(5000);
    Config::instance()->setNamePrefix(true);
    QVERIFY(ended);
    QCOMPARE(control.failedInRun(), 0);

    QSet<QByteArray> served;
    for (int i = 1; i <= 5; ++i)
        served.insert(m_site.fileBytes(sitePath(i)));
    QSet<QByteArray> saved;
    const QStringList names = QDir(m_dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QCOMPARE(names, QStringList({"image(2).jpg", "image(3).jpg", "image(4).jpg", "image(5).jpg",
                                 "image.jpg"}));
    for (const QString &name : names)
        saved.insert(readAll(QDir(m_dir).filePath(name)));
    QCOMPARE(saved, served);
}

void TestImageControl::stopMidRun()
{
    DemoFault slow;
    slow.dripBytes = 512;
    slow.dripIntervalMs = 40;
    setFaults(1, kFiles, slow);
    ImageControl control;
    testing::ImageRun::prepare(control);
    QSignalSpy finished(&control, &ImageControl::finishedImage);
    QSignalSpy messages(&control, &ImageControl::showMessage);
    control.addImages(images(1, 10));
    control.startGetImage();
    QTRY_VERIFY_WITH_TIMEOUT(testing::receivingFiles(m_dir).size() == ImageControl::kWorkers, 5000);
    // Every worker in the middle of its image.
    QTRY_COMPARE_WITH_TIMEOUT(testing::receivingFilesUnderWay(m_dir), ImageControl::kWorkers, 5000);

    control.stop();
    QCOMPARE(runningThreads(control), 0);
    QVERIFY(!control.isRunning());
    QCOMPARE(control.queuedImages(), 0);
    QCOMPARE(control.queuedInRun(), 0);

    // Late worker signals and a late call meet a stopped control.
    const int messagesAtStop = messages.size();
    control.startNextImage(0);
    QTest::qWait(200);
    QCOMPARE(messages.size(), messagesAtStop);
    QVERIFY(finished.isEmpty());
    QCOMPARE(runningThreads(control), 0);
    // Nothing half-written is left, under a final name, a hidden one or none.
    QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(testing::receivingFiles(m_dir), QStringList());

    // The same control serves the next run.
    for (int i = 11; i <= 12; ++i)
        m_site.clearFault(sitePath(i));
    control.addImages(images(11, 12));
    control.startGetImage();
    QVERIFY(finished.wait(5000));
    QCOMPARE(control.finishedInRun(), 2);
    QCOMPARE(control.failedInRun(), 0);
    verifySaved(11, 12);
    QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void TestImageControl::downloadsDieOnTheirOwnThreads()
{
    auto *control = new ImageControl();
    testing::ImageRun::prepare(*control);
    QSignalSpy finished(control, &ImageControl::finishedImage);
    control->addImages(images(1, 1));
    control->startGetImage();
    QVERIFY(finished.wait(5000));

    QVector<QThread *> workerThreads;
    QVector<QThread *> deletedOn;
    for (int i = 0; i < ImageControl::kWorkers; ++i) {
        workerThreads.append(control->thread(i));
        connect(
            control->download(i), &QObject::destroyed, this,
            [&deletedOn] { deletedOn.append(QThread::currentThread()); }, Qt::DirectConnection);
    }
    delete control;
    // Each on its own worker thread, where its manager and timers live.
    QCOMPARE(deletedOn, workerThreads);
}

void TestImageControl::cookiesGoOnlyToTheirHosts()
{
    // Two hosts of one server: each image request carries its own host's cookie only.
    ImageControl control;
    testing::ImageRun::prepare(control);
    control.setCookies({cookie("numeric", QStringLiteral("127.0.0.1")),
                        cookie("named", QStringLiteral("localhost"))});
    QVector<RemoteImage> queued = images(1, 4);
    for (int i = 2; i < 4; ++i)
        queued[i].url.replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
    QSignalSpy finished(&control, &ImageControl::finishedImage);
    control.addImages(queued);
    control.startGetImage();
    QVERIFY(finished.wait(10000));
    QCOMPARE(control.failedInRun(), 0);

    for (int i = 1; i <= 4; ++i) {
        const QList<RecordedRequest> requests = m_site.requestsFor(sitePath(i));
        QCOMPARE(requests.size(), 1);
        const RecordedRequest &request = requests.first();
        QCOMPARE(QString::fromLatin1(request.header("User-Agent")), ServiceRequest::userAgent());
        QVERIFY(request.header("Host").startsWith(i <= 2 ? "127.0.0.1:" : "localhost:"));
        QCOMPARE(request.header("Cookie"),
                 QByteArray(i <= 2 ? "session=numeric" : "session=named"));
    }
}

PAVONA_TEST_MAIN(TestImageControl)
#include "tst_imagecontrol.moc"
