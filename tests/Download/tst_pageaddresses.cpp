#include <QDir>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "Common/Config.h"
#include "DemoSite.h"
#include "Download/AlbumControl.h"
#include "Download/DownloadControl.h"
#include "Download/RunSummary.h"
#include "PageParser/PageParser.h"
#include "Transfer/ImageControl.h"
#include "cli/ManifestCheck.h"
#include "common/CaptureAppender.h"
#include "common/RunTargets.h"
#include "common/SiteAlbums.h"
#include "common/StatusMessages.h"
#include "common/TestEnvironment.h"

// A site written the way real ones are: the album list, the album pages and the images name
// each other by root-relative, protocol-relative, page-relative and <base>-relative
// addresses, and a hostile page offers addresses that are no web addresses at all.
namespace {

// Further pages start this soon instead of a second after they are handed out.
constexpr int kPageStartMs = 100;

using testing::messagesOn;

const QString kUser = QStringLiteral("4000000001");
const QString kList = QStringLiteral("/rel/list/albums");

enum Style { Root, Protocol, PageRelative, Base, Absolute };

struct FixtureAlbum
{
    int id;           // the demo site's album whose images it shows
    QString link;     // as the list writes it
    QString cover;    // as the list writes it
    QString pagePath; // where its page is served
    Style images;     // how its page writes the image addresses
    QString count;    // the count text of the list
    bool question = false;
};

QByteArray photoItems(const QJsonArray &images, Style style, const QString &hostPort,
                      const QStringList &hostile)
{
    // The page draws its items from the page fragment, as the service's pages do.
    QJsonArray items;
    for (const QJsonValue &value : images) {
        const QJsonObject image = value.toObject();
        const QString file = image.value(QStringLiteral("file")).toString();
        QString src;
        switch (style) {
        case Root:
            src = QStringLiteral("/small/") + file;
            break;
        case Protocol:
            src = QStringLiteral("//") + hostPort + QStringLiteral("/small/") + file;
            break;
        case PageRelative:
            src = QStringLiteral("../../small/") + file;
            break;
        case Base:
            src = QStringLiteral("../small/") + file;
            break;
        case Absolute:
            src = QStringLiteral("http://") + hostPort + QStringLiteral("/small/") + file;
            break;
        }
        items.append(
            QJsonObject{{QStringLiteral("src"), src},
                        {QStringLiteral("caption"), image.value(QStringLiteral("caption"))}});
    }
    for (const QString &src : hostile)
        items.append(QJsonObject{{QStringLiteral("src"), src},
                                 {QStringLiteral("caption"), QStringLiteral("hostile")}});
    return QJsonDocument(items).toJson(QJsonDocument::Compact);
}

QByteArray albumPage(const QJsonObject &album, Style style, const QString &hostPort,
                     const QStringList &hostile = {})
{
    const QJsonArray images = album.value(QStringLiteral("images")).toArray();
    QByteArray html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\">";
    if (style == Base)
        html += "<base href=\"http://" + hostPort.toLatin1() + "/somewhere/\">";
    html += "</head><body><span class=\"count\">共" +
            QByteArray::number(images.size() + hostile.size()) +
            "张照片</span><div id=\"photo_list\"></div><script>\n"
            "var items = " +
            photoItems(images, style, hostPort, hostile) +
            ";\n"
            "function esc(t) { return String(t).replace(/&/g, '&amp;').replace(/\"/g, '&quot;')"
            ".replace(/</g, '&lt;'); }\n"
            "function draw() {\n"
            "  var m = /#!\\/mode\\/1\\/page\\/(\\d+)/.exec(location.hash);\n"
            "  var page = m ? Number(m[1]) : 1, html = '';\n"
            "  for (var i = (page - 1) * 30; i < Math.min(page * 30, items.length); ++i)\n"
            "    html += '<dl class=\"m_photoItem m_photoItem_a phtItem_hv\"><dt class=\"photo\">'"
            " + '<img src=\"' + esc(items[i].src) + '\"></dt><dd><p class=\"desc\" title=\"' +"
            " esc(items[i].caption) + '\"></p></dd></dl>';\n"
            "  document.getElementById('photo_list').innerHTML = html;\n"
            "}\n"
            "draw(); window.addEventListener('hashchange', draw);\n"
            "</script></body></html>";
    return html;
}

QByteArray albumList(const QVector<FixtureAlbum> &albums)
{
    QString html = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>"
                                  "<a class=\"M_linkd name\" href=\"#\">相对</a>");
    for (const FixtureAlbum &album : albums) {
        html += QStringLiteral("<div class=\"m_fav_album\"><div class=\"img_wrap\"><a href=\"") +
                album.link.toHtmlEscaped() +
                QStringLiteral("\" title=\"相册%1\"><img src=\"").arg(album.id) +
                album.cover.toHtmlEscaped() +
                QStringLiteral("\"></a></div><p><a class=\"M_linkb\"") +
                (album.question ? QStringLiteral(" action-type=\"answer\"") : QString()) +
                QStringLiteral(" href=\"") + album.link.toHtmlEscaped() +
                QStringLiteral("\">x</a><span class=\"count\">") + album.count +
                QStringLiteral("</span></p></div>");
    }
    html += QStringLiteral("</body></html>");
    return html.toUtf8();
}

} // namespace

