// The main window driven through its widgets, against the demo site started in
// the test: the browser tab, the album list and the version file all come from it.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolBar>
#include <QUrlQuery>

#include "Browser/ChromeWebPage.h"
#include "Browser/NavigatorView.h"
#include "Common/Config.h"
#include "Common/RunLock.h"
#include "Database/DatabaseFixtures.h"
#include "Database/FileSizeLimit.h"
#include "Database/FolderNames.h"
#include "Database/ImageDB.h"
#include "DemoSite.h"
#include "Download/AlbumControl.h"
#include "Download/CoverControl.h"
#include "Download/DownloadControl.h"
#include "ModalAnswerer.h"
#include "PageParser/PageParser.h"
#include "Transfer/ImageControl.h"
#include "UI/CfgDialog.h"
#include "UI/DesktopServices.h"
#include "UI/ExportDialog.h"
#include "UI/MainWindow.h"
#include "UI/StatusLabel.h"
#include "UI/WindowTexts.h"
#include "cli/GetSandbox.h"
#include "cli/ManifestCheck.h"
#include "common/CaptureAppender.h"
#include "common/StatusMessages.h"
#include "common/TestEnvironment.h"

namespace {

const QString kFlow = QStringLiteral("4000000001");
const QString kSlow = QStringLiteral("4000000002");
const QString kMarkup = QStringLiteral("4000000021");
const QString kOddName = QStringLiteral("4000000031");
const QString kLongTitle = QStringLiteral("4000000041");
const QString kMixedRun = QStringLiteral("4000000051");
const QString kFullDisk = QStringLiteral("4000000061");
constexpr int kScriptLimitMs = 2000;
// 120 characters, as a long album title on the service reads.
const QString kLongAlbum = QString(118, QChar(0x6E56)) + QStringLiteral("旅行");

QString listed(int n)
{
    return QStringLiteral("40000000%1").arg(10 + n);
}

const QString kNoIdText = QStringLiteral("<font color=red>请输入微博ID</font>");
const QString kBadIdText = QStringLiteral("<font color=red><b>ID无法识别，请输入数字ID</b></font>");
const QString kNoneTicked = QStringLiteral("<b><font color=red>请先选择要下载的相册</font></b>");
const QString kDetecting = QStringLiteral("<b>正在检测ID</b>...");
const QString kSignedOut =
    QStringLiteral("<b><font color=red>您还未登录新浪微博，请先登录</font></b>");
const QString kRefused =
    QStringLiteral("<b><font color=red>正在下载，请等下载完成或停止后再获取相册</font></b>");

QString detectedText(int count)
{
    return QStringLiteral("<b>检测到<font color=red> %1 </font>个ID：</b>").arg(count);
}

QString closingText(int albums, int images)
{
    return QStringLiteral("<b>成功下载<font color=green> %1 </font>个相册<font color=green> %2 "
                          "</font>张图片</b>")
        .arg(albums)
        .arg(images);
}

QByteArray versionFile(int major, int minor)
{
    return "<root><version><major>" + QByteArray::number(major) + "</major><minor>" +
           QByteArray::number(minor) + "</minor><tip>V" + QByteArray::number(major) + "." +
           QByteArray::number(minor) +
           " 已发布</tip><url>https://pavona.example/download/</url></version><config><major>1"
           "</major><minor>0</minor><crc>1</crc><url>https://pavona.example/c/</url></config>"
           "</root>";
}

// Records what the window hands to the desktop instead of opening it; with fail set, the
// desktop has nothing to open it with.
class RecordingDesktop final : public DesktopServices
{
public:
    QList<QUrl> opened;
    bool fail = false;
    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return !fail;
    }
};

WeiboUser user(const QString &id, const QString &nicky)
{
    WeiboUser u;
    u.id = id;
    u.nicky = nicky;
    return u;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void formAndIcons();
    void downloadThroughTheWidgets();
    void idHandling_data();
    void idHandling();
    void recentUsersWithLimitFive();
    void activatingEntries();
    void returnInTheField();
    void recentUsersLoadAtStart();
    void detectionReports();
    void detectionOnThePage();
    void checkBoxTogglesOncePerClick();
    void refusedWhileDownloading();
    void refusedWhileAnotherRunHoldsTheFolders();
    void refusedWhileTheLockPathIsNoLockFile();
    void versionNotice_data();
    void versionNotice();
    void versionNoticeFromTheMakersSite();
    void helpMailAndFolder();
    void dialogsOpenWhenIdle();
    void closeDuringDownload();
    void startupWarningOnce();
    void closeForExitClosesDialogs();
    void longTextsKeepTheWindowsSize();
    void wideWindowWidensTheIdField();
    void recentListHoldsOnlyUsers();
    void deletedRecordsTakeTheUserAway();
    void desktopWithoutHandlers_data();
    void desktopWithoutHandlers();
    void missingSaveFolderIsAskedFor();
    void settingsProblemsInTheWindowsLanguage();
    void mixedRunSaysWhatHappened();
    void fullDiskSaysWhy();
    void albumListFailureSaysWhy();
    void signedOutListIsRefused();

private:
    std::unique_ptr<MainWindow> makeWindow();
    template <typename T> T *widget(MainWindow &window, const char *name)
    {
        T *found = window.findChild<T *>(QLatin1String(name));
        if (!found)
            qWarning("no widget %s", name);
        return found;
    }
    // "E" for an enabled button, "-" for a disabled one: get albums, start, stop.
    QString buttons(MainWindow &window);
    QString line(MainWindow &window, int index);
    QComboBox *users(MainWindow &window) { return widget<QComboBox>(window, "comboWeiboUser"); }
    QListWidget *list(MainWindow &window) { return widget<QListWidget>(window, "listAlbum"); }
    bool fetchAlbums(MainWindow &window, const QString &text);
    bool waitForCovers(MainWindow &window);
    void slowDown(const QString &userId, int dripBytes, int intervalMs);

    DemoSite m_site;
    QJsonDocument m_manifest;
    QTemporaryDir m_saveRoot;
    RecordingDesktop m_desktop;
    testing::CaptureAppender *m_log = nullptr;
};

void TestMainWindow::initTestCase()
{
    m_log = testing::CaptureAppender::install();
    // Many pages, and the pace of page loads is not what this test is about.
    PageParser::setPageLoadsPerSecond(30);
    // A page script that never returns is ended after two seconds instead of three, still long
    // enough for the parser's tick to see the program held; set before the first page, as the
    // engine reads its limit once.
    ChromeWebPage::setScriptTimeLimit(kScriptLimitMs);
    QVERIFY(m_saveRoot.isValid());
    QVERIFY(m_site.listen());

    DemoUser flow = testing::demoUser(kFlow, QStringLiteral("流程"), {10, 2, 3});
    flow.albums[1].question = true;
    flow.albums[2].listCount = -2;
    SiteModel model;
    model.users = {flow, testing::demoUser(kSlow, QStringLiteral("慢慢"), {20}, 40000),
                   testing::demoUser(kMarkup, QStringLiteral("<i>鱼</i>&"), {1}),
                   testing::demoUser(kOddName, QStringLiteral("井#问?"), {1})};
    for (int n = 1; n <= 6; ++n)
        model.users.append(testing::demoUser(listed(n), QStringLiteral("用户%1").arg(n), {1}));
    DemoUser longTitle = testing::demoUser(kLongTitle, QString(60, QChar(0x957F)), {1, 1});
    longTitle.albums[0].title = kLongAlbum;
    model.users.append(longTitle);
    // Asks a question; loses one image of four; its page's script never returns.
    DemoUser mixed = testing::demoUser(kMixedRun, QStringLiteral("混合"), {1, 4, 2});
    mixed.albums[0].question = true;
    mixed.albums[2].hangScript = true;
    model.users.append(mixed);
    // Images larger than the test's file size limit lets a file grow.
    model.users.append(testing::demoUser(kFullDisk, QStringLiteral("满盘"), {3}, 3 * 1024 * 1024));
    m_site.setSite(model);
    m_manifest = m_site.manifest();
    m_site.addPage(QStringLiteral("/version/107/"), versionFile(2, 1), "text/xml");

    Config *config = Config::instance();
    config->setMainRoot(m_site.baseUrl());
    config->setPhotoRoot(m_site.baseUrl());
    config->setMakerRoot(m_site.baseUrl());
    config->setSaveDir(m_saveRoot.path());
    config->setWaitTime(5);
    config->setRetryTimes(3);
    config->setNamePrefix(true);
    config->setNameType(1);
    // Only the test about it waits for the newest user to load by itself.
    MainWindow::setRecentUsersLoadDelay(10 * 60 * 1000);
    DesktopServices::setInstance(&m_desktop);
}

void TestMainWindow::init()
{
    m_log->clear();
    m_desktop.opened.clear();
    Config::instance()->setUserLimit(10);
    Config::instance()->setLogin(1);
    Config::instance()->setNicky(QString());
    ImageDB::instance()->clearAll();
}

void TestMainWindow::cleanup()
{
    m_log->dumpIfFailed();
}

void TestMainWindow::cleanupTestCase()
{
    DesktopServices::setInstance(nullptr);
}

std::unique_ptr<MainWindow> TestMainWindow::makeWindow()
{
    auto window = std::make_unique<MainWindow>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("window not exposed");
    return window;
}

