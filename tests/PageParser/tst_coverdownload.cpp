#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkCacheMetaData>
#include <QNetworkDiskCache>
#include <QPointer>
#include <QTcpServer>
#include <QtTest>

#include "Common/Config.h"
#include "Common/FileNames.h"
#include "PageParser/CoverDownload.h"
#include "ParserFixtures.h"
#include "Service/RateBudget.h"
#include "Service/ServiceRequest.h"
#include "common/CaptureAppender.h"
#include "common/ClosedPort.h"
#include "common/RunTargets.h"
#include "common/StatusMessages.h"
#include "common/TestEnvironment.h"

#include <zlib.h>

using testing::CaptureAppender;
using testing::demoAlbum;
using testing::oneUser;
using testing::ParserSandbox;
using testing::QuickParser;

namespace {

using testing::messagesOn;

DemoAlbum withCover(DemoAlbum album, int width, int height)
{
    album.coverWidth = width;
    album.coverHeight = height;
    return album;
}

QString coverPath(const DemoUser &user, const DemoAlbum &album)
{
    return QStringLiteral("/cover/") + user.id + QLatin1Char('/') + QString::number(album.id) +
           QStringLiteral(".jpg");
}

QStringList titles(const QVector<RemoteAlbum> &albums)
{
    QStringList result;
    for (const RemoteAlbum &album : albums)
        result.append(album.title);
    return result;
}

// An album list page in the service's markup, for lists the site model cannot describe.
QByteArray albumListHtml(const QString &nicky, const QList<QStringList> &albums)
{
    QString html = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>"
                                  "<a class=\"M_linkd name\" href=\"#\">") +
                   nicky.toHtmlEscaped() + QStringLiteral("</a>");
    for (const QStringList &album : albums) {
        // title, cover, link
        html += QStringLiteral("<div class=\"m_fav_album\"><div class=\"img_wrap\"><a href=\"") +
                album.at(2) + QStringLiteral("\" title=\"") + album.at(0).toHtmlEscaped() +
                QStringLiteral("\"><img src=\"") + album.at(1) +
                QStringLiteral("\"></a></div><p><a class=\"M_linkb\" href=\"") + album.at(2) +
                QStringLiteral("\">x</a><span class=\"count\">3张</span></p></div>");
    }
    html += QStringLiteral("</body></html>");
    return html.toUtf8();
}

} // namespace

class TestCoverDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void albumList();
    void coversFromCache();
    void sameCoverForTwoAlbums();
    void secondCallbackKeepsTheList();
    void replyAfterStop();
    void earlierRepliesLeaveNextRunAlone();
    void userChosenDuringTheRunDoesNotGetItsPage();
    void userWithoutAlbumsTimesOut();
    void coversThatFail();
    void coversShareTheRunsRate();
    void hostileNickname_data();
    void hostileNickname();
    void coverImageSizes_data();
    void coverImageSizes();
    void statedCounts_data();
    void statedCounts();

private:
    CaptureAppender *m_log = nullptr;
};

void TestCoverDownload::initTestCase()
{
    m_log = CaptureAppender::install();
    // Many pages, and the pace of page loads is not what this test is about.
    PageParser::setPageLoadsPerSecond(30);
}

void TestCoverDownload::init()
{
    m_log->clear();
}

