#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cstdio>

#include "Common/Config.h"
#include "DemoSite.h"
#include "Download/AlbumControl.h"
#include "Download/CoverControl.h"
#include "Download/DownloadControl.h"
#include "PageParser/AlbumAnalyze.h"
#include "PageParser/AlbumPageDownload.h"
#include "PageParser/CoverDownload.h"
#include "Service/SlowDown.h"
#include "Service/SlowDownWatch.h"
#include "Transfer/ImageControl.h"
#include "cli/ManifestCheck.h"
#include "common/CaptureAppender.h"
#include "common/ImageRun.h"
#include "common/RunTargets.h"
#include "common/SiteAlbums.h"
#include "common/StatusMessages.h"
#include "common/TestEnvironment.h"

namespace {

using testing::messagesOn;

const QString kHeld = QStringLiteral("3000000001");
const QString kPages = QStringLiteral("3000000002");
const QString kList = QStringLiteral("3000000003");
const QString kGiveUp = QStringLiteral("3000000004");
const QString kLoose = QStringLiteral("3000000005");
const QString kTwoHosts = QStringLiteral("3000000006");

constexpr int kLooseImages = 12;
constexpr qint64 kLooseBytes = 24 * 1024;

// Scrapers that have one load only: a load that counted would end the page as failed.
class OneLoadAnalyze final : public AlbumAnalyze
{
public:
    int MaxTryTimes() const override { return 0; }
    int TimeoutSeconds() const override { return 8; }
};

class OneLoadPageDownload final : public AlbumPageDownload
{
public:
    int MaxTryTimes() const override { return 0; }
    int TimeoutSeconds() const override { return 8; }
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool isCountdown(const QString &text)
{
    return text.contains(QStringLiteral("服务器要求放慢速度"));
}

// What the line said before the first countdown.
QString beforeCountdown(const QStringList &line)
{
    const int shown = line.indexOf(SlowDownWatch::countdownText(1));
    for (int i = shown - 1; i >= 0; --i) {
        if (!isCountdown(line[i]))
            return line[i];
    }
    return QString();
}

// What the line said after the first countdown.
QString afterCountdown(const QStringList &line)
{
    const int shown = line.indexOf(SlowDownWatch::countdownText(1));
    for (int i = shown + 1; shown >= 0 && i < line.size(); ++i) {
        if (!isCountdown(line[i]))
            return line[i];
    }
    return QString();
}

} // namespace

// Pauses of the service met by images, pages and the album list of a run, against the demo site.
class TestSlowDownRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void imagePauseHoldsEveryWorker();
    void backoffUsesNoRetries();
    void answers_data();
    void answers();
    void partialFileStaysForTheResumedRequest();
    void pagePauseHoldsScrapersAndWorkers();
    void albumListWaits();
    void pauseBeyondTheLimitFailsTheAlbum();
    void pauseOfAnImageHostEndsOnlyItsAlbums();
    void redirectedImageWaitsAtBothHosts();

private:
    QString largePath(const QString &userId, int albumId, int image) const;
    QVector<RemoteImage> looseImages(int first, int last) const;
    // Large-image requests that reached the site within (from, to).
    QStringList imageRequestsBetween(qint64 from, qint64 to) const;

    DemoSite m_site;
    // The same site's images, served apart as a content network serves them.
    DemoSite m_images;
    QJsonDocument m_manifest;
    QTemporaryDir m_saveRoot;
    QString m_looseDir;
    int m_round = 0;
    testing::CaptureAppender *m_log = nullptr;
};

