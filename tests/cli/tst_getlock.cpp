#include <QCoreApplication>
#include <QLockFile>
#include <QSysInfo>
#include <QTest>

#include "Common/RunLock.h"
#include "DemoSite.h"
#include "Download/AlbumControl.h"
#include "cli/GetSandbox.h"
#include "cli/ManifestCheck.h"
#include "common/TestEnvironment.h"

namespace {

const QString kTwoRuns = QStringLiteral("7000000001");
const QString kHeld = QStringLiteral("7000000002");
const QString kStale = QStringLiteral("7000000003");

constexpr int kSlowImages = 5;
constexpr qint64 kSlowImageBytes = 1000000;

// The pid of a process that has ended; nobody uses it for a while.
qint64 pidOfFinished()
{
    QProcess process;
    process.start(QStringLiteral("true"), QStringList());
    const qint64 pid = process.processId();
    process.waitForFinished();
    return pid;
}

// A lock file as QLockFile writes it, for a process that is not this one.
void writeLockFile(const QString &path, qint64 pid, const QString &appName,
                   const QByteArray &bootId = QSysInfo::bootUniqueId())
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::number(pid) + '\n' + appName.toUtf8() + '\n' +
               QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' +
               bootId + '\n');
}

} // namespace

class TestGetLock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void secondRunIsRefused();
    void lockOfARunningProcessRefuses_data();
    void lockOfARunningProcessRefuses();
    void leftLockIsTakenOver_data();
    void leftLockIsTakenOver();

private:
    QStringList arguments(const QStringList &more) const;
    QString saveRoot(const testing::GetSandbox &sandbox) const;

    DemoSite m_site;
    QJsonDocument m_manifest;
};

void TestGetLock::initTestCase()
{
    QVERIFY2(QFileInfo(testing::getProgram()).isExecutable(), qPrintable(testing::getProgram()));
    QVERIFY(m_site.listen());
    DemoUser slow =
        testing::demoUser(kTwoRuns, QStringLiteral("两个"), {kSlowImages}, kSlowImageBytes);
    // Each image takes about three seconds, so the first run is still busy when the second
    // comes once the first has begun on them.
    for (DemoImage &image : slow.albums[0].images) {
        image.fault.dripBytes = 10000;
        image.fault.dripIntervalMs = 30;
    }
    SiteModel model;
    model.users = {slow, testing::demoUser(kHeld, QStringLiteral("占用"), {2}),
                   testing::demoUser(kStale, QStringLiteral("遗留"), {2})};
    m_site.setSite(model);
    m_manifest = m_site.manifest();
}

QStringList TestGetLock::arguments(const QStringList &more) const
{
    return QStringList({QStringLiteral("--photo-root"), m_site.baseUrl()}) + more;
}

QString TestGetLock::saveRoot(const testing::GetSandbox &sandbox) const
{
    return sandbox.saveRoot() + QLatin1Char('/');
}

void TestGetLock::secondRunIsRefused()
{
    testing::GetSandbox sandbox;
    const QStringList all = arguments({QStringLiteral("--all"), kTwoRuns});
    m_site.clearRequests();
    const std::unique_ptr<QProcess> first = sandbox.start(all);
    // Its images are on their way: it holds both folders.
    QTRY_VERIFY_WITH_TIMEOUT(
        !m_site
             .requestsFor(
                 testing::largePaths(testing::manifestAlbum(m_manifest, kTwoRuns, 1)).first())
             .isEmpty(),
        20000);
    QCOMPARE(first->state(), QProcess::Running);

    const testing::GetResult second = sandbox.run(all);
    QVERIFY2(!second.crashed, qPrintable(second.err));
    QCOMPARE(second.exitCode, 4);
    QVERIFY(second.out.isEmpty());
    // One line names the process holding each folder.
    const QStringList said =
        second.err.split(QLatin1Char('\n')).filter(QStringLiteral("pavona-weibo-get: "));
    QCOMPARE(said.size(), 1);
    const QString holder =
        QStringLiteral("in use by pavona-weibo-get (process %1 on ").arg(first->processId());
    QCOMPARE(said.first().count(holder), 2);
    QVERIFY2(
        said.first().contains(QStringLiteral("working folder %1 is in use").arg(sandbox.work())),
        qPrintable(said.first()));
    QVERIFY2(
        said.first().contains(QStringLiteral("save folder %1 is in use").arg(saveRoot(sandbox))),
        qPrintable(said.first()));

    // The first run never noticed.
    const testing::GetResult result = testing::GetSandbox::finish(*first, 60000);
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.contains(QStringLiteral("images downloaded: 5\n")), qPrintable(result.out));
    const DemoUser user = m_site.site().users.first();
    const QString folder =
        AlbumControl::albumSavePath(saveRoot(sandbox), user.nickname, user.albums.first().title);
    QCOMPARE(testing::finalFileHashes(folder),
             testing::manifestHashes(testing::manifestAlbum(m_manifest, kTwoRuns, 1)));
    QCOMPARE(testing::partialFiles(sandbox.home()), QStringList());
    // Let go at the end.
    QVERIFY(!QFileInfo::exists(
        RunLock::workingFolderLockFile(sandbox.work() + QStringLiteral("/runtime.dat"))));
    QVERIFY(!QFileInfo::exists(RunLock::saveFolderLockFile(saveRoot(sandbox))));
}

