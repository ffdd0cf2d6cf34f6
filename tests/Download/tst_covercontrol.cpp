#include <QDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

#include "Common/Config.h"
#include "DemoSite.h"
#include "Download/CoverControl.h"
#include "PageParser/CoverDownload.h"
#include "cli/ManifestCheck.h"
#include "common/CaptureAppender.h"
#include "common/RunTargets.h"
#include "common/ScriptedServer.h"
#include "common/SiteAlbums.h"
#include "common/TestCa.h"
#include "common/TestEnvironment.h"

namespace {

const QString kUser = QStringLiteral("3000000001");
const QString kNoNickname = QStringLiteral("3000000002");
const QString kBrokenCover = QStringLiteral("3000000003");
const QString kOther = QStringLiteral("3000000004");
const QString kMarkupNickname = QStringLiteral("3000000005");
const QString kNoAlbums = QStringLiteral("3000000006");

const QString kStartText = QStringLiteral("<b>正在获取个人相册主页</b>...");
// The run line of a list that could not be read says why.
QString failText(const QString &reason)
{
    return QStringLiteral("<b><font color=red>未能获取相册主页（%1），请重新获取</font></b>")
        .arg(reason);
}

QString successText(const QString &nicky)
{
    return QStringLiteral("<b>成功获取<font color=green> %1 </font>的相册主页</b>").arg(nicky);
}

// Gives up the album list about timeoutMs after its load, on a tick of a tenth of a second.
class QuickCoverDownload final : public CoverDownload
{
public:
    explicit QuickCoverDownload(int timeoutMs)
        : m_ticks(timeoutMs / 100 - 1)
    {
        setTickInterval(100);
    }
    int TimeoutSeconds() const override { return m_ticks; }

private:
    int m_ticks;
};

// A list that shows no album is given up soon after the script's early looks; one that is to
// be read has all the time it may need.
constexpr int kEmptyListMs = 800;
constexpr int kListMs = 10000;

QStringList pageLine(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QList<QVariant> &message : spy) {
        if (message.at(0).toInt() == 1)
            texts.append(message.at(1).toString());
    }
    return texts;
}

QStringList runLine(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QList<QVariant> &message : spy) {
        const int line = message.at(0).toInt();
        if (line == 0)
            texts.append(message.at(1).toString());
        else if (line == -1)
            texts.append(QStringLiteral("<clear>") + message.at(1).toString());
    }
    return texts;
}

} // namespace

class TestCoverControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fetchHandsOverAlbums();
    void nicknameInSuccessText_data();
    void nicknameInSuccessText();
    void brokenCoverStillListsTheAlbum();
    void failedFetch_data();
    void failedFetch();
    void secondFetchStartsEmpty();
    void signInAsThePageSaysIt_data();
    void signInAsThePageSaysIt();
    void emptyUrlDoesNothing();
    void userFolderOnlyInTheChosenSaveFolder_data();
    void userFolderOnlyInTheChosenSaveFolder();

private:
    DemoSite m_site;
    std::unique_ptr<testing::ScriptedServer> m_untrusted;
    QTemporaryDir m_saveRoot;
    testing::CaptureAppender *m_log = nullptr;
};

void TestCoverControl::initTestCase()
{
    testing::TestCa &ca = testing::TestCa::instance();
    QVERIFY2(ca.isValid(), qPrintable(ca.errorText()));
    m_untrusted = std::make_unique<testing::ScriptedServer>(
        [](QTcpSocket *socket, const QByteArray &, int) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        },
        ca.selfSigned(), ca.selfSignedKey());
    m_log = testing::CaptureAppender::install();
    QVERIFY(m_saveRoot.isValid());
    QVERIFY(m_site.listen());
    // The hidden pages reach the service alone: the site is its photo site.
    Config::instance()->setPhotoRoot(m_site.baseUrl());
    DemoUser user = testing::demoUser(kUser, QStringLiteral("小鱼"), {3, 0, 40});
    user.albums[1].question = true;
    user.albums[2].title = QStringLiteral("<b>粗体</b> & 标题");
    SiteModel model;
    model.users = {user,
                   testing::demoUser(kNoNickname, QString(), {1}),
                   testing::demoUser(kBrokenCover, QStringLiteral("坏封面"), {1, 1}),
                   testing::demoUser(kOther, QStringLiteral("别人"), {2, 3}),
                   testing::demoUser(kMarkupNickname, QStringLiteral("<i>鱼</i>&"), {1}),
                   testing::demoUser(kNoAlbums, QStringLiteral("空"), {})};
    model.users[2].albums[1].coverFault.status = 404;
    m_site.setSite(model);
    Config::instance()->setSaveDir(m_saveRoot.path());
}

void TestCoverControl::init()
{
    m_log->clear();
}

void TestCoverControl::cleanup()
{
    m_log->dumpIfFailed();
}

