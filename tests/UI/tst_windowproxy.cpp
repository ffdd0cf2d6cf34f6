// The window with a proxy set: the browser tab, the version file, the album list with its
// covers and the download all go through it, and a proxy that refuses is named.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "Browser/FencedNetwork.h"
#include "Common/Config.h"
#include "Database/ImageDB.h"
#include "DemoSite.h"
#include "Download/CoverControl.h"
#include "Download/DownloadControl.h"
#include "Service/ProxyRoute.h"
#include "Service/SocketFence.h"
#include "UI/DesktopServices.h"
#include "UI/MainWindow.h"
#include "cli/ManifestCheck.h"
#include "common/LoopbackProxy.h"
#include "common/TestEnvironment.h"

namespace {

const QString kUser = QStringLiteral("6200000001");

// Names no resolver knows: only the proxy can reach the site by them.
QString root(const QString &host, quint16 port)
{
    return QStringLiteral("http://%1.pavona.test:%2/").arg(host).arg(port);
}

class QuietDesktop final : public DesktopServices
{
public:
    bool openUrl(const QUrl &) override { return true; }
};

} // namespace

class TestWindowProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void everythingGoesThroughTheProxy();
    void refusingProxyIsNamed_data();
    void refusingProxyIsNamed();

private:
    QStringList pathsFrom(const QString &host) const;

    DemoSite m_site;
    testing::LoopbackProxy m_proxy;
    QTemporaryDir m_saveRoot;
    QuietDesktop m_desktop;
};

void TestWindowProxy::initTestCase()
{
    QVERIFY(m_saveRoot.isValid());
    QVERIFY(m_site.listen());
    QVERIFY(m_proxy.listen());
    SiteModel model;
    model.users = {testing::demoUser(kUser, QStringLiteral("代理"), {3})};
    m_site.setSite(model);
    m_site.addPage(
        QStringLiteral("/version/107/"),
        "<root><version><major>2</major><minor>1</minor><tip>V2.1</tip><url>"
        "https://pavona.example/</url></version><config><major>1</major><minor>0</minor><crc>1"
        "</crc><url>https://pavona.example/c/</url></config></root>",
        "text/xml");

    Config *config = Config::instance();
    config->setMainRoot(root(QStringLiteral("main"), m_site.port()));
    config->setPhotoRoot(root(QStringLiteral("photo"), m_site.port()));
    config->setMakerRoot(root(QStringLiteral("maker"), m_site.port()));
    config->setSaveDir(m_saveRoot.path());
    config->setWaitTime(5);
    MainWindow::setRecentUsersLoadDelay(10 * 60 * 1000);
    DesktopServices::setInstance(&m_desktop);
    ProxyRoute::setCurrent(ProxyRoute::fromSetting(m_proxy.url()));
    SocketFence::install(FencedNetwork::fence());
}

void TestWindowProxy::cleanupTestCase()
{
    ProxyRoute::setCurrent(ProxyRoute());
    DesktopServices::setInstance(nullptr);
}

QStringList TestWindowProxy::pathsFrom(const QString &host) const
{
    QStringList paths;
    for (const testing::LoopbackProxy::Passed &passed : m_proxy.passed()) {
        if (passed.host == host + QStringLiteral(".pavona.test"))
            paths.append(QString::fromLatin1(passed.path));
    }
    return paths;
}

void TestWindowProxy::everythingGoesThroughTheProxy()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The browser tab's home page; its first load starts the version check.
    QTRY_VERIFY_WITH_TIMEOUT(pathsFrom(QStringLiteral("main")).contains(QStringLiteral("/")),
                             15000);
    QTRY_VERIFY_WITH_TIMEOUT(
        pathsFrom(QStringLiteral("maker")).contains(QStringLiteral("/version/107/")), 15000);

    // The album list with its cover, then the album's page and its images.
    QSignalSpy covers(window.coverControl(), &CoverControl::finishedCover);
    auto *users = window.findChild<QComboBox *>(QStringLiteral("comboWeiboUser"));
    users->setEditText(kUser);
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btnGetAlbum")),
                      Qt::LeftButton);
    QVERIFY(covers.wait(20000));
    QVERIFY(covers.first().first().toBool());
    QTRY_COMPARE(window.findChild<QListWidget *>(QStringLiteral("listAlbum"))->count(), 1);
    window.findChild<QListWidget *>(QStringLiteral("listAlbum"))
        ->item(0)
        ->setCheckState(Qt::Checked);
    QSignalSpy finished(window.downloadControl(), &DownloadControl::finishedAllAlbums);
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btnStart")), Qt::LeftButton);
    QVERIFY(finished.wait(30000));
    QCOMPARE(window.downloadControl()->summary().imagesSaved, 3);

    const QStringList photo = pathsFrom(QStringLiteral("photo"));
    const QString user = QLatin1Char('/') + kUser;
    QVERIFY2(photo.contains(user + QStringLiteral("/albums")), qPrintable(photo.join(' ')));
    QVERIFY2(photo.contains(QStringLiteral("/cover") + user + QStringLiteral("/1.jpg")),
             qPrintable(photo.join(' ')));
    QVERIFY2(photo.contains(user + QStringLiteral("/albums/1")), qPrintable(photo.join(' ')));
    QCOMPARE(photo.filter(QRegularExpression(QStringLiteral("^/large/"))).size(), 3);
    // Nothing reached the site but through the proxy.
    QCOMPARE(m_site.requests().size(), m_proxy.passed().size());
}

void TestWindowProxy::refusingProxyIsNamed_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("text");

    const QString closed =
        QStringLiteral("http://127.0.0.1:%1").arg(testing::LoopbackProxy::closedPort());
    QTest::newRow("refused") << closed << QStringLiteral("代理 %1（PROXY）拒绝连接").arg(closed);
    // Never straight past the proxy the user named.
    QTest::newRow("unusable") << QStringLiteral("https://corporate.example:443")
                              << QStringLiteral(
                                     "PROXY 设置的代理无法使用：https://corporate.example:443");
}

void TestWindowProxy::refusingProxyIsNamed()
{
    QFETCH(QString, proxy);
    QFETCH(QString, text);

    ProxyRoute::setCurrent(ProxyRoute::fromSetting(proxy));
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    m_site.clearRequests();
    QSignalSpy covers(window.coverControl(), &CoverControl::finishedCover);
    window.findChild<QComboBox *>(QStringLiteral("comboWeiboUser"))->setEditText(kUser);
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btnGetAlbum")),
                      Qt::LeftButton);
    QVERIFY(covers.wait(30000));
    QVERIFY(!covers.first().first().toBool());
    // The line that says the list was not read is followed by the one that says why.
    const QString named = QStringLiteral("<b><font color=red>%1</font></b>").arg(text);
    QTRY_COMPARE(window.findChild<QLabel *>(QStringLiteral("messageLabel1"))->text(), named);
    QVERIFY(m_site.requests().isEmpty());
    ProxyRoute::setCurrent(ProxyRoute::fromSetting(m_proxy.url()));
}

PAVONA_TEST_MAIN(TestWindowProxy)
#include "tst_windowproxy.moc"