QString TestMainWindow::buttons(MainWindow &window)
{
    QString states;
    for (const char *name : {"btnGetAlbum", "btnStart", "btnStop"})
        states +=
            widget<QPushButton>(window, name)->isEnabled() ? QLatin1Char('E') : QLatin1Char('-');
    return states;
}

QString TestMainWindow::line(MainWindow &window, int index)
{
    const QByteArray name = "messageLabel" + QByteArray::number(index);
    return widget<QLabel>(window, name.constData())->text();
}

bool TestMainWindow::waitForCovers(MainWindow &window)
{
    QSignalSpy finished(window.coverControl(), &CoverControl::finishedCover);
    if (!finished.wait(20000))
        return false;
    // The window hears of it through its queue.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    return buttons(window).startsWith(QLatin1Char('E'));
}

bool TestMainWindow::fetchAlbums(MainWindow &window, const QString &text)
{
    users(window)->setEditText(text);
    QTest::mouseClick(widget<QPushButton>(window, "btnGetAlbum"), Qt::LeftButton);
    return waitForCovers(window);
}

void TestMainWindow::slowDown(const QString &userId, int dripBytes, int intervalMs)
{
    DemoFault drip;
    drip.dripBytes = dripBytes;
    drip.dripIntervalMs = intervalMs;
    for (const QString &path : testing::largePaths(testing::manifestAlbum(m_manifest, userId, 1)))
        m_site.setFault(path, drip);
}

void TestMainWindow::formAndIcons()
{
    const QList<QPair<QString, int>> icons = {
        {QStringLiteral(":/icon/config.png"), 28},
        {QStringLiteral(":/icon/export.png"), 28},
        {QStringLiteral(":/icon/dir.png"), 28},
        {QStringLiteral(":/icon/help-browser.png"), 28},
        {QStringLiteral(":/icon/email-48.png"), 48},
        {QStringLiteral(":/icon/Weibo_32.png"), 32},
        {QStringLiteral(":/icon/searchfind-128.png"), 128},
        {QStringLiteral(":/icon/searchMagnifierResults.png"), 24},
        {QStringLiteral(":/icon/media-play-32.png"), 32},
        {QStringLiteral(":/icon/media-stop-32.png"), 32},
        {QStringLiteral(":/icon/add.png"), 16},
        {QStringLiteral(":/icon/arrow-down.png"), 10},
        {QStringLiteral(":/icon/empty-album.png"), 150},
        {QStringLiteral(":/icon/go-next.png"), 16},
        {QStringLiteral(":/icon/home.png"), 16},
        {QStringLiteral(":/icon/searchfind.png"), 16}};
    auto window = makeWindow();
    for (const auto &icon : icons) {
        const QImage image(icon.first);
        QVERIFY2(!image.isNull(), qPrintable(icon.first));
        QCOMPARE(image.size(), QSize(icon.second, icon.second));
    }
    // The window icon, spelled as the forms spell it, holds several sizes.
    QImageReader ico(QStringLiteral(":icon/vireo.ico"));
    QVERIFY(ico.canRead());
    QCOMPARE(ico.imageCount(), 6);
    const QList<QSize> sizes = QIcon(QStringLiteral(":icon/vireo.ico")).availableSizes();
    QVERIFY(sizes.contains(QSize(16, 16)));
    QVERIFY(sizes.contains(QSize(128, 128)));
    QVERIFY(!window->windowIcon().isNull());

    QCOMPARE(window->windowTitle(), Config::titleText());
    // The save folder the settings name is kept.
    QCOMPARE(Config::instance()->saveDir(), m_saveRoot.path() + QLatin1Char('/'));
    QCOMPARE(widget<QTabWidget>(*window, "tabWidget")->minimumSize(), QSize(800, 400));
    auto *tabs = widget<QTabWidget>(*window, "tabWidget");
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->tabText(0), QStringLiteral("新浪微博"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("查看像册"));
    QCOMPARE(tabs->iconSize(), QSize(20, 20));
    QVERIFY(!tabs->tabIcon(0).isNull() && !tabs->tabIcon(1).isNull());
    QCOMPARE(tabs->widget(0)->findChild<NavigatorView *>(), window->browserView());
    QCOMPARE(buttons(*window), QStringLiteral("E--"));
    QVERIFY(!widget<QCheckBox>(*window, "chkSelAll")->isChecked());
    QVERIFY(users(*window)->isEditable());
    QCOMPARE(list(*window)->viewMode(), QListView::IconMode);
    QCOMPARE(list(*window)->iconSize(), QSize(150, 150));
    QCOMPARE(list(*window)->resizeMode(), QListView::Adjust);

    auto *toolBar = widget<QToolBar>(*window, "mainToolBar");
    QStringList toolTexts;
    for (QAction *action : toolBar->actions())
        toolTexts.append(action->text());
    QCOMPARE(toolTexts, QStringList({QStringLiteral("功能设置"), QStringLiteral("导出列表"),
                                     QStringLiteral("查看图片"), QStringLiteral("使用帮助")}));
    QCOMPARE(toolBar->iconSize(), QSize(28, 28));
    QCOMPARE(toolBar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    QCOMPARE(widget<QAction>(*window, "actionExport")->toolTip(), QStringLiteral("导出下载列表"));
    QCOMPARE(widget<QAction>(*window, "actionOpenDir")->toolTip(), QStringLiteral("打开图片目录"));
    QStringList menus;
    for (QAction *menu : window->menuBar()->actions())
        menus.append(menu->text());
    QCOMPARE(menus, QStringList({QStringLiteral("操作"), QStringLiteral("帮助")}));

    // The corner of the tab bar waits for the first detection report.
    auto *corner = tabs->cornerWidget(Qt::TopRightCorner);
    QVERIFY(corner);
    QCOMPARE(widget<QLabel>(*window, "labelDetect")->text(), kDetecting);
    QVERIFY(widget<QComboBox>(*window, "comboDetectedUsers")->isHidden());
    QVERIFY(widget<QPushButton>(*window, "btnAddUser")->isHidden());
    QVERIFY(widget<QProgressBar>(*window, "progressRun")->isHidden());
}

void TestMainWindow::downloadThroughTheWidgets()
{
    slowDown(kFlow, 300, 20);
    auto window = makeWindow();
    QSignalSpy finished(window->downloadControl(), &DownloadControl::finishedAllAlbums);
    QSignalSpy progress(window->downloadControl(), &DownloadControl::progressChanged);
    auto *selectAll = widget<QCheckBox>(*window, "chkSelAll");
    auto *start = widget<QPushButton>(*window, "btnStart");
    auto *bar = widget<QProgressBar>(*window, "progressRun");

    QTest::keyClicks(users(*window)->lineEdit(), kFlow);
    QTest::mouseClick(widget<QPushButton>(*window, "btnGetAlbum"), Qt::LeftButton);
    QCOMPARE(buttons(*window), QStringLiteral("---"));
    QCOMPARE(Config::instance()->userId(), kFlow);
    QCOMPARE(window->coverControl()->url(), m_site.albumListUrl(kFlow));
    // Ticked before the covers arrive: every album arrives ticked.
    selectAll->setChecked(true);
    QVERIFY(waitForCovers(*window));
    QCOMPARE(buttons(*window), QStringLiteral("EE-"));
    QCOMPARE(line(*window, 0),
             QStringLiteral("<b>成功获取<font color=green> 流程 </font>的相册主页</b>"));

    QListWidget *albums = list(*window);
    QCOMPARE(albums->count(), 3);
    QCOMPARE(albums->item(0)->text(), QStringLiteral("相册1 10 张"));
    QCOMPARE(albums->item(1)->text(), QStringLiteral("相册2 0 张"));
    QCOMPARE(albums->item(2)->text(), QStringLiteral("相册3"));
    for (int row = 0; row < 3; ++row) {
        QListWidgetItem *item = albums->item(row);
        QCOMPARE(item->checkState(), Qt::Checked);
        QCOMPARE(item->flags(), Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        QVERIFY(!item->icon().isNull());
    }
    QCOMPARE(users(*window)->itemText(0), QStringLiteral("4000000001 @流程"));
    QCOMPARE(users(*window)->currentText(), QStringLiteral("4000000001 @流程"));

    // Nothing ticked: the run line says so and nothing starts.
    selectAll->setChecked(false);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(albums->item(row)->checkState(), Qt::Unchecked);
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_COMPARE(line(*window, 0), kNoneTicked);
    QVERIFY(!window->downloadControl()->isRunning());
    QCOMPARE(buttons(*window), QStringLiteral("EE-"));

    // A press anywhere on an album toggles it.
    const auto press = [&](int row) {
        QTest::mouseClick(albums->viewport(), Qt::LeftButton, {},
                          albums->visualItemRect(albums->item(row)).center());
    };
    press(0);
    QCOMPARE(albums->item(0)->checkState(), Qt::Checked);
    press(2);
    press(2);
    QCOMPARE(albums->item(2)->checkState(), Qt::Unchecked);

    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(window->downloadControl()->isRunning());
    QCOMPARE(buttons(*window), QStringLiteral("--E"));
    QVERIFY(bar->isVisible());
    QTRY_VERIFY(line(*window, 1).contains(QStringLiteral("分析完成")));
    QTRY_VERIFY(line(*window, 2).contains(QStringLiteral("下载完成")));
    QTRY_VERIFY(bar->maximum() == 10 && bar->value() > 0);
    QVERIFY(finished.wait(30000));
    QTRY_COMPARE(buttons(*window), QStringLiteral("EE-"));

    QCOMPARE(line(*window, 0), closingText(1, 10));
    QCOMPARE(line(*window, 1), QString());
    QCOMPARE(line(*window, 2), QString());
    QVERIFY(bar->isHidden());
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last(), QVariantList({10, 10, 1, 1}));
    const QString userFolder = m_saveRoot.path() + QStringLiteral("/流程");
    QCOMPARE(m_desktop.opened, QList<QUrl>({QUrl::fromLocalFile(userFolder)}));

    const QJsonObject expected = testing::manifestAlbum(m_manifest, kFlow, 1);
    QCOMPARE(testing::finalFileHashes(AlbumControl::albumSavePath(
                 Config::instance()->saveDir(), QStringLiteral("流程"), QStringLiteral("相册1"))),
             testing::manifestHashes(expected));
    QVERIFY(testing::partialFiles(m_saveRoot.path()).isEmpty());
    // Only the ticked album was fetched.
    QVERIFY(!QFileInfo::exists(userFolder + QStringLiteral("/相册3")));
}

void TestMainWindow::idHandling_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("id");

    QTest::newRow("empty") << QString() << kNoIdText << QString();
    QTest::newRow("nine digits") << QStringLiteral("123456789") << kBadIdText << QString();
    QTest::newRow("nine digits twice")
        << QStringLiteral("123456789 987654321") << kBadIdText << QString();
    QTest::newRow("eleven digits")
        << QStringLiteral("40000000123") << QString() << QStringLiteral("4000000012");
    QTest::newRow("user label") << QStringLiteral("4000000001 @流程") << QString() << kFlow;
    QTest::newRow("full-width digits")
        << QStringLiteral("４０００００００１２") << QString() << QStringLiteral("4000000012");
    QTest::newRow("other script's digits")
        << QStringLiteral("٤٠٠٠٠٠٠٠١٢") << kBadIdText << QString();
}