void TestCoverDownload::albumList()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    DemoAlbum noCount = withCover(demoAlbum(QStringLiteral("没有数量"), 2), 100, 200);
    noCount.listCount = -2;
    DemoAlbum question = withCover(demoAlbum(QStringLiteral("问题"), 5), 150, 150);
    question.question = true;
    DemoAlbum measured = withCover(demoAlbum(QStringLiteral("量词"), 2), 149, 400);
    measured.listCountText = QStringLiteral("37张");
    DemoAlbum empty = withCover(demoAlbum(QStringLiteral("空的"), 0), 150, 150);
    sandbox.site().setSite(
        oneUser(QStringLiteral("小鱼"), {withCover(demoAlbum(QStringLiteral("旅行"), 3), 180, 180),
                                         noCount, question, measured, empty}));
    const DemoUser user = sandbox.site().site().users.first();

    QStringList order;
    ImageDB &db = sandbox.db();
    connect(
        &db, &ImageDB::signalCall, this,
        [&order](quint64, const QByteArray &name) {
            if (name == "transaction" || name == "commit")
                order.append(name == "transaction" ? QStringLiteral("begin")
                                                   : QStringLiteral("end"));
        },
        Qt::DirectConnection);
    connect(
        &db, &ImageDB::signalUpdateUser, this, [&order] { order.append(QStringLiteral("user")); },
        Qt::DirectConnection);
    connect(
        &db, &ImageDB::signalUpdateAlbum, this, [&order] { order.append(QStringLiteral("album")); },
        Qt::DirectConnection);

    QuickParser<CoverDownload> scraper(testing::kPatientMs);
    scraper.setImageDB(&db);
    QSignalSpy finished(&scraper, &PageParser::finished);
    QSignalSpy messages(&scraper, &PageParser::showMessage);
    scraper.setTarget(testing::targetFor(user.id));
    scraper.setUrl(albumListUrl(user.id));
    scraper.startDownload();

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(finished.at(0).at(0).toBool(), true);

    const QVector<RemoteAlbum> albums = scraper.albums();
    QCOMPARE(titles(albums),
             (QStringList{QStringLiteral("旅行"), QStringLiteral("没有数量"),
                          QStringLiteral("问题"), QStringLiteral("量词"), QStringLiteral("空的")}));
    const QVector<int> counts{3, -1, 0, 37, 0};
    const QVector<QSize> sizes{QSize(180, 180), QSize(150, 150), QSize(150, 150), QSize(150, 150),
                               QSize(150, 150)};
    for (int i = 0; i < albums.size(); ++i) {
        const DemoAlbum &demo = user.albums.at(i);
        QCOMPARE(albums.at(i).count, counts.at(i));
        // An album that states no images is told apart from one that asks a question.
        QCOMPARE(albums.at(i).question, i == 2);
        QCOMPARE(albums.at(i).cover.size(), sizes.at(i));
        QCOMPARE(albums.at(i).album_url, sandbox.site().albumUrl(user.id, demo.id));
        QCOMPARE(albums.at(i).cover_url, sandbox.site().coverUrl(user.id, demo.id));
        QVERIFY(albums.at(i).key > 0);
        QCOMPARE(sandbox.site().requestsFor(coverPath(user, demo)).size(), 1);
    }
    QCOMPARE(scraper.coverCount(), 5);
    QCOMPARE(scraper.coversFailed(), 0);
    // A page that is there at once is read by an early look, before the first counted attempt.
    QVERIFY(m_log->contains(QStringLiteral("Succeeded parsing cover")));
    QVERIFY(!m_log->contains(QStringLiteral("Start parsing cover. times:")));

    QCOMPARE(scraper.nicky(), std::optional<QString>(QStringLiteral("小鱼")));
    QCOMPARE(order,
             (QStringList{QStringLiteral("begin"), QStringLiteral("user"), QStringLiteral("album"),
                          QStringLiteral("album"), QStringLiteral("album"), QStringLiteral("album"),
                          QStringLiteral("album"), QStringLiteral("end")}));
    QCOMPARE(sandbox.count(QStringLiteral("SELECT COUNT(*) FROM [user] WHERE nicky = '小鱼'")), 1);
    QCOMPARE(sandbox.count(QStringLiteral("SELECT COUNT(*) FROM [album]")), 5);

    QCOMPARE(scraper.userFolder(), sandbox.saveDir() + QStringLiteral("小鱼"));
    QVERIFY(QFileInfo(scraper.userFolder()).isDir());

    const QStringList status = messagesOn(messages, 1);
    QCOMPARE(status.first(), QStringLiteral("正在获取相册封面..."));
    QCOMPARE(status.last(), QStringLiteral("已下载<font color=green> 5 </font>张封面"));

    QVERIFY(testing::noFurtherSignal(finished, scraper));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(sandbox.site()
                 .requestsFor(QStringLiteral("/") + user.id + QStringLiteral("/albums"))
                 .size(),
             1);
}

