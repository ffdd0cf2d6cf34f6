// The window in the language the desktop or the setting asks for: its tool bar, tabs, title,
// status lines (its own and the engine's), album labels, message boxes and dialogs. CTest runs
// it under LANG=en_US.UTF-8 (the locale is read as the libraries load, before main); other
// desktops are given to the language class.
#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolBar>

#include "Common/Config.h"
#include "Common/Translations.h"
#include "Database/ImageDB.h"
#include "DemoSite.h"
#include "Download/CoverControl.h"
#include "Download/DownloadControl.h"
#include "UI/CfgDialog.h"
#include "UI/DesktopServices.h"
#include "UI/MainWindow.h"
#include "UI/ModalAnswerer.h"
#include "UI/StatusLabel.h"
#include "cli/ManifestCheck.h"
#include "common/TestEnvironment.h"

namespace {

const QString kUser = QStringLiteral("4000000001");

// What the window shows in one language.
struct Shown
{
    QStringList toolBar;
    QStringList tabs;
    QString title;
    QString noId;
    QString listRead;
    QString gettingCovers;
    QString coverLine;
    QStringList albums;
    QString boxTitle;
    QString ok;
    QString settingsTitle;
    QString cancel;
};

Shown english()
{
    return {{QStringLiteral("Settings"), QStringLiteral("Export List"),
             QStringLiteral("View Images"), QStringLiteral("User Guide")},
            {QStringLiteral("Sina Weibo"), QStringLiteral("Albums")},
            QStringLiteral("Pavona - Weibo Album Downloader V2.1"),
            QStringLiteral("<font color=red>Please enter a Weibo user ID</font>"),
            QStringLiteral("<b>Got the album list of<font color=green> Lin</font></b>"),
            QStringLiteral("Getting the album covers..."),
            QStringLiteral("Covers downloaded:"),
            {QStringLiteral("相册1 1 image"), QStringLiteral("相册2 3 images")},
            QStringLiteral("Notice"),
            QStringLiteral("OK"),
            QStringLiteral("Settings"),
            QStringLiteral("Cancel")};
}

Shown chinese()
{
    return {{QStringLiteral("功能设置"), QStringLiteral("导出列表"), QStringLiteral("查看图片"),
             QStringLiteral("使用帮助")},
            {QStringLiteral("新浪微博"), QStringLiteral("查看像册")},
            QStringLiteral("Pavona软件 - 微博相册下载助手 V2.1"),
            QStringLiteral("<font color=red>请输入微博ID</font>"),
            QStringLiteral("<b>成功获取<font color=green> Lin </font>的相册主页</b>"),
            QStringLiteral("正在获取相册封面..."),
            QStringLiteral("已下载"),
            {QStringLiteral("相册1 1 张"), QStringLiteral("相册2 3 张")},
            QStringLiteral("提示"),
            QStringLiteral("确定"),
            QStringLiteral("设置"),
            QStringLiteral("取消")};
}

// What a rich-text message reads as.
QString plain(const QString &html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

class NoDesktop final : public DesktopServices
{
public:
    bool openUrl(const QUrl &) override { return true; }
};

} // namespace

class TestWindowLanguage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void window_data();
    void window();
    void lossesAreShownWholeAtTheDefaultWidth_data();
    void lossesAreShownWholeAtTheDefaultWidth();

private:
    template <typename T> T *widget(MainWindow &window, const char *name)
    {
        return window.findChild<T *>(QLatin1String(name));
    }
    QString line(MainWindow &window, int index)
    {
        const QByteArray name = "messageLabel" + QByteArray::number(index);
        return widget<QLabel>(window, name.constData())->text();
    }

    DemoSite m_site;
    QTemporaryDir m_saveRoot;
    NoDesktop m_desktop;
};

void TestWindowLanguage::initTestCase()
{
    QVERIFY2(QLocale::system().name() == QLatin1String("en_US") &&
                 QLocale::system().uiLanguages().first() == QLatin1String("en-US"),
             "run under LANG=en_US.UTF-8 with LANGUAGE, LC_ALL and LC_MESSAGES unset");
    QVERIFY(m_saveRoot.isValid());
    QVERIFY(m_site.listen());
    SiteModel model;
    model.users = {testing::demoUser(kUser, QStringLiteral("Lin"), {1, 3})};
    m_site.setSite(model);

    Config *config = Config::instance();
    config->setMainRoot(m_site.baseUrl());
    config->setPhotoRoot(m_site.baseUrl());
    config->setMakerRoot(m_site.baseUrl());
    config->setSaveDir(m_saveRoot.path());
    config->setWaitTime(5);
    MainWindow::setRecentUsersLoadDelay(10 * 60 * 1000);
    DesktopServices::setInstance(&m_desktop);
}

