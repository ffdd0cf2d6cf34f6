#include <QWebFrame>

#include "Browser/ChromeWebPage.h"
#include "common/CaptureAppender.h"
#include "common/TestEnvironment.h"

class TestChromeWebPage : public QObject
{
    Q_OBJECT

private slots:
    void headlessPageAnswersDialogsItself();
};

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

PAVONA_TEST_MAIN(TestChromeWebPage)
#include "tst_chromewebpage.moc"
