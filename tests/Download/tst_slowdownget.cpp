#include <QFile>
#include <QTest>

#include "DemoSite.h"
#include "Download/AlbumControl.h"
#include "cli/GetSandbox.h"
#include "cli/ManifestCheck.h"
#include "common/TestEnvironment.h"

namespace {

const QString kUser = QStringLiteral("6000000001");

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

private:
    QStringList withSite(const QStringList &arguments) const
    {
        return QStringList({QStringLiteral("--photo-root"), m_site.baseUrl()}) + arguments;
    }

    DemoSite m_site;
    QJsonDocument m_manifest;
};

void TestSlowDownGet::initTestCase()
{
    QVERIFY2(QFileInfo(testing::getProgram()).isExecutable(), qPrintable(testing::getProgram()));
    QVERIFY(m_site.listen());
    SiteModel model;
    model.users = {testing::demoUser(kUser, QStringLiteral("慢慢来"), {4})};
    m_site.setSite(model);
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

PAVONA_TEST_MAIN(TestSlowDownGet)
#include "tst_slowdownget.moc"
