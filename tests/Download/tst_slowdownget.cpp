#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "DemoSite.h"
#include "Download/AlbumControl.h"
#include "Service/SlowDownWatch.h"
#include "cli/GetSandbox.h"
#include "cli/ManifestCheck.h"
#include "common/TestEnvironment.h"

namespace {

const QString kUser = QStringLiteral("6000000001");
const QString kTwoHosts = QStringLiteral("6000000002");

} // namespace

// pavona-weibo-get when the service asks it to slow down.
class TestSlowDownGet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void pauseIsShownAndEverythingArrives();
    void listHeldBeyondTheLimitExitsThree();
    void imageHostPauseNamesTheTime();

private:
    QStringList withSite(const QStringList &arguments) const
    {
        return QStringList({QStringLiteral("--photo-root"), m_site.baseUrl()}) + arguments;
    }

    DemoSite m_site;
    // The images of one album, served apart from the pages.
    DemoSite m_images;
    QJsonDocument m_manifest;
};

void TestSlowDownGet::initTestCase()
{
    QVERIFY2(QFileInfo(testing::getProgram()).isExecutable(), qPrintable(testing::getProgram()));
    QVERIFY(m_site.listen());
    QVERIFY(m_images.listen());
    DemoUser twoHosts = testing::demoUser(kTwoHosts, QStringLiteral("两处"), {3, 2});
    twoHosts.albums[0].imageRoot = m_images.baseUrl();
    SiteModel model;
    model.users = {testing::demoUser(kUser, QStringLiteral("慢慢来"), {4}), twoHosts};
    m_site.setSite(model);
    m_images.setSite(model);
    m_manifest = m_site.manifest();
}

void TestSlowDownGet::cleanup()
{
    m_site.setSlowDown(0);
}

void TestSlowDownGet::pauseIsShownAndEverythingArrives()
{
    testing::GetSandbox sandbox;
    // Every answer is 429 for a while: the album list check, then whatever comes next.
    m_site.setSlowDown(429, 1, 1500);
    const testing::GetResult result = sandbox.run(withSite({QStringLiteral("--all"), kUser}));
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.err.contains(QStringLiteral(
                 "pavona-weibo-get: the service asks to slow down (HTTP 429); going on in 1 s")),
             qPrintable(result.err));
    QVERIFY2(result.out.contains(QStringLiteral("images downloaded: 4\n")), qPrintable(result.out));
    QVERIFY(result.out.contains(QStringLiteral("albums failed: 0\n")));
    const QString folder = AlbumControl::albumSavePath(
        sandbox.saveRoot() + QLatin1Char('/'), QStringLiteral("慢慢来"), QStringLiteral("相册1"));
    QCOMPARE(testing::finalFileHashes(folder),
             testing::manifestHashes(testing::manifestAlbum(m_manifest, kUser, 1)));
}

void TestSlowDownGet::listHeldBeyondTheLimitExitsThree()
{
    testing::GetSandbox sandbox;
    QFile ini(sandbox.work() + QStringLiteral("/config.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Advanced]\nMAX_PAUSE_TIME=10\n");
    ini.close();
    // Asked for a longer pause than the setting allows: given up at once, not after it.
    m_site.setSlowDown(429, 11);
    QElapsedTimer clock;
    clock.start();
    const testing::GetResult result = sandbox.run(withSite({QStringLiteral("--all"), kUser}));
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(result.err.contains(QStringLiteral("the service asked to slow down for 11 s in all, "
                                                "more than the limit of 10 s (MAX_PAUSE_TIME)")),
             qPrintable(result.err));
}

void TestSlowDownGet::imageHostPauseNamesTheTime()
{
    // The first image of album 1 answers 503 with an hour's Retry-After: that album is given
    // up with the time at which its images' host may be asked again; album 2 comes whole.
    DemoFault hour;
    hour.status = 503;
    hour.retryAfter = 3600;
    const QString slowed = QStringLiteral("/large/%1_1_1.jpg").arg(kTwoHosts);
    m_images.setFault(slowed, hour);
    testing::GetSandbox sandbox;
    const QDateTime before = QDateTime::currentDateTime();
    const testing::GetResult result = sandbox.run(withSite({QStringLiteral("--all"), kTwoHosts}));
    const QDateTime after = QDateTime::currentDateTime();
    m_images.clearFault(slowed);
    // The minutes an hour from some moment of the run.
    QStringList clocks;
    for (QDateTime at = before.addSecs(3600); at <= after.addSecs(3660); at = at.addSecs(30))
        clocks.append(SlowDownWatch::clockText(at));
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.out.contains(QStringLiteral("albums failed: 1\n")), qPrintable(result.out));
    const QRegularExpressionMatch named =
        QRegularExpression(QStringLiteral("it asks to pause until (\\d\\d:\\d\\d)"))
            .match(result.err);
    QVERIFY2(named.hasMatch(), qPrintable(result.err));
    const QString clock = named.captured(1);
    QVERIFY2(clocks.contains(clock), qPrintable(clock + QLatin1Char(' ') + clocks.join(' ')));
    QVERIFY2(result.err.contains(QStringLiteral("pavona-weibo-get: album 1 (相册1) given up: ")),
             qPrintable(result.err));
    QVERIFY2(result.err.contains(QStringLiteral("it asks to pause until ") + clock),
             qPrintable(result.err));
    QVERIFY2(result.err.contains(QStringLiteral("pavona-weibo-get: the service asks to pause "
                                                "until ") +
                                 clock) &&
                 result.err.contains(QStringLiteral("1 album(s) given up; run again after that "
                                                    "time")),
             qPrintable(result.err));
    const QString folder = AlbumControl::albumSavePath(
        sandbox.saveRoot() + QLatin1Char('/'), QStringLiteral("两处"), QStringLiteral("相册2"));
    QCOMPARE(testing::finalFileHashes(folder),
             testing::manifestHashes(testing::manifestAlbum(m_manifest, kTwoHosts, 2)));
}

PAVONA_TEST_MAIN(TestSlowDownGet)
#include "tst_slowdownget.moc"
