// Loads the demo site's pages into a real QtWebKit page and checks them with
// the selectors the program's parser scripts use.
#include <QSignalSpy>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>

#include "DemoSite.h"
#include "RawHttp.h"
#include "common/TestEnvironment.h"

Q_DECLARE_METATYPE(LinkStyle)

namespace {

// Two users; the first has a long album, a plain one, a question album and an
// album whose list entry shows no count. Titles need escaping.
SiteModel markupSite()
{
    SiteModel site;
    DemoUser first{QStringLiteral("1234567890"), QStringLiteral("小鱼<&>"), {}};
    DemoAlbum longAlbum;
    longAlbum.title = QStringLiteral("春游 \"A&B\" <1>");
    for (int i = 1; i <= 65; ++i) {
        DemoImage image;
        image.caption = QStringLiteral("图 ") + QString::number(i) + QStringLiteral(" \"q\"");
        image.byteSize = 2000;
        longAlbum.images.append(image);
    }
    DemoAlbum noCount;
    noCount.title = QStringLiteral("无数");
    noCount.listCount = -2;
    noCount.images.append(DemoImage{});
    DemoAlbum question;
    question.title = QStringLiteral("问答");
    question.question = true;
    question.images.append(DemoImage{});
    DemoAlbum stated;
    stated.title = QStringLiteral("说明");
    stated.listCountText = QStringLiteral("共七张");
    first.albums = {longAlbum, noCount, question, stated};
    DemoUser second{QStringLiteral("2345678901"), QStringLiteral("阿木"), {}};
    DemoUser third{QStringLiteral("3456789012"), QStringLiteral("青山"), {}};
    site.users = {first, second, third};
    return site;
}

class PageLoader
{
public:
    PageLoader() { m_page.settings()->setAttribute(QWebSettings::AutoLoadImages, false); }

    bool load(const QString &url)
    {
        QSignalSpy finished(&m_page, &QWebPage::loadFinished);
        m_page.mainFrame()->load(QUrl(url));
        return finished.wait(10000) && finished.first().first().toBool();
    }

    QVariant eval(const QString &script) { return m_page.mainFrame()->evaluateJavaScript(script); }

    int count(const QString &selector)
    {
        return eval(QStringLiteral("document.querySelectorAll(\"") + selector +
                    QStringLiteral("\").length"))
            .toInt();
    }

    QWebPage &page() { return m_page; }

private:
    QWebPage m_page;
};

} // namespace

class TestSitePages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void homePageNamesUsersForDetection();
    void signedOutHomePage();
    void albumList();
    void albumPagesRenderFromFragment_data();
    void albumPagesRenderFromFragment();
    void fragmentChangeInSamePageRerenders();
    void renderDelay();
    void slowPageDrawsLate();
    void questionAlbumShowsNoPhotos();
    void homePageSaysItIsTheDemo();
    void linkStyles_data();
    void linkStyles();
    void userLinkStyleWinsOverTheSite();
    void hostileAddressesAsWritten_data();
    void hostileAddressesAsWritten();
    void scriptsThatNeverReturn();
    void statedCountsBeyondTheImages();
    void repeatedPagesAndAnImageRoot();

private:
    DemoSite m_site;
    QString m_user;
};

void TestSitePages::initTestCase()
{
    QVERIFY(m_site.listen());
    m_site.setSite(markupSite());
    m_user = QStringLiteral("1234567890");
}

