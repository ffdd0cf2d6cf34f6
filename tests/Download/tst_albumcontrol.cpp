#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <cstdio>

#include "Common/Config.h"
#include "DemoSite.h"
#include "Download/AlbumControl.h"
#include "PageParser/AlbumAnalyze.h"
#include "PageParser/AlbumPageDownload.h"
#include "Transfer/ImageControl.h"
#include "cli/ManifestCheck.h"
#include "common/CaptureAppender.h"
#include "common/RunTargets.h"
#include "common/SiteAlbums.h"
#include "common/StatusMessages.h"
#include "common/TestEnvironment.h"

namespace {

using testing::messagesOn;

const QString kOnePageUser = QStringLiteral("1000000001");
const QString kFivePageUser = QStringLiteral("1000000002");
const QString kFailedPageUser = QStringLiteral("1000000003");
const QString kStopUser = QStringLiteral("1000000004");

// Page scrapers that give up a page after one load of a second and a half, time for the
// script's first full look a second after the load.
class QuickPageDownload final : public AlbumPageDownload
{
public:
    QuickPageDownload() { setTickInterval(100); }
    int TimeoutSeconds() const override { return 14; }
    int MaxTryTimes() const override { return 0; }
};

// An analyser with a tick of a tenth of a second and all the time a page may need.
class QuickAnalyze final : public AlbumAnalyze
{
public:
    QuickAnalyze() { setTickInterval(100); }
    int TimeoutSeconds() const override { return 150; }
};

QVector<AlbumPageDownload *> pageScrapers()
{
    QVector<AlbumPageDownload *> made;
    for (int i = 0; i < AlbumControl::kPageScrapers; ++i)
        made.append(new AlbumPageDownload());
    return made;
}

QString pageText(int finished)
{
    return QStringLiteral("分析完成<font color=green> %1 </font>个分页").arg(finished);
}

QString pageText(int finished, int failed)
{
    return QStringLiteral("分析完成<font color=green> %1 </font>个分页，失败<font color=red> %2 "
                          "</font>个")
        .arg(finished)
        .arg(failed);
}

} // namespace

class TestAlbumControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void onePageAlbum();
    void fivePageAlbumThenNothingNew();
    void failedPage();
    void stopDuringAnalysis();
    void stopBeforePagesStart();
    void emptyAlbumUrlEndsAlbum();
    void albumFolderStaysInside_data();
    void albumFolderStaysInside();

private:
    DemoSite m_site;
    QJsonDocument m_manifest;
    QTemporaryDir m_saveRoot;
    testing::CaptureAppender *m_log = nullptr;
};

void TestAlbumControl::initTestCase()
{
    m_log = testing::CaptureAppender::install();
    QVERIFY(m_saveRoot.isValid());
    QVERIFY(m_site.listen());
    // The hidden pages reach the service alone: the site is its photo site.
    Config::instance()->setPhotoRoot(m_site.baseUrl());
    SiteModel model;
    model.users = {testing::demoUser(kOnePageUser, QStringLiteral("一页"), {12}),
                   testing::demoUser(kFivePageUser, QStringLiteral("五页"), {130}, 1500),
                   testing::demoUser(kFailedPageUser, QStringLiteral("三页"), {75}, 1500),
                   testing::demoUser(kStopUser, QStringLiteral("停"), {40})};
    m_site.setSite(model);
    m_manifest = m_site.manifest();

    Config *config = Config::instance();
    config->setSaveDir(m_saveRoot.path());
    config->setWaitTime(5);
    config->setRetryTimes(3);
    config->setNamePrefix(true);
    config->setNameType(1);
}

void TestAlbumControl::init()
{
    m_log->clear();
    m_site.clearRequests();
}

void TestAlbumControl::cleanup()
{
    m_log->dumpIfFailed();
}

