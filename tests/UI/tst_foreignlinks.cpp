// A link to another site, followed in the window's browser tab, reaches the one place that opens
// addresses on the desktop; the tab stays on the service's page and a status line says why.
#include <QLabel>
#include <QTest>
#include <QWebElement>
#include <QWebFrame>

#include <memory>

#include "Browser/NavigatorView.h"
#include "Browser/WebView.h"
#include "Common/Config.h"
#include "DemoSite.h"
#include "UI/DesktopServices.h"
#include "UI/MainWindow.h"
#include "common/TestEnvironment.h"

namespace {

constexpr int kLoadTimeout = 15000;

// Records what the window hands to the desktop instead of opening it.
class RecordingDesktop final : public DesktopServices
{
public:
    QList<QUrl> opened;
    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
};

} // namespace

class TestForeignLinks : public QObject
{
    Q_OBJECT

private:
    DemoSite m_site;
    RecordingDesktop m_desktop;

private slots:
    void initTestCase()
    {
        QVERIFY(m_site.listen());
        m_site.addPage(QStringLiteral("/"), "<html><body>home</body></html>");
        m_site.addPage(QStringLiteral("/links"),
                       "<html><body><a id='away' href='http://127.0.0.2:8089/elsewhere?x=1' "
                       "style='position:absolute;left:10px;top:10px;width:200px;height:30px;"
                       "display:block'>away</a></body></html>");
        Config::instance()->setMainRoot(m_site.baseUrl());
        Config::instance()->setPhotoRoot(m_site.baseUrl());
        Config::instance()->setMakerRoot(m_site.baseUrl());
        MainWindow::setRecentUsersLoadDelay(10 * 60 * 1000);
        DesktopServices::setInstance(&m_desktop);
    }

    void cleanupTestCase() { DesktopServices::setInstance(nullptr); }

    void linkToAnotherSiteOpensOnTheDesktop()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        NavigatorView *tab = window.browserView();
        // Whether or not the home page has been shown by now.
        tab->loadUrl(QUrl(m_site.baseUrl() + QStringLiteral("links")));
        QWebFrame *frame = tab->webView()->page()->mainFrame();
        QTRY_VERIFY_WITH_TIMEOUT(
            tab->webView()->url().path() == QStringLiteral("/links") &&
                frame->findFirstElement(QStringLiteral("#away")).geometry().isValid(),
            kLoadTimeout);
        const QPoint link = frame->findFirstElement(QStringLiteral("#away")).geometry().center();

        QTest::mouseClick(tab->webView(), Qt::LeftButton, Qt::NoModifier, link);
        QTRY_COMPARE(m_desktop.opened.size(), 1);
        QCOMPARE(m_desktop.opened.first(),
                 QUrl(QStringLiteral("http://127.0.0.2:8089/elsewhere?x=1")));
        auto *line = window.findChild<QLabel *>(QStringLiteral("messageLabel0"));
        QVERIFY(line);
        QTRY_VERIFY(line->text().contains(QStringLiteral("127.0.0.2")));
        QCOMPARE(tab->webView()->url().path(), QStringLiteral("/links"));
    }
};

PAVONA_TEST_MAIN(TestForeignLinks)
#include "tst_foreignlinks.moc"