class TestPageAddresses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void relativeAddressesThenNothingNew();
    void demoSiteLinkStyles_data();
    void demoSiteLinkStyles();

private:
    DemoSite m_site;
    QJsonDocument m_manifest;
    QTemporaryDir m_saveRoot;
    QVector<FixtureAlbum> m_albums;
    testing::CaptureAppender *m_log = nullptr;
};

void TestPageAddresses::initTestCase()
{
    m_log = testing::CaptureAppender::install();
    // Many pages, and the pace of page loads is not what this test is about.
    PageParser::setPageLoadsPerSecond(30);
    QVERIFY(m_saveRoot.isValid());
    QVERIFY(m_site.listen());
    // The hidden pages reach the service alone: the site is its photo site.
    Config::instance()->setPhotoRoot(m_site.baseUrl());
    SiteModel model;
    model.users = {testing::demoUser(kUser, QStringLiteral("相对"), {4, 5, 6, 35, 3})};
    const QVector<LinkStyle> styles{LinkStyle::RootRelative, LinkStyle::ProtocolRelative,
                                    LinkStyle::PageRelative, LinkStyle::Base};
    for (int i = 0; i < styles.size(); ++i) {
        DemoUser user = testing::demoUser(QStringLiteral("400000001%1").arg(i + 1),
                                          linkStyleName(styles[i]), {2, 31});
        user.links = styles[i];
        model.users.append(user);
    }
    m_site.setSite(model);
    m_manifest = m_site.manifest();

    const QString hostPort = QStringLiteral("127.0.0.1:%1").arg(m_site.port());
    const QString cover = QStringLiteral("/cover/") + kUser + QStringLiteral("/%1.jpg");
    // Page-relative addresses of the list resolve against /rel/list/.
    m_albums = {{1, QStringLiteral("/rel/a/1"), cover.arg(1), QStringLiteral("/rel/a/1"), Root,
                 QStringLiteral("4张")},
                {2, QStringLiteral("//") + hostPort + QStringLiteral("/rel/a/2"),
                 QStringLiteral("//") + hostPort + cover.arg(2), QStringLiteral("/rel/a/2"),
                 Protocol, QStringLiteral("5张")},
                {3, QStringLiteral("a3"), QStringLiteral("../..") + cover.arg(3),
                 QStringLiteral("/rel/list/a3"), PageRelative, QStringLiteral("6张")},
                {4, QStringLiteral("./sub/../a4"),
                 QStringLiteral("  ") + cover.arg(4) + QStringLiteral(" "),
                 QStringLiteral("/rel/list/a4"), Base, QStringLiteral("35张")},
                {5, QStringLiteral("/rel/a/5"), cover.arg(5), QStringLiteral("/rel/a/5"), Absolute,
                 QStringLiteral("7张")},
                {6, QStringLiteral("/rel/a/6"), cover.arg(1), QStringLiteral("/rel/a/6"), Root,
                 QStringLiteral("0张")},
                {7, QStringLiteral("/rel/a/7"), cover.arg(1), QStringLiteral("/rel/a/7"), Root,
                 QStringLiteral("9张"), true}};
    const QStringList hostile{QStringLiteral("file:///etc/passwd"),
                              QStringLiteral("javascript:alert(1)/small/"),
                              QStringLiteral("data:image/jpeg;base64,/9j/4AAQSkZJRg=="),
                              QStringLiteral("ftp://127.0.0.1/small/x.jpg")};
    for (const FixtureAlbum &album : qAsConst(m_albums)) {
        if (album.id > 5)
            continue;
        const QJsonObject demo = testing::manifestAlbum(m_manifest, kUser, album.id);
        m_site.addPage(album.pagePath, albumPage(demo, album.images, hostPort,
                                                 album.id == 5 ? hostile : QStringList()));
    }
    m_site.addPage(kList, albumList(m_albums));

    Config *config = Config::instance();
    config->setSaveDir(m_saveRoot.path());
    config->setWaitTime(5);
    config->setRetryTimes(3);
    config->setNamePrefix(true);
    config->setNameType(1);
}

void TestPageAddresses::init()
{
    m_log->clear();
    m_site.clearRequests();
}

void TestPageAddresses::cleanup()
{
    m_log->dumpIfFailed();
}

