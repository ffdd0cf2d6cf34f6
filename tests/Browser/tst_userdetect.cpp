#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWebFrame>

#include <functional>
#include <memory>

#include "Browser/NavigatorView.h"
#include "Browser/WebView.h"
#include "Common/Config.h"
#include "DemoSite.h"
#include "common/TestEnvironment.h"

namespace {

constexpr int kLoadTimeout = 15000;

QByteArray page(const QByteArray &body, const QByteArray &config = "{}")
{
    QByteArray html = "<html><head><title>t</title>";
    if (!config.isNull())
        html += "<script>var $CONFIG = " + config + ";</script>";
    return html + "</head><body>" + body + "</body></html>";
}

const QByteArray kPost =
    "<div class='W_face_radius'><a><img title='Alice' usercard='id=1000000001'></a></div>";
const QByteArray kHotTopic = "<div class='face'><a action-type='usercard' title='Bob' "
                             "action-data='uid=1000000002'>Bob</a></div>";
const QByteArray kSearchResult = "<p node-type='feed_list_content'><a nick-name='Carol' "
                                 "usercard='id=1000000003&amp;refer_flag=1'>Carol</a></p>";

QStringList labels(const WeiboUserSet &users)
{
    QStringList result;
    for (const WeiboUser &user : users)
        result.append(userLabel(user.id, user.nicky));
    result.sort();
    return result;
}

} // namespace

class TestUserDetect : public QObject
{
    Q_OBJECT

private:
    DemoSite m_site;
    int m_pages = 0;

    QString url(const QString &path) const { return m_site.baseUrl() + path.mid(1); }

    std::unique_ptr<NavigatorView> newView()
    {
        auto view = std::make_unique<NavigatorView>();
        QSignalSpy handled(view.get(), &NavigatorView::networkConnected);
        return handled.wait(kLoadTimeout) ? std::move(view) : nullptr;
    }

    // Serves html under a fresh path and shows it in the tab.
    QString show(NavigatorView &view, const QByteArray &html)
    {
        const QString path = QStringLiteral("/page%1").arg(++m_pages);
        m_site.addPage(path, html);
        QSignalSpy handled(&view, &NavigatorView::networkConnected);
        view.loadUrl(QUrl(url(path)));
        return handled.wait(kLoadTimeout) ? path : QString();
    }

    // One detection run, as the timer would start it; null when nothing was published.
    static std::unique_ptr<WeiboUserSet> detect(NavigatorView &view,
                                                const std::function<void()> &start)
    {
        QSignalSpy detected(&view, &NavigatorView::weiboUsersDetected);
        start();
        if (detected.count() != 1)
            return nullptr;
        return std::make_unique<WeiboUserSet>(detected.first().first().value<WeiboUserSet>());
    }

