#include <QLineEdit>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWebElement>
#include <QWebFrame>

#include <memory>

#include "Browser/ChromeWebPage.h"
#include "Browser/CookieJar.h"
#include "Browser/NavigatorView.h"
#include "Browser/WebView.h"
#include "Common/Config.h"
#include "DemoSite.h"
#include "Service/SharedNetwork.h"
#include "common/TestEnvironment.h"

namespace {

constexpr int kLoadTimeout = 15000;

QByteArray page(const QByteArray &body)
{
    return "<html><head><title>t</title></head><body>" + body + "</body></html>";
}

// Two links at fixed places, so that the mouse can find them.
const QByteArray kLinks =
    page("<a id='plain' href='/target-plain' style='position:absolute;left:10px;top:10px;"
         "width:200px;height:30px;display:block'>plain</a>"
         "<a id='blank' href='/target-blank' target='_blank' style='position:absolute;left:10px;"
         "top:60px;width:200px;height:30px;display:block'>new window</a>");

QPoint centreOf(NavigatorView &view, const QString &selector)
{
    return view.webView()->page()->mainFrame()->findFirstElement(selector).geometry().center();
}

} // namespace

class TestNavigatorView : public QObject
{
    Q_OBJECT

private:
    DemoSite m_site;

    QString url(const QString &path) const { return m_site.baseUrl() + path.mid(1); }

    // A tab on the local site whose first page has been shown and handled.
    std::unique_ptr<NavigatorView> newView(bool shown = false)
    {
        auto view = std::make_unique<NavigatorView>();
        QSignalSpy handled(view.get(), &NavigatorView::networkConnected);
        if (shown) {
            view->resize(800, 600);
            view->show();
            if (!QTest::qWaitForWindowExposed(view.get()))
                return nullptr;
        }
        if (!handled.wait(kLoadTimeout))
            return nullptr;
        return view;
    }

    // Loads path in the tab and waits until the tab has handled the finished load.
    static bool handledAfter(NavigatorView &view, const std::function<void()> &action)
    {
        QSignalSpy handled(&view, &NavigatorView::networkConnected);
        action();
        return handled.wait(kLoadTimeout);
    }

