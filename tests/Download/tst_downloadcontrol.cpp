#include <QDir>
#include <QNetworkCookie>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <cstdio>
#include <tuple>
#include <vector>

#include "Browser/CookieJar.h"
#include "Common/Config.h"
#include "DemoSite.h"
#include "Download/AlbumControl.h"
#include "Download/CoverControl.h"
#include "Download/DownloadControl.h"
#include "Download/RunProgress.h"
#include "Download/RunSummary.h"
#include "PageParser/PageParser.h"
#include "Transfer/ImageControl.h"
#include "cli/ManifestCheck.h"
#include "common/CaptureAppender.h"
#include "common/ReceivingFiles.h"
#include "common/RunTargets.h"
#include "common/SiteAlbums.h"
#include "common/TestEnvironment.h"

namespace {

// Further pages start this soon instead of a second after they are handed out.
constexpr int kPageStartMs = 100;

const QString kThreeAlbums = QStringLiteral("2000000001");
const QString kFailing = QStringLiteral("2000000002");
const QString kSlow = QStringLiteral("2000000003");
const QString kOnlyQuestion = QStringLiteral("2000000004");
const QString kRestart = QStringLiteral("2000000005");
const QString kAfterLost = QStringLiteral("2000000006");
const QString kMixed = QStringLiteral("2000000007");
const QString kLeft = QStringLiteral("2000000008");
const QString kRight = QStringLiteral("2000000009");

// The counts the tests set; every other one must stay 0.
RunSummary counts(int albums, int downloaded, int saved)
{
    RunSummary summary;
    summary.albums = albums;
    summary.albumsDownloaded = downloaded;
    summary.imagesSaved = saved;
    return summary;
}

// What the run lost, then albums downloaded and images saved (or that none were), then what it
// passed over for holding nothing, in the order the text says it. Only a run that lost nothing
// succeeded.
QString closingText(int albums, int images, const QStringList &lost = {},
                    const QStringList &passed = {})
{
    const bool done = albums > 0 || images > 0;
    QString text = QStringLiteral("<b>");
    if (!lost.isEmpty())
        text += lost.join(QStringLiteral("，")) + QStringLiteral("；");
    if (done)
        text += QStringLiteral("%1<font color=green> %2 </font>个相册<font color=green> %3 "
                               "</font>张图片")
                    .arg(lost.isEmpty() ? QStringLiteral("成功下载") : QStringLiteral("已下载"))
                    .arg(albums)
                    .arg(images);
    else
        text += QStringLiteral("没有下载新图片");
    for (const QString &part : passed)
        text += QStringLiteral("，") + part;
    return text + QStringLiteral("</b>");
}

const QString kNotFound = QStringLiteral("HTTP 404 Not Found");

QString failedText(int count, const QString &reason = kNotFound)
{
    return QStringLiteral("<font color=red> %1 </font>张图片未能下载（%2）").arg(count).arg(reason);
}

const QString kOneQuestion = QStringLiteral("<font color=red> 1 </font>个相册需要回答问题，已跳过");

QString stopText(int saved)
{
    return QStringLiteral("<b><font color=red>用户终止下载</font>，已保存<font color=green> %1 "
                          "</font>张图片</b>")
        .arg(saved);
}

// The messages on the run line and the clearing ones, in order.
QStringList runLine(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QList<QVariant> &message : spy) {
        const int line = message.at(0).toInt();
        if (line == 0)
            texts.append(message.at(1).toString());
        else if (line == -1)
            texts.append(QStringLiteral("<clear>") + message.at(1).toString());
    }
    return texts;
}

bool anyOnLine(const QSignalSpy &spy, int line, const QString &part)
{
    for (const QList<QVariant> &message : spy) {
        if (message.at(0).toInt() == line && message.at(1).toString().contains(part))
            return true;
    }
    return false;
}

int runningWorkers(const ImageControl &control)
{
    int running = 0;
    for (int i = 0; i < ImageControl::kWorkers; ++i)
        running += control.thread(i)->isRunning() ? 1 : 0;
    return running;
}