void TestCoverControl::fetchHandsOverAlbums()
{
    CoverControl control;
    QSignalSpy messages(&control, &CoverControl::showMessage);
    QSignalSpy finished(&control, &CoverControl::finishedCover);
    control.setTarget(testing::targetFor(kUser));
    control.setUrl(m_site.albumListUrl(kUser));
    control.startGetCover();
    QCOMPARE(runLine(messages), QStringList({kStartText}));

    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(control.nicky(), std::optional<QString>(QStringLiteral("小鱼")));
    QCOMPARE(runLine(messages), QStringList({kStartText, QStringLiteral("<clear>"),
                                             successText(QStringLiteral("小鱼"))}));

    const QVector<RemoteAlbum> albums = control.albums();
    QCOMPARE(albums.size(), 3);
    QCOMPARE(albums[0].title, QStringLiteral("相册1"));
    QCOMPARE(albums[0].count, 3);
    QCOMPARE(albums[1].count, 0);
    QCOMPARE(albums[2].title, QStringLiteral("<b>粗体</b> & 标题"));
    QCOMPARE(albums[2].count, 40);
    for (const RemoteAlbum &album : albums) {
        QVERIFY(!album.cover.isNull());
        QVERIFY(album.key > 0);
        QVERIFY(!album.album_url.isEmpty());
    }
}

void TestCoverControl::nicknameInSuccessText_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("shown");

    QTest::newRow("empty") << kNoNickname << QString();
    QTest::newRow("markup") << kMarkupNickname << QStringLiteral("&lt;i&gt;鱼&lt;/i&gt;&amp;");
}

void TestCoverControl::nicknameInSuccessText()
{
    QFETCH(QString, userId);
    QFETCH(QString, shown);

    CoverControl control;
    QSignalSpy messages(&control, &CoverControl::showMessage);
    QSignalSpy finished(&control, &CoverControl::finishedCover);
    control.setTarget(testing::targetFor(userId));
    control.setUrl(m_site.albumListUrl(userId));
    control.startGetCover();
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(runLine(messages).last(), successText(shown));
    QCOMPARE(control.albums().size(), 1);
}

void TestCoverControl::brokenCoverStillListsTheAlbum()
{
    CoverControl control(new QuickCoverDownload(kListMs));
    QSignalSpy messages(&control, &CoverControl::showMessage);
    QSignalSpy finished(&control, &CoverControl::finishedCover);
    control.setTarget(testing::targetFor(kBrokenCover));
    control.setUrl(m_site.albumListUrl(kBrokenCover));
    control.startGetCover();
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(runLine(messages).mid(1),
             QStringList({QStringLiteral("<clear>"), successText(QStringLiteral("坏封面"))}));
    QCOMPARE(pageLine(messages).last(), QStringLiteral("<font color=red> 1 </font>张封面未能获取"));
    QCOMPARE(control.coversFailed(), 1);

    // Both albums are listed; only the second lacks its cover.
    const QVector<RemoteAlbum> albums = control.albums();
    QCOMPARE(albums.size(), 2);
    QVERIFY(!albums[0].cover.isNull());
    QVERIFY(albums[1].cover.isNull());
    QVERIFY(!albums[1].album_url.isEmpty());
}

void TestCoverControl::failedFetch_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("url"); // empty: the site's address of the user's list
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("reason"); // failureReason(), for the command line

    QTest::newRow("no albums in time")
        << kNoAlbums << QString() << QStringLiteral("1 秒内没有读到相册列表") << QString();
    QTest::newRow("no such user") << QStringLiteral("3000000099") << QString()
                                  << QStringLiteral("服务器回答 HTTP 404 Not Found")
                                  << QStringLiteral("HTTP 404 Not Found");
    // A port that was free a moment ago (the engine itself refuses some well-known ones).
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString refused =
        QStringLiteral("http://127.0.0.1:%1/3000000001/albums").arg(closed.serverPort());
    closed.close();
    QTest::newRow("connection refused")
        << kUser << refused << QStringLiteral("连接被拒绝") << QStringLiteral("Connection refused");
    const QString tls = QStringLiteral("the TLS handshake with 127.0.0.1 failed: The certificate "
                                       "is self-signed, and untrusted");
    QTest::newRow("a certificate nothing trusts")
        << kUser << m_untrusted->url(QStringLiteral("/3000000001/albums"))
        << QStringLiteral("网络错误：") + tls << tls;
}