    bool load(NavigatorView &view, const QString &path)
    {
        return handledAfter(view, [&] { view.loadUrl(QUrl(url(path))); });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_site.listen());
        m_site.addPage(QStringLiteral("/"), page("home"));
        m_site.addPage(QStringLiteral("/links"), kLinks);
        m_site.addPage(QStringLiteral("/target-plain"), page("plain target"));
        m_site.addPage(QStringLiteral("/target-blank"), page("blank target"));
        Config::instance()->setMainRoot(m_site.baseUrl());
        Config::instance()->setPhotoRoot(m_site.baseUrl());
    }

    void init() { m_site.clearRequests(); }

    void everyRequestCarriesTheUserAgent()
    {
        m_site.addPage(QStringLiteral("/ua"),
                       page("<img src='/ua.png'><script src='/ua.js'></script>"));
        m_site.addPage(QStringLiteral("/ua.png"), QByteArray("not really a picture"), "image/png");
        m_site.addPage(QStringLiteral("/ua.js"), "var loaded = 1;", "application/javascript");
        m_site.addPage(QStringLiteral("/hidden"), page("hidden"));

        auto view = newView();
        QVERIFY(view);
        QVERIFY(load(*view, QStringLiteral("/ua")));

        // A hidden page of a scraper, on the tab's jar and cache.
        ChromeWebPage hidden;
        SharedNetwork::attach(hidden.networkAccessManager(), view->cookieJar(), view->diskCache());
        QSignalSpy hiddenLoaded(hidden.mainFrame(), &QWebFrame::loadFinished);
        hidden.mainFrame()->load(QUrl(url(QStringLiteral("/hidden"))));
        QVERIFY(hiddenLoaded.wait(kLoadTimeout));

        QTRY_VERIFY(!m_site.requestsFor(QStringLiteral("/ua.png")).isEmpty());
        QVERIFY(!m_site.requestsFor(QStringLiteral("/ua.js")).isEmpty());
        QVERIFY(!m_site.requestsFor(QStringLiteral("/hidden")).isEmpty());
        const QByteArray expected =
            "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/30.0.1599.101 Safari/537.36";
        for (const RecordedRequest &request : m_site.requests())
            QCOMPARE(request.header("User-Agent"), expected);
    }

    void signInReachesTheOtherManagers()
    {
        m_site.addPage(QStringLiteral("/login"), page("signed in"), "text/html; charset=utf-8",
                       {{"Set-Cookie", "SUB=signed-in-token; Path=/"}});
        m_site.addPage(QStringLiteral("/albums"), page("albums"));

        auto view = newView();
        QVERIFY(view);
        QNetworkAccessManager *tabManager = view->webView()->page()->networkAccessManager();
        QCOMPARE(tabManager->cookieJar(), view->cookieJar());
        QCOMPARE(tabManager->cache(), view->diskCache());
        QVERIFY(load(*view, QStringLiteral("/login")));

        QPointer<CookieJar> jar = view->cookieJar();
        QPointer<QNetworkDiskCache> cache = view->diskCache();
        {
            QNetworkAccessManager manager;
            SharedNetwork::attach(&manager, jar, cache);
            // The tab keeps them, whoever uses them.
            QCOMPARE(jar->parent(), view.get());
            QCOMPARE(cache->parent(), view.get());

            std::unique_ptr<QNetworkReply> reply(
                manager.get(QNetworkRequest(QUrl(url(QStringLiteral("/albums"))))));
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            QVERIFY(finished.wait(kLoadTimeout));
            const QList<RecordedRequest> requests = m_site.requestsFor(QStringLiteral("/albums"));
            QCOMPARE(requests.size(), 1);
            QVERIFY2(requests.first().header("Cookie").contains("SUB=signed-in-token"),
                     requests.first().header("Cookie").constData());

            // Qt would delete the shared cache if this manager were given another one.
            QObject owner;
            QVERIFY(!SharedNetwork::attachCache(&manager, SharedNetwork::createDiskCache(&owner)));
            QCOMPARE(manager.cache(), cache.data());
        }
        QVERIFY(jar);
        QVERIFY(cache);
        view.reset();
        QVERIFY(!jar);
        QVERIFY(!cache);
    }

    void diskCacheLivesInTheCacheFolder()
    {
        auto view = newView();
        QVERIFY(view);
        QVERIFY(view->diskCache()->cacheDirectory().startsWith(Config::cacheDir()));
        QCOMPARE(view->diskCache()->maximumCacheSize(), qint64(100) * 1024 * 1024);
    }

    void clickedLinksStayInTheView_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("target");
        QTest::newRow("plain link") << QStringLiteral("#plain") << QStringLiteral("/target-plain");
        QTest::newRow("new-window link")
            << QStringLiteral("#blank") << QStringLiteral("/target-blank");
    }

    void clickedLinksStayInTheView()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);

        auto view = newView(true);
        QVERIFY(view);
        QVERIFY(load(*view, QStringLiteral("/links")));
        QSignalSpy clicked(view->webView()->page(), &QWebPage::linkClicked);
        QVERIFY(handledAfter(*view, [&] {
            QTest::mouseClick(view->webView(), Qt::LeftButton, Qt::NoModifier,
                              centreOf(*view, link));
        }));
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(view->webView()->url().path(), target);
    }

    void scriptsOpenNoWindows()
    {
        m_site.addPage(QStringLiteral("/popup"),
                       page("<script>window.open('/popup-target');</script>"));
        m_site.addPage(QStringLiteral("/popup-target"), page("popup"));
        auto view = newView();
        QVERIFY(view);
        QVERIFY(load(*view, QStringLiteral("/popup")));
        QTest::qWait(300);
        QVERIFY(m_site.requestsFor(QStringLiteral("/popup-target")).isEmpty());
        QCOMPARE(view->webView()->url().path(), QStringLiteral("/popup"));
    }

    void linkMenuOffersOnlyOpenLink()
    {
        auto view = newView(true);
        QVERIFY(view);
        QVERIFY(load(*view, QStringLiteral("/links")));

        QVERIFY(!std::unique_ptr<QMenu>(view->webView()->createLinkMenu(QPoint(500, 400))));
        std::unique_ptr<QMenu> menu(view->webView()->createLinkMenu(centreOf(*view, "#plain")));
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first(), view->webView()->pageAction(QWebPage::OpenLink));

        QVERIFY(handledAfter(*view, [&] { menu->actions().first()->trigger(); }));
        QCOMPARE(view->webView()->url().path(), QStringLiteral("/target-plain"));
    }

    void hostWithoutSchemeLoadsOverHttp()
    {
        m_site.addPage(QStringLiteral("/typed"), page("typed"));
        auto view = newView();
        QVERIFY(view);
        QLineEdit *edit = view->locationEdit();
        const QString typed =
            QStringLiteral("127.0.0.1:%1/typed").arg(QUrl(m_site.baseUrl()).port());
        edit->clear();
        QVERIFY(handledAfter(*view, [&] {
            QTest::keyClicks(edit, typed);
            QTest::keyClick(edit, Qt::Key_Return);
        }));
        QCOMPARE(m_site.requestsFor(QStringLiteral("/typed")).size(), 1);
        QCOMPARE(view->webView()->url().scheme(), QStringLiteral("http"));
        QCOMPARE(edit->text(), QStringLiteral("http://") + typed);
    }

    void typingSurvivesAFinishedLoad()
    {
        m_site.addPage(QStringLiteral("/slow-type"), page("slow"));
        m_site.setPageDelay(QStringLiteral("/slow-type"), 600);
        m_site.addPage(QStringLiteral("/after"), page("after"));
        m_site.addPage(QStringLiteral("/later"), page("later"));
        auto view = newView();
        QVERIFY(view);
        QLineEdit *edit = view->locationEdit();

        QVERIFY(handledAfter(*view, [&] {
            view->loadUrl(QUrl(url(QStringLiteral("/slow-type"))));
            edit->clear();
            QTest::keyClicks(edit, QStringLiteral("half typed"));
        }));
        QCOMPARE(edit->text(), QStringLiteral("half typed"));

        // Going somewhere from the address line hands the line back to the pages.
        QVERIFY(handledAfter(*view, [&] {
            edit->clear();
            QTest::keyClicks(edit, url(QStringLiteral("/after")));
            QTest::keyClick(edit, Qt::Key_Return);
        }));
        QCOMPARE(view->webView()->url().path(), QStringLiteral("/after"));
        QVERIFY(load(*view, QStringLiteral("/later")));
        QCOMPARE(edit->text(), url(QStringLiteral("/later")));

        QTest::keyClicks(edit, QStringLiteral("x"));
        QCoreApplication::processEvents();
        QVERIFY(handledAfter(*view, [&] { view->btnNavigateWeibo(); }));
        QCOMPARE(edit->text(), m_site.baseUrl());
    }

    void everyFinishedLoadIsReported()
    {
        auto view = newView();
        QVERIFY(view);
        QSignalSpy connected(view.get(), &NavigatorView::networkConnected);
        // Nothing listens on port 1: the load fails and is still reported.
        QVERIFY(handledAfter(*view,
                             [&] { view->loadUrl(QUrl(QStringLiteral("http://127.0.0.1:1/"))); }));
        QVERIFY(load(*view, QStringLiteral("/links")));
        QCOMPARE(connected.count(), 2);
        QCOMPARE(view->locationEdit()->text(), url(QStringLiteral("/links")));
    }
};

PAVONA_TEST_MAIN(TestNavigatorView)
#include "tst_navigatorview.moc"
