#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkDiskCache>
#include <QPointer>
#include <QWebFrame>
#include <QWebPage>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

#include "Common/Config.h"
#include "PageParser/PageParser.h"
#include "ParserFixtures.h"
#include "Service/ServiceRequest.h"
#include "common/CaptureAppender.h"
#include "common/StatusMessages.h"
#include "common/TestEnvironment.h"

using testing::CaptureAppender;
using testing::ParserSandbox;

namespace {

using testing::messagesOn;

// Waits for an element with the id "answer", then calls back with its
// data-value as the result; data-flag "false" calls back false, data-calls calls
// back that many times at once, data-wait waits that long first.
const char kProbeScript[] = R"JS(
var $return_value = '';
function probe_page() {
    var answer = $('#answer');
    if (!answer.length) {
        setTimeout(probe_page, 200);
        return;
    }
    var wait = Number(answer.attr('data-wait') || 0);
    setTimeout(function () {
        $return_value = String(answer.attr('data-value') || '');
        var calls = Number(answer.attr('data-calls') || 1);
        for (var i = 0; i < calls; ++i)
            PageParser.JsCallback(answer.attr('data-flag') !== 'false');
    }, wait);
}
setTimeout(probe_page, 100);
)JS";

QByteArray answerPage(const QByteArray &attributes, const QByteArray &body = QByteArray())
{
    return "<!DOCTYPE html><html><head><title>probe</title></head><body><div id=\"answer\" " +
           attributes + "></div>" + body + "</body></html>";
}

// Ticks enough for any run that is to succeed.
constexpr int kPatientTicks = testing::kPatientMs / testing::kTestTickMs;

class TestParser final : public PageParser
{
public:
    TestParser(int timeoutTicks, int maxTryTimes, int tickMs = testing::kTestTickMs)
        : m_timeout(timeoutTicks)
        , m_maxTries(maxTryTimes)
    {
        setTickInterval(tickMs);
    }

    QString Tag() const override { return tag; }
    int MaxTryTimes() const override { return m_maxTries; }
    int TimeoutSeconds() const override { return m_timeout; }

    QString tag = QStringLiteral("Probe");
    // Rejects the first callbacks of a run.
    int rejectFirst = 0;
    QString source = QString::fromLatin1(kProbeScript);

    QString value;
    int reads = 0;
    int clears = 0;

protected:
    void LoadScript() override
    {
        if (Script().isEmpty())
            setScript(source);
    }
    void ClearResult() override
    {
        ++clears;
        value.clear();
    }
    bool FinishJsAction() override
    {
        ++reads;
        value = evaluate(QStringLiteral("$return_value")).toString();
        return reads > rejectFirst && !value.isEmpty();
    }

private:
    int m_timeout;
    int m_maxTries;
};

} // namespace

class TestPageParser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void emptyUrl();
    void callbackResults_data();
    void callbackResults();
    void rejectedResultsAreReparsed();
    void pageThatNeverLoads_data();
    void pageThatNeverLoads();
    void stopMidRun_data();
    void stopMidRun();
    void earlierRunCannotReport();
    void failureInCallbackSavesPage();
    void bridgeOffersOnlyTheScriptCalls();
    void pageDeletingTheBridge();
    void sharedJarAndCacheStayWithOwner();
    void pageLoadsKeepTheirPace();

private:
    CaptureAppender *m_log = nullptr;
};

void TestPageParser::initTestCase()
{
    m_log = CaptureAppender::install();
}

void TestPageParser::init()
{
    m_log->clear();
    // The pace of page loads is one test's subject; the others load their pages at once.
    PageParser::setPageLoadsPerSecond(QTest::currentTestFunction() ==
                                              QLatin1String("pageLoadsKeepTheirPace")
                                          ? PageParser::kPageLoadsPerSecond
                                          : 30);
}