void TestCoverDownload::coversFromCache()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.site().setSite(oneUser(
        QStringLiteral("阿木"), {withCover(demoAlbum(QStringLiteral("<b>粗体</b>"), 1), 100, 200),
                                 withCover(demoAlbum(QStringLiteral("大"), 1), 200, 160)}));
    const DemoUser user = sandbox.site().site().users.first();

    QObject owner;
    QPointer<QNetworkDiskCache> cache = new QNetworkDiskCache(&owner);
    cache->setCacheDirectory(sandbox.root() + QStringLiteral("/cache"));
    for (const DemoAlbum &album : user.albums) {
        const QByteArray bytes = sandbox.site().fileBytes(coverPath(user, album));
        QVERIFY(!bytes.isEmpty());
        QNetworkCacheMetaData meta;
        meta.setUrl(QUrl(sandbox.site().coverUrl(user.id, album.id)));
        meta.setSaveToDisk(true);
        meta.setRawHeaders({qMakePair(QByteArray("Content-Type"), QByteArray("image/jpeg"))});
        QIODevice *device = cache->prepare(meta);
        QVERIFY(device);
        device->write(bytes);
        cache->insert(device);
    }

    {
        CoverDownload scraper;
        scraper.setImageDB(&sandbox.db());
        scraper.setCache(cache);
        QCOMPARE(cache->parent(), &owner);
        QSignalSpy finished(&scraper, &PageParser::finished);
        QSignalSpy messages(&scraper, &PageParser::showMessage);
        scraper.setTarget(testing::targetFor(user.id));
        scraper.setUrl(albumListUrl(user.id));
        scraper.startDownload();

        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(scraper.albums().size(), 2);
        QCOMPARE(scraper.albums().at(0).cover.size(), QSize(150, 150));
        QCOMPARE(scraper.albums().at(1).cover.size(), QSize(200, 160));
        // The title is shown as text, not as markup.
        QVERIFY(messagesOn(messages, 1)
                    .contains(QStringLiteral(
                        "已下载<font color=green> 1 </font>张封面(&lt;b&gt;粗体&lt;/b&gt;)")));
        QCOMPARE(scraper.albums().at(0).title, QStringLiteral("<b>粗体</b>"));
    }
    QVERIFY(cache);
    for (const DemoAlbum &album : user.albums)
        QCOMPARE(sandbox.site().requestsFor(coverPath(user, album)).size(), 0);
}

void TestCoverDownload::sameCoverForTwoAlbums()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.site().setSite(
        oneUser(QStringLiteral("青山"), {withCover(demoAlbum(QStringLiteral("a"), 1), 120, 90)}));
    const DemoUser user = sandbox.site().site().users.first();
    const QString cover = sandbox.site().coverUrl(user.id, 1);
    const QString base = sandbox.site().baseUrl();
    sandbox.site().addPage(
        QStringLiteral("/shared/albums"),
        albumListHtml(QStringLiteral("青山"),
                      {{QStringLiteral("一"), cover, base + QStringLiteral("a1")},
                       {QStringLiteral("二"), cover, base + QStringLiteral("a2")}}));

    CoverDownload scraper;
    scraper.setImageDB(&sandbox.db());
    QSignalSpy finished(&scraper, &PageParser::finished);
    scraper.setTarget(testing::targetFor(user.id));
    scraper.setUrl(base + QStringLiteral("shared/albums"));
    scraper.startDownload();

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(scraper.albums().size(), 2);
    QCOMPARE(scraper.albums().at(0).cover.size(), QSize(150, 150));
    QCOMPARE(scraper.albums().at(1).cover.size(), QSize(150, 150));
    QCOMPARE(sandbox.site().requestsFor(coverPath(user, user.albums.first())).size(), 2);
    QCOMPARE(scraper.coversFailed(), 0);
}

