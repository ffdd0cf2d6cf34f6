#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "Common/Config.h"
#include "Database/ImageDB.h"
#include "DemoSite.h"
#include "Download/AlbumControl.h"
#include "Download/DownloadControl.h"
#include "Download/RunSummary.h"
#include "PageParser/PageParser.h"
#include "cli/ManifestCheck.h"
#include "common/CaptureAppender.h"
#include "common/RunTargets.h"
#include "common/SiteAlbums.h"
#include "common/StatusMessages.h"
#include "common/TestEnvironment.h"

Q_DECLARE_METATYPE(DownloadControl::AlbumRecord)

namespace {

const QString kFailedPage = QStringLiteral("7000000001");
const QString kLowered = QStringLiteral("7000000002");
const QString kFront = QStringLiteral("7000000003");
const QString kEnd = QStringLiteral("7000000004");
const QString kFullWalk = QStringLiteral("7000000005");
const QString kDeleted = QStringLiteral("7000000006");
const QString kCleared = QStringLiteral("7000000007");
const QString kLostAndGrown = QStringLiteral("7000000008");
const QString kSpread = QStringLiteral("7000000009");

DownloadControl::AlbumRecord record(int recorded, int complete, int lastStated = -1,
                                    int pagesFailed = 0)
{
    DownloadControl::AlbumRecord made;
    made.known = true;
    made.recorded = recorded;
    made.complete = complete;
    made.lastStatedCount = lastStated;
    made.pagesFailed = pagesFailed;
    return made;
}

DemoImage newImage(const QString &userId, int number)
{
    DemoImage image;
    image.file = QStringLiteral("%1_new_%2.jpg").arg(userId).arg(number);
    image.caption = QStringLiteral("新%1").arg(number);
    image.byteSize = 3000;
    return image;
}

} // namespace

// How the records of an album decide its walk: whether it is read again, and how far.
class TestAlbumRecords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void walkDecisions_data();
    void walkDecisions();
    void failedPageIsReadAgain();
    void loweredCountIsReadAgain();
    void grownAlbumReadsThePagesOfItsNewImages_data();
    void grownAlbumReadsThePagesOfItsNewImages();
    void grownAlbumThatLostImagesIsReadWhole_data();
    void grownAlbumThatLostImagesIsReadWhole();
    // Last: it clears every record of the process.
    void recordsDeletedInTheWindow_data();
    void recordsDeletedInTheWindow();

private:
    DemoUser &user(const QString &id);
    RunSummary run(DownloadControl &control, const QString &userId);

    DemoSite m_site;
    SiteModel m_model;
    QTemporaryDir m_saveRoot;
    testing::CaptureAppender *m_log = nullptr;
};

void TestAlbumRecords::initTestCase()
{
    m_log = testing::CaptureAppender::install();
    // Many pages, and the pace of page loads is not what this test is about.
    PageParser::setPageLoadsPerSecond(30);
    QVERIFY(m_saveRoot.isValid());
    QVERIFY(m_site.listen());
    // The hidden pages reach the service alone: the site is its photo site.
    Config::instance()->setPhotoRoot(m_site.baseUrl());
    // The list states 30, the album holds 45 over two pages.
    DemoUser failed = testing::demoUser(kFailedPage, QStringLiteral("坏页"), {45});
    failed.albums[0].listCount = 30;
    m_model.users = {failed,
                     testing::demoUser(kLowered, QStringLiteral("变少"), {5}),
                     testing::demoUser(kFront, QStringLiteral("前面"), {95}),
                     testing::demoUser(kEnd, QStringLiteral("后面"), {95}),
                     testing::demoUser(kFullWalk, QStringLiteral("全读"), {95}),
                     testing::demoUser(kDeleted, QStringLiteral("删除"), {40}),
                     testing::demoUser(kCleared, QStringLiteral("清空"), {40}),
                     testing::demoUser(kLostAndGrown, QStringLiteral("增删"), {40}),
                     testing::demoUser(kSpread, QStringLiteral("多页"), {120})};
    m_site.setSite(m_model);
    // With its file names filled in: images added later leave the others' names alone.
    m_model = m_site.site();

    Config *config = Config::instance();
    config->setSaveDir(m_saveRoot.path() + QLatin1Char('/'));
    config->setWaitTime(5);
    config->setRetryTimes(3);
    config->setNamePrefix(true);
    config->setNameType(1);
}

