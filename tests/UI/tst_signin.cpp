// Signing the window in: in the browser tab at the site's own sign-in page, and with 导入
// Cookie… from a cookies.txt; either way the album list reads signed in, and the sign-in is
// kept in the cookie file.
#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebFrame>
#include <QWebPage>

#include "Browser/CookieJar.h"
#include "Browser/NavigatorView.h"
#include "Browser/WebView.h"
#include "Common/Config.h"
#include "DemoSite.h"
#include "ModalAnswerer.h"
#include "UI/CookieImportDialog.h"
#include "UI/DesktopServices.h"
#include "UI/MainWindow.h"
#include "cli/ManifestCheck.h"
#include "common/TestEnvironment.h"

namespace {

const QString kUser = QStringLiteral("6400000001");

class QuietDesktop final : public DesktopServices
{
public:
    bool openUrl(const QUrl &) override { return true; }
};

bool holdsSession(const QList<QNetworkCookie> &cookies)
{
    return std::any_of(cookies.cbegin(), cookies.cend(), [](const QNetworkCookie &cookie) {
        return cookie.name() == DemoSite::kSessionCookie && !cookie.isSessionCookie();
    });
}

} // namespace

class TestSignIn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void browserTabSignsIn();
    void importMenuSignsIn();

private:
    std::unique_ptr<MainWindow> makeWindow();
    // The gallery's album list of the user: how many albums it shows once it has been read. A
    // list that says the visitor is signed out brings a box offering the browser tab, declined.
    int albumsListed(MainWindow &window, bool signedOut = false);

    DemoSite m_site;
    QuietDesktop m_desktop;
    QTemporaryDir m_saveRoot;
};

void TestSignIn::initTestCase()
{
    QVERIFY(m_site.listen());
    SiteModel model;
    model.users = {testing::demoUser(kUser, QStringLiteral("签到"), {2, 1})};
    model.signInRequired = true;
    m_site.setSite(model);
    Config *config = Config::instance();
    config->setMainRoot(m_site.baseUrl());
    config->setPhotoRoot(m_site.baseUrl());
    config->setMakerRoot(m_site.baseUrl());
    config->setSaveDir(m_saveRoot.path());
    MainWindow::setRecentUsersLoadDelay(10 * 60 * 1000);
    DesktopServices::setInstance(&m_desktop);
}

void TestSignIn::init()
{
    QFile::remove(CookieJar::defaultCookieFile());
}

void TestSignIn::cleanupTestCase()
{
    DesktopServices::setInstance(nullptr);
}

std::unique_ptr<MainWindow> TestSignIn::makeWindow()
{
    auto window = std::make_unique<MainWindow>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("window not exposed");
    return window;
}

int TestSignIn::albumsListed(MainWindow &window, bool signedOut)
{
    testing::ModalAnswerer answerer;
    if (signedOut)
        answerer.answerBox(QMessageBox::No);
    auto *list = window.findChild<QListWidget *>(QStringLiteral("listAlbum"));
    auto *get = window.findChild<QPushButton *>(QStringLiteral("btnGetAlbum"));
    window.findChild<QComboBox *>(QStringLiteral("comboWeiboUser"))->setEditText(kUser);
    get->click();
    // The button comes back when the list has been read, with or without albums.
    if (!QTest::qWaitFor([get] { return get->isEnabled(); }, 20000) || !answerer.allAnswered() ||
        !answerer.unexpected().isEmpty())
        return -1;
    return list->count();
}

void TestSignIn::browserTabSignsIn()
{
    {
        auto window = makeWindow();
        QCOMPARE(albumsListed(*window, true), 0);

        auto *tab = window->findChild<NavigatorView *>();
        QVERIFY(tab);
        QWebPage *page = tab->webView()->page();
        QSignalSpy loaded(page, &QWebPage::loadFinished);
        tab->loadUrl(QUrl(m_site.baseUrl() + QStringLiteral("login")));
        QVERIFY(loaded.wait(10000));
        // The user types the account and presses the page's button.
        page->mainFrame()->evaluateJavaScript(
            QStringLiteral("document.getElementsByName('username')[0].value = 'demo';"
                           "document.getElementsByName('password')[0].value = 'demo';"
                           "document.getElementById('sign_in_button').click();"));
        QTRY_VERIFY_WITH_TIMEOUT(holdsSession(tab->cookieJar()->storedCookies()), 10000);
        QCOMPARE(albumsListed(*window), 2);
    }
    // Closing the window saved the sign-in: the next start is signed in.
    CookieJar later(CookieJar::defaultCookieFile(), nullptr);
    QVERIFY(holdsSession(later.storedCookies()));
    auto window = makeWindow();
    QCOMPARE(albumsListed(*window), 2);
}

void TestSignIn::importMenuSignsIn()
{
    QTemporaryDir folder;
    const QString good = folder.filePath(QStringLiteral("cookies.txt"));
    const QString bad = folder.filePath(QStringLiteral("notes.txt"));
    const QByteArray token = m_site.signIn();
    {
        QFile file(good);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("127.0.0.1\tFALSE\t/\tFALSE\t" +
                   QByteArray::number(QDateTime::currentSecsSinceEpoch() + 86400) + '\t' +
                   DemoSite::kSessionCookie + '\t' + token + '\n');
        QFile notes(bad);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("rice, tea\n");
    }
    auto window = makeWindow();
    QCOMPARE(albumsListed(*window, true), 0);

    // Each answer leaves the dialog's own event loop to press OK, so that the box it shows is
    // answered by the next answer.
    const auto importFrom = [](const QString &file) {
        return [file](QWidget *widget) {
            auto *dialog = qobject_cast<CookieImportDialog *>(widget);
            if (!dialog)
                return false;
            dialog->findChild<QRadioButton *>(QStringLiteral("radioFile"))->setChecked(true);
            dialog->findChild<QLineEdit *>(QStringLiteral("editFile"))->setText(file);
            QTimer::singleShot(0, dialog, &QDialog::accept);
            return true;
        };
    };
    testing::ModalAnswerer answerer;
    answerer.answerWindow(importFrom(bad));
    answerer.answerBox(QMessageBox::Ok);
    answerer.answerWindow(importFrom(good));
    answerer.answerBox(QMessageBox::Ok);
    window->findChild<QAction *>(QStringLiteral("actionImportCookies"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(answerer.allAnswered(), 10000);
    QCOMPARE(answerer.unexpected(), QStringList());
    QCOMPARE(answerer.seen().size(), 2);
    // The file that is none is refused in the dialog, which stays open for another.
    QVERIFY2(answerer.seen().at(0).text.contains(QLatin1String("is not a cookies.txt file")),
             qPrintable(answerer.seen().at(0).text));
    QVERIFY2(answerer.seen().at(1).text.contains(QLatin1String("Cookies taken from")),
             qPrintable(answerer.seen().at(1).text));
    QVERIFY(!answerer.seen().at(1).text.contains(QString::fromLatin1(token)));

    QCOMPARE(albumsListed(*window), 2);
    // Written at once, not 30 s later.
    CookieJar file(CookieJar::defaultCookieFile(), nullptr);
    QVERIFY(holdsSession(file.storedCookies()));
}

PAVONA_TEST_MAIN(TestSignIn)
#include "tst_signin.moc"