// A session cookie of the host the site's addresses name.
QNetworkCookie sessionCookie(const QByteArray &value)
{
    QNetworkCookie cookie("session", value);
    cookie.setPath(QStringLiteral("/"));
    return cookie;
}

} // namespace

// Both values in a failed comparison.
char *toString(const RunSummary &s)
{
    return qstrdup(QStringLiteral("albums %1: downloaded %2, unchanged %3, question %4, empty %5, "
                                  "failed %6; images saved %7, skipped %8, failed %9, notices %10; "
                                  "pages failed %11; paused %12 until %13; failed for %14%15")
                       .arg(s.albums)
                       .arg(s.albumsDownloaded)
                       .arg(s.albumsUnchanged)
                       .arg(s.albumsQuestion)
                       .arg(s.albumsEmpty)
                       .arg(s.albumsFailed)
                       .arg(s.imagesSaved)
                       .arg(s.imagesSkipped)
                       .arg(s.imagesFailed)
                       .arg(s.imagesNotices)
                       .arg(s.pagesFailed)
                       .arg(s.albumsPaused)
                       .arg(s.pausedUntil.toString(Qt::ISODate))
                       .arg(s.imageFailureReason)
                       .arg(s.otherImageFailureReasons ? QStringLiteral(" and others") : QString())
                       .toUtf8()
                       .constData());
}

class TestDownloadControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void summariesAddUp();
    void threeAlbumsThenNothingNew();
    void summaryOfAMixedRun();
    void onlyAlbumOfCountZero();
    void restartWhileSkipping();
    void failedImagesStillCount();
    void lostAlbumCountsForTheRun();
    void stopMidRun();
    void stopWhileIdle();
    void eachRunTakesACopyOfTheJar();
    void twoUsersSideBySide();

private:
    QString albumFolder(const QString &nicky, const QString &title) const;

    DemoSite m_site;
    QJsonDocument m_manifest;
    QTemporaryDir m_saveRoot;
    testing::CaptureAppender *m_log = nullptr;
};

void TestDownloadControl::initTestCase()
{
    m_log = testing::CaptureAppender::install();
    // Many pages, and the pace of page loads is not what this test is about.
    PageParser::setPageLoadsPerSecond(30);
    QVERIFY(m_saveRoot.isValid());
    QVERIFY(m_site.listen());
    // The hidden pages reach the service alone: the site is its photo site.
    Config::instance()->setPhotoRoot(m_site.baseUrl());

    DemoUser three = testing::demoUser(kThreeAlbums, QStringLiteral("三个相册"), {10, 1, 5});
    three.albums[1].question = true;
    three.albums[2].title = QStringLiteral("<i>三</i> & 五");
    DemoUser question = testing::demoUser(kOnlyQuestion, QStringLiteral("问题"), {2});
    question.albums[0].question = true;
    DemoUser restart = testing::demoUser(kRestart, QStringLiteral("重来"), {1, 2});
    restart.albums[0].question = true;
    // Asks a question; holds nothing; loses one image of six; states 20 images in the list
    // and holds 4.
    DemoUser mixed = testing::demoUser(kMixed, QStringLiteral("混合"), {2, 0, 6, 4});
    mixed.albums[0].question = true;
    mixed.albums[3].listCount = 20;
    SiteModel model;
    model.users = {three,
                   testing::demoUser(kFailing, QStringLiteral("坏图"), {10}),
                   testing::demoUser(kSlow, QStringLiteral("慢"), {20}, 40000),
                   question,
                   restart,
                   testing::demoUser(kAfterLost, QStringLiteral("之后"), {2}),
                   mixed,
                   testing::demoUser(kLeft, QStringLiteral("左边"), {3, 2}),
                   testing::demoUser(kRight, QStringLiteral("右边"), {4})};
    m_site.setSite(model);
    m_manifest = m_site.manifest();

    Config *config = Config::instance();
    config->setSaveDir(m_saveRoot.path());
    config->setWaitTime(5);
    config->setRetryTimes(3);
    config->setNamePrefix(true);
    config->setNameType(1);
}