void TestAlbumRecords::init()
{
    Config::instance()->setFullWalk(false);
    m_log->clear();
    m_site.clearRequests();
}

void TestAlbumRecords::cleanup()
{
    Config::instance()->setFullWalk(false);
    m_log->dumpIfFailed();
}

DemoUser &TestAlbumRecords::user(const QString &id)
{
    for (DemoUser &each : m_model.users) {
        if (each.id == id)
            return each;
    }
    qFatal("no such demo user");
}

RunSummary TestAlbumRecords::run(DownloadControl &control, const QString &userId)
{
    QSignalSpy done(&control, &DownloadControl::finishedAllAlbums);
    // Further pages start this soon instead of a second after they are handed out.
    control.setPageStartDelay(100);
    control.setAlbums({testing::recordAlbum(m_site, userId, 1)});
    control.start(testing::currentTarget());
    if (!done.wait(40000))
        return RunSummary();
    return control.summary();
}

void TestAlbumRecords::walkDecisions_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<DownloadControl::AlbumRecord>("record");
    QTest::addColumn<bool>("fullWalk");
    QTest::addColumn<bool>("unchanged");
    QTest::addColumn<int>("wanted");

    QTest::newRow("never recorded") << 30 << DownloadControl::AlbumRecord() << false << false << -1;
    QTest::newRow("nothing downloaded yet") << 30 << record(0, 0) << false << false << 30;
    QTest::newRow("complete") << 30 << record(30, 30, 30) << false << true << -1;
    QTest::newRow("complete, walked before the count was kept")
        << 30 << record(30, 30) << false << true << -1;
    QTest::newRow("grown by 3") << 33 << record(30, 30, 30) << false << false << 3;
    QTest::newRow("grown, full walk") << 33 << record(30, 30, 30) << true << false << -1;
    QTest::newRow("an incomplete image") << 33 << record(31, 30, 30) << false << false << -1;
    QTest::newRow("holds more than stated") << 30 << record(45, 45, 30) << false << true << -1;
    QTest::newRow("a page failed") << 30 << record(30, 30, 30, 1) << false << false << -1;
    QTest::newRow("count went down") << 4 << record(5, 5, 5) << false << false << -1;
    QTest::newRow("count changed, still covered")
        << 30 << record(45, 45, 28) << false << false << -1;
    QTest::newRow("count unknown") << -1 << record(30, 30, 30) << false << false << -1;
}

void TestAlbumRecords::walkDecisions()
{
    QFETCH(int, count);
    QFETCH(DownloadControl::AlbumRecord, record);
    QFETCH(bool, fullWalk);
    RemoteAlbum album;
    album.count = count;
    album.key = 1;
    QTEST(DownloadControl::isUnchanged(album, record), "unchanged");
    QTEST(DownloadControl::newImagesWanted(album, record, fullWalk), "wanted");
}

void TestAlbumRecords::failedPageIsReadAgain()
{
    // Page 2 is refused once (a page far too large): the 15 images on it are never seen.
    const QString path = QUrl(m_site.albumUrl(kFailedPage, 1)).path();
    DemoFault tooLarge;
    tooLarge.skip = 1;
    tooLarge.times = 1;
    tooLarge.bodyBytes = 3 * 1024 * 1024;
    m_site.setFault(path, tooLarge);
    DownloadControl control;
    QSignalSpy pageFailed(&control, &DownloadControl::pageFailed);
    RunSummary first = run(control, kFailedPage);
    QCOMPARE(first.imagesSaved, 30);
    QCOMPARE(first.pagesFailed, 1);
    QCOMPARE(pageFailed.size(), 1);
    QCOMPARE(pageFailed.first().at(0).toInt(), 1);
    QCOMPARE(pageFailed.first().at(2).toInt(), 2);
    const QString reason = pageFailed.first().at(3).toString();
    QVERIFY2(reason.contains(QStringLiteral("too large")), qPrintable(reason));

    // The list's count is covered, but the failed page says the album is to be read again.
    m_site.clearFault(path);
    const RunSummary second = run(control, kFailedPage);
    QCOMPARE(second.albumsUnchanged, 0);
    QCOMPARE(second.imagesSaved, 15);
    QCOMPARE(second.imagesSkipped, 30);
    QCOMPARE(second.pagesFailed, 0);
    QCOMPARE(testing::finalFileHashes(testing::albumFolder(QStringLiteral("相册1"))),
             testing::manifestHashes(testing::manifestAlbum(m_site.manifest(), kFailedPage, 1)));

    // Now nothing is left to find.
    m_site.clearRequests();
    const RunSummary third = run(control, kFailedPage);
    QCOMPARE(third.albumsUnchanged, 1);
    QCOMPARE(third.imagesSkipped, 45);
    QCOMPARE(m_site.requestsFor(path).size(), 0);
}

