// The window's 更新全部用户: every recorded user in turn, the lines and the bar naming the user,
// the total at the end, and the stop button.
#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "Common/Config.h"
#include "Database/ImageDB.h"
#include "DemoSite.h"
#include "Download/AlbumControl.h"
#include "Download/DownloadControl.h"
#include "ModalAnswerer.h"
#include "UI/DesktopServices.h"
#include "UI/MainWindow.h"
#include "UI/UserBatch.h"
#include "cli/ManifestCheck.h"
#include "common/TestEnvironment.h"

namespace {

const QString kFirst = QStringLiteral("6300000001");
const QString kSecond = QStringLiteral("6300000002");
const QString kMissing = QStringLiteral("6300000099");

class QuietDesktop final : public DesktopServices
{
public:
    bool openUrl(const QUrl &) override { return true; }
};

// Every text a status line and the progress bar showed, in order, sampled at every turn of the
// event loop.
class LineRecorder final : public QObject
{
public:
    LineRecorder(QLabel *line, QProgressBar *bar)
    {
        auto *timer = new QTimer(this);
        timer->setInterval(0);
        connect(timer, &QTimer::timeout, this, [this, line, bar] {
            if (lines.isEmpty() || lines.last() != line->text())
                lines.append(line->text());
            if (bar->isVisible() && (bars.isEmpty() || bars.last() != bar->format()))
                bars.append(bar->format());
        });
        timer->start();
    }

    QStringList lines;
    QStringList bars;
};

} // namespace

class TestUpdateAll : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void updatesEveryRecordedUser();
    void failedListDoesNotStopTheBatch();
    void stopEndsTheBatch();
    void nothingRecordedYet();

private:
    std::unique_ptr<MainWindow> makeWindow();
    void record(const QString &id, const QString &nicky);
    QString line(MainWindow &window, int index);
    QString buttons(MainWindow &window);
    int requestsFor(const QString &path) const { return m_site.requestsFor(path).size(); }

    DemoSite m_site;
    QuietDesktop m_desktop;
    std::unique_ptr<QTemporaryDir> m_saveRoot;
};

void TestUpdateAll::initTestCase()
{
    QVERIFY(m_site.listen());
    SiteModel model;
    model.users = {testing::demoUser(kFirst, QStringLiteral("甲"), {3, 2}),
                   testing::demoUser(kSecond, QStringLiteral("乙"), {4})};
    m_site.setSite(model);
    m_site.addPage(QStringLiteral("/version/107/"),
                   "<root><version><major>2</major><minor>1</minor><tip>V2.1</tip><url>"
                   "https://pavona.example/</url></version><config><major>1</major><minor>0"
                   "</minor><crc>1</crc><url>https://pavona.example/c/</url></config></root>",
                   "text/xml");
    Config *config = Config::instance();
    config->setMainRoot(m_site.baseUrl());
    config->setPhotoRoot(m_site.baseUrl());
    config->setMakerRoot(m_site.baseUrl());
    config->setWaitTime(5);
    MainWindow::setRecentUsersLoadDelay(10 * 60 * 1000);
    DesktopServices::setInstance(&m_desktop);
}

void TestUpdateAll::init()
{
    ImageDB::instance()->clearAll();
    m_site.clearRequests();
    m_saveRoot = std::make_unique<QTemporaryDir>();
    QVERIFY(m_saveRoot->isValid());
    Config::instance()->setSaveDir(m_saveRoot->path());
}

void TestUpdateAll::cleanupTestCase()
{
    DesktopServices::setInstance(nullptr);
}

std::unique_ptr<MainWindow> TestUpdateAll::makeWindow()
{
    auto window = std::make_unique<MainWindow>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("window not exposed");
    return window;
}

void TestUpdateAll::record(const QString &id, const QString &nicky)
{
    QVERIFY(ImageDB::instance()->updateUser(id, nicky) > 0);
}

QString TestUpdateAll::line(MainWindow &window, int index)
{
    return window.findChild<QLabel *>(QStringLiteral("messageLabel%1").arg(index))->text();
}