void TestGetLock::lockOfARunningProcessRefuses_data()
{
    QTest::addColumn<bool>("workingFolder");
    QTest::addColumn<bool>("download");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("working folder, download") << true << true << 4;
    QTest::newRow("working folder, listing") << true << false << 4;
    QTest::newRow("save folder, download") << false << true << 4;
    // Listing writes nothing into the save folder.
    QTest::newRow("save folder, listing") << false << false << 0;
}

void TestGetLock::lockOfARunningProcessRefuses()
{
    QFETCH(bool, workingFolder);
    QFETCH(bool, download);
    QFETCH(int, exitCode);

    testing::GetSandbox sandbox;
    QVERIFY(QDir().mkpath(saveRoot(sandbox)));
    const QString database = sandbox.work() + QStringLiteral("/runtime.dat");
    // This test process plays the other run, the window for instance.
    const QString lockFile = workingFolder ? RunLock::workingFolderLockFile(database)
                                           : RunLock::saveFolderLockFile(saveRoot(sandbox));
    QLockFile held(lockFile);
    QVERIFY(held.tryLock(0));
    {
        // Held for an hour already: a run may last that long, and its lock still holds.
        QFile file(lockFile);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                 QFileDevice::FileModificationTime));
    }

    const testing::GetResult result = sandbox.run(
        arguments(download ? QStringList{QStringLiteral("--all"), kHeld} : QStringList{kHeld}));
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, exitCode);
    if (exitCode == 0)
        return;
    const QString expected =
        QStringLiteral("pavona-weibo-get: The %1 folder %2 is in use by %3 (process %4 on %5)")
            .arg(workingFolder ? QStringLiteral("working") : QStringLiteral("save"),
                 workingFolder ? sandbox.work() : saveRoot(sandbox),
                 QFileInfo(QCoreApplication::applicationFilePath()).fileName())
            .arg(QCoreApplication::applicationPid())
            .arg(QSysInfo::machineHostName());
    QVERIFY2(result.err.contains(expected), qPrintable(result.err));
    // Refused before the database is opened or a folder is written.
    QVERIFY(!QFileInfo::exists(database));
    QCOMPARE(QDir(saveRoot(sandbox)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
    // Neither lock is left held by the refused run.
    QVERIFY(!QFileInfo::exists(workingFolder ? RunLock::saveFolderLockFile(saveRoot(sandbox))
                                             : RunLock::workingFolderLockFile(database)));
    QVERIFY(held.isLocked());
}

void TestGetLock::leftLockIsTakenOver_data()
{
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<QString>("appName");
    QTest::addColumn<QByteArray>("bootId");

    QTest::newRow("process ended")
        << pidOfFinished() << QStringLiteral("pavona-weibo-get") << QSysInfo::bootUniqueId();
    // A live pid that now belongs to another program.
    QTest::newRow("pid taken by another program")
        << QCoreApplication::applicationPid() << QStringLiteral("pavona-weibo-get")
        << QSysInfo::bootUniqueId();
    QTest::newRow("before a reboot")
        << QCoreApplication::applicationPid()
        << QFileInfo(QCoreApplication::applicationFilePath()).fileName()
        << QByteArray("00000000-0000-0000-0000-000000000000");
}

void TestGetLock::leftLockIsTakenOver()
{
    QFETCH(qint64, pid);
    QFETCH(QString, appName);
    QFETCH(QByteArray, bootId);
    QVERIFY(pid > 0);

    testing::GetSandbox sandbox;
    QVERIFY(QDir().mkpath(saveRoot(sandbox)));
    const QString workingLock =
        RunLock::workingFolderLockFile(sandbox.work() + QStringLiteral("/runtime.dat"));
    const QString saveLock = RunLock::saveFolderLockFile(saveRoot(sandbox));
    writeLockFile(workingLock, pid, appName, bootId);
    writeLockFile(saveLock, pid, appName, bootId);

    const testing::GetResult result = sandbox.run(arguments({QStringLiteral("--all"), kStale}));
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.contains(QStringLiteral("images downloaded: 2\n")), qPrintable(result.out));
    QVERIFY(!QFileInfo::exists(workingLock));
    QVERIFY(!QFileInfo::exists(saveLock));
}

PAVONA_TEST_MAIN(TestGetLock)
#include "tst_getlock.moc"