void TestMainWindow::idHandling()
{
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(QString, id);

    auto window = makeWindow();
    Config::instance()->setUserId(QStringLiteral("none"));
    users(*window)->setEditText(typed);
    QTest::mouseClick(widget<QPushButton>(*window, "btnGetAlbum"), Qt::LeftButton);
    if (id.isEmpty()) {
        QTRY_COMPARE(line(*window, 0), message);
        QCOMPARE(buttons(*window), QStringLiteral("E--"));
        QCOMPARE(Config::instance()->userId(), QStringLiteral("none"));
        QVERIFY(window->coverControl()->url().isEmpty());
        return;
    }
    QCOMPARE(buttons(*window), QStringLiteral("---"));
    QCOMPARE(Config::instance()->userId(), id);
    QCOMPARE(window->coverControl()->url(), m_site.albumListUrl(id));
    QTRY_COMPARE(line(*window, 0), QStringLiteral("<b>正在获取个人相册主页</b>..."));
    QVERIFY(waitForCovers(*window));
}

void TestMainWindow::recentUsersWithLimitFive()
{
    Config::instance()->setUserLimit(5);
    auto window = makeWindow();
    auto *tabs = widget<QTabWidget>(*window, "tabWidget");
    auto *detected = widget<QComboBox>(*window, "comboDetectedUsers");
    const auto adopt = [&](int n) {
        window->slotDetectWeiboUsers({user(listed(n), QStringLiteral("用户%1").arg(n))});
        QTest::mouseClick(widget<QPushButton>(*window, "btnAddUser"), Qt::LeftButton);
        // The button reaches the window through its queue.
        QTRY_COMPARE(Config::instance()->userId(), listed(n));
    };
    const auto entries = [&] {
        QStringList texts;
        for (int i = 0; i < users(*window)->count(); ++i)
            texts.append(users(*window)->itemText(i));
        return texts;
    };
    const auto label = [](int n) -> QString {
        return listed(n) + QStringLiteral(" @用户%1").arg(n);
    };

    for (int n = 1; n <= 5; ++n)
        adopt(n);
    QCOMPARE(tabs->currentIndex(), 1);
    QCOMPARE(detected->count(), 1);
    QCOMPARE(entries(), QStringList({label(5), label(4), label(3), label(2), label(1)}));
    adopt(6);
    QCOMPARE(entries(), QStringList({label(6), label(5), label(4), label(3), label(2)}));
    adopt(3);
    QCOMPARE(entries(), QStringList({label(3), label(6), label(5), label(4), label(2)}));
    QCOMPARE(users(*window)->currentText(), label(3));
    QTRY_COMPARE(line(*window, 0), QStringLiteral("<b>正在获取个人相册主页</b>..."));
    QVERIFY(waitForCovers(*window));
    QCOMPARE(entries().size(), 5);
    QCOMPARE(list(*window)->count(), 1);

    // A nickname is shown as the site wrote it.
    window->slotDetectWeiboUsers({user(kMarkup, QStringLiteral("<i>鱼</i>&"))});
    QSignalSpy messages(window.get(), &MainWindow::showMessage);
    QTest::mouseClick(widget<QPushButton>(*window, "btnAddUser"), Qt::LeftButton);
    QTRY_VERIFY(!messages.isEmpty());
    QCOMPARE(messages.first().at(1).toString(),
             QStringLiteral(
                 "已添加：<b>4000000021 <font color=red>@&lt;i&gt;鱼&lt;/i&gt;&amp;</font></b>"));
    QVERIFY(waitForCovers(*window));
    QCOMPARE(line(*window, 0), QStringLiteral("<b>成功获取<font color=green> "
                                              "&lt;i&gt;鱼&lt;/i&gt;&amp; </font>的相册主页</b>"));
}

void TestMainWindow::activatingEntries()
{
    auto window = makeWindow();
    QComboBox *combo = users(*window);
    for (int n = 3; n >= 1; --n)
        combo->insertItem(0, listed(n) + QStringLiteral(" @用户%1").arg(n));
    combo->setCurrentIndex(0);
    Config::instance()->setUserId(QStringLiteral("none"));

    emit combo->activated(0);
    QTest::qWait(20);
    QCOMPARE(Config::instance()->userId(), QStringLiteral("none"));
    QCOMPARE(buttons(*window), QStringLiteral("E--"));

    emit combo->activated(2);
    QCOMPARE(combo->itemText(0), listed(3) + QStringLiteral(" @用户3"));
    QCOMPARE(combo->currentText(), listed(3) + QStringLiteral(" @用户3"));
    QCOMPARE(combo->count(), 3);
    QCOMPARE(Config::instance()->userId(), listed(3));
    QVERIFY(waitForCovers(*window));
    QCOMPARE(list(*window)->count(), 1);

    window->comboAlbumActivated(-1);
    window->comboAlbumActivated(3);
    QCOMPARE(combo->count(), 3);
}

void TestMainWindow::returnInTheField()
{
    auto window = makeWindow();
    QComboBox *combo = users(*window);
    QLineEdit *field = combo->lineEdit();
    combo->setFocus();

    // The very first ID, in an empty list.
    QTest::keyClicks(field, listed(1));
    QTest::keyClick(combo, Qt::Key_Return);
    QCOMPARE(Config::instance()->userId(), listed(1));
    QVERIFY(waitForCovers(*window));
    QCOMPARE(combo->itemText(0), listed(1) + QStringLiteral(" @用户1"));

    // A new text is asked for as it is; its user goes on top once the albums are read.
    field->clear();
    QTest::keyClicks(field, listed(2));
    QTest::keyClick(combo, Qt::Key_Return);
    QCOMPARE(combo->count(), 1);
    QCOMPARE(Config::instance()->userId(), listed(2));
    QVERIFY(waitForCovers(*window));
    QCOMPARE(combo->itemText(0), listed(2) + QStringLiteral(" @用户2"));
    QCOMPARE(combo->count(), 2);

    // The text of a listed entry is not added twice: that entry moves up.
    const int before = combo->count();
    const QString first = listed(1) + QStringLiteral(" @用户1");
    field->setText(first);
    QTest::keyClick(combo, Qt::Key_Return);
    QCOMPARE(combo->count(), before);
    QCOMPARE(combo->itemText(0), first);
    QCOMPARE(Config::instance()->userId(), listed(1));
    QVERIFY(waitForCovers(*window));

    // Return on the entry already on top asks again; picking it with the mouse
    // does not.
    Config::instance()->setUserId(QStringLiteral("none"));
    field->setText(first);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(Config::instance()->userId(), listed(1));
    QVERIFY(waitForCovers(*window));
    Config::instance()->setUserId(QStringLiteral("none"));
    emit combo->activated(0);
    QTest::qWait(20);
    QCOMPARE(Config::instance()->userId(), QStringLiteral("none"));
}

void TestMainWindow::recentUsersLoadAtStart()
{
    ImageDB *db = ImageDB::instance();
    db->updateUser(listed(1), QStringLiteral("用户1"));
    db->updateUser(listed(2), QStringLiteral("用户2"));
    db->updateUser(listed(3), QStringLiteral("用户3"));
    db->updateUser(QStringLiteral("4000000099"), QString());
    {
        testing::Probe probe(Config::databasePath());
        QVERIFY(probe.run(
            QStringLiteral(
                "UPDATE user SET update_time = CASE id WHEN '%1' THEN '2020-01-03 00:00:00' "
                "WHEN '%2' THEN '2020-01-01 00:00:00' ELSE '2020-01-02 00:00:00' END;")
                .arg(listed(2), listed(3))));
    }
    MainWindow::setRecentUsersLoadDelay(50);
    auto window = makeWindow();
    MainWindow::setRecentUsersLoadDelay(10 * 60 * 1000);
    QComboBox *combo = users(*window);
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->itemText(0), listed(2) + QStringLiteral(" @用户2"));
    QCOMPARE(combo->itemText(1), listed(1) + QStringLiteral(" @用户1"));
    QCOMPARE(combo->itemText(2), listed(3) + QStringLiteral(" @用户3"));
    QCOMPARE(combo->currentText(), listed(2) + QStringLiteral(" @用户2"));
    QTRY_COMPARE(Config::instance()->userId(), listed(2));
    QVERIFY(waitForCovers(*window));
    QCOMPARE(list(*window)->count(), 1);
}