void TestAlbumControl::onePageAlbum()
{
    ImageControl images;
    AlbumControl control;
    control.setImageControl(&images);
    images.setPagesDoneCheck([&control] { return control.allPagesDone(); });
    QSignalSpy analysed(&control, &AlbumControl::finishedAlbumAnalyze);
    QSignalSpy messages(&control, &AlbumControl::showMessage);
    QSignalSpy finished(&images, &ImageControl::finishedImage);

    const RemoteAlbum album = testing::recordAlbum(m_site, kOnePageUser, 1);
    control.setAlbum(album);
    control.setAlbumNumber(1);
    control.setTarget(testing::currentTarget());
    control.startAnalyzeAlbum();
    QVERIFY(control.isRunning());

    QVERIFY(analysed.wait(15000));
    QCOMPARE(analysed.first().first().toBool(), true);
    QCOMPARE(images.queuedInRun(), 12);
    QVERIFY(images.isRunning());
    QCOMPARE(control.pageCount(), 1);
    QCOMPARE(control.statedImages(), 12);
    QVERIFY(control.allPagesDone());

    QVERIFY(finished.wait(15000));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(images.finishedInRun(), 12);
    QVERIFY(messagesOn(messages, 1).contains(pageText(1)));
    // No further page, so no page scraper ever loaded anything.
    for (int i = 0; i < AlbumControl::kPageScrapers; ++i)
        QCOMPARE(control.pageScraper(i)->tries(), 0);

    const QJsonObject expected = testing::manifestAlbum(m_manifest, kOnePageUser, 1);
    QCOMPARE(testing::finalFileHashes(testing::albumFolder(album.title)),
             testing::manifestHashes(expected));
    QCOMPARE(testing::partialFiles(m_saveRoot.path()), QStringList());
}

void TestAlbumControl::fivePageAlbumThenNothingNew()
{
    ImageControl images;
    AlbumControl control;
    // Waiting out the second before a page starts is for the stop that comes meanwhile.
    control.setPageStartDelay(100);
    control.setImageControl(&images);
    images.setPagesDoneCheck([&control] { return control.allPagesDone(); });
    QSignalSpy messages(&control, &AlbumControl::showMessage);
    QSignalSpy finished(&images, &ImageControl::finishedImage);

    const RemoteAlbum album = testing::recordAlbum(m_site, kFivePageUser, 1);
    control.setAlbum(album);
    control.setAlbumNumber(2);
    control.setTarget(testing::currentTarget());
    control.startAnalyzeAlbum();
    QVERIFY(finished.wait(40000));
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(control.pageCount(), 5);
    QCOMPARE(control.pagesFinished(), 5);
    QCOMPARE(control.pagesFailed(), 0);
    QCOMPARE(images.finishedInRun(), 130);
    QCOMPARE(images.failedInRun(), 0);
    QCOMPARE(messagesOn(messages, 1).last(), pageText(5));
    QCOMPARE(control.statedImages(), 130);
    QCOMPARE(control.skippedInAlbum(), 0);
    QVERIFY(!control.albumFailed());

    // Pages 2 to 4 go to scrapers 0 to 2; page 5 to whichever of them finished first.
    QVERIFY(m_log->contains(QStringLiteral("[thread:0]Page start index: 2")));
    QVERIFY(m_log->contains(QStringLiteral("[thread:1]Page start index: 3")));
    QVERIFY(m_log->contains(QStringLiteral("[thread:2]Page start index: 4")));
    const QRegularExpression firstDone(QStringLiteral("\\[thread:(\\d)\\]\\[page:\\d\\]"));
    int firstSlot = -1;
    for (const QString &line : m_log->lines()) {
        const QRegularExpressionMatch match = firstDone.match(line);
        if (match.hasMatch()) {
            firstSlot = match.captured(1).toInt();
            break;
        }
    }
    QVERIFY(firstSlot >= 0);
    QVERIFY(m_log->contains(QStringLiteral("[thread:%1]Page start index: 5").arg(firstSlot)));
    QVERIFY(m_log->contains(QStringLiteral("[Page_2_5_%1]").arg(firstSlot)));
    // Pages differ only in their fragment, and each was still really loaded.
    QCOMPARE(m_site.requestsFor(QUrl(album.album_url).path()).size(), 5);

    const QJsonObject expected = testing::manifestAlbum(m_manifest, kFivePageUser, 1);
    QCOMPARE(testing::finalFileHashes(testing::albumFolder(album.title)),
             testing::manifestHashes(expected));

    // Everything is downloaded now: the pages yield nothing, and the album ends
    // as soon as the last page has been read.
    finished.clear();
    m_site.clearRequests();
    images.initialize();
    control.Initialize();
    control.setAlbum(album);
    control.setAlbumNumber(1);
    control.setTarget(testing::currentTarget());
    control.startAnalyzeAlbum();
    QVERIFY(finished.wait(40000));
    QCOMPARE(control.pagesFinished(), 5);
    QCOMPARE(images.queuedInRun(), 0);
    QCOMPARE(control.skippedInRun(), 130);
    QCOMPARE(control.skippedInAlbum(), 130);
    for (const RecordedRequest &request : m_site.requests())
        QVERIFY2(!request.target.contains("/large/"), request.target.constData());
}

