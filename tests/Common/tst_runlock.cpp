#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>

#include "Common/RunLock.h"
#include "common/TestEnvironment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A lock file whose contents say nothing, last written ageSeconds ago (ahead of the clock when
// negative).
void writeUnreadableFile(const QString &path, const QByteArray &bytes, qint64 ageSeconds)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    // Written out first: a later write would set the time again.
    QVERIFY(file.flush());
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds),
                             QFileDevice::FileModificationTime));
}

} // namespace

class TestRunLock : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void secondLockNamesTheHolder();
    void allOrNothing_data();
    void allOrNothing();
    void emptyPathIsLeftOut();
    void unreadableLockFile_data();
    void unreadableLockFile();
    void notALockFile_data();
    void notALockFile();
    void folderWithoutRoomGoesOn();

private:
    QString database() const { return m_dir->filePath(QStringLiteral("work/runtime.dat")); }
    QString saveDir() const { return m_dir->filePath(QStringLiteral("save/")); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestRunLock::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("work"))));
    QVERIFY(QDir().mkpath(saveDir()));
}

void TestRunLock::cleanup()
{
    m_dir.reset();
}

void TestRunLock::secondLockNamesTheHolder()
{
    RunLock first;
    QVERIFY(first.acquire(database(), saveDir()));
    QVERIFY(first.isHeld());
    QVERIFY(QFileInfo::exists(m_dir->filePath(QStringLiteral("work/runtime.dat.lock"))));
    QVERIFY(QFileInfo::exists(m_dir->filePath(QStringLiteral("save/.pavona-weibo.lock"))));

    // Another window, or a second run in this one.
    RunLock second;
    QVERIFY(!second.acquire(database(), saveDir()));
    QVERIFY(!second.isHeld());
    const QVector<RunLock::Holder> holders = second.holders();
    QCOMPARE(holders.size(), 2);
    QVERIFY(holders[0].workingFolder);
    QCOMPARE(holders[0].folder, m_dir->filePath(QStringLiteral("work")));
    QVERIFY(!holders[1].workingFolder);
    QCOMPARE(holders[1].folder, saveDir());
    for (const RunLock::Holder &holder : holders) {
        QCOMPARE(holder.pid, QCoreApplication::applicationPid());
        QCOMPARE(holder.appName, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        QCOMPARE(holder.hostName, QSysInfo::machineHostName());
    }
    const QString refusal = second.refusal();
    QVERIFY2(refusal.startsWith(QStringLiteral("The working folder ") +
                                m_dir->filePath(QStringLiteral("work")) +
                                QStringLiteral(" is in use by ")),
             qPrintable(refusal));
    QVERIFY2(refusal.contains(QStringLiteral("; the save folder ") + saveDir()),
             qPrintable(refusal));
    QCOMPARE(
        refusal.count(QStringLiteral("(process %1 on ").arg(QCoreApplication::applicationPid())),
        2);

    // Released, the folders are free again; the lock files go with the lock.
    first.release();
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("work/runtime.dat.lock"))));
    QVERIFY(second.acquire(database(), saveDir()));
    QVERIFY(second.holders().isEmpty());
    QVERIFY(second.refusal().isEmpty());
}

void TestRunLock::allOrNothing_data()
{
    QTest::addColumn<bool>("workingFolderHeld");
    QTest::newRow("working folder held") << true;
    QTest::newRow("save folder held") << false;
}

void TestRunLock::allOrNothing()
{
    QFETCH(bool, workingFolderHeld);

    const QString heldFile = workingFolderHeld ? RunLock::workingFolderLockFile(database())
                                               : RunLock::saveFolderLockFile(saveDir());
    const QString freeFile = workingFolderHeld ? RunLock::saveFolderLockFile(saveDir())
                                               : RunLock::workingFolderLockFile(database());
    QLockFile held(heldFile);
    QVERIFY(held.tryLock(0));

    RunLock lock;
    QVERIFY(!lock.acquire(database(), saveDir()));
    QCOMPARE(lock.holders().size(), 1);
    QCOMPARE(lock.holders().first().workingFolder, workingFolderHeld);
    QCOMPARE(lock.holders().first().lockFile, heldFile);
    // The free one was let go again.
    QVERIFY(!QFileInfo::exists(freeFile));
    QVERIFY(held.isLocked());
}

