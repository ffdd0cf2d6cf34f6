#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWebFrame>
#include <QWebPage>

#include <functional>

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

const QString kOverstated = QStringLiteral("3000000001");
const QString kGap = QStringLiteral("3000000002");
const QString kFailing = QStringLiteral("3000000003");
const QString kLate = QStringLiteral("3000000004");
const QString kRepeating = QStringLiteral("3000000005");
const QString kUndrawn = QStringLiteral("3000000006");

// Page scrapers whose load gives up a second and a half after it began, when the script has
// had its first full look (a second after the load); reloads as many as the program makes.
class QuickPageDownload : public AlbumPageDownload
{
public:
    QuickPageDownload() { setTickInterval(100); }
    int TimeoutSeconds() const override { return 14; }
};

// Reads page 2 as a page that shows no photo: the service failing to draw it.
class BlankSecondPage final : public QuickPageDownload
{
protected:
    bool FinishJsAction() override
    {
        if (pageIndex() == 2)
            page()->mainFrame()->evaluateJavaScript(
                QStringLiteral("$return_images = []; $return_refused = [];"));
        return QuickPageDownload::FinishJsAction();
    }
};

// Gives up a page after one load.
class OneLoadPageDownload final : public QuickPageDownload
{
public:
    int MaxTryTimes() const override { return 0; }
};

// Gives up a page after two loads.
class TwoLoadPageDownload final : public QuickPageDownload
{
public:
    int MaxTryTimes() const override { return 1; }
};

// Pages 2 to 4 show no photo, and page 4 answers only after page 5 has answered with its
// images: the order three parallel loads may well take.
class LateBlankPages final : public QuickPageDownload
{
public:
    static inline QVector<std::function<void()>> s_held;
    static inline bool s_fifthDone = false;

protected:
    bool FinishJsAction() override
    {
        if (pageIndex() >= 2 && pageIndex() <= 4)
            page()->mainFrame()->evaluateJavaScript(
                QStringLiteral("$return_images = []; $return_refused = [];"));
        return QuickPageDownload::FinishJsAction();
    }
    void EmitFinish(bool result) override
    {
        if (pageIndex() == 4 && !s_fifthDone) {
            s_held.append([this, result] { QuickPageDownload::EmitFinish(result); });
            return;
        }
        QuickPageDownload::EmitFinish(result);
        if (pageIndex() == 5) {
            s_fifthDone = true;
            for (const std::function<void()> &finish : qAsConst(s_held))
                QTimer::singleShot(0, this, finish);
            s_held.clear();
        }
    }
};

template <typename Scraper> QVector<AlbumPageDownload *> scrapers()
{
    QVector<AlbumPageDownload *> made;
    for (int i = 0; i < AlbumControl::kPageScrapers; ++i)
        made.append(new Scraper());
    return made;
}

QString walkEndText(int notRead)
{
    return QStringLiteral("连续<font color=red> 3 </font>页没有图片，其后的<font color=red> %1 "
                          "</font>页不再读取")
        .arg(notRead);
}

} // namespace

// How far the walk of an album goes: it ends after three pages in a row that list no image,
// and a page that shows none of the photos the album's count places on it is loaded as often
// as a failed page is, then counted as failed.
class TestAlbumWalk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void overstatedAlbumEndsAfterEmptyPages();
    void pageThatNeverDrawsItsPhotosFails();
    void blankPageBeforeImagesFails();
    void failedPagesEndTheWalkToo();
    void emptyPagesBeforeImagesDoNotEndTheWalk();
    void repeatedPagesEndTheWalk();

private:
    bool runAlbum(AlbumControl &control, ImageControl &images, const RemoteAlbum &album);

    DemoSite m_site;
    QJsonDocument m_manifest;
    QTemporaryDir m_saveRoot;
    testing::CaptureAppender *m_log = nullptr;
};

void TestAlbumWalk::initTestCase()
{
    m_log = testing::CaptureAppender::install();
    // Many pages, and the pace of page loads is not what this test is about.
    PageParser::setPageLoadsPerSecond(30);
    QVERIFY(m_saveRoot.isValid());
    QVERIFY(m_site.listen());
    // The hidden pages reach the service alone: the site is its photo site.
    Config::instance()->setPhotoRoot(m_site.baseUrl());
    DemoUser overstated = testing::demoUser(kOverstated, QStringLiteral("夸大"), {2});
    overstated.albums[0].listCount = 300000;
    overstated.albums[0].pageCount = 300000;
    // Every page shows the first page's photos again, and the album states 300,000.
    DemoUser repeating = testing::demoUser(kRepeating, QStringLiteral("重复"), {40});
    repeating.albums[0].repeatPages = true;
    repeating.albums[0].listCount = 300000;
    repeating.albums[0].pageCount = 300000;
    SiteModel model;
    // 45 images on two pages; the second draws its photos only long after any load's time.
    DemoUser undrawn = testing::demoUser(kUndrawn, QStringLiteral("不画"), {45});
    undrawn.albums[0].pageDelays.insert(2, 600000);
    model.users = {overstated,
                   testing::demoUser(kGap, QStringLiteral("缺页"), {95}),
                   testing::demoUser(kFailing, QStringLiteral("坏页"), {300}),
                   testing::demoUser(kLate, QStringLiteral("迟页"), {300}),
                   repeating,
                   undrawn};
    m_site.setSite(model);
    m_manifest = m_site.manifest();

    Config *config = Config::instance();
    config->setSaveDir(m_saveRoot.path());
    config->setWaitTime(5);
    config->setRetryTimes(3);
}