void TestCoverDownload::secondCallbackKeepsTheList()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    DemoAlbum first = demoAlbum(QStringLiteral("一"), 1);
    first.coverFault.delayMs = 500;
    sandbox.site().setSite(
        oneUser(QStringLiteral("白云"), {first, demoAlbum(QStringLiteral("二"), 1)}));
    const DemoUser user = sandbox.site().site().users.first();

    CoverDownload scraper;
    scraper.setImageDB(&sandbox.db());
    QSignalSpy finished(&scraper, &PageParser::finished);
    scraper.setTarget(testing::targetFor(user.id));
    scraper.setUrl(albumListUrl(user.id));
    scraper.startDownload();
    // The list is read and the slow cover asked for.
    QTRY_COMPARE_WITH_TIMEOUT(sandbox.site().requestsFor(coverPath(user, user.albums.at(0))).size(),
                              1, 10000);
    QVERIFY(finished.isEmpty());
    // A second copy of the script, injected by a second load notification, reports too.
    scraper.JsCallback(true);

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(titles(scraper.albums()), (QStringList{QStringLiteral("一"), QStringLiteral("二")}));
    for (const DemoAlbum &album : user.albums)
        QCOMPARE(sandbox.site().requestsFor(coverPath(user, album)).size(), 1);
}

void TestCoverDownload::replyAfterStop()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    DemoAlbum first = demoAlbum(QStringLiteral("一"), 1);
    first.coverFault.delayMs = 500;
    DemoAlbum second = demoAlbum(QStringLiteral("二"), 1);
    second.coverFault.delayMs = 1500;
    sandbox.site().setSite(oneUser(QStringLiteral("白云"), {first, second}));
    const DemoUser user = sandbox.site().site().users.first();

    QuickParser<CoverDownload> scraper(testing::kPatientMs);
    scraper.setImageDB(&sandbox.db());
    QSignalSpy finished(&scraper, &PageParser::finished);
    scraper.setTarget(testing::targetFor(user.id));
    scraper.setUrl(albumListUrl(user.id));
    scraper.startDownload();
    for (const DemoAlbum &album : user.albums)
        QTRY_COMPARE_WITH_TIMEOUT(sandbox.site().requestsFor(coverPath(user, album)).size(), 1,
                                  10000);
    scraper.stop();

    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("Already cancelled.")), 5000);
    // The first late answer gave up on the other request too.
    QVERIFY(m_log->contains(QStringLiteral("Extra replay.")));
    QVERIFY(testing::noFurtherSignal(finished, scraper));
    QCOMPARE(finished.count(), 0);
    QVERIFY(scraper.albums().at(0).cover.isNull());
    QVERIFY(scraper.albums().at(1).cover.isNull());
}