void TestCoverControl::failedFetch()
{
    QFETCH(QString, userId);
    QFETCH(QString, url);
    QFETCH(QString, shown);
    QFETCH(QString, reason);

    // A page that answers with an error ends the fetch at once, long before the time-out of
    // the list scraper (the quick one's for a page that never lists anything).
    CoverControl control(url.isEmpty() && userId == kNoAlbums ? new QuickCoverDownload(kEmptyListMs)
                                                              : new CoverDownload());
    QSignalSpy messages(&control, &CoverControl::showMessage);
    QSignalSpy finished(&control, &CoverControl::finishedCover);
    control.setTarget(testing::targetFor(userId));
    control.setUrl(url.isEmpty() ? m_site.albumListUrl(userId) : url);
    control.startGetCover();
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), false);
    QCOMPARE(runLine(messages).mid(1), QStringList({QStringLiteral("<clear>"), failText(shown)}));
    QVERIFY2(control.failureReason().startsWith(reason), qPrintable(control.failureReason()));
    QCOMPARE(control.coversFailed(), 0);
    QVERIFY(control.albums().isEmpty());
}

void TestCoverControl::secondFetchStartsEmpty()
{
    CoverControl control;
    QSignalSpy finished(&control, &CoverControl::finishedCover);
    control.setTarget(testing::targetFor(kUser));
    control.setUrl(m_site.albumListUrl(kUser));
    control.startGetCover();
    QVERIFY(finished.wait(20000));
    QCOMPARE(control.albums().size(), 3);

    control.setTarget(testing::targetFor(kOther));
    control.setUrl(m_site.albumListUrl(kOther));
    control.startGetCover();
    QVERIFY(control.albums().isEmpty());
    QVERIFY(finished.wait(20000));
    QCOMPARE(control.albums().size(), 2);
    QCOMPARE(control.nicky(), std::optional<QString>(QStringLiteral("别人")));
}

void TestCoverControl::signInAsThePageSaysIt_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("result");

    QTest::newRow("listed, signed in") << kUser << true << true;
    QTest::newRow("listed, signed out") << kUser << false << true;
    // A list that never shows its albums still tells, when its time is up.
    QTest::newRow("no albums, signed out") << kNoAlbums << false << false;
    QTest::newRow("no albums, signed in") << kNoAlbums << true << false;
}

void TestCoverControl::signInAsThePageSaysIt()
{
    QFETCH(QString, userId);
    QFETCH(bool, signedIn);
    QFETCH(bool, result);

    CoverControl control(new QuickCoverDownload(result ? kListMs : kEmptyListMs));
    QSignalSpy finished(&control, &CoverControl::finishedCover);
    control.setTarget(testing::targetFor(userId));
    control.setUrl(m_site.albumListUrl(userId));
    m_site.setSignedIn(signedIn);
    control.startGetCover();
    const bool answered = finished.wait(20000);
    m_site.setSignedIn(true);
    QVERIFY(answered);
    QCOMPARE(finished.first().first().toBool(), result);
    QCOMPARE(control.signedIn(), signedIn);
    QCOMPARE(control.scraper()->signedIn(), signedIn);

    // The next fetch starts from its own page.
    if (!signedIn) {
        control.startGetCover();
        QVERIFY(finished.wait(20000));
        QVERIFY(control.signedIn());
    }
}

void TestCoverControl::emptyUrlDoesNothing()
{
    CoverControl control;
    QSignalSpy messages(&control, &CoverControl::showMessage);
    QSignalSpy finished(&control, &CoverControl::finishedCover);
    control.startGetCover();
    QTest::qWait(100);
    QVERIFY(m_log->contains(QStringLiteral("Error|Url is empty.")));
    QVERIFY(messages.isEmpty());
    QVERIFY(finished.isEmpty());
    QCOMPARE(control.scraper()->tries(), 0);
}

void TestCoverControl::userFolderOnlyInTheChosenSaveFolder_data()
{
    QTest::addColumn<bool>("saveDirThere");
    QTest::newRow("save folder there") << true;
    // A drive not mounted: the default folder stands in, and nothing is made in it or in the
    // missing one before the user chooses, when a download starts.
    QTest::newRow("save folder missing") << false;
}

void TestCoverControl::userFolderOnlyInTheChosenSaveFolder()
{
    QFETCH(bool, saveDirThere);
    Config *config = Config::instance();
    const QString missing = m_saveRoot.filePath(QStringLiteral("gone/drive"));
    const QString userFolder = m_saveRoot.filePath(QStringLiteral("别人"));
    QVERIFY(QDir(userFolder).removeRecursively());
    if (!saveDirThere)
        config->setSaveDir(missing);
    QVERIFY(config->isSaveDirMissing() != saveDirThere);
    const QVector<RemoteAlbum> albums = testing::fetchAlbums(kOther, m_site.albumListUrl(kOther));
    config->setSaveDir(m_saveRoot.path());
    QCOMPARE(albums.size(), 2);

    QCOMPARE(QFileInfo(userFolder).isDir(), saveDirThere);
    QVERIFY(!QFileInfo::exists(Config::defaultSaveDir() + QStringLiteral("别人")));
    QVERIFY(!QFileInfo::exists(missing));
}

PAVONA_TEST_MAIN(TestCoverControl)
#include "tst_covercontrol.moc"