void TestAlbumControl::failedPage()
{
    QVector<AlbumPageDownload *> scrapers;
    for (int i = 0; i < AlbumControl::kPageScrapers; ++i)
        scrapers.append(new QuickPageDownload());
    ImageControl images;
    AlbumControl control(new AlbumAnalyze(), scrapers);
    control.setPageStartDelay(100);
    control.setImageControl(&images);
    images.setPagesDoneCheck([&control] { return control.allPagesDone(); });
    QSignalSpy messages(&control, &AlbumControl::showMessage);
    QSignalSpy finished(&images, &ImageControl::finishedImage);

    const RemoteAlbum album = testing::recordAlbum(m_site, kFailedPageUser, 1);
    const QString path = QUrl(album.album_url).path();
    // The first page reads; of pages 2 and 3, the first to ask gets a page without
    // any photo on it.
    connect(&control, &AlbumControl::finishedAlbumAnalyze, this, [&] {
        DemoFault broken;
        broken.contentType = QByteArray("text/plain");
        broken.times = 1;
        m_site.setFault(path, broken);
    });
    control.setAlbum(album);
    control.setAlbumNumber(1);
    control.setTarget(testing::currentTarget());
    control.startAnalyzeAlbum();

    QVERIFY(finished.wait(30000));
    m_site.clearFault(path);
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(control.pagesFinished(), 3);
    QCOMPARE(control.pagesFailed(), 1);
    QCOMPARE(messagesOn(messages, 1).last(), pageText(3, 1));
    QVERIFY(messagesOn(messages, 1).contains(pageText(2, 1)) ||
            messagesOn(messages, 1).contains(pageText(2)));

    // The first page and one other made it: 30 + 30 or 30 + 15 images.
    const QJsonObject expected = testing::manifestAlbum(m_manifest, kFailedPageUser, 1);
    const QStringList onDisk = testing::finalFileHashes(testing::albumFolder(album.title));
    QStringList pages12 = testing::manifestHashes(expected, 0, 60);
    QStringList pages13 =
        testing::manifestHashes(expected, 0, 30) + testing::manifestHashes(expected, 60, 15);
    std::sort(pages13.begin(), pages13.end());
    QVERIFY2(onDisk == pages12 || onDisk == pages13, qPrintable(QString::number(onDisk.size())));
    QCOMPARE(images.finishedInRun(), onDisk.size());
    QCOMPARE(control.pagesFailedInRun(), 1);

    // The next album of the run starts its own page count, not the run's.
    finished.clear();
    control.setAlbum(testing::recordAlbum(m_site, kOnePageUser, 1));
    control.setAlbumNumber(2);
    control.setTarget(testing::currentTarget());
    control.startAnalyzeAlbum();
    QVERIFY(finished.wait(15000));
    QCOMPARE(control.pagesFailed(), 0);
    QCOMPARE(control.pagesFailedInRun(), 1);
    QCOMPARE(control.albumsFailedInRun(), 0);
    control.Initialize();
    QCOMPARE(control.pagesFailedInRun(), 0);
}

void TestAlbumControl::stopDuringAnalysis()
{
    ImageControl images;
    AlbumControl control(new QuickAnalyze(), pageScrapers());
    control.setImageControl(&images);
    QSignalSpy analysed(&control, &AlbumControl::finishedAlbumAnalyze);
    QSignalSpy finished(&images, &ImageControl::finishedImage);

    const RemoteAlbum album = testing::recordAlbum(m_site, kStopUser, 1);
    const QString path = QUrl(album.album_url).path();
    m_site.setPageDelay(path, 600);
    control.setAlbum(album);
    control.setAlbumNumber(1);
    control.setTarget(testing::currentTarget());
    control.startAnalyzeAlbum();
    // Stopped while the page is on its way.
    QTRY_COMPARE_WITH_TIMEOUT(m_site.requestsFor(path).size(), 1, 10000);
    control.stop();
    QVERIFY(!control.isRunning());
    QVERIFY(control.analyzer()->isStopped());

    // The page still arrives, as it does for a request of the test's own sent now; nothing
    // comes of it, not even at the analyser's next tick.
    QNetworkAccessManager network;
    QNetworkReply *witness = network.get(QNetworkRequest(QUrl(album.album_url)));
    QSignalSpy arrived(witness, &QNetworkReply::finished);
    QVERIFY(arrived.wait(10000));
    witness->deleteLater();
    m_site.setPageDelay(path, 0);
    QVERIFY(!analysed.wait(control.analyzer()->tickInterval() + 200));
    QVERIFY(finished.isEmpty());
    QCOMPARE(images.queuedInRun(), 0);
}