void TestSlowDownRun::initTestCase()
{
    m_log = testing::CaptureAppender::install();
    QVERIFY(m_saveRoot.isValid());
    QVERIFY(m_site.listen());
    // The hidden pages reach the service alone: the site is its photo site.
    Config::instance()->setPhotoRoot(m_site.baseUrl());
    DemoUser loose;
    loose.id = kLoose;
    loose.nickname = QStringLiteral("零散");
    DemoAlbum album;
    for (int i = 1; i <= kLooseImages; ++i) {
        DemoImage image;
        image.file = QStringLiteral("loose%1.jpg").arg(i);
        image.byteSize = kLooseBytes;
        album.images.append(image);
    }
    loose.albums.append(album);
    QVERIFY(m_images.listen());
    // Album 1's images come from the second host; albums 2 and 3 are the pages' host's own.
    DemoUser twoHosts = testing::demoUser(kTwoHosts, QStringLiteral("两处"), {4, 3, 4});
    twoHosts.albums[0].imageRoot = m_images.baseUrl();
    SiteModel model;
    model.users = {testing::demoUser(kHeld, QStringLiteral("暂停"), {12}, 20000),
                   testing::demoUser(kPages, QStringLiteral("两页"), {45}, 8000),
                   testing::demoUser(kList, QStringLiteral("列表"), {2, 3, 4}),
                   testing::demoUser(kGiveUp, QStringLiteral("放弃"), {4, 4}),
                   loose,
                   twoHosts};
    m_site.setSite(model);
    m_images.setSite(model);
    m_manifest = m_site.manifest();

    Config *config = Config::instance();
    config->setSaveDir(m_saveRoot.path() + QLatin1Char('/'));
    config->setWaitTime(5);
    config->setRetryTimes(3);
    config->setNamePrefix(true);
    config->setNameType(1);
}

void TestSlowDownRun::init()
{
    SlowDown *slowDown = SlowDown::instance();
    slowDown->reset();
    slowDown->setBackoff(100, 200);
    slowDown->setCalmMs(60000);
    slowDown->setPauseLimitMs(-1);
    m_looseDir = m_saveRoot.filePath(QStringLiteral("loose%1").arg(++m_round));
    m_log->clear();
    m_site.clearRequests();
}

void TestSlowDownRun::cleanup()
{
    m_log->dumpIfFailed();
}

void TestSlowDownRun::cleanupTestCase()
{
    SlowDown::instance()->reset();
}

QString TestSlowDownRun::largePath(const QString &userId, int albumId, int image) const
{
    const QJsonObject album = testing::manifestAlbum(m_manifest, userId, albumId);
    const QJsonObject entry =
        album.value(QStringLiteral("images")).toArray().at(image - 1).toObject();
    return QUrl(entry.value(QStringLiteral("largeUrl")).toString()).path();
}

QVector<RemoteImage> TestSlowDownRun::looseImages(int first, int last) const
{
    QVector<RemoteImage> images;
    for (int i = first; i <= last; ++i) {
        RemoteImage image;
        image.index_in_album = i;
        image.directory = m_looseDir;
        image.abstract = QStringLiteral("image");
        image.url = m_site.largeUrl(QStringLiteral("loose%1.jpg").arg(i)) +
                    QStringLiteral("?r=%1").arg(m_round);
        images.append(image);
    }
    return images;
}

QStringList TestSlowDownRun::imageRequestsBetween(qint64 from, qint64 to) const
{
    QStringList found;
    for (const RecordedRequest &request : m_site.requests()) {
        if (request.target.contains("/large/") && request.receivedMs > from &&
            request.receivedMs < to)
            found.append(QString::fromLatin1(request.target));
    }
    return found;
}

