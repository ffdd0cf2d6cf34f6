#include <QtTest>

#include "Common/Config.h"
#include "PageParser/AlbumAnalyze.h"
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

QString summary(const QString &title, int pages, int images)
{
    return QStringLiteral("<b><font color=green>%1 </font>共有<font color=green> %2 </font>页"
                          "<font color=green> %3 </font>张图片</b>")
        .arg(title)
        .arg(pages)
        .arg(images);
}

QStringList urlsOf(const QVector<RemoteImage> &images)
{
    QStringList urls;
    for (const RemoteImage &image : images)
        urls.append(image.url);
    return urls;
}

} // namespace

class TestAlbumAnalyze : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void firstPage_data();
    void firstPage();
    void locationWithPageFragment();
    void imageLinks();
    void downloadedImagesAreSkipped();
    void missingCount();

private:
    CaptureAppender *m_log = nullptr;
};

void TestAlbumAnalyze::initTestCase()
{
    m_log = CaptureAppender::install();
}

void TestAlbumAnalyze::init()
{
    m_log->clear();
}

void TestAlbumAnalyze::firstPage_data()
{
    QTest::addColumn<int>("images");
    QTest::addColumn<int>("pages");

    QTest::newRow("95 images") << 95 << 4;
    QTest::newRow("exactly one page") << 30 << 1;
    QTest::newRow("one over a page") << 31 << 2;
    QTest::newRow("a few") << 7 << 1;
}

void TestAlbumAnalyze::firstPage()
{
    QFETCH(int, images);
    QFETCH(int, pages);

    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.site().setSite(
        oneUser(QStringLiteral("星河"), {demoAlbum(QStringLiteral("风景"), images)}));
    const DemoUser user = sandbox.site().site().users.first();
    const DemoAlbum demo = user.albums.first();
    const RemoteAlbum album = sandbox.recordAlbum(0);
    QVERIFY(album.key > 0);
    const QString folder = sandbox.saveDir() + QStringLiteral("星河/风景");

    AlbumAnalyze analyzer;
    analyzer.setImageDB(&sandbox.db());
    analyzer.setAlbumContext({album, 4, folder});
    analyzer.setUrl(album.album_url);
    QCOMPARE(analyzer.Tag(), QStringLiteral("Page_4_1"));
    QSignalSpy finished(&analyzer, &PageParser::finished);
    QSignalSpy messages(&analyzer, &PageParser::showMessage);
    analyzer.startDownload();

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(analyzer.imageCount(), images);
    QCOMPARE(analyzer.pageCount(), pages);

    QStringList expectedPages;
    for (int page = 2; page <= pages; ++page)
        expectedPages.append(sandbox.site().albumPageUrl(user.id, demo.id, page));
    QStringList pageUrls;
    QVector<RemoteImage> found;
    analyzer.getResult(pageUrls, found);
    QCOMPARE(pageUrls, expectedPages);

    QCOMPARE(found.size(), qMin(images, 30));
    for (int i = 0; i < found.size(); ++i) {
        const RemoteImage &image = found.at(i);
        QCOMPARE(image.url, sandbox.site().largeUrl(demo.images.at(i).file));
        QCOMPARE(image.abstract, demo.images.at(i).caption);
        QCOMPARE(image.directory, folder);
        // The album walk records them, in its order.
        QCOMPARE(image.key, -1);
    }
    QCOMPARE(sandbox.count(QStringLiteral("SELECT COUNT(*) FROM [image]")), 0);

    const QString msg = summary(QStringLiteral("风景"), pages, images);
    QCOMPARE(messages.at(0).at(1).toString(), QStringLiteral("正在分析相册信息..."));
    const int last = messages.count() - 1;
    QCOMPARE(messages.at(last - 1).at(0).toInt(), -1);
    QCOMPARE(messages.at(last - 1).at(1).toString(), QString());
    QCOMPARE(messages.at(last).at(0).toInt(), 0);
    QCOMPARE(messages.at(last).at(1).toString(), msg);
    QVERIFY(m_log->contains(QStringLiteral("[Page_4_1]msg: ") + msg));
}

void TestAlbumAnalyze::locationWithPageFragment()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.site().setSite(
        oneUser(QStringLiteral("星河"), {demoAlbum(QStringLiteral("风景"), 95)}));
    const DemoUser user = sandbox.site().site().users.first();
    const RemoteAlbum album = sandbox.recordAlbum(0);

    AlbumAnalyze analyzer;
    analyzer.setImageDB(&sandbox.db());
    analyzer.setAlbumContext({album, 0, QString()});
    analyzer.setUrl(sandbox.site().albumPageUrl(user.id, 1, 3));
    QSignalSpy finished(&analyzer, &PageParser::finished);
    analyzer.startDownload();

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(analyzer.pageUrls(), (QStringList{sandbox.site().albumPageUrl(user.id, 1, 2),
                                               sandbox.site().albumPageUrl(user.id, 1, 3),
                                               sandbox.site().albumPageUrl(user.id, 1, 4)}));
}