void TestSitePages::homePageNamesUsersForDetection()
{
    PageLoader loader;
    QVERIFY(loader.load(m_site.homeUrl()));
    QCOMPARE(loader.eval(QStringLiteral("$CONFIG['islogin']")).toString(), QStringLiteral("1"));
    QCOMPARE(loader.eval(QStringLiteral("$CONFIG['oid']")).toString(), m_user);
    QCOMPARE(loader.eval(QStringLiteral("$CONFIG['onick']")).toString(), QStringLiteral("小鱼<&>"));

    // The four sources together, read the way the service's markup is meant to be read.
    const QString collect = QStringLiteral(R"JS(
        (function () {
            var found = [];
            var i, el;
            var faces = document.getElementsByClassName('W_face_radius');
            for (i = 0; i < faces.length; ++i) {
                el = faces[i].getElementsByTagName('img')[0];
                if (el && el.getAttribute('title') && el.getAttribute('usercard'))
                    found.push('post:' + el.getAttribute('usercard').substring(3) + ':' + el.getAttribute('title'));
            }
            var topics = document.getElementsByClassName('face');
            for (i = 0; i < topics.length; ++i) {
                el = topics[i].querySelector("a[action-type='usercard']");
                if (el && el.getAttribute('title') && el.getAttribute('action-data'))
                    found.push('topic:' + el.getAttribute('action-data').substring(4) + ':' + el.getAttribute('title'));
            }
            var results = document.querySelectorAll("p[node-type='feed_list_content']");
            for (i = 0; i < results.length; ++i) {
                el = results[i].getElementsByTagName('a')[0];
                var card = el ? el.getAttribute('usercard') : '';
                if (el && el.getAttribute('nick-name') && card.indexOf('&') >= 0)
                    found.push('search:' + card.split('&')[0].substring(3) + ':' + el.getAttribute('nick-name'));
            }
            return found.join('|');
        })()
    )JS");
    const QStringList found = loader.eval(collect).toString().split(QLatin1Char('|'));
    QVERIFY2(found.contains(QStringLiteral("post:1234567890:小鱼<&>")),
             qPrintable(found.join(' ')));
    QVERIFY(found.contains(QStringLiteral("topic:2345678901:阿木")));
    QVERIFY(found.contains(QStringLiteral("search:3456789012:青山")));
}

void TestSitePages::signedOutHomePage()
{
    m_site.setSignedIn(false);
    PageLoader loader;
    const bool loaded = loader.load(m_site.homeUrl());
    m_site.setSignedIn(true);
    QVERIFY(loaded);
    QCOMPARE(loader.eval(QStringLiteral("$CONFIG['islogin']")).toString(), QStringLiteral("0"));
    QVERIFY(loader.eval(QStringLiteral("$CONFIG['oid']")).toString().isEmpty());
}

void TestSitePages::albumList()
{
    PageLoader loader;
    QVERIFY(loader.load(m_site.albumListUrl(m_user)));
    QCOMPARE(
        loader.eval(QStringLiteral("document.querySelector(\"a[class='M_linkd name']\").innerText"))
            .toString(),
        QStringLiteral("小鱼<&>"));
    QCOMPARE(loader.count(QStringLiteral(".m_fav_album")), 4);

    const QString read = QStringLiteral(R"JS(
        (function () {
            var rows = [];
            var albums = document.querySelectorAll('.m_fav_album');
            for (var i = 0; i < albums.length; ++i) {
                var album = albums[i];
                var titled = album.querySelector("div[class='img_wrap']").getElementsByTagName('a')[0];
                var count = album.querySelector("span[class='count']");
                var link = album.querySelector("a[class='M_linkb']");
                rows.push([titled.getAttribute('title'), album.getElementsByTagName('img')[0].getAttribute('src'),
                           count ? count.innerText : '-', link.getAttribute('href'),
                           link.getAttribute('action-type') || ''].join('\t'));
            }
            return rows;
        })()
    )JS");
    const QStringList rows = loader.eval(read).toStringList();
    QCOMPARE(rows.size(), 4);
    const auto row = [&](int i) { return rows.at(i).split(QLatin1Char('\t')); };
    QCOMPARE(row(0).at(0), QStringLiteral("春游 \"A&B\" <1>"));
    QCOMPARE(row(0).at(1), m_site.coverUrl(m_user, 1));
    QCOMPARE(row(0).at(2), QStringLiteral("65张"));
    QCOMPARE(row(0).at(3), m_site.albumUrl(m_user, 1));
    QCOMPARE(row(0).at(4), QString());
    QCOMPARE(row(1).at(2), QStringLiteral("-"));
    QCOMPARE(row(2).at(4), QStringLiteral("answer"));
    QCOMPARE(row(3).at(2), QStringLiteral("共七张"));

    // The cover the list points at is a real picture.
    QImage cover;
    QVERIFY(cover.loadFromData(m_site.fileBytes(QStringLiteral("/cover/1234567890/1.jpg"))));
    QCOMPARE(cover.size(), QSize(180, 180));
}