void TestSlowDownRun::imagePauseHoldsEveryWorker()
{
    const RemoteAlbum album = testing::recordAlbum(m_site, kHeld, 1);
    const QString slowed = largePath(kHeld, 1, 1);
    DemoFault slowDown;
    slowDown.status = 429;
    slowDown.retryAfter = 1;
    slowDown.times = 2;
    m_site.setFault(slowed, slowDown);
    // The other images take a while, so that some are still to start during the pauses.
    DemoFault late;
    late.delayMs = 300;
    for (int i = 2; i <= 12; ++i)
        m_site.setFault(largePath(kHeld, 1, i), late);

    DownloadControl control;
    QSignalSpy messages(&control, &DownloadControl::showMessage);
    QSignalSpy done(&control, &DownloadControl::finishedAllAlbums);
    control.setAlbums({album});
    control.start(testing::currentTarget());
    QVERIFY(done.wait(20000));

    // Asked three times, each after the second the service asked for; meanwhile no image
    // request of any worker reached the site (those under way finished).
    const QList<RecordedRequest> asked = m_site.requestsFor(slowed);
    QCOMPARE(asked.size(), 3);
    for (int i = 1; i < asked.size(); ++i) {
        const qint64 answered = asked[i - 1].receivedMs;
        QVERIFY2(asked[i].receivedMs - answered >= 990,
                 qPrintable(QString::number(asked[i].receivedMs - answered)));
        const QStringList during = imageRequestsBetween(answered + 100, answered + 950);
        QVERIFY2(during.isEmpty(), qPrintable(during.join(QLatin1Char(' '))));
    }
    // No attempt was counted as failed, and everything arrived whole.
    QCOMPARE(control.imageControl()->failedInRun(), 0);
    QCOMPARE(m_log->count(QStringLiteral("Retry times: 1")), 0);
    QCOMPARE(m_log->count(QStringLiteral("Retry times: 0")), 12 + 2);
    QCOMPARE(testing::finalFileHashes(testing::albumFolder(album.title)),
             testing::manifestHashes(testing::manifestAlbum(m_manifest, kHeld, 1)));
    QCOMPARE(testing::partialFiles(m_saveRoot.path()), QStringList());

    // The run line counted down and then said again what it said before.
    const QStringList runLine = messagesOn(messages, 0);
    QVERIFY2(runLine.contains(SlowDownWatch::countdownText(1)),
             qPrintable(runLine.join(QLatin1Char('|'))));
    QVERIFY(!beforeCountdown(runLine).isEmpty());
    QCOMPARE(afterCountdown(runLine), beforeCountdown(runLine));
}

void TestSlowDownRun::backoffUsesNoRetries()
{
    // Six answers without a Retry-After: more than the retries would allow, were they errors.
    DemoFault slowDown;
    slowDown.status = 429;
    slowDown.times = 6;
    const QString path = QStringLiteral("/large/loose1.jpg");
    m_site.setFault(path, slowDown);

    testing::ImageRun run;
    run.start(looseImages(1, 1));
    QVERIFY(run.finishes(10000));
    m_site.clearFault(path);

    QCOMPARE(run.control.failedInRun(), 0);
    QCOMPARE(readAll(QDir(m_looseDir).filePath(QStringLiteral("1. image.jpg"))),
             m_site.fileBytes(path));
    const QList<RecordedRequest> asked = m_site.requestsFor(path);
    QCOMPARE(asked.size(), 7);
    // 100 ms, then doubling up to the last back-off of 200 ms.
    const QVector<qint64> pauses = {100, 200, 200, 200, 200, 200};
    for (int i = 0; i < pauses.size(); ++i) {
        const qint64 gap = asked[i + 1].receivedMs - asked[i].receivedMs;
        QVERIFY2(gap >= pauses[i] - 5, qPrintable(QStringLiteral("%1: %2").arg(i).arg(gap)));
    }
    QCOMPARE(m_log->count(QStringLiteral("Retry times: 1")), 0);
}

void TestSlowDownRun::answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("retryAfter");
    QTest::addColumn<bool>("slowDown");

    QTest::newRow("418") << 418 << -1 << true;
    QTest::newRow("429") << 429 << -1 << true;
    QTest::newRow("503 with Retry-After") << 503 << 1 << true;
    QTest::newRow("503") << 503 << -1 << false;
    QTest::newRow("500 with Retry-After") << 500 << 1 << false;
}