void TestAlbumAnalyze::imageLinks()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString host = QStringLiteral("http://ww1.example.invalid");
    sandbox.site().addPage(
        QStringLiteral("/fixture/album"),
        albumPageHtml(
            "共4张",
            photoItem(host + QStringLiteral("/small/a/small/b.jpg"), QStringLiteral("两个 small")) +
                // Recorded as written, as earlier runs recorded it.
                photoItem(host + QStringLiteral("/small/图 片.jpg"), QStringLiteral("中文")) +
                photoItem(host + QStringLiteral("/small/c.gif"), QStringLiteral("动图")) +
                photoItem(host + QStringLiteral("/bmiddle/d.jpg"),
                          QStringLiteral("<b>说明</b> & \"引号\"")) +
                photoItem(QStringLiteral("javascript:alert(1)"), QStringLiteral("不是网址"))));

    RemoteAlbum album;
    album.title = QStringLiteral("<i>标题</i>");
    album.album_url = sandbox.site().baseUrl() + QStringLiteral("fixture/album");
    QVERIFY(sandbox.db().updateAlbum(
        sandbox.db().updateUser(QStringLiteral("1234567890"), QStringLiteral("星河")), album));

    AlbumAnalyze analyzer;
    analyzer.setImageDB(&sandbox.db());
    analyzer.setAlbumContext({album, 0, QString()});
    analyzer.setUrl(album.album_url);
    QSignalSpy finished(&analyzer, &PageParser::finished);
    QSignalSpy messages(&analyzer, &PageParser::showMessage);
    analyzer.startDownload();

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(urlsOf(analyzer.images()), (QStringList{host + QStringLiteral("/large/a/small/b.jpg"),
                                                     host + QStringLiteral("/large/图 片.jpg"),
                                                     host + QStringLiteral("/large/c.gif"),
                                                     host + QStringLiteral("/bmiddle/d.jpg")}));
    QCOMPARE(analyzer.images().at(3).abstract, QStringLiteral("<b>说明</b> & \"引号\""));
    // The list as its owner counts it: four to fetch, one set aside.
    QCOMPARE(analyzer.listedCount(), 4);
    QCOMPARE(analyzer.refusedCount(), 1);
    QCOMPARE(analyzer.downloadedBeforeCount(), 0);
    // Page text in a status line is shown as text.
    QCOMPARE(messages.last().at(1).toString(),
             summary(QStringLiteral("&lt;i&gt;标题&lt;/i&gt;"), 1, 4));
}

void TestAlbumAnalyze::downloadedImagesAreSkipped()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.site().setSite(
        oneUser(QStringLiteral("星河"), {demoAlbum(QStringLiteral("风景"), 95)}));
    const DemoAlbum demo = sandbox.site().site().users.first().albums.first();
    const RemoteAlbum album = sandbox.recordAlbum(0);

    QStringList done;
    for (int i : {0, 4}) {
        RemoteImage image;
        image.url = sandbox.site().largeUrl(demo.images.at(i).file);
        QVERIFY(sandbox.db().updateImage(album.key, image));
        sandbox.db().setImageSuccess(image);
        done.append(image.url);
    }
    sandbox.db().flushImageSuccess();
    QStringList recorded;
    connect(
        &sandbox.db(), &ImageDB::signalUpdateImage, this,
        [&recorded](quint64, int, const RemoteImage &image) { recorded.append(image.url); },
        Qt::DirectConnection);

    AlbumAnalyze analyzer;
    analyzer.setImageDB(&sandbox.db());
    analyzer.setAlbumContext({album, 0, QString()});
    analyzer.setUrl(album.album_url);
    QSignalSpy finished(&analyzer, &PageParser::finished);
    QSignalSpy messages(&analyzer, &PageParser::showMessage);
    analyzer.startDownload();

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    const QStringList urls = urlsOf(analyzer.images());
    QCOMPARE(urls.size(), 28);
    for (const QString &url : done) {
        QVERIFY(!urls.contains(url));
        QVERIFY(!recorded.contains(url));
    }
    // Nothing is recorded yet.
    QCOMPARE(recorded.size(), 0);
    QCOMPARE(sandbox.count(QStringLiteral("SELECT COUNT(*) FROM [image]")), 2);
    QCOMPARE(messages.last().at(1).toString(), summary(QStringLiteral("风景"), 4, 95));
    QCOMPARE(analyzer.listedCount(), 30);
    QCOMPARE(analyzer.downloadedBeforeCount(), 2);
    QCOMPARE(analyzer.refusedCount(), 0);
}

void TestAlbumAnalyze::missingCount()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.site().addPage(
        QStringLiteral("/fixture/nocount"),
        albumPageHtml(QByteArray(),
                      photoItem(QStringLiteral("http://h/small/a.jpg"), QStringLiteral("a"))));

    QuickParser<AlbumAnalyze> analyzer(1500, 0);
    analyzer.setImageDB(&sandbox.db());
    analyzer.setUrl(sandbox.site().baseUrl() + QStringLiteral("fixture/nocount"));
    QSignalSpy finished(&analyzer, &PageParser::finished);
    QSignalSpy messages(&analyzer, &PageParser::showMessage);
    analyzer.startDownload();

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 8000);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY(m_log->contains(QStringLiteral("JS debug: Catch: ImageCountNotFound")));
    QVERIFY(analyzer.images().isEmpty());
    QCOMPARE(messages.at(messages.count() - 2).at(1).toString(),
             QStringLiteral("分析相册信息超时"));
    QVERIFY(m_log->contains(QStringLiteral("[Page_0_1]msg: 分析相册信息超时")));
}

PAVONA_TEST_MAIN(TestAlbumAnalyze)
#include "tst_albumanalyze.moc"