void TestMainWindow::detectionReports()
{
    auto window = makeWindow();
    auto *label = widget<QLabel>(*window, "labelDetect");
    auto *detected = widget<QComboBox>(*window, "comboDetectedUsers");
    auto *add = widget<QPushButton>(*window, "btnAddUser");

    window->slotDetectWeiboUsers(
        {user(listed(1), QStringLiteral("甲")), user(listed(2), QStringLiteral("乙"))});
    QCOMPARE(label->text(), detectedText(2));
    QVERIFY(detected->isVisible() && add->isVisible());
    QCOMPARE(detected->count(), 2);
    QStringList labels = {detected->itemText(0), detected->itemText(1)};
    labels.sort();
    QCOMPARE(labels,
             QStringList({listed(1) + QStringLiteral(" @甲"), listed(2) + QStringLiteral(" @乙")}));
    detected->setCurrentIndex(1);
    const QString chosen = detected->currentText();

    // The same IDs under other nicknames: the list and the choice stay.
    window->slotDetectWeiboUsers(
        {user(listed(2), QStringLiteral("别名")), user(listed(1), QStringLiteral("又名"))});
    QCOMPARE(detected->count(), 2);
    QCOMPARE(detected->currentText(), chosen);

    // A page without users: the text follows the signed-in flag.
    window->slotDetectWeiboUsers({});
    QCOMPARE(label->text(), kDetecting);
    QVERIFY(detected->isHidden() && add->isHidden());
    Config::instance()->setLogin(0);
    window->slotDetectWeiboUsers({});
    QCOMPARE(label->text(), kSignedOut);
    Config::instance()->setLogin(1);

    // Back on a page with the same users: shown again, choice kept.
    window->slotDetectWeiboUsers(
        {user(listed(1), QStringLiteral("甲")), user(listed(2), QStringLiteral("乙"))});
    QCOMPARE(label->text(), detectedText(2));
    QVERIFY(detected->isVisible() && add->isVisible());
    QCOMPARE(detected->currentText(), chosen);

    // Other IDs replace the list.
    window->slotDetectWeiboUsers({user(listed(3), QStringLiteral("丙"))});
    QCOMPARE(label->text(), detectedText(1));
    QCOMPARE(detected->count(), 1);
    QCOMPARE(detected->itemText(0), listed(3) + QStringLiteral(" @丙"));
}

void TestMainWindow::detectionOnThePage()
{
    auto window = makeWindow();
    auto *label = widget<QLabel>(*window, "labelDetect");
    auto *detected = widget<QComboBox>(*window, "comboDetectedUsers");
    NavigatorView *browser = window->browserView();
    QSignalSpy reports(browser, &NavigatorView::weiboUsersDetected);
    const int siteUsers = m_site.site().users.size();

    // The home page lists every user of the site; the tab looks every 3 s. The detect
    // button stops a load that is still under way, so it is pressed once the page is whole.
    QTRY_VERIFY_WITH_TIMEOUT(!m_site.requestsFor(QStringLiteral("/")).isEmpty(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            browser->slotDetectPageID();
            return label->text() == detectedText(siteUsers);
        }(),
        20000);
    const int looksBefore = reports.count();
    window->slotDetectWeiboUsers({});
    QCOMPARE(label->text(), kDetecting);
    // The button looks at once, not at the next tick of the tab's timer.
    browser->btnDetectPageID();
    QCOMPARE(reports.count(), looksBefore + 1);
    QTRY_COMPARE(label->text(), detectedText(siteUsers));
    QCOMPARE(detected->count(), siteUsers);
    // The page's owner (the home page's is the site's first user) comes first and is chosen.
    QCOMPARE(browser->pageOwnerId(), kFlow);
    QCOMPARE(detected->currentIndex(), 0);
    QCOMPARE(detected->currentText(), kFlow + QStringLiteral(" @流程"));

    m_site.setSignedIn(false);
    browser->btnNavigateWeibo();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            browser->slotDetectPageID();
            return label->text() == kSignedOut;
        }(),
        10000);
    QVERIFY(detected->isHidden());
    m_site.setSignedIn(true);
    browser->btnNavigateWeibo();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            browser->slotDetectPageID();
            return label->text() == detectedText(siteUsers);
        }(),
        10000);

    // Adopting a detected user fetches that user's albums in the gallery.
    const int row = detected->findText(kFlow + QStringLiteral(" @流程"));
    QVERIFY(row >= 0);
    detected->setCurrentIndex(row);
    QTest::mouseClick(widget<QPushButton>(*window, "btnAddUser"), Qt::LeftButton);
    QTRY_COMPARE(widget<QTabWidget>(*window, "tabWidget")->currentIndex(), 1);
    QCOMPARE(users(*window)->currentText(), kFlow + QStringLiteral(" @流程"));
    QVERIFY(waitForCovers(*window));
    QCOMPARE(list(*window)->count(), 3);
}