void TestSlowDownRun::answers()
{
    QFETCH(int, status);
    QFETCH(int, retryAfter);
    QFETCH(bool, slowDown);
    DemoFault fault;
    fault.status = status;
    fault.retryAfter = retryAfter;
    fault.times = 1;
    const QString path = QStringLiteral("/large/loose2.jpg");
    m_site.setFault(path, fault);

    testing::ImageRun run;
    run.start(looseImages(2, 2));
    QVERIFY(run.finishes(10000));
    m_site.clearFault(path);

    QCOMPARE(run.control.failedInRun(), 0);
    QCOMPARE(readAll(QDir(m_looseDir).filePath(QStringLiteral("2. image.jpg"))),
             m_site.fileBytes(path));
    QCOMPARE(m_site.requestsFor(path).size(), 2);
    // A slow-down pauses and leaves the retries alone; an error is retried as ever.
    QCOMPARE(SlowDown::instance()->plannedPauseMs(SlowDown::hostOf(QUrl(m_site.baseUrl()))) > 0,
             slowDown);
    QCOMPARE(m_log->contains(QStringLiteral("Image error. Retry.")), !slowDown);
    QCOMPARE(m_log->count(QStringLiteral("Retry times: 1")), slowDown ? 0 : 1);
}

void TestSlowDownRun::partialFileStaysForTheResumedRequest()
{
    // The first answer breaks off, the resumed request is asked to wait, and the one after
    // the pause still resumes where the file ends.
    const QString path = QStringLiteral("/large/loose3.jpg");
    DemoFault broken;
    broken.closeAfter = 9000;
    broken.times = 1;
    m_site.setFault(path, broken);

    testing::ImageRun run(testing::ImageRun::kWatchdogMs, 600);
    run.start(looseImages(3, 3));
    QTRY_COMPARE_WITH_TIMEOUT(m_site.requestsFor(path).size(), 1, 5000);
    DemoFault slowDown;
    slowDown.status = 429;
    slowDown.times = 1;
    m_site.setFault(path, slowDown);
    QVERIFY(run.finishes(10000));
    m_site.clearFault(path);

    const QList<RecordedRequest> asked = m_site.requestsFor(path);
    QCOMPARE(asked.size(), 3);
    QVERIFY(asked[0].header("RANGE").isEmpty());
    const QByteArray resumed = asked[1].header("RANGE");
    QVERIFY2(resumed.startsWith("bytes=") && resumed != "bytes=0-", resumed.constData());
    QCOMPARE(asked[2].header("RANGE"), resumed);
    QCOMPARE(readAll(QDir(m_looseDir).filePath(QStringLiteral("3. image.jpg"))),
             m_site.fileBytes(path));
    // The break cost one try, the pause none.
    QCOMPARE(m_log->count(QStringLiteral("Retry times: 1")), 2);
    QCOMPARE(run.control.failedInRun(), 0);
}