void TestDownloadControl::init()
{
    m_log->clear();
    m_site.clearRequests();
}

void TestDownloadControl::cleanup()
{
    m_log->dumpIfFailed();
}

QString TestDownloadControl::albumFolder(const QString &nicky, const QString &title) const
{
    return AlbumControl::albumSavePath(Config::instance()->saveDir(), nicky, title);
}

void TestDownloadControl::summariesAddUp()
{
    const auto fields = [](RunSummary &s) {
        return std::vector<int *>{&s.albums,         &s.albumsDownloaded, &s.albumsUnchanged,
                                  &s.albumsQuestion, &s.albumsEmpty,      &s.albumsFailed,
                                  &s.imagesSaved,    &s.imagesSkipped,    &s.imagesFailed,
                                  &s.imagesNotices,  &s.pagesFailed,      &s.albumsPaused};
    };
    // Every count its own value, so that a count left out or added to another shows.
    RunSummary one;
    RunSummary two;
    int value = 1;
    const std::vector<int *> ones = fields(one);
    const std::vector<int *> twos = fields(two);
    for (size_t i = 0; i < ones.size(); ++i) {
        *ones[i] = value;
        *twos[i] = 2 * value;
        value *= 2;
    }
    RunSummary total = one;
    total += one;
    QCOMPARE(total, two);
    QCOMPARE(one + one, two);
    QVERIFY(total != one);
    // Saved 64, failed 256, notices 512; skipped 128.
    QCOMPARE(one.imagesEnded(), 832);
    QCOMPARE(one.imagesAccounted(), 960);

    // Of two runs that the service's pauses ended albums of, the later time stands.
    const QDateTime now = QDateTime::currentDateTime();
    one.pausedUntil = now.addSecs(600);
    two.pausedUntil = now.addSecs(60);
    QCOMPARE((one + two).pausedUntil, one.pausedUntil);
    QCOMPARE((two + one).pausedUntil, one.pausedUntil);
    QCOMPARE((RunSummary() + two).pausedUntil, two.pausedUntil);
    QCOMPARE((two + RunSummary()).pausedUntil, two.pausedUntil);

    QVERIFY(!RunSummary().anyFailed());
    RunSummary lost = counts(3, 3, 10);
    lost.imagesSkipped = 4;
    lost.albumsUnchanged = 1;
    QVERIFY(!lost.anyFailed());
    lost.pagesFailed = 1;
    QVERIFY(lost.anyFailed());
}