void TestCoverDownload::earlierRepliesLeaveNextRunAlone()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    SiteModel model = oneUser(QStringLiteral("慢"), {demoAlbum(QStringLiteral("慢一"), 1),
                                                     demoAlbum(QStringLiteral("慢二"), 1)});
    model.users[0].albums[0].coverFault.delayMs = 2000;
    model.users[0].albums[1].coverFault.delayMs = 2000;
    DemoUser other;
    other.id = QStringLiteral("2345678901");
    other.nickname = QStringLiteral("后来");
    other.albums = {demoAlbum(QStringLiteral("后一"), 1)};
    other.albums[0].coverFault.delayMs = 2500;
    model.users.append(other);
    sandbox.site().setSite(model);

    CoverDownload scraper;
    scraper.setImageDB(&sandbox.db());
    QSignalSpy finished(&scraper, &PageParser::finished);
    scraper.setTarget(testing::targetFor(model.users[0].id));
    scraper.setUrl(albumListUrl(model.users[0].id));
    scraper.startDownload();
    const DemoUser slow = sandbox.site().site().users.first();
    QTRY_COMPARE_WITH_TIMEOUT(sandbox.site().requestsFor(coverPath(slow, slow.albums.at(0))).size(),
                              1, 10000);

    // The user picks someone else while the first covers are still on their way; they
    // arrive while the second run waits for its own cover.
    scraper.stop();
    scraper.setTarget(testing::targetFor(other.id));
    scraper.setUrl(albumListUrl(other.id));
    scraper.startDownload();

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 12000);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QVERIFY(m_log->contains(QStringLiteral("Extra replay.")));
    QCOMPARE(titles(scraper.albums()), QStringList{QStringLiteral("后一")});
    QVERIFY(!scraper.albums().first().cover.isNull());
    QCOMPARE(scraper.nicky(), std::optional<QString>(QStringLiteral("后来")));
}

void TestCoverDownload::userChosenDuringTheRunDoesNotGetItsPage()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.site().setSite(oneUser(QStringLiteral("原主"), {demoAlbum(QStringLiteral("甲"), 1),
                                                            demoAlbum(QStringLiteral("乙"), 1)}));
    const DemoUser user = sandbox.site().site().users.first();
    const QString other = QStringLiteral("9876543210");

    CoverDownload scraper;
    scraper.setImageDB(&sandbox.db());
    QSignalSpy finished(&scraper, &PageParser::finished);
    // The user picks someone else while the page of the first one is on its way.
    connect(&scraper, &PageParser::showMessage, this,
            [&scraper, other](int index, const QString &msg) {
                if (index == 1 && msg == QStringLiteral("正在获取相册封面..."))
                    scraper.setTarget(testing::targetFor(other));
            });
    scraper.setTarget(testing::targetFor(user.id));
    scraper.setUrl(albumListUrl(user.id));
    scraper.startDownload();

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(scraper.target().userId, other);
    QCOMPARE(sandbox.count(QStringLiteral("SELECT COUNT(*) FROM [user] WHERE id = '%1' AND "
                                          "nicky = '原主'")
                               .arg(user.id)),
             1);
    QCOMPARE(
        sandbox.count(QStringLiteral("SELECT COUNT(*) FROM [user] WHERE id = '%1'").arg(other)), 0);
    QCOMPARE(sandbox.count(QStringLiteral("SELECT COUNT(*) FROM [album] JOIN [user] ON "
                                          "[album].user_key = [user].key_id WHERE [user].id = '%1'")
                               .arg(user.id)),
             2);
}

void TestCoverDownload::userWithoutAlbumsTimesOut()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.site().setSite(oneUser(QStringLiteral("北风"), {}));
    const DemoUser user = sandbox.site().site().users.first();

    QuickParser<CoverDownload> scraper(1500);
    scraper.setImageDB(&sandbox.db());
    QSignalSpy finished(&scraper, &PageParser::finished);
    QSignalSpy messages(&scraper, &PageParser::showMessage);
    scraper.setTarget(testing::targetFor(user.id));
    scraper.setUrl(albumListUrl(user.id));
    scraper.startDownload();

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 8000);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY(m_log->contains(QStringLiteral("Catch: ElementNotFound")));
    QCOMPARE(messagesOn(messages, 1).last(), QStringLiteral("获取相册封面超时"));
    QCOMPARE(messagesOn(messages, 2).last(), QString());
    // One load only.
    QCOMPARE(sandbox.site()
                 .requestsFor(QStringLiteral("/") + user.id + QStringLiteral("/albums"))
                 .size(),
             1);
    QVERIFY(scraper.albums().isEmpty());

    QVERIFY(testing::noFurtherSignal(finished, scraper));
    QCOMPARE(finished.count(), 1);
}