void TestSlowDownRun::pagePauseHoldsScrapersAndWorkers()
{
    const RemoteAlbum album = testing::recordAlbum(m_site, kPages, 1);
    const QString albumPath = QUrl(album.album_url).path();
    // The first page is asked to wait twice (the back-off), then page 2 once, with a
    // Retry-After, while the first page's images are on their way.
    DemoFault twice;
    twice.status = 429;
    twice.times = 2;
    m_site.setFault(albumPath, twice);
    DemoFault late;
    late.delayMs = 250;
    for (int i = 1; i <= 45; ++i)
        m_site.setFault(largePath(kPages, 1, i), late);

    QVector<AlbumPageDownload *> scrapers;
    for (int i = 0; i < AlbumControl::kPageScrapers; ++i)
        scrapers.append(new OneLoadPageDownload());
    auto *analyzer = new OneLoadAnalyze();
    ImageControl images;
    AlbumControl control(analyzer, scrapers);
    control.setImageControl(&images);
    images.setPagesDoneCheck([&control] { return control.allPagesDone(); });
    QSignalSpy finished(&images, &ImageControl::finishedImage);
    connect(&control, &AlbumControl::finishedAlbumAnalyze, this, [&] {
        DemoFault once;
        once.status = 429;
        once.retryAfter = 1;
        once.times = 1;
        m_site.setFault(albumPath, once);
    });

    control.setAlbum(album);
    control.setAlbumNumber(1);
    control.setTarget(testing::currentTarget());
    control.startAnalyzeAlbum();
    QVERIFY(finished.wait(30000));

    QCOMPARE(control.pagesFailed(), 0);
    QCOMPARE(control.albumsFailedInRun(), 0);
    QCOMPARE(images.finishedInRun(), 45);
    QCOMPARE(images.failedInRun(), 0);
    QCOMPARE(analyzer->tries(), 1);
    QCOMPARE(testing::finalFileHashes(testing::albumFolder(album.title)),
             testing::manifestHashes(testing::manifestAlbum(m_manifest, kPages, 1)));

    // Three loads of page 1, after 100 and 200 ms; two of page 2, a second apart.
    const QList<RecordedRequest> pages = m_site.requestsFor(albumPath);
    QCOMPARE(pages.size(), 5);
    QVERIFY(pages[1].receivedMs - pages[0].receivedMs >= 95);
    QVERIFY(pages[2].receivedMs - pages[1].receivedMs >= 195);
    QVERIFY2(pages[4].receivedMs - pages[3].receivedMs >= 990,
             qPrintable(QString::number(pages[4].receivedMs - pages[3].receivedMs)));
    // While page 2 waited, so did the workers.
    const QStringList during =
        imageRequestsBetween(pages[3].receivedMs + 100, pages[3].receivedMs + 950);
    QVERIFY2(during.isEmpty(), qPrintable(during.join(QLatin1Char(' '))));
    QVERIFY(imageRequestsBetween(pages[3].receivedMs + 950, pages[4].receivedMs + 5000).size() > 0);
    // The loads the service asked to wait took no tries: one each for page 1 and page 2.
    int pageTries = 0;
    for (int i = 0; i < AlbumControl::kPageScrapers; ++i)
        pageTries += control.pageScraper(i)->tries();
    QCOMPARE(pageTries, 1);
}

void TestSlowDownRun::albumListWaits()
{
    const QString listPath = QUrl(m_site.albumListUrl(kList)).path();
    const QString coverPath = QUrl(m_site.coverUrl(kList, 2)).path();
    DemoFault once;
    once.status = 429;
    once.times = 1;
    m_site.setFault(listPath, once);
    m_site.setFault(coverPath, once);
    SlowDown::instance()->setBackoff(100, 100);

    CoverControl covers;
    QSignalSpy messages(&covers, &CoverControl::showMessage);
    QSignalSpy finished(&covers, &CoverControl::finishedCover);
    covers.setTarget(testing::targetFor(kList));
    covers.setUrl(m_site.albumListUrl(kList));
    covers.startGetCover();
    QVERIFY(finished.wait(20000));

    // The list scraper has one load only: the one asked to wait did not count.
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(covers.albums().size(), 3);
    QCOMPARE(covers.coversFailed(), 0);
    for (const RemoteAlbum &album : covers.albums())
        QVERIFY(!album.cover.isNull());
    const QList<RecordedRequest> list = m_site.requestsFor(listPath);
    QCOMPARE(list.size(), 2);
    QVERIFY(list[1].receivedMs - list[0].receivedMs >= 95);
    const QList<RecordedRequest> cover = m_site.requestsFor(coverPath);
    QCOMPARE(cover.size(), 2);
    QVERIFY(cover[1].receivedMs - cover[0].receivedMs >= 95);
    const QStringList runLine = messagesOn(messages, 0);
    QCOMPARE(beforeCountdown(runLine), QStringLiteral("<b>正在获取个人相册主页</b>..."));
    QCOMPARE(afterCountdown(runLine), beforeCountdown(runLine));
    QVERIFY(covers.failureReason().isEmpty());
}