void TestPageParser::emptyUrl()
{
    TestParser parser(15, 6);
    QSignalSpy finished(&parser, &PageParser::finished);
    QSignalSpy messages(&parser, &PageParser::showMessage);

    parser.startDownload();

    QVERIFY(testing::noFurtherSignal(finished, parser));
    QVERIFY(m_log->contains(QStringLiteral("[Probe]Url is empty.")));
    QCOMPARE(finished.count(), 0);
    QCOMPARE(messages.count(), 0);
    QVERIFY(parser.isStopped());
    QCOMPARE(parser.clears, 0);
}

void TestPageParser::callbackResults_data()
{
    QTest::addColumn<QByteArray>("attributes");
    QTest::addColumn<QString>("value");

    QTest::newRow("true") << QByteArray("data-value=\"42\"") << QStringLiteral("42");
    // The flag is only logged: the results decide.
    QTest::newRow("false, results complete")
        << QByteArray("data-value=\"7\" data-flag=\"false\"") << QStringLiteral("7");
    // A second copy of the script (the page reported its load twice) must not
    // end the run a second time.
    QTest::newRow("called back twice")
        << QByteArray("data-value=\"x\" data-calls=\"2\"") << QStringLiteral("x");
}

void TestPageParser::callbackResults()
{
    QFETCH(QByteArray, attributes);
    QFETCH(QString, value);

    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.site().addPage(QStringLiteral("/probe"), answerPage(attributes));

    TestParser parser(kPatientTicks, 6);
    QSignalSpy finished(&parser, &PageParser::finished);
    QSignalSpy messages(&parser, &PageParser::showMessage);
    parser.setUrl(sandbox.site().baseUrl() + QStringLiteral("probe"));
    parser.startDownload();
    QVERIFY(!parser.isStopped());

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(parser.value, value);
    QCOMPARE(parser.reads, 1);
    QVERIFY(parser.isStopped());
    QCOMPARE(messagesOn(messages, 1).value(0), QStringLiteral("正在分析页面信息..."));

    // Nothing more arrives once the run is over.
    QVERIFY(testing::noFurtherSignal(finished, parser));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(sandbox.site().requestsFor(QStringLiteral("/probe")).size(), 1);
}

void TestPageParser::rejectedResultsAreReparsed()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.site().addPage(QStringLiteral("/probe"), answerPage("data-value=\"late\""));

    // Re-injections wait a tick each; the script calls back well within the first one.
    TestParser parser(kPatientTicks / 3, 6, 300);
    parser.rejectFirst = 2;
    QSignalSpy finished(&parser, &PageParser::finished);
    QSignalSpy messages(&parser, &PageParser::showMessage);
    parser.setUrl(sandbox.site().baseUrl() + QStringLiteral("probe"));
    parser.startDownload();

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(parser.reads, 3);
    QCOMPARE(parser.value, QStringLiteral("late"));
    // Re-injected into the same document, not loaded again.
    QCOMPARE(sandbox.site().requestsFor(QStringLiteral("/probe")).size(), 1);
    QCOMPARE(parser.tries(), 1);
    // Every rejected attempt counts a second of the run's time.
    const QStringList waits = messagesOn(messages, 2);
    QVERIFY2(waits.contains(QStringLiteral("等待 1 秒")), qPrintable(waits.join(QLatin1Char('|'))));
}

void TestPageParser::pageThatNeverLoads_data()
{
    QTest::addColumn<int>("maxTryTimes");
    QTest::addColumn<QStringList>("waits");

    // One tick over the time-out reloads; the line goes on from the whole run's time.
    QTest::newRow("one load") << 0 << QStringList{QStringLiteral("等待 1 秒"), QString()};
    QTest::newRow("three loads") << 2
                                 << QStringList{
                                        QStringLiteral("等待 1 秒"), QStringLiteral("等待 1 秒"),
                                        QStringLiteral("等待 2 秒"), QStringLiteral("等待 2 秒"),
                                        QStringLiteral("等待 3 秒"), QString()};
}