void TestMainWindow::checkBoxTogglesOncePerClick()
{
    auto window = makeWindow();
    widget<QTabWidget>(*window, "tabWidget")->setCurrentIndex(1);
    QVERIFY(fetchAlbums(*window, listed(4)));
    QListWidget *albums = list(*window);
    QListWidgetItem *item = albums->item(0);
    const QRect rect = albums->visualItemRect(item);
    // Wherever the click lands on the album, the check box included, it toggles
    // exactly once.
    for (int y = rect.top() + 2; y < rect.bottom(); y += 6) {
        for (int x = rect.left() + 2; x < rect.right(); x += 6) {
            const Qt::CheckState before = item->checkState();
            QTest::mouseClick(albums->viewport(), Qt::LeftButton, {}, QPoint(x, y));
            QVERIFY2(item->checkState() != before,
                     qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        }
    }
}

void TestMainWindow::refusedWhileDownloading()
{
    slowDown(kSlow, 2000, 40);
    auto window = makeWindow();
    widget<QTabWidget>(*window, "tabWidget")->setCurrentIndex(1);
    QVERIFY(fetchAlbums(*window, kSlow));
    widget<QCheckBox>(*window, "chkSelAll")->setChecked(true);
    QTest::mouseClick(widget<QPushButton>(*window, "btnStart"), Qt::LeftButton);
    QVERIFY(window->downloadControl()->isRunning());
    QComboBox *combo = users(*window);
    combo->addItem(listed(5) + QStringLiteral(" @用户5"));

    const auto refused = [&] {
        QTRY_COMPARE(line(*window, 0), kRefused);
        QCOMPARE(buttons(*window), QStringLiteral("--E"));
        QCOMPARE(Config::instance()->userId(), kSlow);
        QCOMPARE(list(*window)->count(), 1);
        QVERIFY(window->downloadControl()->isRunning());
        window->clearMessage(0);
    };
    combo->setFocus();
    combo->lineEdit()->setText(listed(6));
    QTest::keyClick(combo, Qt::Key_Return);
    refused();
    emit combo->activated(combo->count() - 1);
    refused();
    window->slotDetectWeiboUsers({user(listed(4), QStringLiteral("用户4"))});
    QTest::mouseClick(widget<QPushButton>(*window, "btnAddUser"), Qt::LeftButton);
    refused();

    // Settings and export wait for the end of the run.
    testing::ModalAnswerer answers;
    answers.answerBox(QMessageBox::Ok);
    answers.answerBox(QMessageBox::Ok);
    widget<QAction>(*window, "actionSettings")->trigger();
    widget<QAction>(*window, "actionExport")->trigger();
    QCOMPARE(answers.seen().size(), 2);
    QCOMPARE(answers.seen()[0].title, QStringLiteral("提示"));
    QCOMPARE(answers.seen()[0].text, QStringLiteral("请下载完成后，再进行设置。"));
    QCOMPARE(answers.seen()[1].title, QStringLiteral("提示"));
    QCOMPARE(answers.seen()[1].text, QStringLiteral("请下载完成后，再进行导出操作。"));
    QCOMPARE(answers.seen()[1].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(answers.unexpected().isEmpty());
    QVERIFY(window->downloadControl()->isRunning());

    QTest::mouseClick(widget<QPushButton>(*window, "btnStop"), Qt::LeftButton);
    QVERIFY(!window->downloadControl()->isRunning());
    QTRY_COMPARE(buttons(*window), QStringLiteral("EE-"));
    QVERIFY2(line(*window, 0)
                 .startsWith(QStringLiteral(
                     "<b><font color=red>用户终止下载</font>，已保存<font color=green> ")),
             qPrintable(line(*window, 0)));
    QVERIFY(widget<QProgressBar>(*window, "progressRun")->isHidden());
    QVERIFY(m_desktop.opened.isEmpty());
    slowDown(kSlow, 0, 0);
}

void TestMainWindow::refusedWhileAnotherRunHoldsTheFolders()
{
    auto window = makeWindow();
    QVERIFY(fetchAlbums(*window, kFlow));
    widget<QCheckBox>(*window, "chkSelAll")->setChecked(true);

    // Another run (here: a lock of this process) downloads into the same save folder.
    RunLock other;
    QVERIFY(other.acquire(QString(), Config::instance()->saveDir()));
    testing::ModalAnswerer answers;
    answers.answerBox(QMessageBox::Ok);
    QTest::mouseClick(widget<QPushButton>(*window, "btnStart"), Qt::LeftButton);
    QCOMPARE(answers.seen().size(), 1);
    QCOMPARE(answers.seen()[0].title, QStringLiteral("提示"));
    QVERIFY2(answers.seen()[0].text.contains(QString::number(QCoreApplication::applicationPid())),
             qPrintable(answers.seen()[0].text));
    QVERIFY(!window->downloadControl()->isRunning());
    QCOMPARE(buttons(*window), QStringLiteral("EE-"));
    QTRY_VERIFY(line(*window, 0).contains(QStringLiteral("请等它结束后再试")));
    // In the window's language, with the folder and the process named.
    QVERIFY2(answers.seen()[0].text.startsWith(
                 QStringLiteral("下载目录 %1 正被 ")
                     .arg(QDir::toNativeSeparators(Config::instance()->saveDir()))),
             qPrintable(answers.seen()[0].text));
    QVERIFY(answers.seen()[0].text.endsWith(QStringLiteral("请等它结束后再试。")));

    // Once it has ended, the download starts and holds the folders itself.
    other.release();
    QTest::mouseClick(widget<QPushButton>(*window, "btnStart"), Qt::LeftButton);
    QVERIFY(window->downloadControl()->isRunning());
    RunLock third;
    QVERIFY(!third.acquire(Config::databasePath(), QString()));
    QTest::mouseClick(widget<QPushButton>(*window, "btnStop"), Qt::LeftButton);
    QTRY_COMPARE(buttons(*window), QStringLiteral("EE-"));
    QVERIFY(third.acquire(Config::databasePath(), Config::instance()->saveDir()));
    QVERIFY(answers.unexpected().isEmpty());
}

// Something that is no lock file where the save folder's lock goes: no other run holds the
// folder, so the window says what to remove instead of waiting for a run that does not exist.
void TestMainWindow::refusedWhileTheLockPathIsNoLockFile()
{
    auto window = makeWindow();
    QVERIFY(fetchAlbums(*window, kFlow));
    widget<QCheckBox>(*window, "chkSelAll")->setChecked(true);
    const QString lockPath = RunLock::saveFolderLockFile(Config::instance()->saveDir());
    QVERIFY(QDir().mkpath(lockPath));

    testing::ModalAnswerer answers;
    answers.answerBox(QMessageBox::Ok);
    QTest::mouseClick(widget<QPushButton>(*window, "btnStart"), Qt::LeftButton);
    QDir(lockPath).removeRecursively();
    QCOMPARE(answers.seen().size(), 1);
    const QString text = answers.seen()[0].text;
    QVERIFY2(text.startsWith(QStringLiteral("锁文件的位置上放着别的东西，请删除它后再试。")),
             qPrintable(text));
    QVERIFY2(text.contains(lockPath), qPrintable(text));
    QVERIFY(!window->downloadControl()->isRunning());
    QTRY_VERIFY(line(*window, 0).contains(QStringLiteral("锁文件无法使用")));
    QVERIFY(answers.unexpected().isEmpty());
}

void TestMainWindow::versionNotice_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");

    const QString link = QStringLiteral("https://pavona.example/download/");
    QTest::newRow("2.1") << 2 << 1 << QStringLiteral("新") << link << QString();
    QTest::newRow("1.9") << 1 << 9 << QStringLiteral("新") << link << QString();
    QTest::newRow("2.2") << 2 << 2 << QStringLiteral("新版 2.2") << link
                         << QStringLiteral("<a href=\"https://pavona.example/download/\"><b><font "
                                           "color='red'>新版 2.2</font></b></a>");
    QTest::newRow("3.0") << 3 << 0 << QStringLiteral("新") << link
                         << QStringLiteral("<a href=\"https://pavona.example/download/\"><b><font "
                                           "color='red'>新</font></b></a>");
    QTest::newRow("markup in tip and link")
        << 2 << 2 << QStringLiteral("<img src=x>点\"我\"")
        << QStringLiteral("https://pavona.example/d?a=1&b=\"'><script>")
        << QStringLiteral(
               "<a href=\"https://pavona.example/d?a=1&amp;b=%22'%3E%3Cscript%3E\"><b><font "
               "color='red'>&lt;img src=x&gt;点&quot;我&quot;</font></b></a>");
    QTest::newRow("not a web link")
        << 2 << 2 << QStringLiteral("点") << QStringLiteral("javascript:alert(1)")
        << QStringLiteral("<b><font color='red'>点</font></b>");
    QTest::newRow("file link") << 2 << 2 << QStringLiteral("点")
                               << QStringLiteral("file:///etc/passwd")
                               << QStringLiteral("<b><font color='red'>点</font></b>");
}

void TestMainWindow::versionNotice()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QString, tip);
    QFETCH(QString, url);
    QFETCH(QString, shown);

    auto window = makeWindow();
    VersionFormat version;
    version.major = major;
    version.minor = minor;
    version.tip = tip;
    version.url = url;
    window->slotNewVersion(version);
    auto *notice = widget<QToolBar>(*window, "mainToolBar")
                       ->findChild<QLabel *>(QStringLiteral("labelNewVersion"));
    if (shown.isEmpty()) {
        QVERIFY(!notice);
        return;
    }
    QVERIFY(notice);
    QCOMPARE(notice->text(), shown);
    QVERIFY(!notice->openExternalLinks());
    emit notice->linkActivated(QStringLiteral("ignored"));
    if (shown.startsWith(QLatin1String("<a ")))
        QCOMPARE(m_desktop.opened, QList<QUrl>({QUrl(url)}));
    // At most one notice a run.
    window->slotNewVersion(version);
    QCOMPARE(widget<QToolBar>(*window, "mainToolBar")
                 ->findChildren<QLabel *>(QStringLiteral("labelNewVersion"))
                 .size(),
             1);
}

void TestMainWindow::versionNoticeFromTheMakersSite()
{
    const QString path = QStringLiteral("/version/107/");
    m_site.addPage(path, versionFile(2, 2), "text/xml");
    m_site.clearRequests();
    auto window = makeWindow();
    // The first finished load of the browser tab starts the one check.
    QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QLabel *>(QStringLiteral("labelNewVersion")), 10000);
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("labelNewVersion"))->text(),
             QStringLiteral("<a href=\"https://pavona.example/download/\"><b><font "
                            "color='red'>V2.2 已发布</font></b></a>"));
    window->browserView()->btnNavigateWeibo();
    QTRY_COMPARE(m_site.requestsFor(QStringLiteral("/")).size(), 2);
    QTest::qWait(100);
    QCOMPARE(m_site.requestsFor(path).size(), 1);
    QTRY_VERIFY(!window->versionChecker()->isRunning());
    m_site.addPage(path, versionFile(2, 1), "text/xml");
}

void TestMainWindow::helpMailAndFolder()
{
    auto window = makeWindow();
    widget<QAction>(*window, "actionHelp")->trigger();
    widget<QAction>(*window, "actionEmail")->trigger();
    QCOMPARE(m_desktop.opened.size(), 2);
    QCOMPARE(m_desktop.opened[0], QUrl(m_site.baseUrl() + QStringLiteral("help/")));
    const QUrl mail = m_desktop.opened[1];
    QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
    QCOMPARE(mail.path(), Config::instance()->feedbackAddress());
    QCOMPARE(QUrlQuery(mail).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
             QStringLiteral("【") + Config::titleText() + QStringLiteral("】 用户反馈"));

    // No user yet: the save folder.
    m_desktop.opened.clear();
    widget<QAction>(*window, "actionOpenDir")->trigger();
    QCOMPARE(m_desktop.opened, QList<QUrl>({QUrl::fromLocalFile(Config::instance()->saveDir())}));

    // A nickname with "#" and "?" still names its own folder.
    widget<QTabWidget>(*window, "tabWidget")->setCurrentIndex(1);
    QVERIFY(fetchAlbums(*window, kOddName));
    const QString folder =
        Config::instance()->saveDir() + FolderNames::plainName(QStringLiteral("井#问?"));
    QVERIFY(QFileInfo(folder).isDir());
    m_desktop.opened.clear();
    widget<QAction>(*window, "actionOpenDir")->trigger();
    QCOMPARE(m_desktop.opened.size(), 1);
    QVERIFY(m_desktop.opened.first().isLocalFile());
    QCOMPARE(m_desktop.opened.first().toLocalFile(), folder);
}