void TestWindowLanguage::cleanupTestCase()
{
    DesktopServices::setInstance(nullptr);
}

void TestWindowLanguage::window_data()
{
    QTest::addColumn<QString>("setting");
    // Empty: the test process's own desktop, LANG=en_US.UTF-8.
    QTest::addColumn<QStringList>("desktop");
    QTest::addColumn<bool>("inEnglish");

    const QStringList chineseDesktop = {QStringLiteral("zh-CN"), QStringLiteral("zh"),
                                        QStringLiteral("zh-Hans-CN")};
    QTest::newRow("LANG=en_US.UTF-8") << QString() << QStringList() << true;
    QTest::newRow("LANG=zh_CN.UTF-8") << QString() << chineseDesktop << false;
    QTest::newRow("LANGUAGE=en on a Chinese desktop")
        << QStringLiteral("en") << chineseDesktop << true;
    QTest::newRow("LANGUAGE=zh_CN on an English desktop")
        << QStringLiteral("zh_CN") << QStringList() << false;
}

void TestWindowLanguage::window()
{
    QFETCH(QString, setting);
    QFETCH(QStringList, desktop);
    QFETCH(bool, inEnglish);
    const Shown expected = inEnglish ? english() : chinese();

    ImageDB::instance()->clearAll();
    const auto translations =
        desktop.isEmpty() ? std::make_unique<Translations>(Translations::Window, setting)
                          : std::make_unique<Translations>(Translations::Window, setting, desktop);
    QCOMPARE(translations->language() == Translations::English, inEnglish);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QStringList toolBar;
    for (QAction *action : widget<QToolBar>(window, "mainToolBar")->actions())
        toolBar.append(action->text());
    QCOMPARE(toolBar, expected.toolBar);
    auto *tabs = widget<QTabWidget>(window, "tabWidget");
    QCOMPARE(QStringList({tabs->tabText(0), tabs->tabText(1)}), expected.tabs);
    QCOMPARE(window.windowTitle(), expected.title);

    // The window's own status line, then the engine's.
    auto *getAlbums = widget<QPushButton>(window, "btnGetAlbum");
    widget<QComboBox>(window, "comboWeiboUser")->setEditText(QString());
    QTest::mouseClick(getAlbums, Qt::LeftButton);
    QTRY_COMPARE(line(window, 0), expected.noId);

    QSignalSpy covers(window.coverControl(), &CoverControl::finishedCover);
    // The page line is cleared when the list is in; what it showed meanwhile is what the
    // engine sent the window.
    QStringList pageLine;
    connect(window.coverControl(), &CoverControl::showMessage, this,
            [&pageLine](int index, const QString &text) {
                if (index == 1 && !text.isEmpty())
                    pageLine.append(text);
            });
    widget<QComboBox>(window, "comboWeiboUser")->setEditText(kUser);
    QTest::mouseClick(getAlbums, Qt::LeftButton);
    QVERIFY(covers.wait(20000));
    auto *albums = widget<QListWidget>(window, "listAlbum");
    QTRY_COMPARE(albums->count(), 2);
    QCOMPARE(line(window, 0), expected.listRead);
    QVERIFY(pageLine.size() >= 2);
    QCOMPARE(pageLine.first(), expected.gettingCovers);
    QVERIFY2(pageLine.last().startsWith(expected.coverLine), qPrintable(pageLine.last()));
    // The count follows the language's plural forms.
    QCOMPARE(QStringList({albums->item(0)->text(), albums->item(1)->text()}), expected.albums);

    // A message box, with Qt's own button.
    testing::ModalAnswerer answers;
    QString boxTitle;
    QString okText;
    answers.answerWindow([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return false;
        boxTitle = box->windowTitle();
        okText = box->button(QMessageBox::Ok)->text();
        box->button(QMessageBox::Ok)->click();
        return true;
    });
    window.showStartupWarning(QStringLiteral("config.ini was kept aside"));
    QTRY_VERIFY(answers.allAnswered());
    QCOMPARE(boxTitle, expected.boxTitle);
    QCOMPARE(okText, expected.ok);

    // A dialog with a button box.
    QString settingsTitle;
    QString cancelText;
    answers.answerWindow([&](QWidget *modal) {
        auto *dialog = qobject_cast<CfgDialog *>(modal);
        if (!dialog)
            return false;
        settingsTitle = dialog->windowTitle();
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        if (buttons && buttons->button(QDialogButtonBox::Cancel))
            cancelText = buttons->button(QDialogButtonBox::Cancel)->text();
        dialog->reject();
        return true;
    });
    widget<QAction>(window, "actionSettings")->trigger();
    QTRY_VERIFY(answers.allAnswered());
    QCOMPARE(settingsTitle, expected.settingsTitle);
    QCOMPARE(cancelText, expected.cancel);
    QVERIFY(answers.unexpected().isEmpty());
}