void TestPageParser::pageThatNeverLoads()
{
    QFETCH(int, maxTryTimes);
    QFETCH(QStringList, waits);

    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.site().addPage(QStringLiteral("/slow"), answerPage("data-value=\"never\""));
    sandbox.site().setPageDelay(QStringLiteral("/slow"), 60000);

    TestParser parser(1, maxTryTimes);
    QSignalSpy finished(&parser, &PageParser::finished);
    QSignalSpy messages(&parser, &PageParser::showMessage);
    parser.setUrl(sandbox.site().baseUrl() + QStringLiteral("slow"));
    parser.startDownload();

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 4000 + 2500 * maxTryTimes);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(sandbox.site().requestsFor(QStringLiteral("/slow")).size(), maxTryTimes + 1);
    QCOMPARE(parser.reads, 0);
    QCOMPARE(messagesOn(messages, 2), waits);
    QCOMPARE(messagesOn(messages, 1).last(), QStringLiteral("分析页面信息超时"));
    QCOMPARE(parser.tries(), maxTryTimes + 1);
    QVERIFY(parser.isStopped());

    QVERIFY(testing::noFurtherSignal(finished, parser));
    QCOMPARE(finished.count(), 1);
}

void TestPageParser::stopMidRun_data()
{
    QTest::addColumn<bool>("afterLoad");

    QTest::newRow("while loading") << false;
    QTest::newRow("while the script runs") << true;
}

void TestPageParser::stopMidRun()
{
    QFETCH(bool, afterLoad);

    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QByteArray page = answerPage("data-value=\"v\" data-wait=\"300\"");
    sandbox.site().addPage(QStringLiteral("/probe"), page);
    // The same page for a parser that is left alone: once it has read its page, the stopped
    // one's would have arrived and its script called back.
    sandbox.site().addPage(QStringLiteral("/witness"), page);
    if (!afterLoad) {
        sandbox.site().setPageDelay(QStringLiteral("/probe"), 400);
        sandbox.site().setPageDelay(QStringLiteral("/witness"), 400);
    }

    TestParser parser(kPatientTicks, 6);
    TestParser witness(kPatientTicks, 6);
    witness.tag = QStringLiteral("Witness");
    QSignalSpy finished(&parser, &PageParser::finished);
    QSignalSpy witnessed(&witness, &PageParser::finished);
    QSignalSpy loaded(parser.page()->mainFrame(), &QWebFrame::loadFinished);
    parser.setUrl(sandbox.site().baseUrl() + QStringLiteral("probe"));
    witness.setUrl(sandbox.site().baseUrl() + QStringLiteral("witness"));
    parser.startDownload();
    witness.startDownload();
    if (afterLoad) {
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("[Probe]Got page delay:")), 5000);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(sandbox.site().requestsFor(QStringLiteral("/probe")).size(), 1,
                                  5000);
    }
    parser.stop();
    QVERIFY(parser.isStopped());

    QTRY_COMPARE_WITH_TIMEOUT(witnessed.count(), 1, 10000);
    QCOMPARE(witness.value, QStringLiteral("v"));
    QVERIFY(testing::noFurtherSignal(finished, parser));
    QCOMPARE(finished.count(), 0);
    QCOMPARE(parser.reads, 0);
    // The document goes with the run: its scripts cannot call back, nor go on running.
    QVERIFY(!m_log->contains(QStringLiteral("[Probe]Finish js:")));
    QCOMPARE(parser.page()->mainFrame()->url(), QUrl(QStringLiteral("about:blank")));
    parser.JsCallback(true);
    QCOMPARE(parser.reads, 0);
    QCOMPARE(finished.count(), 0);
}