void TestSitePages::albumPagesRenderFromFragment_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("items");
    QTest::addColumn<int>("firstCaption");
    QTest::newRow("first page, no fragment") << 1 << 30 << 1;
    QTest::newRow("page 2") << 2 << 30 << 31;
    QTest::newRow("last page") << 3 << 5 << 61;
    QTest::newRow("past the end") << 4 << 0 << 0;
}

void TestSitePages::albumPagesRenderFromFragment()
{
    QFETCH(int, page);
    QFETCH(int, items);
    QFETCH(int, firstCaption);

    PageLoader loader;
    m_site.clearRequests();
    QVERIFY(loader.load(m_site.albumPageUrl(m_user, 1, page)));
    // The fragment is the page's own business: the server only ever sees the album.
    const QList<RecordedRequest> requests = m_site.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().target, QByteArray("/1234567890/albums/1"));

    QCOMPARE(
        loader.eval(QStringLiteral("document.querySelector(\"span[class='count']\").innerText"))
            .toString()
            .remove(QRegularExpression(QStringLiteral("\\D"))),
        QStringLiteral("65"));
    QCOMPARE(loader.count(QStringLiteral(".m_photoItem.m_photoItem_a.phtItem_hv")), items);
    QCOMPARE(loader.count(QStringLiteral("dl.m_photoItem.m_photoItem_a.phtItem_hv")), items);
    QCOMPARE(loader.count(QStringLiteral("dl.m_photoItem dt[class='photo'] img")), items);
    QCOMPARE(loader.count(QStringLiteral("dl.m_photoItem p[class='desc']")), items);
    if (items == 0)
        return;

    const QString src = loader
                            .eval(QStringLiteral("document.querySelector(\"dl.m_photoItem "
                                                 "dt[class='photo'] img\").getAttribute('src')"))
                            .toString();
    const QString file = QStringLiteral("1234567890_1_%1.jpg").arg(firstCaption);
    QCOMPARE(src, m_site.smallUrl(file));
    QCOMPARE(
        QString(src).replace(src.indexOf(QLatin1String("/small/")), 7, QStringLiteral("/large/")),
        m_site.largeUrl(file));
    QCOMPARE(
        loader
            .eval(QStringLiteral(
                "document.querySelector(\"dl.m_photoItem p[class='desc']\").getAttribute('title')"))
            .toString(),
        QStringLiteral("图 %1 \"q\"").arg(firstCaption));
}

void TestSitePages::fragmentChangeInSamePageRerenders()
{
    // A scraper reuses its page for the next page of the same album.
    PageLoader loader;
    QVERIFY(loader.load(m_site.albumPageUrl(m_user, 1, 2)));
    QCOMPARE(loader.count(QStringLiteral("dl.m_photoItem")), 30);
    loader.page().mainFrame()->load(QUrl(m_site.albumPageUrl(m_user, 1, 3)));
    QTRY_COMPARE(loader.count(QStringLiteral("dl.m_photoItem")), 5);
}

void TestSitePages::renderDelay()
{
    m_site.setAlbumRenderDelay(400);
    PageLoader loader;
    const bool loaded = loader.load(m_site.albumUrl(m_user, 1));
    m_site.setAlbumRenderDelay(0);
    QVERIFY(loaded);
    QCOMPARE(loader.count(QStringLiteral("dl.m_photoItem")), 0);
    QTRY_COMPARE(loader.count(QStringLiteral("dl.m_photoItem")), 30);
}