void TestAlbumWalk::init()
{
    m_log->clear();
    m_site.clearRequests();
}

void TestAlbumWalk::cleanup()
{
    m_log->dumpIfFailed();
}

bool TestAlbumWalk::runAlbum(AlbumControl &control, ImageControl &images, const RemoteAlbum &album)
{
    // Further pages start this soon instead of a second after they are handed out.
    control.setPageStartDelay(100);
    control.setImageControl(&images);
    images.setPagesDoneCheck([&control] { return control.allPagesDone(); });
    QSignalSpy finished(&images, &ImageControl::finishedImage);
    control.setAlbum(album);
    control.setAlbumNumber(1);
    control.setTarget(testing::currentTarget());
    control.startAnalyzeAlbum();
    return finished.wait(40000) && finished.first().first().toBool();
}

void TestAlbumWalk::overstatedAlbumEndsAfterEmptyPages()
{
    // Two images, and 300,000 stated: 10,000 pages, all but the first empty. The count places
    // photos on every one of them, so each empty page is loaded as often as a failed page is,
    // fails, and three of them in a row end the walk.
    ImageControl images;
    AlbumControl control(new AlbumAnalyze(), scrapers<TwoLoadPageDownload>());
    QSignalSpy messages(&control, &AlbumControl::showMessage);
    const RemoteAlbum album = testing::recordAlbum(m_site, kOverstated, 1);
    QVERIFY(runAlbum(control, images, album));

    QCOMPARE(images.finishedInRun(), 2);
    QCOMPARE(images.failedInRun(), 0);
    QCOMPARE(control.pagesFinished(), 4);
    QCOMPARE(control.pagesFailed(), 3);
    QCOMPARE(control.pagesNotRead(), 9996);
    QCOMPARE(control.pageCount(), 4);
    QVERIFY(messagesOn(messages, 1).contains(walkEndText(9996)));
    QCOMPARE(m_log->count(QStringLiteral("Pages 2 to 4 listed no image: the walk of the album "
                                         "ends there, 9996 further pages not read.")),
             1);
    QCOMPARE(m_log->count(QStringLiteral("An album page without photo items, although the "
                                         "album's count places 30 on it.")),
             6);
    // Page 1, the three empty ones twice each, and at most the two that had just begun.
    QVERIFY(m_site.requestsFor(QUrl(album.album_url).path()).size() <= 9);
    QCOMPARE(testing::finalFileHashes(control.albumFolder()),
             testing::manifestHashes(testing::manifestAlbum(m_manifest, kOverstated, 1)));
    for (int i = 0; i < AlbumControl::kPageScrapers; ++i)
        QVERIFY(control.pageScraper(i)->isStopped());
}

void TestAlbumWalk::pageThatNeverDrawsItsPhotosFails()
{
    // 45 images on two pages, and page 2 shows its count but no photo within any load's time:
    // the album is incomplete, and says which page and why.
    ImageControl images;
    AlbumControl control(new AlbumAnalyze(), scrapers<TwoLoadPageDownload>());
    QSignalSpy failed(&control, &AlbumControl::pageFailed);
    const RemoteAlbum album = testing::recordAlbum(m_site, kUndrawn, 1);
    QVERIFY(runAlbum(control, images, album));

    QCOMPARE(images.finishedInRun(), 30);
    QCOMPARE(control.pagesFinished(), 2);
    QCOMPARE(control.pagesFailed(), 1);
    QCOMPARE(control.pagesFailedInRun(), 1);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(0).toInt(), 2);
    QCOMPARE(failed.first().at(1).toString(),
             QStringLiteral("The page showed no photo in 2 loads, although the album's count "
                            "places 15 on it."));
    QVERIFY(!m_log->contains(QStringLiteral("the page is taken as it stands")));
    QCOMPARE(m_site.requestsFor(QUrl(album.album_url).path()).size(), 3);
}