void TestDownloadControl::threeAlbumsThenNothingNew()
{
    const QVector<RemoteAlbum> albums = testing::fetchAlbums(m_site, kThreeAlbums);
    QCOMPARE(albums.size(), 3);
    QCOMPARE(albums[1].count, 0);

    DownloadControl control;
    control.setPageStartDelay(kPageStartMs);
    QSignalSpy messages(&control, &DownloadControl::showMessage);
    QSignalSpy done(&control, &DownloadControl::finishedAllAlbums);
    QSignalSpy started(&control, &DownloadControl::startedAlbum);
    control.setAlbums(albums);
    control.start(testing::currentTarget());
    QVERIFY(control.isRunning());
    QVERIFY(done.wait(30000));
    QCOMPARE(done.size(), 1);
    QCOMPARE(done.first().first().toBool(), true);
    QVERIFY(!control.isRunning());

    // The album that asks a question is skipped, and still uses up its number.
    QCOMPARE(started.size(), 2);
    QCOMPARE(started.at(0).at(0).toInt(), 1);
    QCOMPARE(started.at(1).at(0).toInt(), 3);
    // Its page is never asked for.
    const auto pageRequests = [&](int album) {
        return m_site.requestsFor(QUrl(albums[album - 1].album_url).path()).size();
    };
    QVERIFY(pageRequests(1) > 0);
    QCOMPARE(pageRequests(2), 0);
    QVERIFY(pageRequests(3) > 0);

    const QStringList line0 = runLine(messages);
    QVERIFY(line0.size() >= 2);
    QCOMPARE(line0.last(), closingText(2, 15, {kOneQuestion}));
    // The question album is passed over, not downloaded.
    RunSummary first = counts(3, 2, 15);
    first.albumsQuestion = 1;
    QCOMPARE(control.summary(), first);
    QCOMPARE(line0.at(line0.size() - 2), QStringLiteral("<clear>"));
    QVERIFY(line0.contains(QStringLiteral("<b>准备下载<font color=green> 相册1 </font></b>...")));
    // A title is shown as the site wrote it, never read as markup.
    QVERIFY(line0.contains(QStringLiteral(
        "<b>准备下载<font color=green> &lt;i&gt;三&lt;/i&gt; &amp; 五 </font></b>...")));
    // Every level of the engine reports through the one chain.
    QVERIFY(anyOnLine(messages, 0, QStringLiteral("共有")));
    QVERIFY(anyOnLine(messages, 1, QStringLiteral("分析完成")));
    QVERIFY(anyOnLine(messages, 2, QStringLiteral("下载完成")));

    const QString nicky = QStringLiteral("三个相册");
    for (int album : {1, 3}) {
        const QJsonObject expected = testing::manifestAlbum(m_manifest, kThreeAlbums, album);
        QCOMPARE(testing::finalFileHashes(albumFolder(nicky, albums[album - 1].title)),
                 testing::manifestHashes(expected));
    }
    QCOMPARE(testing::partialFiles(m_saveRoot.path()), QStringList());

    // The same albums again: both hold what the list states, all of it downloaded, so
    // neither is read again.
    m_site.clearRequests();
    messages.clear();
    QSignalSpy unchanged(&control, &DownloadControl::unchangedAlbum);
    control.setAlbums(albums);
    control.start(testing::currentTarget());
    QVERIFY(done.wait(30000));
    QCOMPARE(runLine(messages).last(),
             closingText(0, 0, {kOneQuestion},
                         {QStringLiteral("<font color=green> 2 </font>个相册没有新图片")}));
    QCOMPARE(control.imageControl()->queuedInRun(), 0);
    QCOMPARE(control.unchangedAlbums(), 2);
    QCOMPARE(control.unchangedImages(), 15);
    RunSummary second = counts(3, 0, 0);
    second.albumsUnchanged = 2;
    second.albumsQuestion = 1;
    second.imagesSkipped = 15;
    QCOMPARE(control.summary(), second);
    QCOMPARE(unchanged.size(), 2);
    QCOMPARE(unchanged.at(0).at(0).toInt(), 1);
    QCOMPARE(unchanged.at(1).at(0).toInt(), 3);
    QVERIFY(anyOnLine(messages, 1, QStringLiteral("没有新图片，未重新读取")));
    QVERIFY(m_site.requests().isEmpty());
}