void TestSlowDownRun::pauseBeyondTheLimitFailsTheAlbum()
{
    // Album 1's images answer nothing but 429; album 2 is fine.
    const RemoteAlbum first = testing::recordAlbum(m_site, kGiveUp, 1);
    const RemoteAlbum second = testing::recordAlbum(m_site, kGiveUp, 2);
    DemoFault always;
    always.status = 429;
    for (int i = 1; i <= 4; ++i)
        m_site.setFault(largePath(kGiveUp, 1, i), always);
    SlowDown::instance()->setBackoff(100, 100);
    SlowDown::instance()->setPauseLimitMs(250);

    DownloadControl control;
    QSignalSpy messages(&control, &DownloadControl::showMessage);
    QSignalSpy done(&control, &DownloadControl::finishedAllAlbums);
    QSignalSpy failed(&control, &DownloadControl::albumFailed);
    control.setAlbums({first, second});
    control.start(testing::currentTarget());
    QVERIFY(done.wait(30000));
    for (int i = 1; i <= 4; ++i)
        m_site.clearFault(largePath(kGiveUp, 1, i));

    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(0).toInt(), 1);
    const QString reason = failed.first().at(2).toString();
    QVERIFY2(reason.contains(QStringLiteral("MAX_PAUSE_TIME")), qPrintable(reason));
    QCOMPARE(control.albumControl()->albumsFailedInRun(), 1);
    QCOMPARE(control.imageControl()->failedInRun(), 0);
    QVERIFY(m_log->contains(QStringLiteral("Album given up:")));
    QVERIFY(m_log->contains(reason));
    const QString failedText = QStringLiteral("服务器要求暂停到 %1（超过 1 秒），相册<font "
                                              "color=red> 相册1 </font>未能下载")
                                   .arg(SlowDownWatch::clockText(control.summary().pausedUntil));
    QVERIFY2(messagesOn(messages, 1).contains(failedText),
             qPrintable(messagesOn(messages, 1).join(QLatin1Char('|'))));
    QCOMPARE(control.summary().albumsPaused, 1);

    // The run went on: album 2 is whole, album 1 left nothing behind.
    QCOMPARE(testing::finalFileHashes(testing::albumFolder(second.title)),
             testing::manifestHashes(testing::manifestAlbum(m_manifest, kGiveUp, 2)));
    QCOMPARE(testing::finalFileHashes(testing::albumFolder(first.title)), QStringList());
    QCOMPARE(testing::partialFiles(m_saveRoot.path()), QStringList());
}

void TestSlowDownRun::pauseOfAnImageHostEndsOnlyItsAlbums()
{
    // One image of album 1 answers 503 with an hour's Retry-After, far beyond MAX_PAUSE_TIME:
    // its host holds album 1 until then, but albums 2 and 3 come from the pages' host.
    const RemoteAlbum first = testing::recordAlbum(m_site, kTwoHosts, 1);
    const QVector<RemoteAlbum> albums = {first, testing::recordAlbum(m_site, kTwoHosts, 2),
                                         testing::recordAlbum(m_site, kTwoHosts, 3)};
    const QString slowed = largePath(kTwoHosts, 1, 2);
    DemoFault hour;
    hour.status = 503;
    hour.retryAfter = 3600;
    m_images.setFault(slowed, hour);
    m_images.clearRequests();

    DownloadControl control;
    QSignalSpy messages(&control, &DownloadControl::showMessage);
    QSignalSpy done(&control, &DownloadControl::finishedAllAlbums);
    QSignalSpy failed(&control, &DownloadControl::albumFailed);
    control.setAlbums(albums);
    control.start(testing::currentTarget());
    QVERIFY(done.wait(30000));

    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(0).toInt(), 1);
    const QString reason = failed.first().at(2).toString();
    const RunSummary summary = control.summary();
    QCOMPARE(summary.albumsFailed, 1);
    QCOMPARE(summary.albumsPaused, 1);
    const qint64 until = QDateTime::currentDateTime().secsTo(summary.pausedUntil);
    QVERIFY2(until > 3500 && until <= 3600, qPrintable(QString::number(until)));
    const QString clock = SlowDownWatch::clockText(summary.pausedUntil);
    QVERIFY2(reason.contains(QStringLiteral("it asks to pause until ") + clock),
             qPrintable(reason));
    QCOMPARE(summary.imagesFailed, 0);
    // The seven of albums 2 and 3, and those of album 1 that were on their way.
    QVERIFY2(summary.imagesSaved >= 7 && summary.imagesSaved <= 10,
             qPrintable(QString::number(summary.imagesSaved)));
    for (int album = 2; album <= 3; ++album) {
        QCOMPARE(testing::finalFileHashes(testing::albumFolder(albums[album - 1].title)),
                 testing::manifestHashes(testing::manifestAlbum(m_manifest, kTwoHosts, album)));
    }
    QCOMPARE(m_images.requestsFor(slowed).size(), 1);
    const QString paused =
        QStringLiteral("<font color=red>服务器要求暂停到 %1</font>，<font color=red> 1 "
                       "</font>个相册未能下载")
            .arg(clock);
    QCOMPARE(DownloadControl::pauseText(summary), paused);
    // What was lost first; what was read after it, and no success.
    QVERIFY(messagesOn(messages, 0)
                .last()
                .startsWith(QStringLiteral("<b>") + paused +
                            QStringLiteral("；已下载<font color=green> 2 </font>个相册")));

    // Asked again a little later, album 1 is still held: no image request goes to its host,
    // and the closing text says until when instead of a success.
    m_images.clearRequests();
    messages.clear();
    control.setAlbums({first});
    control.start(testing::currentTarget());
    QVERIFY(done.wait(30000));
    QCOMPARE(control.summary().albumsPaused, 1);
    QCOMPARE(control.summary().imagesSaved, 0);
    QCOMPARE(messagesOn(messages, 0).last(), QStringLiteral("<b>") +
                                                 DownloadControl::pauseText(control.summary()) +
                                                 QStringLiteral("</b>"));
    QCOMPARE(m_images.requests().size(), 0);
    QCOMPARE(testing::partialFiles(m_saveRoot.path()), QStringList());
    m_images.clearFault(slowed);
}

