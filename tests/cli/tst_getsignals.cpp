#include <QElapsedTimer>
#include <QSet>
#include <QTest>

#include <csignal>

#include "DemoSite.h"
#include "Download/AlbumControl.h"
#include "cli/GetSandbox.h"
#include "cli/ManifestCheck.h"
#include "common/ReceivingFiles.h"
#include "common/TestEnvironment.h"

namespace {

const QString kInterrupted = QStringLiteral("6000000001");
const QString kTerminated = QStringLiteral("6000000002");
const QString kKilled = QStringLiteral("6000000003");
const QString kStuck = QStringLiteral("6000000004");

constexpr int kImages = 20;
constexpr qint64 kImageBytes = 40000;

} // namespace

class TestGetSignals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void stopsOnSignal_data();
    void stopsOnSignal();
    void killedRunsAreCompletedByTheNext();
    void stuckRunEndsOnSignal_data();
    void stuckRunEndsOnSignal();

private:
    QStringList arguments(const QString &userId) const;
    QString albumFolder(const testing::GetSandbox &sandbox, const QString &userId) const;
    // Every image of the user's album arrives slowly, a little at a time.
    void slowDown(const QString &userId, bool slow);
    // Waits until the run has whole images on disk and others half-way.
    bool waitForMidTransfer(const QString &folder, qint64 pid) const;

    DemoSite m_site;
    QJsonDocument m_manifest;
};

void TestGetSignals::initTestCase()
{
    QVERIFY2(QFileInfo(testing::getProgram()).isExecutable(), qPrintable(testing::getProgram()));
    QVERIFY(m_site.listen());
    SiteModel model;
    // The second album's page runs a script that never returns, holding the main thread.
    DemoUser stuck = testing::demoUser(kStuck, QStringLiteral("卡住"), {6, 3});
    stuck.albums[1].hangScript = true;
    model.users = {testing::demoUser(kInterrupted, QStringLiteral("中断"), {kImages}, kImageBytes),
                   testing::demoUser(kTerminated, QStringLiteral("终止"), {kImages}, kImageBytes),
                   testing::demoUser(kKilled, QStringLiteral("杀死"), {kImages}, kImageBytes),
                   stuck};
    m_site.setSite(model);
    m_manifest = m_site.manifest();
}

QStringList TestGetSignals::arguments(const QString &userId) const
{
    return {QStringLiteral("--photo-root"), m_site.baseUrl(), QStringLiteral("--all"), userId};
}

QString TestGetSignals::albumFolder(const testing::GetSandbox &sandbox, const QString &userId) const
{
    for (const DemoUser &user : m_site.site().users) {
        if (user.id == userId)
            return AlbumControl::albumSavePath(sandbox.saveRoot() + QLatin1Char('/'), user.nickname,
                                               user.albums.first().title);
    }
    return {};
}

void TestGetSignals::slowDown(const QString &userId, bool slow)
{
    for (const QString &path : testing::largePaths(testing::manifestAlbum(m_manifest, userId, 1))) {
        if (slow) {
            DemoFault drip;
            drip.dripBytes = 2000;
            drip.dripIntervalMs = 40;
            m_site.setFault(path, drip);
        } else {
            m_site.clearFault(path);
        }
    }
}

bool TestGetSignals::waitForMidTransfer(const QString &folder, qint64 pid) const
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        if (QDir(folder).entryList(QDir::Files).size() >= 3 &&
            !testing::receivingFiles(folder, pid).isEmpty())
            return true;
        QTest::qWait(20);
    }
    return false;
}

void TestGetSignals::stopsOnSignal_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("SIGINT") << kInterrupted << int(SIGINT) << 130;
    QTest::newRow("SIGTERM") << kTerminated << int(SIGTERM) << 143;
}

