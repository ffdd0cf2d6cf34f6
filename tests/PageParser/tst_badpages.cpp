#include <QTcpServer>
#include <QWebFrame>
#include <QWebPage>
#include <QtTest>

#include "Common/Config.h"
#include "PageParser/AlbumAnalyze.h"
#include "PageParser/AlbumPageDownload.h"
#include "PageParser/CoverDownload.h"
#include "ParserFixtures.h"
#include "common/CaptureAppender.h"
#include "common/ClosedPort.h"
#include "common/RunTargets.h"
#include "common/StatusMessages.h"
#include "common/TestEnvironment.h"

using testing::albumPageHtml;
using testing::CaptureAppender;
using testing::demoAlbum;
using testing::messagesOn;
using testing::oneUser;
using testing::ParserSandbox;
using testing::photoItem;
using testing::QuickParser;

namespace {

enum Scraper { Analyze, Page, Cover };

// Runs one scraper to its end, which must come exactly once; returns its result.
template <typename Parser> bool runToEnd(Parser &parser, const QString &url, bool &once)
{
    QSignalSpy finished(&parser, &PageParser::finished);
    parser.setUrl(url);
    parser.startDownload();
    once = QTest::qWaitFor([&] { return finished.count() > 0; }, 15000);
    const bool result = once && finished.first().at(0).toBool();
    once = once && testing::noFurtherSignal(finished, parser) && finished.count() == 1;
    return result;
}

bool runPageToEnd(AlbumPageDownload &parser, const QString &url, bool &once)
{
    QSignalSpy finished(&parser, QOverload<int, bool>::of(&AlbumPageDownload::finished));
    parser.setUrl(url);
    parser.startDownload();
    once = QTest::qWaitFor([&] { return finished.count() > 0; }, 15000);
    const bool result = once && finished.first().at(1).toBool();
    once = once && testing::noFurtherSignal(finished, parser) && finished.count() == 1;
    return result;
}

QByteArray items(int count)
{
    QByteArray html;
    for (int i = 0; i < count; ++i) {
        html += photoItem(QStringLiteral("http://h.invalid/small/%1.jpg").arg(i),
                          QStringLiteral("图 %1").arg(i));
    }
    return html;
}

QString closedPortUrl()
{
    return QStringLiteral("http://127.0.0.1:%1/gone").arg(testing::closedPort());
}

} // namespace

class TestBadPages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void albumPages_data();
    void albumPages();
    void markupInAlbumList();

private:
    CaptureAppender *m_log = nullptr;
};

void TestBadPages::initTestCase()
{
    m_log = CaptureAppender::install();
}

void TestBadPages::init()
{
    m_log->clear();
}

void TestBadPages::albumPages_data()
{
    QTest::addColumn<int>("scraper");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("images");
    QTest::addColumn<int>("pages");
    // Why the script gave up, as it says in the log; empty where the results say it all.
    QTest::addColumn<QString>("logged");

    const QByteArray html = "text/html; charset=utf-8";
    const QByteArray broken =
        "<html><body><span class='count'>共2张<div><table><dl class=\"m_photoItem m_photoItem_a "
        "phtItem_hv\"><dt class=\"photo\"><img src=\"http://h.invalid/small/1.jpg\"><dd><p "
        "class=\"desc\" title=\"一\"><dl class=\"m_photoItem m_photoItem_a phtItem_hv\"><dt "
        "class=photo><img src=http://h.invalid/small/2.jpg><dd><p class=desc title=二></span>>"
        "</tr><<</li></body></html><dd>";
    QTest::newRow("broken markup") << int(Analyze) << broken << html << true << 2 << 1 << QString();
    QTest::newRow("page script fails")
        << int(Analyze)
        << albumPageHtml("共1张", items(1),
                         "<script>throw new Error('page broke');</script>"
                         "<script>window.$ = undefined; null.x();</script>")
        << html << true << 1 << 1 << QString();
    QTest::newRow("page takes the selector library away")
        << int(Analyze)
        << albumPageHtml("共1张", items(1),
                         "<script>setInterval(function () { window.$ = function () { throw "
                         "new Error('mine'); }; }, 10);</script>")
        << html << false << 0 << 0 << QStringLiteral("Catch: mine");
    QTest::newRow("huge first page") << int(Analyze) << albumPageHtml("共3000张", items(3000))
                                     << html << true << 3000 << 100 << QString();
    QTest::newRow("huge further page") << int(Page) << albumPageHtml(QByteArray(), items(3000))
                                       << html << true << 3000 << -1 << QString();
    QTest::newRow("absurd count") << int(Analyze)
                                  << albumPageHtml("共123456789012345678901234567890张", items(2))
                                  << html << true << 2 << 10000 << QString();
    QTest::newRow("empty answer") << int(Analyze) << QByteArray(" ") << html << false << 0 << 0
                                  << QStringLiteral("Catch: ImageCountNotFound");
    QTest::newRow("not a page") << int(Page) << QByteArray("\x89PNG\r\n\x1a\n\0\0garbage", 18)
                                << QByteArray("application/octet-stream") << false << 0 << -1
                                << QString();
    QTest::newRow("dead server") << int(Cover) << QByteArray() << html << false << 0 << -1
                                 << QString();
}