void TestMainWindow::dialogsOpenWhenIdle()
{
    auto window = makeWindow();
    testing::ModalAnswerer answers;
    bool sawSettings = false;
    answers.answerWindow([&](QWidget *modal) {
        auto *dialog = qobject_cast<CfgDialog *>(modal);
        if (!dialog)
            return false;
        sawSettings = true;
        dialog->reject();
        return true;
    });
    widget<QAction>(*window, "actionSettings")->trigger();
    QVERIFY(sawSettings);

    // The export dialog may delete users; the recent list is read again after it.
    ImageDB::instance()->updateUser(listed(1), QStringLiteral("用户1"));
    bool sawExport = false;
    answers.answerWindow([&](QWidget *modal) {
        auto *dialog = qobject_cast<ExportDialog *>(modal);
        if (!dialog)
            return false;
        sawExport = true;
        dialog->accept();
        return true;
    });
    QCOMPARE(users(*window)->count(), 0);
    widget<QAction>(*window, "actionExport")->trigger();
    QVERIFY(sawExport);
    QVERIFY(answers.unexpected().isEmpty());
    QCOMPARE(users(*window)->count(), 1);
    QCOMPARE(users(*window)->itemText(0), listed(1) + QStringLiteral(" @用户1"));
}

void TestMainWindow::closeDuringDownload()
{
    slowDown(kSlow, 2000, 40);
    auto window = makeWindow();
    widget<QTabWidget>(*window, "tabWidget")->setCurrentIndex(1);
    QVERIFY(fetchAlbums(*window, kSlow));
    list(*window)->item(0)->setCheckState(Qt::Checked);
    QTest::mouseClick(widget<QPushButton>(*window, "btnStart"), Qt::LeftButton);
    const QString folder = AlbumControl::albumSavePath(
        Config::instance()->saveDir(), QStringLiteral("慢慢"), QStringLiteral("相册1"));
    QTRY_VERIFY_WITH_TIMEOUT(QDir(folder).entryList(QDir::Files).size() >= 3, 20000);

    ImageControl *images = window->downloadControl()->imageControl();
    QVERIFY(window->close());
    QVERIFY(!window->downloadControl()->isRunning());
    for (int i = 0; i < ImageControl::kWorkers; ++i)
        QVERIFY(!images->thread(i)->isRunning());
    const int done = QDir(folder).entryList(QDir::Files).size();
    QVERIFY(done < 20);
    QVERIFY(testing::partialFiles(folder).isEmpty());
    {
        // What was finished is in the database file already.
        testing::Probe probe(Config::databasePath());
        const int recorded =
            probe
                .value(
                    QStringLiteral(
                        "SELECT COUNT(*) FROM image JOIN album ON image.album_key = album.key_id "
                        "JOIN user ON album.user_key = user.key_id WHERE user.id = ? AND "
                        "image.success_time IS NOT NULL;"),
                    {kSlow})
                .toInt();
        QCOMPARE(recorded, done);
    }

    // The controls go before the browser tab whose jar and cache they use.
    QStringList gone;
    connect(window->downloadControl(), &QObject::destroyed, this, [&] { gone << "download"; });
    connect(window->coverControl(), &QObject::destroyed, this, [&] { gone << "cover"; });
    connect(window->browserView(), &QObject::destroyed, this, [&] { gone << "browser"; });
    window.reset();
    QCOMPARE(gone, QStringList({"download", "cover", "browser"}));
    QVERIFY(!m_log->contains(QStringLiteral("Destroyed while thread")));
    slowDown(kSlow, 0, 0);
}

void TestMainWindow::startupWarningOnce()
{
    auto window = makeWindow();
    testing::ModalAnswerer answers;
    answers.answerBox(QMessageBox::Ok);
    window->showStartupWarning(QStringLiteral("config.ini <b>kept</b> aside"));
    window->showStartupWarning(QString());
    window->showStartupWarning(QStringLiteral("runtime.dat kept aside"));
    window->showStartupWarning(QStringLiteral("runtime.dat kept aside"));
    QTRY_COMPARE(answers.seen().size(), 1);
    QCOMPARE(answers.seen().first().text,
             QStringLiteral("config.ini <b>kept</b> aside\nruntime.dat kept aside"));
    QCOMPARE(answers.seen().first().format, Qt::PlainText);
    window->showStartupWarning(QStringLiteral("later"));
    QTest::qWait(50);
    QCOMPARE(answers.seen().size(), 1);
    QVERIFY(answers.unexpected().isEmpty());
}

void TestMainWindow::closeForExitClosesDialogs()
{
    auto window = makeWindow();
    testing::ModalAnswerer answers;
    bool sawSettings = false;
    answers.answerWindow([&](QWidget *modal) {
        if (!qobject_cast<CfgDialog *>(modal))
            return false;
        sawSettings = true;
        // A logout while the dialog waits for the user.
        window->closeForExit();
        return true;
    });
    widget<QAction>(*window, "actionSettings")->trigger();
    QVERIFY(sawSettings);
    QVERIFY(answers.unexpected().isEmpty());
    QVERIFY(!window->isVisible());
    for (QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY(!widget->isVisible() || !qobject_cast<QDialog *>(widget));
}

void TestMainWindow::longTextsKeepTheWindowsSize()
{
    auto window = makeWindow();
    widget<QTabWidget>(*window, "tabWidget")->setCurrentIndex(1);
    // A run under way: the progress bar beside the lines.
    RunProgress progress;
    progress.albumNumber = 1;
    progress.albumCount = 3;
    progress.statedImages = 126;
    emit window->downloadControl()->runProgressChanged(progress);
    QTRY_VERIFY(widget<QProgressBar>(*window, "progressRun")->isVisible());
    QCoreApplication::processEvents();
    const QSize size = window->size();
    const int minimumWidth = window->minimumSizeHint().width();
    QList<int> lineWidths;
    for (int i = 0; i < 3; ++i)
        lineWidths.append(
            widget<QLabel>(*window, QByteArray("messageLabel" + QByteArray::number(i)).constData())
                ->width());
    const auto unchanged = [&] {
        QCoreApplication::processEvents();
        QCOMPARE(window->size(), size);
        QCOMPARE(window->minimumSizeHint().width(), minimumWidth);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(widget<QLabel>(*window,
                                    QByteArray("messageLabel" + QByteArray::number(i)).constData())
                         ->width(),
                     lineWidths[i]);
    };

    // The album list of a user whose nickname and first album title are long.
    QVERIFY(fetchAlbums(*window, kLongTitle));
    unchanged();
    QListWidget *albums = list(*window);
    QCOMPARE(albums->count(), 2);
    QCOMPARE(albums->item(0)->toolTip(), kLongAlbum + QStringLiteral(" 1 张"));
    QCOMPARE(albums->horizontalScrollBar()->maximum(), 0);
    const QRect first = albums->visualItemRect(albums->item(0));
    const QRect second = albums->visualItemRect(albums->item(1));
    // Side by side, each no wider than the cell the list gives it.
    QCOMPARE(first.top(), second.top());
    QVERIFY2(first.width() <= albums->gridSize().width(),
             qPrintable(QString::number(first.width())));
    QVERIFY(first.right() < second.left());

    // Status lines, and the progress bar's text beside them.
    const QString titleLine =
        QStringLiteral("<b>准备下载<font color=green> %1 </font></b>...").arg(kLongAlbum);
    window->receiveMessage(0, titleLine);
    window->receiveMessage(1, kRefused);
    window->receiveMessage(
        2, QStringLiteral("相册<font color=red> %1 </font>需要回答问题才能打开，已跳过")
               .arg(kLongAlbum));
    progress.albumNumber = 3;
    progress.albumStatedImages = 10000;
    progress.statedImages = 12345;
    progress.summary.imagesSaved = 10000;
    emit window->downloadControl()->runProgressChanged(progress);
    QTRY_COMPARE(widget<QProgressBar>(*window, "progressRun")->format(),
                 QStringLiteral("相册 3/3，图片 10000/12345"));
    unchanged();
    auto *run = static_cast<StatusLabel *>(widget<QLabel>(*window, "messageLabel0"));
    // The line keeps the whole message; it shows its start, and the rest in the tool tip.
    QCOMPARE(run->text(), titleLine);
    QVERIFY(run->isElided());
    QVERIFY2(run->shownText().startsWith(QStringLiteral("准备下载 湖湖")),
             qPrintable(run->shownText()));
    QVERIFY(run->shownText().endsWith(QChar(0x2026)));
    QCOMPARE(run->toolTip(), QStringLiteral("准备下载 %1 ...").arg(kLongAlbum));
    // A short one shows whole, without a tool tip.
    window->receiveMessage(0, QStringLiteral("<b>短</b>"));
    QVERIFY(!run->isElided());
    QCOMPARE(run->shownText(), QStringLiteral("短"));
    QCOMPARE(run->toolTip(), QString());

    // A detected user with a long nickname.
    window->slotDetectWeiboUsers({user(listed(1), QString(80, QChar(0x957F)))});
    unchanged();
    window->hide();
}

void TestMainWindow::wideWindowWidensTheIdField()
{
    auto window = makeWindow();
    widget<QTabWidget>(*window, "tabWidget")->setCurrentIndex(1);
    window->resize(1600, 700);
    QTRY_COMPARE(window->width(), 1600);
    QCoreApplication::processEvents();
    // The ID field takes the room; the buttons stay as large as their texts need.
    QVERIFY2(users(*window)->width() > 400, qPrintable(QString::number(users(*window)->width())));
    for (const char *name : {"btnGetAlbum", "btnStart", "btnStop"}) {
        auto *button = widget<QPushButton>(*window, name);
        QCOMPARE(button->width(), button->sizeHint().width());
    }
}

void TestMainWindow::recentListHoldsOnlyUsers()
{
    Config::instance()->setUserLimit(5);
    ImageDB *db = ImageDB::instance();
    // Records that make no "ID @nickname" entry, newer than the users that do.
    db->updateUser(listed(4), QStringLiteral("用户4"));
    db->updateUser(QStringLiteral("abc123"), QStringLiteral("乱"));
    db->updateUser(QStringLiteral("4000000098"), QStringLiteral("   "));
    db->updateUser(QStringLiteral("4000000099"), QString());
    // Used in this order within one second: the list keeps it.
    for (int n : {1, 2, 3, 1})
        db->updateUser(listed(n), QStringLiteral("用户%1").arg(n));
    auto window = makeWindow();
    QComboBox *combo = users(*window);
    const auto entries = [&] {
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i)
            texts.append(combo->itemText(i));
        return texts;
    };
    const auto label = [](int n) -> QString {
        return listed(n) + QStringLiteral(" @用户%1").arg(n);
    };
    QCOMPARE(entries(), QStringList({label(1), label(3), label(2), label(4)}));

    // Typed texts are asked for, never listed: rejected ones, and the raw text of one that
    // names a user (full-width digits and no "@").
    combo->setFocus();
    QLineEdit *field = combo->lineEdit();
    field->setText(QStringLiteral("abc123"));
    QTest::keyClick(combo, Qt::Key_Return);
    QTRY_COMPARE(line(*window, 0), kBadIdText);
    QCOMPARE(entries().size(), 4);
    field->setText(QStringLiteral("４０００００００１５ 小鱼"));
    QTest::keyClick(combo, Qt::Key_Return);
    QCOMPARE(Config::instance()->userId(), listed(5));
    QVERIFY(waitForCovers(*window));
    QCOMPARE(entries(), QStringList({label(5), label(1), label(3), label(2), label(4)}));
    QCOMPARE(combo->currentText(), label(5));
}

