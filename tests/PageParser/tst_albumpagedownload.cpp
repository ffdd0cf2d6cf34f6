#include <QtTest>

#include "PageParser/AlbumPageDownload.h"
#include "ParserFixtures.h"
#include "common/CaptureAppender.h"
#include "common/TestEnvironment.h"

using testing::albumPageHtml;
using testing::CaptureAppender;
using testing::demoAlbum;
using testing::oneUser;
using testing::ParserSandbox;
using testing::photoItem;
using testing::QuickParser;

namespace {

using FinishedSignal = void (AlbumPageDownload::*)(int, bool);
const FinishedSignal kFinished = &AlbumPageDownload::finished;

void setUp(AlbumPageDownload &scraper, ParserSandbox &sandbox, const RemoteAlbum &album,
           int albumNumber, int pageIndex, int slot, const QString &url)
{
    scraper.setImageDB(&sandbox.db());
    scraper.setAlbumContext({album, albumNumber, sandbox.saveDir() + album.title});
    scraper.setPageIndex(pageIndex);
    scraper.setSlotNumber(slot);
    scraper.setUrl(url);
}

} // namespace

class TestAlbumPageDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void furtherPage_data();
    void furtherPage();
    void reusedForTheNextPage();
    void everyImageDownloadedBefore();
    void missingCaptionFails();

private:
    CaptureAppender *m_log = nullptr;
};

void TestAlbumPageDownload::initTestCase()
{
    m_log = CaptureAppender::install();
}

void TestAlbumPageDownload::init()
{
    m_log->clear();
}

void TestAlbumPageDownload::furtherPage_data()
{
    QTest::addColumn<int>("renderDelay");

    QTest::newRow("drawn at once") << 0;
    // The script's first look finds nothing and it looks again three seconds later.
    QTest::newRow("drawn late") << 1500;
}

void TestAlbumPageDownload::furtherPage()
{
    QFETCH(int, renderDelay);

    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.site().setSite(
        oneUser(QStringLiteral("猫与海"), {demoAlbum(QStringLiteral("街头"), 95)}));
    sandbox.site().setAlbumRenderDelay(renderDelay);
    const DemoUser user = sandbox.site().site().users.first();
    const DemoAlbum demo = user.albums.first();
    const RemoteAlbum album = sandbox.recordAlbum(0);

    AlbumPageDownload scraper;
    setUp(scraper, sandbox, album, 3, 5, 2, sandbox.site().albumPageUrl(user.id, demo.id, 2));
    QCOMPARE(scraper.Tag(), QStringLiteral("Page_3_5_2"));
    QSignalSpy finished(&scraper, kFinished);
    QSignalSpy plainFinished(&scraper, &PageParser::finished);
    QSignalSpy messages(&scraper, &PageParser::showMessage);
    scraper.startDownload();

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(finished.at(0).at(0).toInt(), 2);
    QCOMPARE(finished.at(0).at(1).toBool(), true);
    QCOMPARE(plainFinished.count(), 0);
    QVERIFY(messages.isEmpty());
    QCOMPARE(scraper.tries(), 1);
    QVERIFY(m_log->contains(QStringLiteral("[thread:2][page:5]emit finished: true")));

    const QVector<RemoteImage> images = scraper.images();
    QCOMPARE(images.size(), 30);
    for (int i = 0; i < images.size(); ++i) {
        const DemoImage &expected = demo.images.at(30 + i);
        QCOMPARE(images.at(i).url, sandbox.site().largeUrl(expected.file));
        QCOMPARE(images.at(i).abstract, expected.caption);
        QCOMPARE(images.at(i).directory, sandbox.saveDir() + album.title);
        // The album walk records them, in its order.
        QCOMPARE(images.at(i).key, -1);
    }
    QCOMPARE(sandbox.count(QStringLiteral("SELECT COUNT(*) FROM [image]")), 0);
}