void TestAlbumWalk::blankPageBeforeImagesFails()
{
    // Page 2 of 4 shows nothing while pages 3 and 4 show theirs: it did not show what it holds.
    ImageControl images;
    AlbumControl control(new AlbumAnalyze(), scrapers<BlankSecondPage>());
    const RemoteAlbum album = testing::recordAlbum(m_site, kGap, 1);
    QVERIFY(runAlbum(control, images, album));

    QCOMPARE(control.pagesFinished(), 4);
    QCOMPARE(control.pagesFailed(), 1);
    QCOMPARE(control.pagesFailedInRun(), 1);
    QCOMPARE(control.pagesNotRead(), 0);
    QCOMPARE(images.finishedInRun(), 65);
    QCOMPARE(m_log->count(QStringLiteral("The page listed no image although a later page did")), 1);
    const QJsonObject expected = testing::manifestAlbum(m_manifest, kGap, 1);
    QStringList shown =
        testing::manifestHashes(expected, 0, 30) + testing::manifestHashes(expected, 60, 35);
    std::sort(shown.begin(), shown.end());
    QCOMPARE(testing::finalFileHashes(control.albumFolder()), shown);
}

void TestAlbumWalk::failedPagesEndTheWalkToo()
{
    // The service stops answering with album pages after the first: three pages in a row fail,
    // and the other six are not tried.
    ImageControl images;
    AlbumControl control(new AlbumAnalyze(), scrapers<OneLoadPageDownload>());
    const RemoteAlbum album = testing::recordAlbum(m_site, kFailing, 1);
    const QString path = QUrl(album.album_url).path();
    connect(&control, &AlbumControl::finishedAlbumAnalyze, this, [&] {
        DemoFault broken;
        broken.contentType = QByteArray("text/plain");
        m_site.setFault(path, broken);
    });
    QVERIFY(runAlbum(control, images, album));
    m_site.clearFault(path);

    QCOMPARE(images.finishedInRun(), 30);
    QCOMPARE(control.pagesFailed(), 3);
    QCOMPARE(control.pagesFailedInRun(), 3);
    QCOMPARE(control.pagesFinished(), 4);
    QCOMPARE(control.pagesNotRead(), 6);
}

void TestAlbumWalk::emptyPagesBeforeImagesDoNotEndTheWalk()
{
    // Three pages in a row show nothing, but a later one, read meanwhile, shows its images:
    // the album goes on past them, and only the three count as failed.
    LateBlankPages::s_fifthDone = false;
    ImageControl images;
    AlbumControl control(new AlbumAnalyze(), scrapers<LateBlankPages>());
    const RemoteAlbum album = testing::recordAlbum(m_site, kLate, 1);
    QVERIFY(runAlbum(control, images, album));

    QVERIFY(LateBlankPages::s_fifthDone);
    QCOMPARE(control.pagesNotRead(), 0);
    QCOMPARE(control.pagesFinished(), 10);
    QCOMPARE(control.pagesFailed(), 3);
    QCOMPARE(images.finishedInRun(), 210);
}

void TestAlbumWalk::repeatedPagesEndTheWalk()
{
    // Pages 2, 3 and 4 list only what page 1 did: the walk ends there, each image is fetched
    // once, and nothing failed.
    ImageControl images;
    AlbumControl control(new AlbumAnalyze(), scrapers<QuickPageDownload>());
    QSignalSpy messages(&control, &AlbumControl::showMessage);
    const RemoteAlbum album = testing::recordAlbum(m_site, kRepeating, 1);
    QVERIFY(runAlbum(control, images, album));

    QCOMPARE(control.walkEnd(), AlbumControl::WalkEnd::RepeatedPages);
    QCOMPARE(images.finishedInRun(), 30);
    QCOMPARE(images.failedInRun(), 0);
    QCOMPARE(control.pagesFailed(), 0);
    QCOMPARE(control.pagesFinished(), 4);
    QCOMPARE(control.pagesNotRead(), 9996);
    QCOMPARE(control.skippedInAlbum(), 0);
    QVERIFY(messagesOn(messages, 1)
                .contains(QStringLiteral(
                    "连续<font color=red> 3 </font>页只有已读过的图片，其后的<font color=red> "
                    "9996 </font>页不再读取")));
    QCOMPARE(m_log->count(QStringLiteral("Pages 2 to 4 listed no image that earlier pages had "
                                         "not: the walk of the album ends there, 9996 further "
                                         "pages not read.")),
             1);
    QVERIFY(m_site.requestsFor(QUrl(album.album_url).path()).size() <= 6);
    QCOMPARE(testing::finalFileHashes(control.albumFolder()),
             testing::manifestHashes(testing::manifestAlbum(m_manifest, kRepeating, 1), 0, 30));
    for (const RecordedRequest &request : m_site.requests()) {
        if (request.target.contains("/large/"))
            QCOMPARE(m_site.requestsFor(QString::fromLatin1(request.target)).size(), 1);
    }
}

PAVONA_TEST_MAIN(TestAlbumWalk)
#include "tst_albumwalk.moc"