void TestAlbumRecords::loweredCountIsReadAgain()
{
    DownloadControl control;
    QCOMPARE(run(control, kLowered).imagesSaved, 5);

    // Images 4 and 5 removed, one added at the front: the list states 4, fewer than are
    // complete, and the new image is all there is to fetch.
    const SiteModel before = m_model;
    DemoAlbum &album = user(kLowered).albums[0];
    album.images.remove(3, 2);
    album.images.prepend(newImage(kLowered, 1));
    m_site.setSite(m_model);
    const RunSummary lowered = run(control, kLowered);
    QCOMPARE(lowered.albumsUnchanged, 0);
    QCOMPARE(lowered.imagesSaved, 1);
    QCOMPARE(lowered.imagesSkipped, 3);
    const QList<RecordedRequest> fetched =
        m_site.requestsFor(QStringLiteral("/large/%1_new_1.jpg").arg(kLowered));
    QCOMPARE(fetched.size(), 1);

    // The count seen is recorded: the next run reads nothing.
    const RunSummary again = run(control, kLowered);
    QCOMPARE(again.albumsUnchanged, 1);
    QCOMPARE(again.imagesSaved, 0);
    m_model = before;
    m_site.setSite(m_model);
}

void TestAlbumRecords::grownAlbumReadsThePagesOfItsNewImages_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<bool>("atTheFront");
    QTest::addColumn<bool>("fullWalk");
    QTest::addColumn<int>("pageLoads");

    // 98 images: four pages. New images at the front are all on page 1; page 2, which lists
    // only images downloaded before, ends the walk.
    QTest::newRow("grown at the front") << kFront << true << false << 2;
    QTest::newRow("grown at the end") << kEnd << false << false << 4;
    QTest::newRow("grown at the front, full walk") << kFullWalk << true << true << 4;
}

void TestAlbumRecords::grownAlbumReadsThePagesOfItsNewImages()
{
    QFETCH(QString, userId);
    QFETCH(bool, atTheFront);
    QFETCH(bool, fullWalk);
    QFETCH(int, pageLoads);

    DownloadControl control;
    QCOMPARE(run(control, userId).imagesSaved, 95);

    const SiteModel before = m_model;
    DemoAlbum &album = user(userId).albums[0];
    for (int i = 1; i <= 3; ++i)
        album.images.insert(atTheFront ? i - 1 : album.images.size(), newImage(userId, i));
    m_site.setSite(m_model);
    Config::instance()->setFullWalk(fullWalk);
    m_site.clearRequests();
    QSignalSpy messages(&control, &DownloadControl::showMessage);
    const RunSummary grown = run(control, userId);

    QCOMPARE(grown.imagesSaved, 3);
    QCOMPARE(grown.imagesFailed, 0);
    QCOMPARE(grown.pagesFailed, 0);
    // The pages not read hold images downloaded before, and count as skipped.
    QCOMPARE(grown.imagesSkipped, 95);
    const QString path = QUrl(m_site.albumUrl(userId, 1)).path();
    QCOMPARE(m_site.requestsFor(path).size(), pageLoads);
    QCOMPARE(control.albumControl()->pagesNotRead(), 4 - pageLoads);
    const QString found =
        QStringLiteral("已找到全部<font color=green> 3 </font>张新图片，其后的<font color=green> 2 "
                       "</font>页不再读取");
    QCOMPARE(testing::messagesOn(messages, 1).contains(found), pageLoads == 2);
    QCOMPARE(m_log->contains(QStringLiteral("The 3 new images the album list's count leaves room "
                                            "for are found, and page 2 lists only images "
                                            "recorded before")),
             pageLoads == 2);
    QCOMPARE(testing::finalFileHashes(testing::albumFolder(QStringLiteral("相册1"))),
             testing::manifestHashes(testing::manifestAlbum(m_site.manifest(), userId, 1)));

    // What was found is recorded: the next run reads nothing.
    m_site.clearRequests();
    Config::instance()->setFullWalk(false);
    QCOMPARE(run(control, userId).albumsUnchanged, 1);
    QCOMPARE(m_site.requestsFor(path).size(), 0);
    m_model = before;
    m_site.setSite(m_model);
}