void TestSlowDownRun::redirectedImageWaitsAtBothHosts()
{
    // The image's address sends it on to the other host, which asks for a pause once: the
    // image is asked for again at its own address only after the pause, not over and over.
    const QString path = QStringLiteral("/large/loose4.jpg");
    DemoFault moved;
    moved.redirect = m_images.baseUrl() + path.mid(1);
    m_site.setFault(path, moved);
    DemoFault once;
    once.status = 429;
    once.retryAfter = 1;
    once.times = 1;
    m_images.setFault(path, once);
    m_images.clearRequests();

    // Longer than a resend of the network layer takes: a retry would show as an asking below.
    testing::ImageRun run(testing::ImageRun::kWatchdogMs, 300);
    run.start(looseImages(4, 4));
    QVERIFY(run.finishes(10000));
    m_site.clearFault(path);
    m_images.clearFault(path);

    QCOMPARE(run.control.failedInRun(), 0);
    QCOMPARE(readAll(QDir(m_looseDir).filePath(QStringLiteral("4. image.jpg"))),
             m_images.fileBytes(path));
    SlowDown *slowDown = SlowDown::instance();
    QVERIFY(slowDown->plannedPauseMs(SlowDown::hostOf(QUrl(m_images.baseUrl()))) >= 1000);
    QVERIFY(slowDown->plannedPauseMs(SlowDown::hostOf(QUrl(m_site.baseUrl()))) >= 1000);
    // The network layer sends a request again at once when the server closed the connection it
    // went out on, as an idle connection is closed about when the pause ends: what counts are the
    // times the image was asked for, before the pause and after it.
    const auto askings = [](const QList<RecordedRequest> &requests) {
        int count = requests.isEmpty() ? 0 : 1;
        for (int i = 1; i < requests.size(); ++i)
            count += requests[i].receivedMs - requests[i - 1].receivedMs >= 100 ? 1 : 0;
        return count;
    };
    const QList<RecordedRequest> asked = m_site.requestsFor(path);
    QCOMPARE(askings(asked), 2);
    QVERIFY2(asked.last().receivedMs - asked.first().receivedMs >= 950,
             qPrintable(QString::number(asked.last().receivedMs - asked.first().receivedMs)));
    QCOMPARE(askings(m_images.requestsFor(path)), 2);
}

PAVONA_TEST_MAIN(TestSlowDownRun)
#include "tst_slowdownrun.moc"