namespace {

// Gives up on covers within a second and a half, and on the page within three seconds.
class QuickCovers final : public CoverDownload
{
public:
    int TimeoutSeconds() const override { return 3; }
    int CoverTimeoutMs() const override { return 1500; }
};

QString closedPortUrl(const QString &path)
{
    return QStringLiteral("http://127.0.0.1:%1").arg(testing::closedPort()) + path;
}

} // namespace

void TestCoverDownload::coversShareTheRunsRate()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    QVector<DemoAlbum> albums;
    for (int i = 1; i <= 4; ++i)
        albums.append(withCover(demoAlbum(QStringLiteral("相册%1").arg(i), 1), 640, 480));
    sandbox.site().setSite(oneUser(QStringLiteral("限速"), albums));
    const DemoUser user = sandbox.site().site().users.first();
    Config::instance()->setUserId(user.id);
    qint64 coverBytes = 0;
    for (const DemoAlbum &album : user.albums)
        coverBytes += sandbox.site().fileBytes(coverPath(user, album)).size();
    QVERIFY(coverBytes > 8 * 1024);
    RateBudget::shared()->setRate(coverBytes);
    const auto unlimited = qScopeGuard([] { RateBudget::shared()->setRate(0); });

    // Covers asked for while the limit is spent wait their turn...
    RateBudget::shared()->charge(coverBytes / 2);
    QuickParser<CoverDownload> scraper(testing::kPatientMs);
    scraper.setImageDB(&sandbox.db());
    QSignalSpy finished(&scraper, &PageParser::finished);
    QElapsedTimer clock;
    clock.start();
    scraper.setUrl(albumListUrl(user.id));
    scraper.startDownload();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(scraper.coverCount(), 4);
    QCOMPARE(scraper.coversFailed(), 0);
    for (const RemoteAlbum &album : scraper.albums())
        QCOMPARE(album.cover.size(), QSize(640, 480));
    QVERIFY2(clock.elapsed() >= 400, qPrintable(QString::number(clock.elapsed())));
    // ...and their bytes count against it: what comes next waits for them.
    QVERIFY2(RateBudget::shared()->take(1) >= 500,
             qPrintable(QString::number(RateBudget::shared()->take(1))));
}

