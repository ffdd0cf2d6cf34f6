// Where config.ini, runtime.dat and log/ go, for each folder a program can be started in.
// Every case has its own home folder (and so its own data folder) in a temporary folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "Common/Config.h"
#include "Common/WorkingFolder.h"
#include "cli/GetSandbox.h"
#include "common/ClosedPort.h"
#include "common/LockedFolder.h"
#include "common/TestEnvironment.h"

namespace {

const QFileDevice::Permissions kOwnerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

class TestWorkingFolder : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rule_data();
    void rule();
    void commandLineProgramFollowsTheRule();
    void commandLineProgramRefusesAMissingSaveFolder();

private:
    QString m_previousDir;
    QByteArray m_previousHome;
    std::unique_ptr<QTemporaryDir> m_root;
};

void TestWorkingFolder::init()
{
    m_previousDir = QDir::currentPath();
    m_previousHome = qgetenv("HOME");
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
}

void TestWorkingFolder::cleanup()
{
    WorkingFolder::setWritableCheck({});
    QDir::setCurrent(m_previousDir);
    qputenv("HOME", m_previousHome);
    m_root.reset();
}

void TestWorkingFolder::rule_data()
{
    QTest::addColumn<QString>("startIn");  // "home", "other", "link to home", "gone"
    QTest::addColumn<QString>("file");     // put there before the start
    QTest::addColumn<QString>("readOnly"); // "", "hook" (tells the rule so), "lock"
    QTest::addColumn<bool>("dataFolderBroken");
    QTest::addColumn<bool>("toDataFolder");
    QTest::addColumn<int>("reason");

    QTest::newRow("home folder holding config.ini")
        << "home"
        << "config.ini"
        << "" << false << false << int(WorkingFolder::HoldsSettings);
    QTest::newRow("home folder holding runtime.dat")
        << "home"
        << "runtime.dat"
        << "" << false << false << int(WorkingFolder::HoldsDatabase);
    QTest::newRow("read-only folder holding config.ini")
        << "other"
        << "config.ini"
        << "hook" << false << false << int(WorkingFolder::HoldsSettings);
    QTest::newRow("writable folder") << "other"
                                     << ""
                                     << "" << false << false << int(WorkingFolder::Writable);
    QTest::newRow("writable folder holding other files")
        << "other"
        << "notes.txt"
        << "" << false << false << int(WorkingFolder::Writable);
    QTest::newRow("home folder") << "home"
                                 << ""
                                 << "" << false << true << int(WorkingFolder::HomeFolder);
    QTest::newRow("home folder through a link")
        << "link to home"
        << ""
        << "" << false << true << int(WorkingFolder::HomeFolder);
    QTest::newRow("read-only folder (hook)")
        << "other"
        << ""
        << "hook" << false << true << int(WorkingFolder::NotWritable);
    QTest::newRow("read-only folder (locked)")
        << "other"
        << ""
        << "lock" << false << true << int(WorkingFolder::NotWritable);
    QTest::newRow("folder removed after the start")
        << "gone"
        << ""
        << "" << false << true << int(WorkingFolder::NotWritable);
    QTest::newRow("home folder, data folder cannot be made")
        << "home"
        << ""
        << "" << true << false << int(WorkingFolder::HomeFolder);
}