void TestPageParser::earlierRunCannotReport()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // The first page's script calls back while the next run's page is still on its way.
    sandbox.site().addPage(QStringLiteral("/first"),
                           answerPage("data-value=\"first\" data-wait=\"200\""));
    sandbox.site().addPage(QStringLiteral("/second"), answerPage("data-value=\"second\""));
    sandbox.site().setPageDelay(QStringLiteral("/second"), 800);

    TestParser parser(kPatientTicks, 6);
    QSignalSpy finished(&parser, &PageParser::finished);
    parser.setUrl(sandbox.site().baseUrl() + QStringLiteral("first"));
    parser.startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("[Probe]Got page delay:")), 5000);
    parser.stop();
    parser.setUrl(sandbox.site().baseUrl() + QStringLiteral("second"));
    parser.startDownload();

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(parser.value, QStringLiteral("second"));
    QCOMPARE(parser.reads, 1);
}

void TestPageParser::failureInCallbackSavesPage()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString pageDir = Config::defaultSaveDir() + QStringLiteral("page/");
    QDir(pageDir).removeRecursively();
    // Each rejected callback counts a second: the fourth is over the time of the only load.
    sandbox.site().addPage(
        QStringLiteral("/broken"),
        answerPage("data-value=\"x\" data-calls=\"5\"", "<p>marker-for-the-saved-page</p>"));

    // Ticks long enough for the script to call back within the first.
    TestParser parser(3, 0, 300);
    parser.rejectFirst = 100;
    QSignalSpy finished(&parser, &PageParser::finished);
    parser.setUrl(sandbox.site().baseUrl() + QStringLiteral("broken"));
    parser.startDownload();

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    // A tick may have counted before the script called back.
    QVERIFY2(parser.reads >= 3 && parser.reads <= 4, qPrintable(QString::number(parser.reads)));

    const QStringList saved =
        QDir(pageDir).entryList(QStringList{QStringLiteral("Probe_*.html")}, QDir::Files);
    QCOMPARE(saved.size(), 1);
    QFile file(pageDir + saved.first());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("marker-for-the-saved-page"));

    QVERIFY(testing::noFurtherSignal(finished, parser));
    QCOMPARE(finished.count(), 1);
}

void TestPageParser::bridgeOffersOnlyTheScriptCalls()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.site().addPage(QStringLiteral("/probe"), answerPage(""));

    TestParser parser(kPatientTicks, 6);
    parser.source = QStringLiteral(R"JS(
var $return_value = '';
setTimeout(function () {
    var names = ['JsCallback', 'JsDebug', 'startDownload', 'stop', 'slotTimerUpdate',
                 'slotFinishDownload', 'slotPopulateJavaScriptWindowObject', 'tryDownload',
                 'finished', 'showMessage'];
    var seen = [];
    for (var i = 0; i < names.length; ++i) {
        if (typeof PageParser[names[i]] !== 'undefined')
            seen.push(names[i]);
    }
    $return_value = seen.join(',');
    PageParser.JsDebug('bridge offers ' + $return_value);
    PageParser.JsCallback(true);
}, 100);
)JS");
    QSignalSpy finished(&parser, &PageParser::finished);
    parser.setUrl(sandbox.site().baseUrl() + QStringLiteral("probe"));
    parser.startDownload();

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    QCOMPARE(parser.value, QStringLiteral("JsCallback,JsDebug"));
    QVERIFY(m_log->contains(QStringLiteral("[Probe]JS debug: bridge offers JsCallback,JsDebug")));
}

void TestPageParser::pageDeletingTheBridge()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // Every QObject offers deleteLater to page scripts, the bridge included.
    sandbox.site().addPage(QStringLiteral("/hostile"),
                           answerPage("data-value=\"v\" data-wait=\"400\"",
                                      "<script>setTimeout(function () { PageParser.deleteLater(); "
                                      "}, 50);</script>"));

    // Each load has time for the script's late callback into the deleted bridge.
    TestParser parser(6, 1);
    QSignalSpy finished(&parser, &PageParser::finished);
    parser.setUrl(sandbox.site().baseUrl() + QStringLiteral("hostile"));
    parser.startDownload();

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 8000);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(parser.reads, 0);

    // The parser is still whole and serves the next page.
    sandbox.site().addPage(QStringLiteral("/probe"), answerPage("data-value=\"after\""));
    parser.setUrl(sandbox.site().baseUrl() + QStringLiteral("probe"));
    parser.startDownload();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 5000);
    QCOMPARE(finished.at(1).at(0).toBool(), true);
    QCOMPARE(parser.value, QStringLiteral("after"));
}