void TestCoverDownload::coversThatFail()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.site().setSite(
        oneUser(QStringLiteral("青山"), {withCover(demoAlbum(QStringLiteral("a"), 1), 120, 90)}));
    const DemoUser user = sandbox.site().site().users.first();
    const QString base = sandbox.site().baseUrl();
    // Page-relative: next to the list.
    sandbox.site().addPage(QStringLiteral("/covers/c/text.jpg"), "<html>removed</html>",
                           "image/jpeg");
    sandbox.site().addPage(QStringLiteral("/c/silent.jpg"), "never sent", "image/jpeg");
    sandbox.site().setPageDelay(QStringLiteral("/c/silent.jpg"), 60000);
    sandbox.site().addPage(QStringLiteral("/c/huge.jpg"),
                           QByteArray(CoverDownload::kMaxCoverBytes + 1024, 'x'), "image/jpeg");

    // title, cover as written, link
    const QList<QStringList> albums{
        {QStringLiteral("好"), sandbox.site().coverUrl(user.id, 1), QStringLiteral("/a/1")},
        {QStringLiteral("缺"), QStringLiteral("/c/missing.jpg"), QStringLiteral("/a/2")},
        {QStringLiteral("文字"), QStringLiteral("c/text.jpg"), QStringLiteral("/a/3")},
        {QStringLiteral("拒绝"), closedPortUrl(QStringLiteral("/c.jpg")), QStringLiteral("/a/4")},
        {QStringLiteral("沉默"),
         QStringLiteral("//127.0.0.1:%1/c/silent.jpg").arg(sandbox.site().port()),
         QStringLiteral("/a/5")},
        {QStringLiteral("太大"), QStringLiteral("/c/huge.jpg"), QStringLiteral("/a/6")},
        {QStringLiteral("文件"), QStringLiteral("file:///etc/passwd"), QStringLiteral("/a/7")},
        {QStringLiteral("脚本"), QStringLiteral("javascript:alert(1)"), QStringLiteral("/a/8")},
        {QStringLiteral("数据"), QStringLiteral("data:image/png;base64,iVBORw0KGgo="),
         QStringLiteral("/a/9")},
        {QStringLiteral("文件传输"), QStringLiteral("ftp://127.0.0.1/c.jpg"),
         QStringLiteral("/a/10")}};
    sandbox.site().addPage(QStringLiteral("/covers/albums"),
                           albumListHtml(QStringLiteral("青山"), albums));

    QuickCovers scraper;
    scraper.setImageDB(&sandbox.db());
    QSignalSpy finished(&scraper, &PageParser::finished);
    QElapsedTimer clock;
    clock.start();
    scraper.setTarget(testing::targetFor(user.id));
    scraper.setUrl(base + QStringLiteral("covers/albums"));
    scraper.startDownload();

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 8000);
    // The list arrives once every cover is answered, before the page's own time-out.
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(scraper.albums().size(), albums.size());
    QCOMPARE(scraper.coversFailed(), albums.size() - 1);
    QCOMPARE(scraper.coverCount(), albums.size());
    QVERIFY(!scraper.albums().first().cover.isNull());
    for (int i = 1; i < albums.size(); ++i) {
        QVERIFY2(scraper.albums().at(i).cover.isNull(), qPrintable(albums.at(i).first()));
        // Every album keeps its link, resolved against the list, and can be downloaded.
        QCOMPARE(scraper.albums().at(i).album_url, base + albums.at(i).at(2).mid(1));
    }
    QVERIFY(m_log->contains(QStringLiteral("Http code: 404")));
    QVERIFY(m_log->contains(QStringLiteral("Error loading image. size: 20")));
    QVERIFY(m_log->contains(QStringLiteral("Error code: QNetworkReply::ConnectionRefusedError")));
    QVERIFY(m_log->contains(QStringLiteral("Covers unanswered after 1500 ms: 1")));
    QVERIFY(m_log->contains(QStringLiteral("Cover larger than")));
    for (const QString &scheme : {QStringLiteral("file:"), QStringLiteral("javascript:"),
                                  QStringLiteral("data:"), QStringLiteral("ftp:")}) {
        QVERIFY2(m_log->contains(QStringLiteral("[Cover]Refused cover address: ") + scheme),
                 qPrintable(scheme));
    }
    QCOMPARE(sandbox.site().requestsFor(QStringLiteral("/c/missing.jpg")).size(), 1);
    const QList<RecordedRequest> text =
        sandbox.site().requestsFor(QStringLiteral("/covers/c/text.jpg"));
    QCOMPARE(text.size(), 1);
    QCOMPARE(QString::fromLatin1(text.first().header("User-Agent")), ServiceRequest::userAgent());
}

namespace {

QByteArray encoded(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void appendChunk(QByteArray &png, const QByteArray &type, const QByteArray &data)
{
    QDataStream stream(&png, QIODevice::Append);
    stream << quint32(data.size());
    stream.writeRawData(type.constData(), type.size());
    stream.writeRawData(data.constData(), data.size());
    const QByteArray checked = type + data;
    stream << quint32(
        crc32(0, reinterpret_cast<const Bytef *>(checked.constData()), uInt(checked.size())));
}

// A PNG that announces a huge picture in its header and carries no pixels.
QByteArray hugePngHeader(quint32 width, quint32 height)
{
    QByteArray header;
    QDataStream stream(&header, QIODevice::WriteOnly);
    stream << width << height << quint8(8) << quint8(2) << quint8(0) << quint8(0) << quint8(0);
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", QByteArray());
    appendChunk(png, "IEND", QByteArray());
    return png;
}

} // namespace

void TestCoverDownload::coverImageSizes_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QSize>("expected"); // an invalid size: no cover
    QTest::addColumn<bool>("refusedUnread");