void TestDownloadControl::summaryOfAMixedRun()
{
    const QVector<RemoteAlbum> listed = testing::fetchAlbums(m_site, kMixed);
    QCOMPARE(listed.size(), 4);
    QCOMPARE(listed[3].count, 20);
    RemoteAlbum lost;
    lost.title = QStringLiteral("没有地址");
    lost.count = 3;
    const QVector<RemoteAlbum> albums = QVector<RemoteAlbum>{lost} + listed;

    DemoFault missing;
    missing.status = 404;
    const QString broken = testing::largePaths(testing::manifestAlbum(m_manifest, kMixed, 3)).at(1);
    m_site.setFault(broken, missing);

    DownloadControl control;
    control.setPageStartDelay(kPageStartMs);
    control.imageControl()->setRetryDelay(20);
    QSignalSpy messages(&control, &DownloadControl::showMessage);
    QSignalSpy done(&control, &DownloadControl::finishedAllAlbums);
    QSignalSpy failedImages(&control, &DownloadControl::imageFailed);
    QVector<RunProgress> progress;
    connect(&control, &DownloadControl::runProgressChanged, this,
            [&progress](const RunProgress &now) { progress.append(now); });
    control.setAlbums(albums);
    control.start(testing::currentTarget());
    QVERIFY(done.wait(30000));
    m_site.clearFault(broken);

    RunSummary expected = counts(5, 2, 9);
    expected.albumsFailed = 1;
    expected.albumsQuestion = 1;
    expected.albumsEmpty = 1;
    expected.imagesFailed = 1;
    expected.imageFailureReason = kNotFound;
    QCOMPARE(control.summary(), expected);
    QCOMPARE(runLine(messages).last(), DownloadControl::closingText(expected));
    QCOMPARE(runLine(messages).last(),
             closingText(2, 9,
                         {failedText(1), QStringLiteral("<font color=red> 1 </font>个相册未能下载"),
                          kOneQuestion},
                         {QStringLiteral("<font color=green> 1 </font>个相册没有图片")}));
    QCOMPARE(failedImages.size(), 1);

    // The whole run starts from what the list states and ends at what the albums held.
    QVERIFY(progress.size() >= 2);
    QCOMPARE(progress.first().albumCount, 5);
    QCOMPARE(progress.first().statedImages, 3 + 0 + 0 + 6 + 20);
    const RunProgress last = progress.last();
    QCOMPARE(last.summary, expected);
    QCOMPARE(last.albumNumber, 5);
    QCOMPARE(last.statedImages, 10);
    QCOMPARE(last.statedImages, last.summary.imagesAccounted());
    QCOMPARE(last.queuedImages, 10);
    QCOMPARE(last.albumStatedImages, -1);
    // The short album states its own count once its first page is read, and its images
    // count for it while it is under way.
    bool corrected = false;
    for (const RunProgress &now : qAsConst(progress)) {
        QVERIFY(now.statedImages >= now.summary.imagesAccounted());
        // Once the album has ended, no album is under way.
        if (now.albumNumber != 5 || now.albumStatedImages == -1)
            continue;
        QVERIFY(now.albumStatedImages == 20 || now.albumStatedImages == 4);
        QVERIFY(now.albumEndedImages + now.albumSkippedImages <= 4);
        if (now.albumStatedImages == 4) {
            corrected = true;
            QCOMPARE(now.statedImages, 6 + 4);
        }
    }
    QVERIFY(corrected);
    QCOMPARE(control.progress(), last);
}

void TestDownloadControl::onlyAlbumOfCountZero()
{
    const QVector<RemoteAlbum> albums = testing::fetchAlbums(m_site, kOnlyQuestion);
    QCOMPARE(albums.size(), 1);
    DownloadControl control;
    control.setPageStartDelay(kPageStartMs);
    QSignalSpy messages(&control, &DownloadControl::showMessage);
    QSignalSpy done(&control, &DownloadControl::finishedAllAlbums);
    control.setAlbums(albums);
    control.start(testing::currentTarget());
    QVERIFY(done.wait(5000));
    QCOMPARE(runLine(messages),
             QStringList({QStringLiteral("<clear>"), closingText(0, 0, {kOneQuestion})}));
    RunSummary expected = counts(1, 0, 0);
    expected.albumsQuestion = 1;
    QCOMPARE(control.summary(), expected);
    QVERIFY(m_site.requestsFor(QUrl(albums[0].album_url).path()).isEmpty());
}

void TestDownloadControl::restartWhileSkipping()
{
    const QVector<RemoteAlbum> albums = testing::fetchAlbums(m_site, kRestart);
    QCOMPARE(albums.size(), 2);
    DownloadControl control;
    control.setPageStartDelay(kPageStartMs);
    QSignalSpy messages(&control, &DownloadControl::showMessage);
    QSignalSpy done(&control, &DownloadControl::finishedAllAlbums);
    control.setAlbums(albums);
    control.start(testing::currentTarget());
    control.stop();
    // The stopped run's pause after its skipped album must not drive the new run.
    control.setAlbums(albums);
    control.start(testing::currentTarget());
    QVERIFY(done.wait(15000));
    QTest::qWait(200);
    QCOMPARE(done.size(), 1);
    QCOMPARE(runLine(messages).last(), closingText(1, 2, {kOneQuestion}));
    QCOMPARE(control.imageControl()->finishedInRun(), 2);
}