void TestPageParser::sharedJarAndCacheStayWithOwner()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.site().addPage(QStringLiteral("/probe"), answerPage("data-value=\"1\""));
    const QUrl url(sandbox.site().baseUrl() + QStringLiteral("probe"));

    QObject owner;
    QPointer<QNetworkCookieJar> jar = new QNetworkCookieJar(&owner);
    QNetworkCookie cookie("SUB", "signed-in");
    cookie.setPath(QStringLiteral("/"));
    jar->setCookiesFromUrl({cookie}, url);
    QPointer<QNetworkDiskCache> cache = new QNetworkDiskCache(&owner);
    cache->setCacheDirectory(sandbox.root() + QStringLiteral("/cache"));

    {
        TestParser parser(kPatientTicks, 6);
        parser.setCookieJar(jar);
        parser.setCache(cache);
        QCOMPARE(jar->parent(), &owner);
        QCOMPARE(cache->parent(), &owner);

        QSignalSpy finished(&parser, &PageParser::finished);
        parser.setUrl(url.toString());
        parser.startDownload();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    }
    QVERIFY(jar);
    QVERIFY(cache);

    const QList<RecordedRequest> requests = sandbox.site().requestsFor(QStringLiteral("/probe"));
    QCOMPARE(requests.size(), 1);
    QVERIFY(requests.first().header("Cookie").contains("SUB=signed-in"));
    QCOMPARE(QString::fromLatin1(requests.first().header("User-Agent")),
             ServiceRequest::userAgent());
}

void TestPageParser::pageLoadsKeepTheirPace()
{
    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.site().addPage(QStringLiteral("/probe"), answerPage("data-value=\"1\""));

    // More parsers than may start in one second, all asked to start at once.
    std::vector<std::unique_ptr<TestParser>> parsers;
    QVector<qint64> starts;
    QElapsedTimer clock;
    clock.start();
    int finished = 0;
    for (int i = 0; i < 2 * PageParser::kPageLoadsPerSecond + 1; ++i) {
        parsers.push_back(std::make_unique<TestParser>(kPatientTicks, 0));
        TestParser *parser = parsers.back().get();
        connect(parser->page(), &QWebPage::loadStarted, this, [&starts, &clock, parser] {
            if (parser->page()->mainFrame()->requestedUrl().scheme() == QLatin1String("http"))
                starts.append(clock.elapsed());
        });
        connect(parser, &PageParser::finished, this, [&finished] { ++finished; });
        parser->setUrl(sandbox.site().baseUrl() + QStringLiteral("probe"));
    }
    for (auto &parser : parsers)
        parser->startDownload();

    QTRY_COMPARE_WITH_TIMEOUT(finished, int(parsers.size()), 10000);
    QCOMPARE(starts.size(), int(parsers.size()));
    std::sort(starts.begin(), starts.end());
    for (int i = 0; i + PageParser::kPageLoadsPerSecond < starts.size(); ++i) {
        QVERIFY2(
            starts[i + PageParser::kPageLoadsPerSecond] - starts[i] >= 1000,
            qPrintable(QString::number(starts[i + PageParser::kPageLoadsPerSecond] - starts[i])));
    }
    QCOMPARE(sandbox.site().requestsFor(QStringLiteral("/probe")).size(), int(parsers.size()));
}

PAVONA_TEST_MAIN(TestPageParser)
#include "tst_pageparser.moc"