void TestMainWindow::deletedRecordsTakeTheUserAway()
{
    ImageDB::instance()->updateUser(listed(2), QStringLiteral("用户2"));
    MainWindow::setRecentUsersLoadDelay(300);
    auto window = makeWindow();
    MainWindow::setRecentUsersLoadDelay(10 * 60 * 1000);
    widget<QTabWidget>(*window, "tabWidget")->setCurrentIndex(1);
    // The list of the user just fetched, and the one waiting to load by itself.
    QVERIFY(fetchAlbums(*window, listed(1)));
    QCOMPARE(users(*window)->currentText(), listed(1) + QStringLiteral(" @用户1"));

    const auto deleteRow = [&](const QString &nicky) {
        return [this, nicky](QWidget *modal) {
            auto *dialog = qobject_cast<ExportDialog *>(modal);
            if (!dialog)
                return false;
            auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("tableID"));
            for (int row = 0; row < table->rowCount(); ++row) {
                if (table->item(row, 0)->text() == nicky)
                    table->selectRow(row);
            }
            // Asked after this answer returns, so that the question reaches the next one.
            QTimer::singleShot(0, dialog->findChild<QPushButton *>(QStringLiteral("btnDel")),
                               &QPushButton::click);
            return true;
        };
    };
    testing::ModalAnswerer answers;
    answers.answerWindow(deleteRow(QStringLiteral("用户1")));
    answers.answerBox(QMessageBox::Ok);
    answers.answerWindow([](QWidget *modal) {
        auto *dialog = qobject_cast<ExportDialog *>(modal);
        if (dialog)
            dialog->accept();
        return dialog != nullptr;
    });
    m_site.clearRequests();
    widget<QAction>(*window, "actionExport")->trigger();
    QVERIFY(answers.allAnswered());
    QVERIFY(answers.unexpected().isEmpty());

    // Nothing acts on the deleted user any more.
    QCOMPARE(list(*window)->count(), 0);
    QCOMPARE(users(*window)->currentText(), QString());
    QCOMPARE(users(*window)->count(), 1);
    QCOMPARE(Config::instance()->userId(), QString());
    QCOMPARE(buttons(*window), QStringLiteral("E--"));
    QTRY_COMPARE(
        line(*window, 0),
        QStringLiteral("已删除 <b>4000000011 <font color=red>@用户1</font></b> 的下载记录"));
    m_desktop.opened.clear();
    widget<QAction>(*window, "actionOpenDir")->trigger();
    QCOMPARE(m_desktop.opened, QList<QUrl>({QUrl::fromLocalFile(Config::instance()->saveDir())}));
    // No album list comes back by itself.
    QTest::qWait(600);
    QCOMPARE(list(*window)->count(), 0);
    QVERIFY(m_site.requestsFor(QStringLiteral("/%1/albums").arg(listed(2))).isEmpty());
    QCOMPARE(buttons(*window), QStringLiteral("E--"));
}

void TestMainWindow::desktopWithoutHandlers_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("told");
    QTest::newRow("folder") << "actionOpenDir"
                            << QStringLiteral("无法打开文件管理器。请手动打开这个目录：\n%1")
                                   .arg(QDir::toNativeSeparators(Config::instance()->saveDir()));
    QTest::newRow("help")
        << "actionHelp"
        << QStringLiteral("无法打开浏览器。请手动打开这个网址：\n%1help/").arg(m_site.baseUrl());
    QTest::newRow("mail") << "actionEmail"
                          << QStringLiteral(
                                 "无法打开邮件程序。请手动发送邮件到：\n%1\n主题：【%2】 用户反馈")
                                 .arg(Config::instance()->feedbackAddress(), Config::titleText());
}

void TestMainWindow::desktopWithoutHandlers()
{
    QFETCH(QString, action);
    QFETCH(QString, told);
    auto window = makeWindow();
    m_desktop.fail = true;
    testing::ModalAnswerer answers;
    answers.answerBox(QMessageBox::Ok);
    widget<QAction>(*window, action.toLatin1().constData())->trigger();
    m_desktop.fail = false;
    QCOMPARE(m_desktop.opened.size(), 1);
    QCOMPARE(answers.seen().size(), 1);
    QCOMPARE(answers.seen().first().text, told);
    QCOMPARE(answers.seen().first().format, Qt::PlainText);
}

void TestMainWindow::missingSaveFolderIsAskedFor()
{
    Config *config = Config::instance();
    const QString saved = config->configuredSaveDir();
    QTemporaryDir drive;
    const QString missing = drive.filePath(QStringLiteral("pictures"));
    const QString chosen = drive.filePath(QStringLiteral("chosen"));
    QVERIFY(QDir().mkpath(chosen));
    config->setSaveDir(missing);
    auto window = makeWindow();
    widget<QTabWidget>(*window, "tabWidget")->setCurrentIndex(1);
    QVERIFY(fetchAlbums(*window, listed(6)));
    list(*window)->item(0)->setCheckState(Qt::Checked);
    auto *start = widget<QPushButton>(*window, "btnStart");

    // Cancelled: no run, and the setting stays.
    testing::ModalAnswerer answers;
    answers.answerBox(QMessageBox::Cancel);
    QTest::mouseClick(start, Qt::LeftButton);
    QCOMPARE(answers.seen().size(), 1);
    QVERIFY2(answers.seen()[0].text.contains(QDir::toNativeSeparators(missing)),
             qPrintable(answers.seen()[0].text));
    QCOMPARE(answers.seen()[0].buttons, QMessageBox::Yes | QMessageBox::Open | QMessageBox::Cancel);
    QVERIFY(!window->downloadControl()->isRunning());
    QTRY_COMPARE(line(*window, 0),
                 QStringLiteral("<b><font color=red>下载保存目录不存在，没有开始下载</font></b>"));
    QCOMPARE(config->configuredSaveDir(), missing + QLatin1Char('/'));

    // Another folder chosen: the run goes there, and it becomes the setting.
    answers.answerBox(QMessageBox::Open);
    answers.answerWindow([&chosen](QWidget *modal) {
        auto *chooser = qobject_cast<QFileDialog *>(modal);
        if (!chooser)
            return false;
        chooser->setDirectory(chosen);
        static_cast<QDialog *>(chooser)->accept();
        return true;
    });
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(answers.allAnswered());
    QVERIFY(window->downloadControl()->isRunning());
    QCOMPARE(config->saveDir(), chosen + QLatin1Char('/'));
    QTest::mouseClick(widget<QPushButton>(*window, "btnStop"), Qt::LeftButton);
    QTRY_COMPARE(buttons(*window), QStringLiteral("EE-"));

    // Made on request.
    config->setSaveDir(missing);
    answers.answerBox(QMessageBox::Yes);
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(QFileInfo(missing).isDir());
    QVERIFY(window->downloadControl()->isRunning());
    QCOMPARE(config->saveDir(), missing + QLatin1Char('/'));
    QTest::mouseClick(widget<QPushButton>(*window, "btnStop"), Qt::LeftButton);
    QTRY_COMPARE(buttons(*window), QStringLiteral("EE-"));
    QVERIFY(answers.unexpected().isEmpty());
    config->setSaveDir(saved);
}