    static std::unique_ptr<WeiboUserSet> detect(NavigatorView &view)
    {
        return detect(view, [&view] { view.slotDetectPageID(); });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_site.listen());
        m_site.addPage(QStringLiteral("/"), page("home"));
        Config::instance()->setMainRoot(m_site.baseUrl());
    }

    void sources_data()
    {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("post") << page(kPost) << QStringList{QStringLiteral("1000000001 @Alice")};
        QTest::newRow("hot topic")
            << page(kHotTopic) << QStringList{QStringLiteral("1000000002 @Bob")};
        QTest::newRow("search result")
            << page(kSearchResult) << QStringList{QStringLiteral("1000000003 @Carol")};
        QTest::newRow("search result without &")
            << page("<p node-type='feed_list_content'><a nick-name='Dan' "
                    "usercard='id=1000000004'>Dan</a></p>")
            << QStringList();
        QTest::newRow("page owner") << page("", "{islogin: '1', oid: '1000000005', onick: 'Eve'}")
                                    << QStringList{QStringLiteral("1000000005 @Eve")};
        QTest::newRow("same user as post and owner")
            << page(kPost, "{islogin: true, oid: '1000000001', onick: 'Alice again'}")
            << QStringList{QStringLiteral("1000000001 @Alice")};
        QTest::newRow("all four") << page(kPost + kHotTopic + kSearchResult,
                                          "{oid: '1000000005', onick: 'Eve'}")
                                  << QStringList{QStringLiteral("1000000001 @Alice"),
                                                 QStringLiteral("1000000002 @Bob"),
                                                 QStringLiteral("1000000003 @Carol"),
                                                 QStringLiteral("1000000005 @Eve")};
        QTest::newRow("incomplete entries")
            << page("<div class='W_face_radius'><img title='NoCard'></div>"
                    "<div class='face'><a action-type='usercard' action-data='uid=1'></a></div>"
                    "<div class='W_face_radius'>no picture</div>",
                    "{oid: '1000000006'}")
            << QStringList();
    }

    void sources()
    {
        QFETCH(QByteArray, html);
        QFETCH(QStringList, expected);

        auto view = newView();
        QVERIFY(view);
        QVERIFY(!show(*view, html).isEmpty());
        Config::instance()->setLogin(0);
        const auto users = detect(*view);
        QVERIFY(users);
        QCOMPARE(labels(*users), expected);
        // Successful runs leave the signed-in flag alone.
        QCOMPARE(Config::instance()->isLogin(), 0);
        Config::instance()->setLogin(1);
    }

    void notSignedIn_data()
    {
        QTest::addColumn<QByteArray>("islogin");
        QTest::addColumn<int>("flag");
        QTest::addColumn<int>("count");

        QTest::newRow("false") << QByteArray("false") << 0 << 0;
        QTest::newRow("zero") << QByteArray("0") << 0 << 0;
        QTest::newRow("'0'") << QByteArray("'0'") << 0 << 0;
        QTest::newRow("true") << QByteArray("true") << 1 << 2;
        QTest::newRow("'1'") << QByteArray("'1'") << 1 << 2;
    }

    void notSignedIn()
    {
        QFETCH(QByteArray, islogin);
        QFETCH(int, flag);
        QFETCH(int, count);

        auto view = newView();
        QVERIFY(view);
        QVERIFY(
            !show(*view, page(kPost, "{islogin: " + islogin + ", oid: '1000000005', onick: 'Eve'}"))
                 .isEmpty());
        Config::instance()->setLogin(1);
        const auto users = detect(*view);
        QVERIFY(users);
        QCOMPARE(users->size(), count);
        QCOMPARE(Config::instance()->isLogin(), flag);
        Config::instance()->setLogin(1);
    }

    void pageWithoutConfigReportsNobody()
    {
        auto view = newView();
        QVERIFY(view);
        QVERIFY(!show(*view, page(kPost + kHotTopic, QByteArray())).isEmpty());
        // As after a page that said the visitor is not signed in.
        Config::instance()->setLogin(0);
        const auto users = detect(*view);
        QVERIFY(users);
        QVERIFY(users->isEmpty());
        QCOMPARE(Config::instance()->isLogin(), 1);
    }

    void timerRunsTheDetection()
    {
        auto view = newView();
        QVERIFY(view);
        QSignalSpy detected(view.get(), &NavigatorView::weiboUsersDetected);
        QVERIFY(!show(*view, page(kHotTopic)).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!detected.isEmpty() &&
                                     !detected.last().first().value<WeiboUserSet>().isEmpty(),
                                 NavigatorView::kDetectInterval * 3);
        QCOMPARE(labels(detected.last().first().value<WeiboUserSet>()),
                 QStringList{QStringLiteral("1000000002 @Bob")});
    }

    void detectButtonStopsASlowLoad()
    {
        auto view = newView();
        QVERIFY(view);
        const QString shown = show(*view, page(kPost));
        QVERIFY(!shown.isEmpty());
        m_site.addPage(QStringLiteral("/slow"), page(kHotTopic));
        m_site.setPageDelay(QStringLiteral("/slow"), 20000);

        QSignalSpy finished(view->webView(), &QWebView::loadFinished);
        view->loadUrl(QUrl(url(QStringLiteral("/slow"))));
        QTRY_VERIFY(!m_site.requestsFor(QStringLiteral("/slow")).isEmpty());
        QVERIFY(finished.isEmpty());

        // The slow page never arrived, so the page still shown is what is reported.
        const auto users = detect(*view, [&] { view->detectButton()->click(); });
        QVERIFY(users);
        QCOMPARE(labels(*users), QStringList{QStringLiteral("1000000001 @Alice")});
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(view->webView()->url().path(), shown);
    }

    void pagesReachOnlyTheDetectionCalls()
    {
        auto view = newView();
        QVERIFY(view);
        QVERIFY(!show(*view, page(kPost)).isEmpty());
        QWebFrame *frame = view->webView()->page()->mainFrame();
        QCOMPARE(
            frame->evaluateJavaScript(QStringLiteral("typeof PageParser.JsCallback")).toString(),
            QStringLiteral("function"));
        for (const QString &slot : {QStringLiteral("loadUrl"), QStringLiteral("close"),
                                    QStringLiteral("btnNavigateWeibo")}) {
            QCOMPARE(
                frame->evaluateJavaScript(QStringLiteral("typeof PageParser.") + slot).toString(),
                QStringLiteral("undefined"));
        }

        // A page that throws the bridge away hurts neither the tab nor the next page.
        QPointer<QObject> bridge;
        for (QObject *child : view->findChildren<QObject *>()) {
            if (qstrcmp(child->metaObject()->className(), "NavigatorScriptBridge") == 0)
                bridge = child;
        }
        QVERIFY(bridge);
        frame->evaluateJavaScript(QStringLiteral("PageParser.deleteLater()"));
        QTRY_VERIFY(bridge.isNull());
        QVERIFY(!show(*view, page(kHotTopic)).isEmpty());
        const auto users = detect(*view);
        QVERIFY(users);
        QCOMPARE(labels(*users), QStringList{QStringLiteral("1000000002 @Bob")});
    }
};

PAVONA_TEST_MAIN(TestUserDetect)
#include "tst_userdetect.moc"
