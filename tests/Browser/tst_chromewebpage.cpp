#include <QElapsedTimer>
#include <QTimer>
#include <QWebFrame>

#include "Browser/ChromeWebPage.h"
#include "common/CaptureAppender.h"
#include "common/TestEnvironment.h"

namespace {

constexpr int kScriptLimitMs = 1000;

} // namespace

class TestChromeWebPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void headlessPageAnswersDialogsItself();
    void scriptThatNeverReturnsIsEnded_data();
    void scriptThatNeverReturnsIsEnded();
};

void TestChromeWebPage::initTestCase()
{
    // Before the first page of the process: the engine reads its limit once.
    ChromeWebPage::setScriptTimeLimit(kScriptLimitMs);
    QCOMPARE(ChromeWebPage::scriptTimeLimit(), kScriptLimitMs);
}

void TestChromeWebPage::headlessPageAnswersDialogsItself()
{
    auto *capture = testing::CaptureAppender::install();
    ChromeWebPage page;
    page.setHeadless(true);
    page.mainFrame()->setHtml(QStringLiteral("<html><body></body></html>"));

    // A modal box here would never return under the offscreen platform.
    page.mainFrame()->evaluateJavaScript(QStringLiteral("alert('hello')"));
    QCOMPARE(page.mainFrame()->evaluateJavaScript(QStringLiteral("confirm('sure?')")).toBool(),
             false);
    QVERIFY(page.mainFrame()
                ->evaluateJavaScript(QStringLiteral("prompt('name?', 'x') === null"))
                .toBool());
    QVERIFY(capture->contains(QStringLiteral("Page alert ignored: \"hello\"")));
    QVERIFY(capture->contains(QStringLiteral("Page confirmation refused:")));
    QVERIFY(page.shouldInterruptJavaScript());
    capture->setThreshold(Logger::Fatal);
}

void TestChromeWebPage::scriptThatNeverReturnsIsEnded_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("evaluated");
    QTest::addColumn<int>("holds");

    const QString loop = QStringLiteral("var i = 0; while (true) { ++i; }");
    QTest::newRow("while the page loads")
        << QStringLiteral("<script>") + loop + QStringLiteral("</script>") << QString() << 1;
    QTest::newRow("in a timer") << QStringLiteral("<script>setTimeout(function () {") + loop +
                                       QStringLiteral("}, 50);</script>")
                                << QString() << 1;
    QTest::newRow("evaluated by the program") << QString() << loop << 1;
    QTest::newRow("again and again in one page")
        << QStringLiteral("<script>var n = 0; setInterval(function () { if (++n <= 2) {") + loop +
               QStringLiteral("} }, 50);</script>")
        << QString() << 2;
}

void TestChromeWebPage::scriptThatNeverReturnsIsEnded()
{
    QFETCH(QString, html);
    QFETCH(QString, evaluated);
    QFETCH(int, holds);

    ChromeWebPage page;
    page.setHeadless(true);
    // How often, and how long at most, the thread was held between two turns of its loop.
    QVector<qint64> held;
    QElapsedTimer sinceTurn;
    auto turn = [&] {
        const qint64 gap = sinceTurn.restart();
        if (gap >= kScriptLimitMs * 9 / 10)
            held.append(gap);
    };
    QTimer turns;
    connect(&turns, &QTimer::timeout, this, turn);
    sinceTurn.start();
    turns.start(10);
    page.mainFrame()->setHtml(QStringLiteral("<html><body>") + html +
                              QStringLiteral("<p id=\"after\">after</p></body></html>"));
    if (!evaluated.isEmpty())
        page.mainFrame()->evaluateJavaScript(evaluated);
    turn();

    // Each time, the script held the thread until the engine ended it, and not much longer.
    QVERIFY(QTest::qWaitFor([&] { return held.size() >= holds; }, 5 * kScriptLimitMs));
    QTest::qWait(200);
    QCOMPARE(held.size(), holds);
    for (const qint64 gap : qAsConst(held))
        QVERIFY2(gap < 3 * kScriptLimitMs, qPrintable(QString::number(gap)));
    // The page goes on working.
    QCOMPARE(page.mainFrame()->evaluateJavaScript(QStringLiteral("6 * 7")).toInt(), 42);
}

PAVONA_TEST_MAIN(TestChromeWebPage)
#include "tst_chromewebpage.moc"