QString TestUpdateAll::buttons(MainWindow &window)
{
    QString states;
    for (const char *name : {"btnGetAlbum", "btnStart", "btnStop"})
        states += window.findChild<QPushButton *>(QLatin1String(name))->isEnabled()
                      ? QLatin1Char('E')
                      : QLatin1Char('-');
    return states;
}

void TestUpdateAll::updatesEveryRecordedUser()
{
    record(kFirst, QStringLiteral("甲"));
    record(kSecond, QStringLiteral("乙"));
    auto window = makeWindow();
    LineRecorder recorder(window->findChild<QLabel *>(QStringLiteral("messageLabel0")),
                          window->findChild<QProgressBar *>(QStringLiteral("progressRun")));
    QSignalSpy finished(window->userBatch(), &UserBatch::finished);
    // What the run line says as each user begins (the window has set it by then).
    QStringList starts;
    connect(window->userBatch(), &UserBatch::userStarted, this,
            [&] { starts.append(line(*window, 0)); });

    window->findChild<QAction *>(QStringLiteral("actionUpdateAll"))->trigger();
    QVERIFY(window->userBatch()->isRunning());
    QCOMPARE(buttons(*window), QStringLiteral("--E"));
    // Refused as during any download.
    testing::ModalAnswerer answers;
    answers.answerBox(QMessageBox::Ok);
    answers.answerBox(QMessageBox::Ok);
    window->findChild<QAction *>(QStringLiteral("actionSettings"))->trigger();
    window->findChild<QAction *>(QStringLiteral("actionExport"))->trigger();
    QVERIFY(answers.allAnswered());
    QCOMPARE(answers.seen().value(0).text, QStringLiteral("请下载完成后，再进行设置。"));
    QCOMPARE(answers.seen().value(1).text, QStringLiteral("请下载完成后，再进行导出操作。"));

    QVERIFY(finished.wait(60000));
    QTRY_COMPARE(buttons(*window), QStringLiteral("E--"));
    QTRY_COMPARE(
        line(*window, 0),
        QStringLiteral("<b>已更新<font color=green> 2 </font>位用户</b><b>；</b><b>成功下载"
                       "<font color=green> 3 </font>个相册<font color=green> 9 </font>张图片"
                       "</b>"));
    QVERIFY(window->findChild<QProgressBar *>(QStringLiteral("progressRun"))->isHidden());

    // Which user of how many, on the run line and on the bar, in order.
    QCOMPARE(starts,
             QStringList({QStringLiteral("<b>正在更新用户<font color=green> 1/2 </font>："
                                         "</b><b>6300000001 <font color=red>@甲</font></b>"),
                          QStringLiteral("<b>正在更新用户<font color=green> 2/2 </font>："
                                         "</b><b>6300000002 <font color=red>@乙</font></b>")}));
    const QStringList lines = recorder.lines;
    QVERIFY2(lines.contains(QStringLiteral(
                 "<b>用户 2/2</b>　<b>准备下载<font color=green> 相册1 </font></b>...")),
             qPrintable(lines.join('\n')));
    const QStringList bars = recorder.bars;
    QVERIFY2(bars.contains(QStringLiteral("用户 1/2，正在读取相册列表")),
             qPrintable(bars.join('\n')));
    QVERIFY2(!bars.filter(QRegularExpression(QStringLiteral("^用户 2/2，相册 1/1，图片 \\d+/4$")))
                  .isEmpty(),
             qPrintable(bars.join('\n')));

    // Everything is on disk, and both users are current.
    for (const auto &[nicky, album, count] :
         {std::make_tuple(QStringLiteral("甲"), QStringLiteral("相册1"), 3),
          std::make_tuple(QStringLiteral("甲"), QStringLiteral("相册2"), 2),
          std::make_tuple(QStringLiteral("乙"), QStringLiteral("相册1"), 4)}) {
        QCOMPARE(testing::finalFileHashes(
                     AlbumControl::albumSavePath(Config::instance()->saveDir(), nicky, album))
                     .size(),
                 count);
    }
    for (const AlbumPageItem &item : ImageDB::instance()->getPage(0, 10))
        QVERIFY2(!item.last_download.isEmpty(), qPrintable(item.id));

    // Again: nothing new, no album page read.
    m_site.clearRequests();
    window->findChild<QAction *>(QStringLiteral("actionUpdateAll"))->trigger();
    QVERIFY(finished.wait(30000));
    QTRY_COMPARE(
        line(*window, 0),
        QStringLiteral("<b>已更新<font color=green> 2 </font>位用户</b><b>；</b><b>没有下载新"
                       "图片，<font color=green> 3 </font>个相册没有新图片</b>"));
    for (const RecordedRequest &request : m_site.requests())
        QVERIFY2(request.target.endsWith("/albums") || !request.target.contains("/albums"),
                 request.target.constData());
}