void TestRunLock::emptyPathIsLeftOut()
{
    // The window takes the save folder for a download while another run lists albums.
    QLockFile held(RunLock::workingFolderLockFile(database()));
    QVERIFY(held.tryLock(0));
    RunLock lock;
    QVERIFY(lock.acquire(QString(), saveDir()));
    QVERIFY(QFileInfo::exists(RunLock::saveFolderLockFile(saveDir())));
    QVERIFY(!lock.acquire(database(), QString()));
    // A refused acquire lets go of what an earlier one held.
    QVERIFY(!QFileInfo::exists(RunLock::saveFolderLockFile(saveDir())));
}

void TestRunLock::unreadableLockFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("ageSeconds");
    QTest::addColumn<bool>("taken");

    // Left empty by a process that died while making it (or by a power cut).
    QTest::newRow("old") << QByteArray() << qint64(60) << true;
    // Its maker may be writing it right now.
    QTest::newRow("just made") << QByteArray() << qint64(0) << false;
    // A time ahead of the clock says nothing about its age; no process holds it.
    QTest::newRow("garbage from the future")
        << QByteArray("\x01\xfe not a lock\n\n\n") << qint64(-3600) << true;
}

void TestRunLock::unreadableLockFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, ageSeconds);
    QFETCH(bool, taken);

    const QString file = RunLock::saveFolderLockFile(saveDir());
    writeUnreadableFile(file, bytes, ageSeconds);
    RunLock lock;
    QCOMPARE(lock.acquire(QString(), saveDir()), taken);
    if (taken) {
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readLine().startsWith(
            QByteArray::number(QCoreApplication::applicationPid()) + '\n'));
        return;
    }
    QCOMPARE(lock.holders().size(), 1);
    QCOMPARE(lock.holders().first().pid, qint64(0));
    QVERIFY2(lock.refusal().contains(QStringLiteral("its lock file %1 cannot be read").arg(file)),
             qPrintable(lock.refusal()));
}

void TestRunLock::notALockFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("workingFolder");
    QTest::newRow("FIFO") << QStringLiteral("fifo") << true;
    QTest::newRow("FIFO in the save folder") << QStringLiteral("fifo") << false;
    QTest::newRow("link to a FIFO") << QStringLiteral("fifo link") << true;
    QTest::newRow("folder") << QStringLiteral("folder") << true;
    QTest::newRow("dangling link") << QStringLiteral("dangling link") << false;
}

// Something else where a lock file goes refuses every run, but says what it is, at once, and
// stays as it was.
void TestRunLock::notALockFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, workingFolder);
    const QString path = workingFolder ? RunLock::workingFolderLockFile(database())
                                       : RunLock::saveFolderLockFile(saveDir());
    const QString fifo =
        kind == QLatin1String("fifo") ? path : m_dir->filePath(QStringLiteral("fifo"));
    if (kind.startsWith(QLatin1String("fifo")))
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    if (kind == QLatin1String("fifo link"))
        QVERIFY(QFile::link(fifo, path));
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
    else if (kind == QLatin1String("dangling link"))
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("gone")), path));

    RunLock lock;
    auto acquired =
        std::async(std::launch::async, [&] { return lock.acquire(database(), saveDir()); });
    if (acquired.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Whoever waits on the FIFO goes on each time the other end is opened.
        const QByteArray name = QFile::encodeName(fifo);
        while (acquired.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
            const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
            for (int end : {writer, reader}) {
                if (end >= 0)
                    ::close(end);
            }
        }
        QFAIL("Acquiring the lock waited on what stands at its path.");
    }
    QVERIFY(!acquired.get());
    QVERIFY(!lock.isHeld());
    QCOMPARE(lock.refusal(), QStringLiteral("not a lock file, remove it: %1").arg(path));
    QVERIFY(QFileInfo(path).isSymLink() || QFileInfo::exists(path));
    if (kind == QLatin1String("folder"))
        QVERIFY(QFileInfo(path + QStringLiteral("/inside")).isDir());
}

void TestRunLock::folderWithoutRoomGoesOn()
{
    // A folder that cannot hold a lock file cannot hold another run's files either.
    const QString missing = m_dir->filePath(QStringLiteral("not/there/"));
    RunLock lock;
    QVERIFY(lock.acquire(database(), missing));
    QCOMPARE(lock.warnings().size(), 1);
    QVERIFY2(lock.warnings().first().contains(RunLock::saveFolderLockFile(missing)),
             qPrintable(lock.warnings().first()));
    QVERIFY(QFileInfo::exists(RunLock::workingFolderLockFile(database())));
}

PAVONA_TEST_MAIN(TestRunLock)
#include "tst_runlock.moc"