void TestSitePages::slowPageDrawsLate()
{
    SiteModel site = markupSite();
    site.users[0].albums[0].pageDelays = {{2, 400}};
    site.normalize();
    // The description round-trips it.
    QCOMPARE(SiteModel::fromJson(site.toJson())->toJson(), site.toJson());
    DemoSite other;
    QVERIFY(other.listen());
    other.setSite(*SiteModel::fromJson(site.toJson()));

    // Loaded, and reached by its fragment from another page: nothing shows until its time.
    PageLoader loader;
    QVERIFY(loader.load(other.albumPageUrl(m_user, 1, 2)));
    QCOMPARE(loader.count(QStringLiteral("dl.m_photoItem")), 0);
    QTRY_COMPARE(loader.count(QStringLiteral("dl.m_photoItem")), 30);
    loader.page().mainFrame()->load(QUrl(other.albumPageUrl(m_user, 1, 3)));
    QTRY_COMPARE(loader.count(QStringLiteral("dl.m_photoItem")), 5);
    loader.page().mainFrame()->load(QUrl(other.albumPageUrl(m_user, 1, 2)));
    QTRY_COMPARE(loader.count(QStringLiteral("dl.m_photoItem")), 0);
    QTRY_COMPARE(loader.count(QStringLiteral("dl.m_photoItem")), 30);
    // Other pages draw at once.
    PageLoader first;
    QVERIFY(first.load(other.albumUrl(m_user, 1)));
    QCOMPARE(first.count(QStringLiteral("dl.m_photoItem")), 30);
}

void TestSitePages::questionAlbumShowsNoPhotos()
{
    PageLoader loader;
    QVERIFY(loader.load(m_site.albumUrl(m_user, 3)));
    QCOMPARE(loader.count(QStringLiteral("span[class='count']")), 0);
    QCOMPARE(loader.count(QStringLiteral(".m_photoItem")), 0);
}

void TestSitePages::homePageSaysItIsTheDemo()
{
    PageLoader loader;
    QVERIFY(loader.load(m_site.homeUrl()));
    const QString notice = loader.eval(QStringLiteral("document.body.innerText")).toString();
    QVERIFY2(notice.startsWith(QStringLiteral("这是 pavona-weibo 的本地演示站点")),
             qPrintable(notice.left(80)));
}

void TestSitePages::linkStyles_data()
{
    QTest::addColumn<LinkStyle>("style");
    QTest::addColumn<QStringList>("written"); // PORT stands for the site's port
    // Album list: cover, album link, owner; album page: first photo, owner; home: album list.
    QTest::newRow("absolute")
        << LinkStyle::Absolute
        << QStringList{QStringLiteral("http://127.0.0.1:PORT/cover/1234567890/1.jpg"),
                       QStringLiteral("http://127.0.0.1:PORT/1234567890/albums/1"),
                       QStringLiteral("http://127.0.0.1:PORT/1234567890"),
                       QStringLiteral("http://127.0.0.1:PORT/small/1234567890_1_1.jpg"),
                       QStringLiteral("http://127.0.0.1:PORT/1234567890/albums"),
                       QStringLiteral("http://127.0.0.1:PORT/1234567890/albums")};
    QTest::newRow("root-relative") << LinkStyle::RootRelative
                                   << QStringList{QStringLiteral("/cover/1234567890/1.jpg"),
                                                  QStringLiteral("/1234567890/albums/1"),
                                                  QStringLiteral("/1234567890"),
                                                  QStringLiteral("/small/1234567890_1_1.jpg"),
                                                  QStringLiteral("/1234567890/albums"),
                                                  QStringLiteral("/1234567890/albums")};
    QTest::newRow("protocol-relative")
        << LinkStyle::ProtocolRelative
        << QStringList{QStringLiteral("//127.0.0.1:PORT/cover/1234567890/1.jpg"),
                       QStringLiteral("//127.0.0.1:PORT/1234567890/albums/1"),
                       QStringLiteral("//127.0.0.1:PORT/1234567890"),
                       QStringLiteral("//127.0.0.1:PORT/small/1234567890_1_1.jpg"),
                       QStringLiteral("//127.0.0.1:PORT/1234567890/albums"),
                       QStringLiteral("//127.0.0.1:PORT/1234567890/albums")};
    QTest::newRow("page-relative") << LinkStyle::PageRelative
                                   << QStringList{QStringLiteral("../cover/1234567890/1.jpg"),
                                                  QStringLiteral("../1234567890/albums/1"),
                                                  QStringLiteral("../1234567890"),
                                                  QStringLiteral("../../small/1234567890_1_1.jpg"),
                                                  QStringLiteral("../../1234567890/albums"),
                                                  QStringLiteral("1234567890/albums")};
    QTest::newRow("base") << LinkStyle::Base
                          << QStringList{QStringLiteral("../../cover/1234567890/1.jpg"),
                                         QStringLiteral("../../1234567890/albums/1"),
                                         QStringLiteral("../../1234567890"),
                                         QStringLiteral("../../small/1234567890_1_1.jpg"),
                                         QStringLiteral("../../1234567890/albums"),
                                         QStringLiteral("../../1234567890/albums")};
}