void TestAlbumControl::stopBeforePagesStart()
{
    ImageControl images;
    AlbumControl control;
    control.setImageControl(&images);
    // As the download control wires them: page 1's images may all be done before the stop.
    images.setPagesDoneCheck([&control] { return control.allPagesDone(); });
    QSignalSpy finished(&images, &ImageControl::finishedImage);

    const RemoteAlbum album = testing::recordAlbum(m_site, kStopUser, 1);
    control.setAlbum(album);
    control.setAlbumNumber(1);
    control.setTarget(testing::currentTarget());
    control.startAnalyzeAlbum();
    // Stopped while page 2 waits for its scraper to start.
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("[thread:0]Page start index: 2")),
                             15000);
    images.stop();
    control.stop();

    // The delayed starts were set before this timer, which then fires after them.
    QTimer passed;
    passed.setSingleShot(true);
    passed.setTimerType(Qt::PreciseTimer);
    QSignalSpy fired(&passed, &QTimer::timeout);
    passed.start(AlbumControl::kPageStartDelay);
    QVERIFY(fired.wait(AlbumControl::kPageStartDelay + 5000));
    for (int i = 0; i < AlbumControl::kPageScrapers; ++i) {
        QCOMPARE(control.pageScraper(i)->tries(), 0);
        QVERIFY(control.pageScraper(i)->isStopped());
    }
    QVERIFY(finished.isEmpty());
}

void TestAlbumControl::emptyAlbumUrlEndsAlbum()
{
    ImageControl images;
    AlbumControl control;
    control.setImageControl(&images);
    images.setPagesDoneCheck([&control] { return control.allPagesDone(); });
    QSignalSpy finished(&images, &ImageControl::finishedImage);

    RemoteAlbum album;
    album.title = QStringLiteral("没有地址");
    album.count = 3;
    control.setAlbum(album);
    control.setAlbumNumber(4);
    control.setTarget(testing::currentTarget());
    control.startAnalyzeAlbum();
    QVERIFY(finished.wait(2000));
    QCOMPARE(finished.first().first().toBool(), true);
    QVERIFY(m_log->contains(QStringLiteral("Error|Url is empty.")));
    QCOMPARE(control.analyzer()->tries(), 0);
    QVERIFY(control.albumFailed());
    QCOMPARE(control.statedImages(), -1);
    QCOMPARE(control.albumsFailedInRun(), 1);
    QCOMPARE(control.pagesFailedInRun(), 0);
}

void TestAlbumControl::albumFolderStaysInside_data()
{
    QTest::addColumn<QString>("nicky");
    QTest::addColumn<QString>("title");

    QTest::newRow("plain") << QStringLiteral("小鱼") << QStringLiteral("西湖");
    QTest::newRow("parent title") << QStringLiteral("小鱼") << QStringLiteral("../../..");
    QTest::newRow("parent nickname") << QStringLiteral("..") << QStringLiteral("x");
    QTest::newRow("separators") << QStringLiteral("a/../b") << QStringLiteral("/etc/passwd");
    QTest::newRow("backslashes") << QStringLiteral("..\\..") << QStringLiteral("c:\\x");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("control characters") << QStringLiteral("a\nb") << QStringLiteral("\t");
}

void TestAlbumControl::albumFolderStaysInside()
{
    QFETCH(QString, nicky);
    QFETCH(QString, title);
    const QString saveDir = m_saveRoot.path() + QLatin1Char('/');
    const QString path = AlbumControl::albumSavePath(saveDir, nicky, title);

    // Two plain folder names below the save folder, whatever the site called them.
    QVERIFY2(path.startsWith(saveDir), qPrintable(path));
    const QStringList parts = path.mid(saveDir.size()).split(QLatin1Char('/'));
    QCOMPARE(parts.size(), 2);
    for (const QString &part : parts) {
        QVERIFY(!part.isEmpty());
        QVERIFY(part != QLatin1String(".") && part != QLatin1String(".."));
        QVERIFY(!part.contains(QLatin1Char('\\')));
    }
    QCOMPARE(QDir::cleanPath(path), path);
    if (nicky == QLatin1String("小鱼") && title == QLatin1String("西湖"))
        QCOMPARE(path, saveDir + QStringLiteral("小鱼/西湖"));
}

PAVONA_TEST_MAIN(TestAlbumControl)
#include "tst_albumcontrol.moc"