void TestWindowLanguage::lossesAreShownWholeAtTheDefaultWidth_data()
{
    QTest::addColumn<QString>("setting");
    QTest::newRow("English") << QStringLiteral("en");
    QTest::newRow("Chinese") << QStringLiteral("zh_CN");
}

// The window at the size it opens with, during a run (the progress bar beside the lines) and
// at its end: every line that names a loss shows all of it, wrapped where it must be, and the
// window keeps its size. Whatever fonts the machine has: their widths differ, with or without
// a Chinese font.
void TestWindowLanguage::lossesAreShownWholeAtTheDefaultWidth()
{
    QFETCH(QString, setting);
    const Translations translations(Translations::Window, setting);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.width(), 822);
    const QSize size = window.size();
    const int barHeight = window.statusBar()->height();
    QList<StatusLabel *> lines;
    for (int i = 0; i < 3; ++i)
        lines.append(window.findChild<StatusLabel *>(QStringLiteral("messageLabel%1").arg(i)));
    const auto shownWhole = [&](int index) {
        StatusLabel *label = lines.at(index);
        QVERIFY2(!label->isElided() && label->shownText() == plain(label->text()),
                 qPrintable(QStringLiteral("line %1 shows \"%2\" of \"%3\"")
                                .arg(index)
                                .arg(label->shownText(), plain(label->text()))));
    };

    RunProgress progress;
    progress.albumNumber = 2;
    progress.albumCount = 3;
    progress.statedImages = 1234;
    emit window.downloadControl()->runProgressChanged(progress);
    auto *bar = window.findChild<QProgressBar *>(QStringLiteral("progressRun"));
    QTRY_VERIFY(bar->isVisible());
    window.receiveMessage(
        0, QCoreApplication::translate("DownloadControl",
                                       "<b>准备下载<font color=green> %1 </font></b>...")
               .arg(QStringLiteral("相册2")));
    window.receiveMessage(
        1, QCoreApplication::translate(
               "AlbumControl",
               "分析完成<font color=green> %1 </font>个分页，失败<font color=red> %2 </font>个")
               .arg(13)
               .arg(2));
    window.receiveMessage(
        2,
        QCoreApplication::translate("ImageControl", "下载完成<font color=green> %1 </font>张图片")
                .arg(120) +
            QCoreApplication::translate("ImageControl", "，失败<font color=red> %1 </font>张")
                .arg(3) +
            QCoreApplication::translate("ImageControl",
                                        "，<font color=red> %1 </font>张已在服务器端删除")
                .arg(1));
    QCoreApplication::processEvents();
    for (int i = 0; i < 3; ++i)
        shownWhole(i);
    QVERIFY2(plain(lines.at(2)->text())
                 .contains(setting == QLatin1String("en") ? QStringLiteral("removed on the server")
                                                          : QStringLiteral("张已在服务器端删除")),
             qPrintable(lines.at(2)->text()));

    // The run ends with a loss of every kind but the service's pauses.
    emit window.downloadControl()->finishedAllAlbums(true);
    QTRY_VERIFY(!bar->isVisible());
    RunSummary summary;
    summary.albums = 3;
    summary.albumsDownloaded = 1;
    summary.albumsFailed = 1;
    summary.albumsQuestion = 1;
    summary.imagesSaved = 120;
    summary.imagesFailed = 3;
    summary.imagesNotices = 1;
    summary.pagesFailed = 2;
    summary.imageFailureReason =
        QStringLiteral("Cannot write in the folder /home/lin/pavona-weibo/Lin/相册2: No space left "
                       "on device");
    window.receiveMessage(-1, QString());
    window.receiveMessage(0, DownloadControl::closingText(summary));
    QCoreApplication::processEvents();
    shownWhole(0);
    QVERIFY(lines.at(0)->shownLines() > 1);
    QVERIFY(plain(lines.at(0)->text()).contains(QStringLiteral("No space left on device")));
    QCOMPARE(window.size(), size);

    // A cleared line gives back the height it took.
    window.receiveMessage(-1, QString());
    QCoreApplication::processEvents();
    QCOMPARE(lines.at(0)->sizeHint().height(), lines.at(1)->sizeHint().height());
    QTRY_COMPARE(window.statusBar()->height(), barHeight);
}

PAVONA_TEST_MAIN(TestWindowLanguage)

#include "tst_windowlanguage.moc"