void TestAlbumPageDownload::reusedForTheNextPage()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.site().setSite(
        oneUser(QStringLiteral("猫与海"), {demoAlbum(QStringLiteral("街头"), 95)}));
    const DemoUser user = sandbox.site().site().users.first();
    const DemoAlbum demo = user.albums.first();
    const RemoteAlbum album = sandbox.recordAlbum(0);

    AlbumPageDownload scraper;
    QSignalSpy finished(&scraper, kFinished);
    setUp(scraper, sandbox, album, 1, 2, 0, sandbox.site().albumPageUrl(user.id, demo.id, 2));
    scraper.startDownload();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(scraper.images().size(), 30);
    QVERIFY(scraper.isStopped());

    // Only the fragment differs, and the page's own script draws page 4 from it.
    setUp(scraper, sandbox, album, 1, 4, 0, sandbox.site().albumPageUrl(user.id, demo.id, 4));
    scraper.startDownload();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 10000);
    QCOMPARE(finished.at(1).at(1).toBool(), true);
    QCOMPARE(scraper.images().size(), 5);
    QCOMPARE(scraper.images().first().url, sandbox.site().largeUrl(demo.images.at(90).file));
    // The counts are the page's own, not added to the last page's.
    QCOMPARE(scraper.listedCount(), 5);
}

void TestAlbumPageDownload::everyImageDownloadedBefore()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.site().setSite(
        oneUser(QStringLiteral("猫与海"), {demoAlbum(QStringLiteral("街头"), 40)}));
    const DemoUser user = sandbox.site().site().users.first();
    const DemoAlbum demo = user.albums.first();
    const RemoteAlbum album = sandbox.recordAlbum(0);
    for (int i = 30; i < 40; ++i) {
        RemoteImage image;
        image.url = sandbox.site().largeUrl(demo.images.at(i).file);
        QVERIFY(sandbox.db().updateImage(album.key, image));
        sandbox.db().setImageSuccess(image);
    }
    sandbox.db().flushImageSuccess();

    AlbumPageDownload scraper;
    setUp(scraper, sandbox, album, 1, 2, 1, sandbox.site().albumPageUrl(user.id, demo.id, 2));
    QSignalSpy finished(&scraper, kFinished);
    scraper.startDownload();

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(finished.at(0).at(0).toInt(), 1);
    QCOMPARE(finished.at(0).at(1).toBool(), true);
    QVERIFY(scraper.images().isEmpty());
    QCOMPARE(sandbox.count(QStringLiteral("SELECT COUNT(*) FROM [image]")), 10);
    // Listed all the same, for the album's count of images downloaded before.
    QCOMPARE(scraper.listedCount(), 10);
    QCOMPARE(scraper.downloadedBeforeCount(), 10);
}

void TestAlbumPageDownload::missingCaptionFails()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.site().addPage(
        QStringLiteral("/fixture/page"),
        albumPageHtml(QByteArray(),
                      photoItem(QStringLiteral("http://h/small/1.jpg"), QStringLiteral("有")) +
                          photoItem(QStringLiteral("http://h/small/2.jpg"), QString(), false)));

    // Time for the script's first full look, a second after the load.
    QuickParser<AlbumPageDownload> scraper(1500, 0);
    setUp(scraper, sandbox, RemoteAlbum(), 1, 2, 1,
          sandbox.site().baseUrl() + QStringLiteral("fixture/page"));
    QSignalSpy finished(&scraper, kFinished);
    scraper.startDownload();

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(finished.at(0).at(0).toInt(), 1);
    QCOMPARE(finished.at(0).at(1).toBool(), false);
    // The script kept trying instead of calling back with a caption short.
    QVERIFY(!m_log->contains(QStringLiteral("Finish js:")));
    QVERIFY(scraper.images().isEmpty());
    QCOMPARE(sandbox.count(QStringLiteral("SELECT COUNT(*) FROM [image]")), 0);
    QCOMPARE(scraper.tries(), 1);
}

PAVONA_TEST_MAIN(TestAlbumPageDownload)
#include "tst_albumpagedownload.moc"