void TestDownloadControl::failedImagesStillCount()
{
    const QVector<RemoteAlbum> albums = testing::fetchAlbums(m_site, kFailing);
    QCOMPARE(albums.size(), 1);
    DemoFault missing;
    missing.status = 404;
    const QJsonArray images =
        testing::manifestAlbum(m_manifest, kFailing, 1).value(QStringLiteral("images")).toArray();
    const QStringList broken = {
        QStringLiteral("/large/") +
            images.at(2).toObject().value(QStringLiteral("file")).toString(),
        QStringLiteral("/large/") +
            images.at(7).toObject().value(QStringLiteral("file")).toString()};
    for (const QString &path : broken)
        m_site.setFault(path, missing);

    DownloadControl control;
    control.setPageStartDelay(kPageStartMs);
    control.imageControl()->setRetryDelay(20);
    QSignalSpy messages(&control, &DownloadControl::showMessage);
    QSignalSpy done(&control, &DownloadControl::finishedAllAlbums);
    control.setAlbums(albums);
    control.start(testing::currentTarget());
    QVERIFY(done.wait(30000));
    for (const QString &path : broken)
        m_site.clearFault(path);

    // The two that failed were not saved.
    QCOMPARE(runLine(messages).last(), closingText(1, 8, {failedText(2)}));
    QCOMPARE(control.imageControl()->failedInRun(), 2);
    RunSummary expected = counts(1, 1, 8);
    expected.imagesFailed = 2;
    expected.imageFailureReason = kNotFound;
    QCOMPARE(control.summary(), expected);
    QVERIFY(anyOnLine(messages, 2, QStringLiteral("失败<font color=red> 2 </font>张")));
    const QString folder = albumFolder(QStringLiteral("坏图"), albums[0].title);
    QCOMPARE(testing::finalFileHashes(folder).size(), 8);
}

void TestDownloadControl::lostAlbumCountsForTheRun()
{
    const QVector<RemoteAlbum> after = testing::fetchAlbums(m_site, kAfterLost);
    QCOMPARE(after.size(), 1);
    RemoteAlbum lost;
    lost.title = QStringLiteral("没有地址");
    lost.count = 3;

    // The lost album comes first, so that the next album's start must not forget it.
    DownloadControl control;
    control.setPageStartDelay(kPageStartMs);
    QSignalSpy done(&control, &DownloadControl::finishedAllAlbums);
    control.setAlbums({lost, after.first()});
    control.start(testing::currentTarget());
    QVERIFY(done.wait(15000));
    QCOMPARE(control.albumControl()->albumsFailedInRun(), 1);
    // No image of it was ever tried: the image counts alone show a clean run.
    QCOMPARE(control.imageControl()->failedInRun(), 0);
    QCOMPARE(control.imageControl()->finishedInRun(), 2);
    RunSummary expected = counts(2, 1, 2);
    expected.albumsFailed = 1;
    QCOMPARE(control.summary(), expected);
    QVERIFY(control.summary().anyFailed());

    control.setAlbums(after);
    control.start(testing::currentTarget());
    QVERIFY(done.wait(15000));
    QCOMPARE(control.albumControl()->albumsFailedInRun(), 0);
    QCOMPARE(control.summary().albumsFailed, 0);
}