void TestGetSignals::stopsOnSignal()
{
    QFETCH(QString, userId);
    QFETCH(int, signalNumber);
    QFETCH(int, exitCode);

    testing::GetSandbox sandbox;
    const QString folder = albumFolder(sandbox, userId);
    const QJsonObject album = testing::manifestAlbum(m_manifest, userId, 1);
    slowDown(userId, true);
    const std::unique_ptr<QProcess> process = sandbox.start(arguments(userId));
    QVERIFY(waitForMidTransfer(folder, process->processId()));
    ::kill(pid_t(process->processId()), signalNumber);
    const testing::GetResult result = testing::GetSandbox::finish(*process);
    slowDown(userId, false);

    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY(result.err.contains(QStringLiteral("Interrupted")));
    // Under a final name only whole images; nothing half-written is left behind.
    const QStringList all = testing::manifestHashes(album);
    const QStringList kept = testing::finalFileHashes(folder);
    QVERIFY(!kept.isEmpty());
    QVERIFY(kept.size() < kImages);
    for (const QString &hash : kept)
        QVERIFY2(all.contains(hash), qPrintable(hash));
    QCOMPARE(testing::partialFiles(sandbox.home()), QStringList());
    const int downloaded = testing::summaryNumber(result.out, QStringLiteral("images downloaded"));
    QVERIFY2(downloaded >= 1 && downloaded <= kept.size(), qPrintable(result.out));

    // What was done is known as done: the next run fetches only the rest.
    m_site.clearRequests();
    const testing::GetResult again = sandbox.run(arguments(userId));
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(
        testing::summaryNumber(again.out, QStringLiteral("images skipped (downloaded before)")),
        kept.size());
    QCOMPARE(testing::summaryNumber(again.out, QStringLiteral("images downloaded")),
             kImages - kept.size());
    QCOMPARE(testing::finalFileHashes(folder), all);
    int imageRequests = 0;
    for (const RecordedRequest &request : m_site.requests())
        imageRequests += request.target.contains("/large/") ? 1 : 0;
    QCOMPARE(imageRequests, kImages - kept.size());
}

void TestGetSignals::killedRunsAreCompletedByTheNext()
{
    testing::GetSandbox sandbox;
    const QString folder = albumFolder(sandbox, kKilled);
    const QJsonObject album = testing::manifestAlbum(m_manifest, kKilled, 1);
    QHash<QByteArray, QString> hashOfPath;
    for (const QJsonValue &image : album.value(QStringLiteral("images")).toArray()) {
        hashOfPath.insert(QUrl(image.toObject().value(QStringLiteral("largeUrl")).toString())
                              .path(QUrl::FullyEncoded)
                              .toUtf8(),
                          image.toObject().value(QStringLiteral("sha256")).toString());
    }
    const QString albumPage = QUrl(album.value(QStringLiteral("url")).toString()).path();
    // The images whose file was asked for since the requests were last cleared.
    const auto imagesFetched = [&] {
        QSet<QByteArray> paths;
        for (const RecordedRequest &request : m_site.requests()) {
            if (hashOfPath.contains(request.path()))
                paths.insert(request.path());
        }
        return paths;
    };
    // Without numbers, an image fetched again beside its earlier copy would show as "(2)".
    const QStringList run = arguments(kKilled) + QStringList{QStringLiteral("--no-prefix")};

    // Killed while the album's page is read, after three images have started, after eight.
    QHash<QByteArray, int> runsFetching;
    int inFlightAtKills = 0;
    slowDown(kKilled, true);
    for (const int started : {0, 3, 8}) {
        m_site.clearRequests();
        const std::unique_ptr<QProcess> process = sandbox.start(run);
        QSet<QByteArray> fetched;
        QElapsedTimer timer;
        timer.start();
        bool moment = false;
        while (!moment && timer.elapsed() < 20000) {
            QTest::qWait(20);
            fetched.clear();
            for (const RecordedRequest &request : m_site.requests()) {
                if (hashOfPath.contains(request.path()))
                    fetched.insert(request.path());
            }
            moment =
                started == 0 ? !m_site.requestsFor(albumPage).isEmpty() : fetched.size() >= started;
        }
        QVERIFY2(moment, qPrintable(QStringLiteral("no moment for %1").arg(started)));
        process->kill();
        QVERIFY(testing::GetSandbox::finish(*process).crashed);
        fetched.clear();
        for (const RecordedRequest &request : m_site.requests()) {
            if (hashOfPath.contains(request.path()))
                fetched.insert(request.path());
        }

        // Only whole images under final names, at any moment.
        const QStringList onDisk = testing::finalFileHashes(folder);
        for (const QString &hash : onDisk)
            QVERIFY2(hashOfPath.values().contains(hash), qPrintable(hash));
        for (const QByteArray &path : qAsConst(fetched)) {
            ++runsFetching[path];
            if (!onDisk.contains(hashOfPath.value(path)))
                ++inFlightAtKills;
        }
    }
    slowDown(kKilled, false);

    m_site.clearRequests();
    const testing::GetResult again = sandbox.run(run);
    QVERIFY2(!again.crashed, qPrintable(again.err));
    QCOMPARE(again.exitCode, 0);
    for (const QByteArray &path : imagesFetched())
        ++runsFetching[path];

    // Every image is there, whole, and nothing else is.
    const QStringList onDisk = testing::finalFileHashes(folder);
    for (const QString &hash : testing::manifestHashes(album))
        QVERIFY2(onDisk.contains(hash), qPrintable(hash));
    for (const QString &hash : onDisk)
        QVERIFY2(hashOfPath.values().contains(hash), qPrintable(hash));
    QCOMPARE(testing::partialFiles(sandbox.home()), QStringList());
    // Only what was on its way at a kill is fetched again.
    int fetchedAgain = 0;
    for (const int runs : qAsConst(runsFetching))
        fetchedAgain += runs - 1;
    QVERIFY2(fetchedAgain <= inFlightAtKills,
             qPrintable(QStringLiteral("%1 fetched again, %2 in flight at the kills")
                            .arg(fetchedAgain)
                            .arg(inFlightAtKills)));
    QCOMPARE(onDisk.size(), kImages);
}