void TestSitePages::linkStyles()
{
    QFETCH(LinkStyle, style);
    QFETCH(QStringList, written);
    m_site.setLinkStyle(style);
    const QString port = QString::number(m_site.port());
    // Each address as written and as the browser resolves it.
    const auto read = [](PageLoader &loader, const QString &selector, const QString &attribute) {
        const QString element =
            QStringLiteral("document.querySelector(\"") + selector + QStringLiteral("\")");
        return QStringList{loader
                               .eval(element + QStringLiteral(".getAttribute('") + attribute +
                                     QStringLiteral("')"))
                               .toString(),
                           loader.eval(element + QLatin1Char('.') + attribute).toString()};
    };
    QList<QStringList> found;
    PageLoader list;
    QVERIFY(list.load(m_site.albumListUrl(m_user)));
    found << read(list, QStringLiteral(".m_fav_album img"), QStringLiteral("src"))
          << read(list, QStringLiteral("a[class='M_linkb']"), QStringLiteral("href"))
          << read(list, QStringLiteral("a[class='M_linkd name']"), QStringLiteral("href"));
    PageLoader album;
    QVERIFY(album.load(m_site.albumUrl(m_user, 1)));
    found << read(album, QStringLiteral("dl.m_photoItem dt[class='photo'] img"),
                  QStringLiteral("src"))
          << read(album, QStringLiteral("a[class='M_linkd name']"), QStringLiteral("href"));
    PageLoader home;
    QVERIFY(home.load(m_site.homeUrl()));
    found << read(home, QStringLiteral("#album_links a"), QStringLiteral("href"));
    const QString small = album.eval(QStringLiteral("document.baseURI")).toString();
    m_site.setLinkStyle(LinkStyle::Absolute);

    const QStringList resolved{
        m_site.coverUrl(m_user, 1),  m_site.albumUrl(m_user, 1),
        m_site.profileUrl(m_user),   m_site.smallUrl(QStringLiteral("1234567890_1_1.jpg")),
        m_site.albumListUrl(m_user), m_site.albumListUrl(m_user)};
    for (int i = 0; i < found.size(); ++i) {
        QCOMPARE(found.at(i).at(0), QString(written.at(i)).replace(QLatin1String("PORT"), port));
        QCOMPARE(found.at(i).at(1), resolved.at(i));
    }
    // The thumbnail's address keeps "/small/", so the scrapers' replacement still
    // gives the large file once resolved against the page.
    const QString large =
        QString(found.at(3).at(0)).replace(QLatin1String("/small/"), QLatin1String("/large/"));
    QCOMPARE(QUrl(small).resolved(QUrl(large)).toString(),
             m_site.largeUrl(QStringLiteral("1234567890_1_1.jpg")));
}