void TestWorkingFolder::rule()
{
    QFETCH(QString, startIn);
    QFETCH(QString, file);
    QFETCH(QString, readOnly);
    QFETCH(bool, dataFolderBroken);
    QFETCH(bool, toDataFolder);
    QFETCH(int, reason);

    const QString home = m_root->filePath(QStringLiteral("home"));
    const QString other = m_root->filePath(QStringLiteral("other"));
    QVERIFY(QDir().mkpath(home));
    QVERIFY(QDir().mkpath(other));
    qputenv("HOME", QFile::encodeName(home));
    const QString dataFolder = Config::dataDir();
    QVERIFY2(dataFolder.startsWith(home + QLatin1Char('/')), qPrintable(dataFolder));
    if (dataFolderBroken) {
        // A file where the data location's first folder would go.
        const QString firstFolder = home + QLatin1Char('/') +
                                    dataFolder.mid(home.size() + 1).section(QLatin1Char('/'), 0, 0);
        touch(firstFolder);
    }

    QString start = startIn == QLatin1String("home") ? home : other;
    if (startIn == QLatin1String("link to home")) {
        start = m_root->filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(home, start));
    } else if (startIn == QLatin1String("gone")) {
        start = m_root->filePath(QStringLiteral("gone"));
        QVERIFY(QDir().mkpath(start));
    }
    if (!file.isEmpty())
        touch(start + QLatin1Char('/') + file);
    QVERIFY(QDir::setCurrent(start));
    if (startIn == QLatin1String("gone"))
        QVERIFY(QDir().rmdir(start));
    if (readOnly == QLatin1String("hook")) {
        const QString canonical = QFileInfo(start).canonicalFilePath();
        WorkingFolder::setWritableCheck([canonical](const QString &folder) {
            return QFileInfo(folder).canonicalFilePath() != canonical;
        });
    }
    std::unique_ptr<testing::LockedFolder> locked;
    if (readOnly == QLatin1String("lock")) {
        locked = std::make_unique<testing::LockedFolder>(start);
        if (!locked->isLocked())
            QSKIP("This system lets the test make no folder read-only.");
    }

    const WorkingFolder chosen = WorkingFolder::choose();

    QCOMPARE(int(chosen.reason()), reason);
    QCOMPARE(chosen.movedToDataFolder(), toDataFolder);
    QCOMPARE(chosen.error().isEmpty(), !dataFolderBroken);
    const QString expected = toDataFolder ? dataFolder : QDir::currentPath();
    QCOMPARE(chosen.path(), expected);
    QCOMPARE(QFileInfo(QDir::currentPath()).canonicalFilePath(),
             QFileInfo(expected).canonicalFilePath());
    if (toDataFolder) {
        // rwx for the owner, nothing for the group and others.
        const QFileDevice::Permissions mode = QFileInfo(dataFolder).permissions();
        QCOMPARE(mode & kOwnerOnly, kOwnerOnly);
        QCOMPARE(int(mode & 0x0077), 0);
        QCOMPARE(QFileInfo(Config::configPath()).absolutePath(), dataFolder);
    } else {
        QCOMPARE(QFileInfo(Config::configPath()).absolutePath(),
                 QFileInfo(start).absoluteFilePath());
        QVERIFY(!QFileInfo::exists(dataFolder));
    }
    QVERIFY2(chosen.description().contains(QDir::toNativeSeparators(chosen.path())),
             qPrintable(chosen.description()));
}

void TestWorkingFolder::commandLineProgramFollowsTheRule()
{
    // Started in the home folder, as cron starts it: the files go to the data folder, which the
    // window started from the menu uses as well; a relative --save-dir still means the folder
    // the command was given in.
    testing::GetSandbox sandbox;
    QVERIFY(sandbox.isValid());
    QProcess get;
    get.setProcessEnvironment(sandbox.environment());
    get.setWorkingDirectory(sandbox.home());
    get.start(testing::getProgram(),
              {QStringLiteral("--photo-root"),
               QStringLiteral("http://127.0.0.1:%1/").arg(testing::closedPort()),
               QStringLiteral("--save-dir"), QStringLiteral("pictures"), QStringLiteral("--all"),
               QStringLiteral("1642591402")});
    QVERIFY(get.waitForFinished(30000));
    QCOMPARE(get.exitCode(), 3);

    const QDir home(sandbox.home());
    const QDir data(sandbox.path(QStringLiteral("data/pavona-weibo")));
    for (const char *name : {"config.ini", "runtime.dat", "log"}) {
        QVERIFY2(!home.exists(QLatin1String(name)), name);
        QVERIFY2(data.exists(QLatin1String(name)), name);
    }
    QVERIFY(home.exists(QStringLiteral("pictures")));
    QVERIFY(!data.exists(QStringLiteral("pictures")));
}

void TestWorkingFolder::commandLineProgramRefusesAMissingSaveFolder()
{
    // The save folder is on a drive that is not mounted: nothing goes to the home folder
    // instead, and config.ini keeps naming it.
    testing::GetSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString missing = sandbox.path(QStringLiteral("usb/pictures"));
    const QString ini = sandbox.work() + QStringLiteral("/config.ini");
    // A site on a closed port: a list asked for is refused at once.
    const QByteArray settings = "[General]\nSAVE_DIR=" + QFile::encodeName(missing) +
                                "\nUSER_LIMIT=7\n\n[Advanced]\nPHOTO_ROOT=http://127.0.0.1:" +
                                QByteArray::number(testing::closedPort()) + "/\n";
    {
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
    }
    const QString id = QStringLiteral("1642591402");
    const testing::GetResult refused = sandbox.run({QStringLiteral("--all"), id});
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.contains(QStringLiteral("The save folder %1/ (SAVE_DIR in %2) does not "
                                                 "exist")
                                      .arg(missing, ini)),
             qPrintable(refused.err));
    QVERIFY(!QFileInfo::exists(missing));
    QVERIFY(!QFileInfo::exists(sandbox.saveRoot() + QLatin1Char('/') + id));

    // Listing needs no save folder; --save-dir names another one for the run.
    QCOMPARE(sandbox.run({id}).exitCode, 3);
    const QString other = sandbox.path(QStringLiteral("other"));
    QCOMPARE(
        sandbox.run({QStringLiteral("--save-dir"), other, QStringLiteral("--all"), id}).exitCode,
        3);
    QFile file(ini);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), settings);
}

PAVONA_TEST_MAIN(TestWorkingFolder)

#include "tst_workingfolder.moc"