void TestPageAddresses::relativeAddressesThenNothingNew()
{
    const QVector<RemoteAlbum> albums =
        testing::fetchAlbums(kUser, m_site.baseUrl() + kList.mid(1));
    QCOMPARE(albums.size(), m_albums.size());
    const QString base = m_site.baseUrl();
    for (int i = 0; i < albums.size(); ++i) {
        const FixtureAlbum &fixture = m_albums.at(i);
        // Stored and requested as absolute addresses.
        QCOMPARE(albums[i].album_url, base + fixture.pagePath.mid(1));
        QVERIFY2(albums[i].cover_url.startsWith(base + QStringLiteral("cover/")),
                 qPrintable(albums[i].cover_url));
        QVERIFY2(!albums[i].cover.isNull(), qPrintable(albums[i].title));
    }
    QCOMPARE(albums[5].count, 0);
    QVERIFY(!albums[5].question);
    QCOMPARE(albums[6].count, 0);
    QVERIFY(albums[6].question);

    DownloadControl control;
    control.setPageStartDelay(kPageStartMs);
    QSignalSpy messages(&control, &DownloadControl::showMessage);
    QSignalSpy done(&control, &DownloadControl::finishedAllAlbums);
    control.setAlbums(albums);
    control.start(testing::currentTarget());
    QVERIFY(done.wait(60000));
    QCOMPARE(done.first().first().toBool(), true);

    for (int id = 1; id <= 5; ++id) {
        const QJsonObject expected = testing::manifestAlbum(m_manifest, kUser, id);
        QCOMPARE(testing::finalFileHashes(testing::albumFolder(albums[id - 1].title)),
                 testing::manifestHashes(expected));
    }
    QCOMPARE(testing::partialFiles(m_saveRoot.path()), QStringList());
    // The fourth album's 35 images are all there: its second page was read too, its address
    // built from the first.

    // The hostile page's addresses were refused, never requested, and the rest of its album
    // downloaded.
    for (const QString &refused :
         {QStringLiteral("file:///etc/passwd"), QStringLiteral("javascript:alert(1)/large/"),
          QStringLiteral("data:image/jpeg;base64,"),
          QStringLiteral("ftp://127.0.0.1/large/x.jpg")}) {
        QVERIFY2(m_log->contains(QStringLiteral("Refused image address: ") + refused),
                 qPrintable(refused));
    }
    QCOMPARE(control.imageControl()->failedInRun(), 0);
    const RunSummary first = control.summary();
    QCOMPARE(first.albumsDownloaded, 5);
    QVERIFY(first.imagesSaved > 0);
    QVERIFY(!first.anyFailed());

    // An album that states no images and one that asks a question are told apart.
    QCOMPARE(first.albumsEmpty, 1);
    QCOMPARE(first.albumsQuestion, 1);
    const QStringList pageLine = messagesOn(messages, 1);
    QVERIFY(
        pageLine.contains(QStringLiteral("相册<font color=green> 相册6 </font>没有图片，已跳过")));
    QVERIFY(pageLine.contains(
        QStringLiteral("相册<font color=red> 相册7 </font>需要回答问题才能打开，已跳过")));

    // Recorded under absolute addresses: the second run finds every image downloaded.
    m_site.clearRequests();
    control.setAlbums(albums);
    control.start(testing::currentTarget());
    QVERIFY(done.wait(60000));
    QCOMPARE(control.imageControl()->queuedInRun(), 0);
    for (const RecordedRequest &request : m_site.requests())
        QVERIFY2(!request.target.contains("/large/"), request.target.constData());
    QCOMPARE(control.summary().imagesSkipped, first.imagesSaved);
    QCOMPARE(control.summary().imagesSaved, 0);
}

void TestPageAddresses::demoSiteLinkStyles_data()
{
    QTest::addColumn<QString>("userId");
    for (int i = 1; i <= 4; ++i) {
        const QString id = QStringLiteral("400000001%1").arg(i);
        for (const DemoUser &user : m_site.site().users) {
            if (user.id == id)
                QTest::newRow(qPrintable(user.nickname)) << id;
        }
    }
}

void TestPageAddresses::demoSiteLinkStyles()
{
    QFETCH(QString, userId);

    const QVector<RemoteAlbum> albums = testing::fetchAlbums(m_site, userId);
    QCOMPARE(albums.size(), 2);
    for (int i = 0; i < albums.size(); ++i) {
        QCOMPARE(albums[i].album_url, m_site.albumUrl(userId, i + 1));
        QVERIFY(!albums[i].cover.isNull());
    }

    DownloadControl control;
    control.setPageStartDelay(kPageStartMs);
    QSignalSpy done(&control, &DownloadControl::finishedAllAlbums);
    control.setAlbums(albums);
    control.start(testing::currentTarget());
    QVERIFY(done.wait(60000));
    QCOMPARE(control.imageControl()->failedInRun(), 0);
    for (int id = 1; id <= 2; ++id) {
        QCOMPARE(testing::finalFileHashes(testing::albumFolder(albums[id - 1].title)),
                 testing::manifestHashes(testing::manifestAlbum(m_manifest, userId, id)));
    }

    m_site.clearRequests();
    control.setAlbums(albums);
    control.start(testing::currentTarget());
    QVERIFY(done.wait(60000));
    QCOMPARE(control.imageControl()->queuedInRun(), 0);
}

PAVONA_TEST_MAIN(TestPageAddresses)
#include "tst_pageaddresses.moc"