void TestSitePages::userLinkStyleWinsOverTheSite()
{
    SiteModel site = markupSite();
    site.links = LinkStyle::ProtocolRelative;
    DemoUser second = site.users.at(1);
    second.links = LinkStyle::RootRelative;
    site.users.replace(1, second);
    site.normalize();
    DemoSite other;
    QVERIFY(other.listen());
    other.setSite(site);
    const QByteArray port = QByteArray::number(other.port());
    const QByteArray own = rawhttp::exchange(other.port(), "/2345678901").body;
    QVERIFY(own.contains("href=\"/2345678901/albums\""));
    const QByteArray first = rawhttp::exchange(other.port(), "/1234567890").body;
    QVERIFY(first.contains("href=\"//127.0.0.1:" + port + "/1234567890/albums\""));
    // The description round-trips both.
    QCOMPARE(SiteModel::fromJson(site.toJson())->toJson(), site.toJson());
    // The manifest stays absolute.
    QCOMPARE(other.manifest()["users"][1]["albumListUrl"].toString(),
             other.albumListUrl(QStringLiteral("2345678901")));
}

void TestSitePages::hostileAddressesAsWritten_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("local file") << QStringLiteral("file:///etc/passwd");
    QTest::newRow("script") << QStringLiteral("javascript:alert(1)");
    QTest::newRow("data") << QStringLiteral("data:image/png;base64,iVBORw0KGgo=");
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/x.jpg");
    QTest::newRow("closed port") << QStringLiteral("http://127.0.0.1:1/large/x.jpg");
    QTest::newRow("quotes and markup") << QStringLiteral("x\"><script>y()</script>&amp;");
}

void TestSitePages::hostileAddressesAsWritten()
{
    QFETCH(QString, address);
    SiteModel site = markupSite();
    site.users[0].albums[1].coverUrl = address;
    site.users[0].albums[0].images[31].srcOverride = address;
    DemoSite other;
    QVERIFY(other.listen());
    other.setSite(*SiteModel::fromJson(site.toJson()));

    PageLoader list;
    QVERIFY(list.load(other.albumListUrl(m_user)));
    QCOMPARE(list.count(QStringLiteral(".m_fav_album")), 4);
    const QStringList covers =
        list.eval(QStringLiteral("Array.prototype.map.call(document.querySelectorAll('.m_fav_album "
                                 "img'), function (img) { return img.getAttribute('src'); })"))
            .toStringList();
    QCOMPARE(covers.value(1), address);
    QCOMPARE(covers.value(0), other.coverUrl(m_user, 1));

    PageLoader album;
    QVERIFY(album.load(other.albumPageUrl(m_user, 1, 2)));
    const QStringList sources =
        album
            .eval(
                QStringLiteral("Array.prototype.map.call(document.querySelectorAll('dl.m_photoItem "
                               "img'), function (img) { return img.getAttribute('src'); })"))
            .toStringList();
    QCOMPARE(sources.size(), 30);
    QCOMPARE(sources.at(1), address);
    QCOMPARE(sources.at(0), other.smallUrl(QStringLiteral("1234567890_1_31.jpg")));
}

void TestSitePages::scriptsThatNeverReturn()
{
    SiteModel site = markupSite();
    site.users[0].hangScript = true;
    site.users[0].albums[1].hangScript = true;
    DemoSite other;
    QVERIFY(other.listen());
    other.setSite(*SiteModel::fromJson(site.toJson()));
    const QByteArray hang = "<script type=\"text/javascript\">while (true) {}</script>";
    // Never loaded here: it would hold this thread. The markup comes first, whole.
    const QByteArray list = rawhttp::exchange(other.port(), "/1234567890/albums").body;
    QCOMPARE(list.count(hang), 1);
    QVERIFY(list.indexOf(hang) > list.lastIndexOf("m_fav_album"));
    QVERIFY(list.endsWith(hang + "\n</body>\n</html>\n"));
    const QByteArray hanging = rawhttp::exchange(other.port(), "/1234567890/albums/2").body;
    QVERIFY(hanging.indexOf(hang) > hanging.indexOf("function render()"));
    QVERIFY(!rawhttp::exchange(other.port(), "/1234567890/albums/1").body.contains(hang));
    QVERIFY(!rawhttp::exchange(other.port(), "/2345678901/albums").body.contains(hang));
}