void TestAlbumRecords::grownAlbumThatLostImagesIsReadWhole_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("pageLoads");

    // 40 downloaded; 40 new at the front and the 10 oldest removed: the list states 70, so the
    // count leaves room for 30 new ones, which page 1 holds. The other 10 are on page 2, and
    // the walk ends only on page 3, the first that lists nothing new.
    QTest::newRow("removed and grown") << kLostAndGrown << 40 << 10 << 3;
    // 120 downloaded; 50 new over pages 1 and 2 and the 20 oldest removed: 150 stated, room for
    // 30. Page 3 lists only images downloaded before: pages 4 and 5 are not read.
    QTest::newRow("new images over several pages") << kSpread << 50 << 20 << 3;
}

// Images removed from an album make its count say fewer new images than it holds: the walk
// goes on until a page after those it found lists only images downloaded before.
void TestAlbumRecords::grownAlbumThatLostImagesIsReadWhole()
{
    QFETCH(QString, userId);
    QFETCH(int, added);
    QFETCH(int, removed);
    QFETCH(int, pageLoads);

    DownloadControl control;
    const int before = user(userId).albums[0].images.size();
    QCOMPARE(run(control, userId).imagesSaved, before);

    const SiteModel kept = m_model;
    DemoAlbum &album = user(userId).albums[0];
    album.images.remove(album.images.size() - removed, removed);
    for (int i = 1; i <= added; ++i)
        album.images.insert(i - 1, newImage(userId, i));
    m_site.setSite(m_model);
    const QJsonObject expected = testing::manifestAlbum(m_site.manifest(), userId, 1);
    m_site.clearRequests();
    const RunSummary grown = run(control, userId);

    QCOMPARE(grown.imagesSaved, added);
    QCOMPARE(grown.imagesFailed, 0);
    QCOMPARE(grown.pagesFailed, 0);
    const int pages = (before + added - removed + 29) / 30;
    const QString path = QUrl(m_site.albumUrl(userId, 1)).path();
    QCOMPARE(m_site.requestsFor(path).size(), pageLoads);
    QCOMPARE(control.albumControl()->pagesNotRead(), pages - pageLoads);
    // Every image the album holds now is on disk, beside those it no longer lists.
    const QStringList onDisk =
        testing::finalFileHashes(testing::albumFolder(QStringLiteral("相册1")));
    for (const QString &hash : testing::manifestHashes(expected))
        QVERIFY2(onDisk.contains(hash), qPrintable(hash));
    QCOMPARE(onDisk.size(), before + added);

    // Nothing was left behind: the next run has nothing to read, and says so truly.
    m_site.clearRequests();
    const RunSummary again = run(control, userId);
    QCOMPARE(again.albumsUnchanged, 1);
    QCOMPARE(again.imagesSaved, 0);
    QCOMPARE(m_site.requestsFor(path).size(), 0);
    m_model = kept;
    m_site.setSite(m_model);
}

void TestAlbumRecords::recordsDeletedInTheWindow_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<bool>("clearAll");
    QTest::newRow("删除记录") << kDeleted << false;
    QTest::newRow("全部清空") << kCleared << true;
}

// The user's records are deleted in the export dialog after a download: the next download of
// the same album finds every image in its folder, fetches none and names nothing anew.
void TestAlbumRecords::recordsDeletedInTheWindow()
{
    QFETCH(QString, userId);
    QFETCH(bool, clearAll);
    DownloadControl control;
    const RunSummary first = run(control, userId);
    QCOMPARE(first.imagesSaved, 40);
    const QString folder = testing::albumFolder(QStringLiteral("相册1"));
    const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 40);

    ImageDB *db = ImageDB::instance();
    if (clearAll)
        db->clearAll();
    else
        db->removeUser(db->updateUser(userId, Config::instance()->nicky()));
    m_site.clearRequests();
    const RunSummary second = run(control, userId);
    QCOMPARE(second.imagesSaved, 0);
    QCOMPARE(second.imagesSkipped, 40);
    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), files);
    QCOMPARE(testing::finalFileHashes(folder),
             testing::manifestHashes(testing::manifestAlbum(m_site.manifest(), userId, 1)));
    for (const RecordedRequest &request : m_site.requests())
        QVERIFY2(!request.target.startsWith("/large/"), request.target.constData());
}

PAVONA_TEST_MAIN(TestAlbumRecords)
#include "tst_albumrecords.moc"