void TestMainWindow::settingsProblemsInTheWindowsLanguage()
{
    Config::FileProblem problem;
    problem.path = QStringLiteral("/w/config.ini");
    problem.kind = Config::FileProblem::UnreadableLines;
    problem.lines = {3, 7};
    QCOMPARE(
        WindowTexts::settingsProblem(problem),
        QStringLiteral("设置文件 /w/config.ini 中有无法识别的行（第 3、7 行），这些行已被忽略，"
                       "并原样保留在文件中。"));
    problem.kind = Config::FileProblem::BinaryData;
    problem.keptAs = QStringLiteral("/w/config.ini.bad");
    QCOMPARE(
        WindowTexts::settingsProblem(problem),
        QStringLiteral("设置文件 /w/config.ini 无法读取（其中是二进制数据而不是文本），已保留为 "
                       "/w/config.ini.bad，并写入了默认设置。"));
    problem.keptAs.clear();
    problem.kind = Config::FileProblem::NotRegularFile;
    QCOMPARE(
        WindowTexts::settingsProblem(problem),
        QStringLiteral("设置文件 /w/config.ini 无法读取（它不是普通文件），也无法移走。本次运行"
                       "使用默认设置，文件保持原样。"));
    problem.kind = Config::FileProblem::None;
    QCOMPARE(WindowTexts::settingsProblem(problem), QString());
}

void TestMainWindow::mixedRunSaysWhatHappened()
{
    const QString broken =
        testing::largePaths(testing::manifestAlbum(m_manifest, kMixedRun, 2)).at(1);
    DemoFault missing;
    missing.status = 404;
    m_site.setFault(broken, missing);
    auto window = makeWindow();
    window->downloadControl()->imageControl()->setRetryDelay(20);
    widget<QTabWidget>(*window, "tabWidget")->setCurrentIndex(1);
    QVERIFY(fetchAlbums(*window, kMixedRun));
    widget<QCheckBox>(*window, "chkSelAll")->setChecked(true);
    QSignalSpy finished(window->downloadControl(), &DownloadControl::finishedAllAlbums);
    QSignalSpy messages(window->downloadControl(), &DownloadControl::showMessage);
    auto *bar = widget<QProgressBar>(*window, "progressRun");
    QTest::mouseClick(widget<QPushButton>(*window, "btnStart"), Qt::LeftButton);
    // The bar measures the whole run as the list states it: 0 + 4 + 2 images.
    QCOMPARE(bar->maximum(), 6);
    QCOMPARE(bar->format(), QStringLiteral("相册 1/3，图片 0/6"));
    QVERIFY(finished.wait(60000));
    QTRY_COMPARE(buttons(*window), QStringLiteral("EE-"));

    RunSummary expected;
    expected.albums = 3;
    expected.albumsDownloaded = 1;
    expected.albumsQuestion = 1;
    expected.albumsFailed = 1;
    expected.imagesSaved = 3;
    expected.imagesFailed = 1;
    expected.imageFailureReason = QStringLiteral("HTTP 404 Not Found");
    const RunSummary summary = window->downloadControl()->summary();
    QCOMPARE(summary, expected);
    // The closing text names each loss, and why the image failed, before what was read; no
    // success is claimed, and the folder does not open as after one.
    QCOMPARE(line(*window, 0),
             QStringLiteral("<b><font color=red> 1 </font>张图片未能下载（HTTP 404 Not Found），"
                            "<font color=red> 1 </font>个相册未能下载，<font color=red> 1 "
                            "</font>个相册需要回答问题，已跳过；已下载<font color=green> 1 "
                            "</font>个相册<font color=green> 3 </font>张图片</b>"));
    QVERIFY(m_desktop.opened.isEmpty());
    // The images line counted saved images as downloaded, never the failed one.
    const QStringList images = testing::messagesOn(messages, 2);
    QVERIFY2(images.contains(QStringLiteral("下载完成<font color=green> 3 </font>张图片，失败<font "
                                            "color=red> 1 </font>张")),
             qPrintable(images.join(QLatin1Char('\n'))));
    for (const QString &text : images)
        QVERIFY2(!text.contains(QStringLiteral(" 4 </font>张图片")), qPrintable(text));
    QVERIFY(testing::messagesOn(messages, 1)
                .contains(QStringLiteral(
                    "相册<font color=red> 相册1 </font>需要回答问题才能打开，已跳过")));

    // pavona-weibo-get counts the same run the same way.
    testing::GetSandbox sandbox;
    QVERIFY(sandbox.isValid());
    qputenv("JSC_watchdog", QByteArray::number(kScriptLimitMs));
    const testing::GetResult cli = sandbox.run(
        {QStringLiteral("--photo-root"), m_site.baseUrl(), QStringLiteral("--retry-times"),
         QStringLiteral("3"), QStringLiteral("--retry-delay-ms"), QStringLiteral("20"),
         QStringLiteral("--all"), kMixedRun},
        90000);
    qunsetenv("JSC_watchdog");
    m_site.clearFault(broken);
    QCOMPARE(cli.exitCode, 1);
    QCOMPARE(testing::summaryNumber(cli.out, QStringLiteral("albums")), summary.albums);
    QCOMPARE(testing::summaryNumber(cli.out, QStringLiteral("images downloaded")),
             summary.imagesSaved);
    QCOMPARE(testing::summaryNumber(cli.out, QStringLiteral("images failed")),
             summary.imagesFailed);
    QCOMPARE(testing::summaryNumber(cli.out, QStringLiteral("albums failed")),
             summary.albumsFailed);
    QCOMPARE(testing::summaryNumber(cli.out, QStringLiteral("pages failed")), summary.pagesFailed);
    QCOMPARE(testing::summaryNumber(cli.out, QStringLiteral("images skipped (downloaded before)")),
             summary.imagesSkipped);
}

// The save folder's disk takes no more (no file of this process may grow past a limit above
// the database's files and below an image): the run line says why the images failed, whole, at
// the window's size.
void TestMainWindow::fullDiskSaysWhy()
{
    auto window = makeWindow();
    window->downloadControl()->imageControl()->setRetryDelay(20);
    widget<QTabWidget>(*window, "tabWidget")->setCurrentIndex(1);
    QVERIFY(fetchAlbums(*window, kFullDisk));
    widget<QCheckBox>(*window, "chkSelAll")->setChecked(true);
    QSignalSpy finished(window->downloadControl(), &DownloadControl::finishedAllAlbums);
    const QString db = Config::databasePath();
    {
        testing::FileSizeLimit full(
            qMax<qint64>(testing::FileSizeLimit::largestOf(
                             {db, db + QStringLiteral("-wal"), db + QStringLiteral("-shm")}),
                         1024 * 1024) +
            256 * 1024);
        if (!full.isSet())
            QSKIP("This system lets the test set no file size limit.");
        QTest::mouseClick(widget<QPushButton>(*window, "btnStart"), Qt::LeftButton);
        QVERIFY(finished.wait(60000));
    }
    QTRY_COMPARE(buttons(*window), QStringLiteral("EE-"));
    QCOMPARE(window->downloadControl()->summary().imagesFailed, 3);
    auto *run = static_cast<StatusLabel *>(widget<QLabel>(*window, "messageLabel0"));
    const QString shown = run->shownText();
    QVERIFY2(!run->isElided(), qPrintable(run->toolTip()));
    QVERIFY2(shown.startsWith(QStringLiteral("3 张图片未能下载（")), qPrintable(shown));
    QVERIFY2(shown.contains(qt_error_string(EFBIG)), qPrintable(shown));
    QCOMPARE(testing::finalFileHashes(AlbumControl::albumSavePath(Config::instance()->saveDir(),
                                                                  QStringLiteral("满盘"),
                                                                  QStringLiteral("相册1")))
                 .size(),
             0);
    QVERIFY(m_desktop.opened.isEmpty());
}

void TestMainWindow::albumListFailureSaysWhy()
{
    auto window = makeWindow();
    widget<QTabWidget>(*window, "tabWidget")->setCurrentIndex(1);
    // A port that was free a moment ago: the connection is refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString root = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
    closed.close();
    Config::instance()->setPhotoRoot(root);
    const bool answered = fetchAlbums(*window, listed(1));
    Config::instance()->setPhotoRoot(m_site.baseUrl());
    QVERIFY(answered);
    QCOMPARE(
        line(*window, 0),
        QStringLiteral("<b><font color=red>未能获取相册主页（连接被拒绝），请重新获取</font></b>"));
    QCOMPARE(buttons(*window), QStringLiteral("E--"));
    QCOMPARE(users(*window)->count(), 0);
}

void TestMainWindow::signedOutListIsRefused()
{
    auto window = makeWindow();
    widget<QTabWidget>(*window, "tabWidget")->setCurrentIndex(1);
    testing::ModalAnswerer answers;
    answers.answerBox(QMessageBox::Yes);
    m_site.setSignedIn(false);
    const bool answered = fetchAlbums(*window, listed(1));
    m_site.setSignedIn(true);
    QVERIFY(answered);
    QTRY_COMPARE(answers.seen().size(), 1);
    QVERIFY2(answers.seen().first().text.startsWith(QStringLiteral("您还未登录新浪微博")),
             qPrintable(answers.seen().first().text));
    QCOMPARE(answers.seen().first().buttons, QMessageBox::Yes | QMessageBox::Cancel);
    // Nothing to tick or download, and the browser tab is there to sign in.
    QCOMPARE(list(*window)->count(), 0);
    QCOMPARE(buttons(*window), QStringLiteral("E--"));
    QTRY_COMPARE(line(*window, 0),
                 QStringLiteral("<b><font color=red>您还未登录新浪微博，不能获取相册</font></b>"));
    QCOMPARE(widget<QTabWidget>(*window, "tabWidget")->currentIndex(), 0);
    QCOMPARE(users(*window)->count(), 0);
    QVERIFY(answers.unexpected().isEmpty());
}

PAVONA_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