void TestSitePages::statedCountsBeyondTheImages()
{
    DemoSite other;
    QVERIFY(other.listen());
    QString error;
    QVERIFY2(other.loadSite(QJsonDocument::fromJson(R"({"users": [{"id": "1234567890", "albums": [
        {"title": "很多", "count": "1000000000000张", "images": [{}]},
        {"title": "更多", "count": 1000000000000, "images": [{}]},
        {"title": "两张", "pageCount": 300000, "images": [{}, {}]}]}]})"),
                            &error),
             qPrintable(error));
    PageLoader list;
    QVERIFY(list.load(other.albumListUrl(m_user)));
    QCOMPARE(list.eval(QStringLiteral("Array.prototype.map.call(document.querySelectorAll("
                                      "'span.count'), function (e) { return e.innerText; })"))
                 .toStringList(),
             QStringList({QStringLiteral("1000000000000张"), QStringLiteral("1000000000000张"),
                          QStringLiteral("2张")}));

    // Far past the photos it holds, the page still loads at once and draws none.
    PageLoader album;
    QVERIFY(album.load(other.albumPageUrl(m_user, 3, 10000)));
    QCOMPARE(album.eval(QStringLiteral("document.querySelector(\"span[class='count']\").innerText"))
                 .toString(),
             QStringLiteral("共300000张照片"));
    QCOMPARE(album.count(QStringLiteral("dl.m_photoItem")), 0);
    QVERIFY(album.load(other.albumPageUrl(m_user, 3, 1)));
    QCOMPARE(album.count(QStringLiteral("dl.m_photoItem")), 2);
}

void TestSitePages::repeatedPagesAndAnImageRoot()
{
    // The long album's pages all show page 1; its photos are linked at another server.
    SiteModel site = markupSite();
    site.users[0].albums[0].repeatPages = true;
    const QString root = QStringLiteral("http://127.0.0.1:1/");
    site.users[0].albums[0].imageRoot = root;
    DemoSite other;
    QVERIFY(other.listen());
    other.setSite(*SiteModel::fromJson(site.toJson()));

    const QString sourcesOf =
        QStringLiteral("Array.prototype.map.call(document.querySelectorAll('dl.m_photoItem img'), "
                       "function (img) { return img.getAttribute('src'); })");
    const QString linksOf =
        QStringLiteral("Array.prototype.map.call(document.querySelectorAll('dl.m_photoItem a'), "
                       "function (a) { return a.getAttribute('href'); })");
    PageLoader album;
    QVERIFY(album.load(other.albumPageUrl(m_user, 1, 1)));
    const QStringList first = album.eval(sourcesOf).toStringList();
    QCOMPARE(first.size(), 30);
    QCOMPARE(first.first(), root + QStringLiteral("small/1234567890_1_1.jpg"));
    QCOMPARE(album.eval(linksOf).toStringList().first(),
             root + QStringLiteral("large/1234567890_1_1.jpg"));
    QCOMPARE(album
                 .eval(QStringLiteral("document.querySelector(\"span[class='count']\")."
                                      "innerText"))
                 .toString(),
             QStringLiteral("共65张照片"));
    for (int page = 2; page <= 4; ++page) {
        PageLoader later;
        QVERIFY(later.load(other.albumPageUrl(m_user, 1, page)));
        QCOMPARE(later.eval(sourcesOf).toStringList(), first);
    }
    // Other albums are as ever.
    PageLoader plain;
    QVERIFY(plain.load(other.albumPageUrl(m_user, 2, 1)));
    QCOMPARE(plain.eval(sourcesOf).toStringList(),
             QStringList({other.smallUrl(QStringLiteral("1234567890_2_1.jpg"))}));
}

PAVONA_TEST_MAIN(TestSitePages)
#include "tst_sitepages.moc"