void TestDownloadControl::stopMidRun()
{
    const QVector<RemoteAlbum> albums = testing::fetchAlbums(m_site, kSlow);
    QCOMPARE(albums.size(), 1);
    const QJsonObject expected = testing::manifestAlbum(m_manifest, kSlow, 1);
    const QStringList slowPaths = testing::largePaths(expected);
    DemoFault drip;
    drip.dripBytes = 2000;
    drip.dripIntervalMs = 50;
    for (const QString &path : slowPaths)
        m_site.setFault(path, drip);

    DownloadControl control;
    control.setPageStartDelay(kPageStartMs);
    QSignalSpy messages(&control, &DownloadControl::showMessage);
    QSignalSpy done(&control, &DownloadControl::finishedAllAlbums);
    QSignalSpy stopped(&control, &DownloadControl::stoppedAllAlbums);
    QSignalSpy started(&control, &DownloadControl::startedAlbum);
    control.setAlbums(albums);
    control.start(testing::currentTarget());
    const QString folder = albumFolder(QStringLiteral("慢"), albums[0].title);
    QTRY_VERIFY_WITH_TIMEOUT(testing::receivingFiles(folder).size() == ImageControl::kWorkers,
                             15000);
    // Every worker in the middle of its image.
    QTRY_COMPARE_WITH_TIMEOUT(testing::receivingFilesUnderWay(folder), ImageControl::kWorkers,
                              5000);

    control.stop();
    QVERIFY(!control.isRunning());
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(stopped.first().first().toBool(), true);
    QCOMPARE(runningWorkers(*control.imageControl()), 0);
    QVERIFY(!control.albumControl()->isRunning());
    // What the stopped run did stays to be told, though the engine below has forgotten it.
    QCOMPARE(control.summary().albums, 1);
    QCOMPARE(control.imageControl()->finishedInRun(), 0);
    QVERIFY(control.summary().imagesSaved <= testing::finalFileHashes(folder).size());
    // The run line says how many images the run kept.
    const QStringList line0 = runLine(messages);
    const QString stopLine = stopText(control.summary().imagesSaved);
    QCOMPARE(line0.mid(line0.size() - 2), QStringList({QStringLiteral("<clear>"), stopLine}));

    // Whatever is under a final name is a whole image of the album.
    const QStringList all = testing::manifestHashes(expected);
    for (const QString &hash : testing::finalFileHashes(folder))
        QVERIFY2(all.contains(hash), qPrintable(hash));

    // A late end of the album starts nothing.
    emit control.imageControl()->finishedImage(true);
    QTest::qWait(500);
    QCOMPARE(started.size(), 1);
    QVERIFY(done.isEmpty());
    QVERIFY(!control.isRunning());
    QCOMPARE(runLine(messages).last(), stopLine);
    QCOMPARE(runningWorkers(*control.imageControl()), 0);
    for (const QString &path : slowPaths)
        m_site.clearFault(path);
}

void TestDownloadControl::stopWhileIdle()
{
    DownloadControl control;
    control.setPageStartDelay(kPageStartMs);
    QSignalSpy messages(&control, &DownloadControl::showMessage);
    QSignalSpy stopped(&control, &DownloadControl::stoppedAllAlbums);
    control.stop();
    QTest::qWait(50);
    QVERIFY(messages.isEmpty());
    QVERIFY(stopped.isEmpty());
}

void TestDownloadControl::eachRunTakesACopyOfTheJar()
{
    QTemporaryDir folder;
    CookieJar jar(folder.filePath(QStringLiteral("cookies.ini")), nullptr);
    jar.setSaveEnabled(false);
    QVERIFY(jar.setCookiesFromUrl({sessionCookie("first")}, QUrl(m_site.baseUrl())));
    DownloadControl download;
    download.setCookieJar(&jar);
    QSignalSpy ended(&download, &DownloadControl::finishedAllAlbums);

    download.start(testing::currentTarget());
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(download.imageControl()->cookies().size(), 1);
    QCOMPARE(download.imageControl()->cookies().first().value(), QByteArray("first"));

    // A sign-in during the run reaches the workers with the next run, not in the middle.
    QVERIFY(jar.setCookiesFromUrl({sessionCookie("second")},
                                  QUrl(QStringLiteral("http://localhost/"))));
    QCOMPARE(download.imageControl()->cookies().size(), 1);
    download.start(testing::currentTarget());
    QTRY_COMPARE(ended.size(), 2);
    QCOMPARE(download.imageControl()->cookies().size(), 2);
}