void TestGetSignals::stuckRunEndsOnSignal_data()
{
    QTest::addColumn<int>("signalCount");
    QTest::addColumn<int>("stopBoundMs"); // 0: the program's own
    QTest::addColumn<int>("boundMs");

    // The stop waits its bound for the main thread, then saves and ends.
    QTest::newRow("one signal") << 1 << 1500 << 4000;
    // A second signal does not wait for the bound, five seconds here.
    QTest::newRow("two signals") << 2 << 0 << 3500;
}

void TestGetSignals::stuckRunEndsOnSignal()
{
    QFETCH(int, signalCount);
    QFETCH(int, stopBoundMs);
    QFETCH(int, boundMs);

    testing::GetSandbox sandbox;
    const DemoUser user = m_site.site().users.last();
    const QString firstAlbum = AlbumControl::albumSavePath(sandbox.saveRoot() + QLatin1Char('/'),
                                                           user.nickname, user.albums[0].title);
    const QString stuckPage =
        QUrl(m_site.albumUrl(kStuck, user.albums[1].id)).path(QUrl::FullyDecoded);
    m_site.clearRequests();
    // The engine ends a page script after a few seconds, and the orderly stop then goes
    // through; to stay stuck for the watchdog, the child runs without that limit.
    qputenv("JSC_watchdog", "0");
    QStringList run = arguments(kStuck);
    if (stopBoundMs > 0)
        run << QStringLiteral("--stop-bound-ms") << QString::number(stopBoundMs);
    const std::unique_ptr<QProcess> process = sandbox.start(run);
    qunsetenv("JSC_watchdog");
    QTRY_VERIFY_WITH_TIMEOUT(!m_site.requestsFor(stuckPage).isEmpty(), 20000);
    // The page's script is running now, and the first album completes.
    QTRY_COMPARE_WITH_TIMEOUT(
        testing::finalFileHashes(firstAlbum),
        testing::manifestHashes(testing::manifestAlbum(m_manifest, kStuck, 1)), 10000);

    QElapsedTimer timer;
    timer.start();
    ::kill(pid_t(process->processId()), SIGTERM);
    if (signalCount == 2) {
        // A moment apart, so that they are two signals and not one pending twice.
        QTest::qWait(200);
        ::kill(pid_t(process->processId()), SIGTERM);
    }
    const testing::GetResult result = testing::GetSandbox::finish(*process, 20000);
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 143);
    QVERIFY2(elapsed < boundMs, qPrintable(QString::number(elapsed)));
    QVERIFY2(result.err.contains(QStringLiteral("pavona-weibo-get: Stopping takes too long")),
             qPrintable(result.err));

    // What was done before the stop was saved as done.
    const testing::GetResult again =
        sandbox.run({QStringLiteral("--photo-root"), m_site.baseUrl(), QStringLiteral("--album"),
                     QStringLiteral("1"), kStuck});
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(
        testing::summaryNumber(again.out, QStringLiteral("images skipped (downloaded before)")), 6);
    QCOMPARE(testing::summaryNumber(again.out, QStringLiteral("images downloaded")), 0);
}

PAVONA_TEST_MAIN(TestGetSignals)
#include "tst_getsignals.moc"
