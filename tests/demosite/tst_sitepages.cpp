// Loads the demo site's pages into a real QtWebKit page and checks them with
// the selectors the program's parser scripts use.
#include <QSignalSpy>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>

#include "DemoSite.h"
#include "common/TestEnvironment.h"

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
    void questionAlbumShowsNoPhotos();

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

void TestSitePages::questionAlbumShowsNoPhotos()
{
    PageLoader loader;
    QVERIFY(loader.load(m_site.albumUrl(m_user, 3)));
    QCOMPARE(loader.count(QStringLiteral("span[class='count']")), 0);
    QCOMPARE(loader.count(QStringLiteral(".m_photoItem")), 0);
}

PAVONA_TEST_MAIN(TestSitePages)
#include "tst_sitepages.moc"