void TestDownloadControl::twoUsersSideBySide()
{
    // What the settings hold for the window's own user; neither run may read or change it.
    Config *config = Config::instance();
    config->setUserId(QStringLiteral("2999999999"));
    config->setNicky(QStringLiteral("窗口"));
    const QString saveDir = config->saveDir();

    // Two users at once, each with a save folder and naming of its own, the right one's unlike
    // the settings'.
    struct Run
    {
        QTemporaryDir folder;
        RunTarget target;
        CoverControl covers;
        DownloadControl download;
        QSignalSpy listed{&covers, &CoverControl::finishedCover};
        QSignalSpy done{&download, &DownloadControl::finishedAllAlbums};
    };
    Run left;
    Run right;
    QVERIFY(left.folder.isValid() && right.folder.isValid());
    left.target = testing::targetFor(kLeft);
    left.target.saveDir = left.folder.path() + QLatin1Char('/');
    right.target = testing::targetFor(kRight);
    right.target.saveDir = right.folder.path() + QLatin1Char('/');
    right.target.naming.numberPrefix = false;
    right.target.naming.nameType = 0;
    for (Run *run : {&left, &right}) {
        run->covers.setTarget(run->target);
        run->covers.setUrl(m_site.albumListUrl(run->target.userId));
        run->covers.startGetCover();
    }
    for (Run *run : {&left, &right}) {
        QVERIFY(!run->listed.isEmpty() || run->listed.wait(20000));
        QVERIFY(run->listed.first().first().toBool());
        run->target.nicky = run->covers.nicky().value_or(QString());
        run->download.setPageStartDelay(kPageStartMs);
        run->download.setAlbums(run->covers.albums());
    }
    QCOMPARE(left.target.nicky, QStringLiteral("左边"));
    QCOMPARE(right.target.nicky, QStringLiteral("右边"));
    left.download.start(left.target);
    right.download.start(right.target);
    QVERIFY(left.download.isRunning() && right.download.isRunning());
    for (Run *run : {&left, &right})
        QVERIFY(!run->done.isEmpty() || run->done.wait(30000));

    QCOMPARE(left.download.summary(), counts(2, 2, 5));
    QCOMPARE(right.download.summary(), counts(1, 1, 4));
    for (const auto &[run, userId, albumId] :
         {std::make_tuple(&left, kLeft, 1), std::make_tuple(&left, kLeft, 2),
          std::make_tuple(&right, kRight, 1)}) {
        const QJsonObject album = testing::manifestAlbum(m_manifest, userId, albumId);
        const QString folder =
            AlbumControl::albumSavePath(run->target.saveDir, run->target.nicky,
                                        album.value(QStringLiteral("title")).toString());
        QCOMPARE(testing::finalFileHashes(folder), testing::manifestHashes(album));
    }
    // Each named as its own target says: numbered, by caption; or by the file's own name alone.
    for (const auto &[run, pattern, count] :
         {std::make_tuple(&left, QStringLiteral("^[1-3]\\. 图[1-3]\\.jpg$"), 3),
          std::make_tuple(&right, QStringLiteral("^2000000009_1_[1-4]\\.jpg$"), 4)}) {
        const QStringList names =
            QDir(AlbumControl::albumSavePath(run->target.saveDir, run->target.nicky,
                                             QStringLiteral("相册1")))
                .entryList(QDir::Files);
        QCOMPARE(names.size(), count);
        for (const QString &name : names)
            QVERIFY2(QRegularExpression(pattern).match(name).hasMatch(), qPrintable(name));
    }

    QCOMPARE(config->userId(), QStringLiteral("2999999999"));
    QCOMPARE(config->nicky(), QStringLiteral("窗口"));
    QCOMPARE(config->saveDir(), saveDir);
    QVERIFY(QDir(saveDir)
                .entryList({QStringLiteral("左边*"), QStringLiteral("右边*")}, QDir::AllEntries)
                .isEmpty());
}

PAVONA_TEST_MAIN(TestDownloadControl)
#include "tst_downloadcontrol.moc"