void TestBadPages::albumPages()
{
    QFETCH(int, scraper);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(bool, result);
    QFETCH(int, images);
    QFETCH(int, pages);
    QFETCH(QString, logged);

    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    QString url = closedPortUrl();
    if (!body.isEmpty()) {
        sandbox.site().addPage(QStringLiteral("/bad"), body, contentType);
        url = sandbox.site().baseUrl() + QStringLiteral("bad");
    }
    // A page that reads ends on its own. One that fails is given up at the time-out: after the
    // script's first full look (a second after the load) where that look's reason is wanted,
    // soon otherwise.
    const int timeoutMs = result ? testing::kPatientMs : logged.isEmpty() ? 600 : 1500;

    bool once = false;
    bool got = false;
    QStringList status;
    if (scraper == Analyze) {
        QuickParser<AlbumAnalyze> parser(timeoutMs, 0);
        parser.setImageDB(&sandbox.db());
        parser.setAlbumContext({sandbox.recordAlbumAt(url), 0, QString()});
        QSignalSpy messages(&parser, &PageParser::showMessage);
        got = runToEnd(parser, url, once);
        status = messagesOn(messages, 1);
        QCOMPARE(parser.images().size(), images);
        QCOMPARE(parser.pageCount(), pages);
        // A count beyond what a count can be is unknown, not 0.
        if (pages == 10000)
            QCOMPARE(parser.imageCount(), -1);
        QCOMPARE(parser.pageUrls().size(), qMax(0, pages - 1));
        QCOMPARE(parser.tries(), 1);
    } else if (scraper == Page) {
        QuickParser<AlbumPageDownload> parser(timeoutMs, 0);
        parser.setImageDB(&sandbox.db());
        parser.setAlbumContext({sandbox.recordAlbumAt(url), 0, QString()});
        got = runPageToEnd(parser, url, once);
        QCOMPARE(parser.images().size(), images);
        QCOMPARE(parser.tries(), 1);
    } else {
        QuickParser<CoverDownload> parser(timeoutMs);
        parser.setImageDB(&sandbox.db());
        QSignalSpy messages(&parser, &PageParser::showMessage);
        got = runToEnd(parser, url, once);
        status = messagesOn(messages, 1);
        QCOMPARE(parser.albums().size(), images);
        QCOMPARE(parser.tries(), 1);
    }
    QVERIFY2(once, "the scraper must finish exactly once");
    QCOMPARE(got, result);
    // A page that fails is a time-out on the status line.
    if (scraper == Cover)
        QVERIFY(status.contains(QStringLiteral("获取相册封面超时")));
    else if (scraper == Analyze)
        QCOMPARE(status.contains(QStringLiteral("分析相册信息超时")), !result);
    if (!logged.isEmpty())
        QVERIFY2(m_log->contains(logged), qPrintable(logged));
}

void TestBadPages::markupInAlbumList()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString title = QStringLiteral("\"><script>window.owned = 1;</script><b>相册</b>");
    const QString nicky = QStringLiteral("<script>window.owned = 2;</script>");
    sandbox.site().setSite(oneUser(nicky, {demoAlbum(title, 1)}));
    const DemoUser user = sandbox.site().site().users.first();

    QuickParser<CoverDownload> scraper(testing::kPatientMs);
    scraper.setImageDB(&sandbox.db());
    scraper.setTarget(testing::targetFor(user.id));
    bool once = false;
    QVERIFY(runToEnd(scraper, albumListUrl(user.id), once));
    QVERIFY(once);
    QCOMPARE(scraper.albums().size(), 1);
    QCOMPARE(scraper.albums().first().title, title);
    QCOMPARE(scraper.nicky(), std::optional<QString>(nicky));
    QCOMPARE(scraper.page()->mainFrame()->evaluateJavaScript(QStringLiteral("typeof window.owned")),
             QVariant(QStringLiteral("undefined")));
    QCOMPARE(sandbox.count(QStringLiteral("SELECT COUNT(*) FROM [album]")), 1);

    QuickParser<AlbumAnalyze> analyzer(testing::kPatientMs);
    analyzer.setImageDB(&sandbox.db());
    analyzer.setAlbumContext({scraper.albums().first(), 0, QString()});
    QSignalSpy messages(&analyzer, &PageParser::showMessage);
    QVERIFY(runToEnd(analyzer, scraper.albums().first().album_url, once));
    QVERIFY(once);
    QCOMPARE(analyzer.images().size(), 1);
    QVERIFY(messages.last().at(1).toString().contains(title.toHtmlEscaped()));
}

PAVONA_TEST_MAIN(TestBadPages)
#include "tst_badpages.moc"