    QTest::newRow("small is scaled up") << encoded(QSize(100, 80)) << QSize(150, 150) << false;
    QTest::newRow("one side small") << encoded(QSize(300, 90)) << QSize(150, 150) << false;
    QTest::newRow("large stays") << encoded(QSize(200, 160)) << QSize(200, 160) << false;
    QTest::newRow("announces 30000 x 30000") << hugePngHeader(30000, 30000) << QSize() << true;
    QTest::newRow("not an image") << QByteArray("<html>gone</html>") << QSize() << false;
}

void TestCoverDownload::coverImageSizes()
{
    QFETCH(QByteArray, data);
    QFETCH(QSize, expected);
    QFETCH(bool, refusedUnread);
    const QImage cover = CoverDownload::coverImage(data);
    // Refused from its header alone, before any pixel memory is taken.
    QCOMPARE(m_log->contains(QStringLiteral("Cover too large: 30000 x 30000")), refusedUnread);
    QCOMPARE(cover.isNull(), !expected.isValid());
    if (expected.isValid())
        QCOMPARE(cover.size(), expected);
}

void TestCoverDownload::hostileNickname_data()
{
    QTest::addColumn<QString>("nicky");

    QTest::newRow("parent folder") << QStringLiteral("../x");
    QTest::newRow("separator") << QStringLiteral("a/b");
    QTest::newRow("dots only") << QStringLiteral("..");
    QTest::newRow("markup") << QStringLiteral("<img src=x onerror=alert(1)>");
}

void TestCoverDownload::hostileNickname()
{
    QFETCH(QString, nicky);

    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.site().setSite(oneUser(nicky, {demoAlbum(QStringLiteral("a"), 1)}));
    const DemoUser user = sandbox.site().site().users.first();

    CoverDownload scraper;
    scraper.setImageDB(&sandbox.db());
    QSignalSpy finished(&scraper, &PageParser::finished);
    scraper.setTarget(testing::targetFor(user.id));
    scraper.setUrl(albumListUrl(user.id));
    scraper.startDownload();

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(scraper.nicky(), std::optional<QString>(nicky));

    const QString folder = scraper.userFolder();
    QCOMPARE(folder, sandbox.saveDir() + safeFileName(nicky));
    const QFileInfo info(folder);
    QVERIFY(info.isDir());
    QCOMPARE(QFileInfo(info.canonicalPath()).canonicalFilePath(),
             QFileInfo(sandbox.saveDir()).canonicalFilePath());
    QVERIFY(!QFileInfo::exists(sandbox.root() + QStringLiteral("/x")));
    QCOMPARE(QDir(sandbox.root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("save")});
}

void TestCoverDownload::statedCounts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");

    QTest::newRow("measure word") << QStringLiteral("37张") << 37;
    QTest::newRow("stated zero") << QStringLiteral("0张") << 0;
    QTest::newRow("largest") << QStringLiteral("2147483647") << 2147483647;
    // Unknown: the album is walked until its pages run out.
    QTest::newRow("beyond the int range") << QStringLiteral("1000000000000张") << -1;
    QTest::newRow("one beyond") << QStringLiteral("2147483648张") << -1;
    QTest::newRow("no digits") << QStringLiteral("很多张") << -1;
    QTest::newRow("empty") << QString() << -1;
}

void TestCoverDownload::statedCounts()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    QCOMPARE(CoverDownload::statedCount(text), count);
}

PAVONA_TEST_MAIN(TestCoverDownload)
#include "tst_coverdownload.moc"