void TestUpdateAll::failedListDoesNotStopTheBatch()
{
    record(kMissing, QStringLiteral("不在"));
    record(kSecond, QStringLiteral("乙"));
    auto window = makeWindow();
    QSignalSpy finished(window->userBatch(), &UserBatch::finished);
    window->findChild<QAction *>(QStringLiteral("actionUpdateAll"))->trigger();
    QVERIFY(finished.wait(60000));
    QCOMPARE(window->userBatch()->usersFailed(), 1);
    QTRY_COMPARE(
        line(*window, 0),
        QStringLiteral("<b>已更新<font color=green> 2 </font>位用户</b><b>，其中<font "
                       "color=red> 1 </font>位的相册列表未能读取</b><b>；</b><b>成功下载"
                       "<font color=green> 1 </font>个相册<font color=green> 4 </font>张图片"
                       "</b>"));
}

void TestUpdateAll::stopEndsTheBatch()
{
    // The first user's images come slowly, so that the stop finds them under way.
    DemoFault drip;
    drip.dripBytes = 200;
    drip.dripIntervalMs = 50;
    for (const QString &path :
         testing::largePaths(testing::manifestAlbum(m_site.manifest(), kFirst, 1)))
        m_site.setFault(path, drip);
    record(kFirst, QStringLiteral("甲"));
    record(kSecond, QStringLiteral("乙"));
    auto window = makeWindow();
    QSignalSpy stopped(window->userBatch(), &UserBatch::stopped);
    QSignalSpy started(window->downloadControl(), &DownloadControl::startedAlbum);
    window->findChild<QAction *>(QStringLiteral("actionUpdateAll"))->trigger();
    QVERIFY(started.wait(20000));
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("btnStop")), Qt::LeftButton);
    QVERIFY(stopped.wait(20000));
    QVERIFY(!window->userBatch()->isRunning());
    QVERIFY(!window->downloadControl()->isRunning());
    QCOMPARE(buttons(*window), QStringLiteral("E--"));
    QTRY_VERIFY(line(*window, 0)
                    .startsWith(QStringLiteral(
                        "<b><font color=red>已停止更新全部用户</font>（用户 1/2），已保存")));
    // The second user was never begun, and nothing is in progress any more.
    QTest::qWait(300);
    QCOMPARE(requestsFor(QStringLiteral("/%1/albums").arg(kSecond)), 0);
    QVERIFY(window->findChild<QProgressBar *>(QStringLiteral("progressRun"))->isHidden());
    for (const QString &path :
         testing::largePaths(testing::manifestAlbum(m_site.manifest(), kFirst, 1)))
        m_site.clearFault(path);
}

void TestUpdateAll::nothingRecordedYet()
{
    auto window = makeWindow();
    window->findChild<QAction *>(QStringLiteral("actionUpdateAll"))->trigger();
    QVERIFY(!window->userBatch()->isRunning());
    QTRY_COMPARE(line(*window, 0),
                 QStringLiteral("<b><font color=red>还没有记录任何用户，请先获取一位用户的相册"
                                "</font></b>"));
    QCOMPARE(buttons(*window), QStringLiteral("E--"));
}

PAVONA_TEST_MAIN(TestUpdateAll)
#include "tst_updateall.moc"
